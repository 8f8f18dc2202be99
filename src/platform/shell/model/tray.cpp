// Tray icons and global shortcuts on the in-process model: records of the application's core,
// which the control reads back, clicks and presses.
#include <algorithm>

#include <fmt/core.h>

#include "platform/shell/model/state.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::platform::shell {

using detail::Access;

Tray::Tray(std::shared_ptr<TrayState> state) : state_(std::move(state)) {}

const std::string& Tray::id() const { return state_->id; }

Result<void> Tray::set_icon(std::optional<Image> icon) const {
  std::lock_guard lock(state_->mutex);
  state_->icon = std::move(icon);
  return {};
}

namespace {

Result<void> check_menu(const std::vector<MenuItem>& menu) {
  for (std::size_t i = 0; i < menu.size(); ++i) {
    if (menu[i].id.empty()) return std::unexpected(fmt::format("the menu item `{}` has no id", menu[i].text));
    for (std::size_t j = 0; j < i; ++j) {
      if (menu[j].id == menu[i].id) return std::unexpected(fmt::format("the menu item id `{}` is used twice", menu[i].id));
    }
  }
  return {};
}

}  // namespace

Result<Tray> AppHandle::create_tray(TrayConfig config) const {
  if (auto checked = check_menu(config.menu); !checked) return std::unexpected(checked.error());
  auto& records = core_->tray_records;
  std::lock_guard lock(core_->mutex);
  if (records.tray_creation_error) return std::unexpected(*records.tray_creation_error);
  for (const auto& tray : records.trays) {
    if (tray->id == config.id) return std::unexpected(fmt::format("a tray icon `{}` already exists", config.id));
  }
  auto state = std::make_shared<TrayState>();
  state->id = std::move(config.id);
  state->icon = std::move(config.icon);
  state->tooltip = std::move(config.tooltip);
  state->title = std::move(config.title);
  state->menu = std::move(config.menu);
  state->menu_on_left_click = config.menu_on_left_click;
  state->on_menu_event = std::move(config.on_menu_event);
  records.trays.push_back(state);
  return Tray(std::move(state));
}

std::optional<Tray> AppHandle::tray_by_id(std::string_view id) const {
  std::lock_guard lock(core_->mutex);
  for (const auto& tray : core_->tray_records.trays) {
    if (tray->id == id) return Tray(tray);
  }
  return std::nullopt;
}

const Image& AppHandle::default_window_icon() const { return core_->tray_records.default_window_icon; }

Result<void> AppHandle::register_global_shortcut(Shortcut shortcut, ShortcutHandler handler) const {
  if (shortcut.key == 0) return std::unexpected(std::string("a shortcut needs a key"));
  auto& records = core_->tray_records;
  std::lock_guard lock(core_->mutex);
  for (const auto& [taken, error] : records.taken_elsewhere) {
    if (taken == shortcut) return std::unexpected(error);
  }
  for (const auto& registered : records.shortcuts) {
    if (registered.shortcut == shortcut) {
      return std::unexpected(fmt::format("the shortcut {} is already registered", shortcut.text()));
    }
  }
  records.shortcuts.push_back({shortcut, std::move(handler)});
  return {};
}

}  // namespace tevra::platform::shell
