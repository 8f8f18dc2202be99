#include "services/tray.hpp"

#include <optional>

#include "services/speech_mike.hpp"

namespace tevra::services {

namespace shell = platform::shell;

namespace {

struct IconRow {
  std::string_view state;
  std::optional<std::string_view> file;  // nothing: the default window icon
  bool led_on;
};

constexpr IconRow kIconRows[] = {
    {"recording", kTrayRecordingIcon, true},
    {"pause", kTrayPausedIcon, false},
    {"in-progress", kTrayActiveIcon, false},
    {"default", std::nullopt, false},
};

}  // namespace

Result<void> build_tray(const shell::AppHandle& app) {
  shell::TrayConfig config;
  config.id = std::string(kTrayId);
  config.icon = app.default_window_icon();
  config.menu = {{"quit", "Quit"}, {"show", "Show"}, {"minimize", "Minimize"}};
  config.menu_on_left_click = true;
  config.on_menu_event = &on_tray_menu_event;
  auto tray = app.create_tray(std::move(config));
  if (!tray) return std::unexpected(tray.error());
  return {};
}

void on_tray_menu_event(const shell::AppHandle& app, const std::string& item_id) {
  if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "show") {
    if (auto main = app.get_window(app_config::kMainWindowLabel)) (void)main->show();
  } else if (item_id == "minimize") {
    if (auto main = app.get_window(app_config::kMainWindowLabel)) (void)main->minimize();
  }
}

void set_tray_icon(const shell::AppHandle& app, std::string_view state) {
  const auto tray = app.tray_by_id(kTrayId);
  if (!tray) return;
  const IconRow* row = nullptr;
  for (const auto& r : kIconRows) {
    if (r.state == state) row = &r;
  }
  // The LED change completes before the image changes.
  if (row != nullptr) set_speech_mike_recording_led(app, row->led_on);
  std::optional<shell::Image> image;
  if (row != nullptr && row->file) {
    if (auto loaded = shell::load_image_file(app.resource_dir() / std::string(*row->file))) image = std::move(*loaded);
  }
  // A state's file that is missing or unreadable shows the default icon rather than none: a tray
  // without an image cannot be found by the user.
  if (!image) image = app.default_window_icon();
  (void)tray->set_icon(std::move(image));
}

}  // namespace tevra::services
