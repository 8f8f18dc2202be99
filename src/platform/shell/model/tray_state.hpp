#pragma once
// The in-process shell's tray icons and global shortcuts, kept by the application's core.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/tray.hpp"

namespace tevra::platform::shell {

struct AppCore;

struct TrayState {
  std::string id;
  std::weak_ptr<AppCore> app;  // whose loop shows the icon
  mutable std::mutex mutex;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
};

struct RegisteredShortcut {
  Shortcut shortcut;
  ShortcutHandler handler;
  std::uint32_t id = 0;  // the system's name for the registration
};

// What the application's core keeps of them, under its lock.
struct TrayShortcutRecords {
  Image default_window_icon;
  std::vector<std::shared_ptr<TrayState>> trays;
  std::vector<RegisteredShortcut> shortcuts;
  std::uint32_t next_shortcut_id = 1;
  // Combinations another program holds, with the error their registration gives.
  std::vector<std::pair<Shortcut, std::string>> taken_elsewhere;
  // Set by the control: the next tray creations fail with it.
  std::optional<std::string> tray_creation_error;
};

}  // namespace tevra::platform::shell
