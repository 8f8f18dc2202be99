// Tray icons and global shortcuts on the in-process model: records of the application's core,
// which the control reads back, clicks and presses.
#include <algorithm>

#include <fmt/core.h>

#include "platform/shell/model/state.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::platform::shell {

using detail::Access;

// Creates trays and registers shortcuts by one path: the input is checked, a record is added under
// the core's lock, and the main loop is then asked to act with that lock released. If the loop
// refuses, the record is taken out again and the error returned. A `Tray` is only a handle on a
// shared `TrayState`, so handles to one icon see the same record.
Tray::Tray(std::shared_ptr<TrayState> state) : state_(std::move(state)) {}

const std::string& Tray::id() const { return state_->id; }

Result<void> Tray::set_icon(std::optional<Image> icon) const {
  if (icon) {
    if (auto checked = check_image(*icon); !checked) return checked;
  }
  {
    // Held only for the assignment, so the tray's mutex is free again before the loop is asked to
    // update the icon.
    std::lock_guard lock(state_->mutex);
    state_->icon = std::move(icon);
  }
  const auto app = state_->app.lock();
  // With the application gone there is no loop to tell: the record keeps the new icon and the call
  // succeeds.
  if (!app) return {};
  return app->loop->update_tray(*state_);
}

namespace {

// Compares each id with those before it: for "a", "b", "a" the third item matches the first and
// the menu is refused. An empty menu passes.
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
  if (config.icon) {
    if (auto checked = check_image(*config.icon); !checked) return std::unexpected(checked.error());
  }
  auto state = std::make_shared<TrayState>();
  state->id = std::move(config.id);
  // Kept as a weak pointer: the core owns its trays, so a strong one would be a cycle that keeps
  // both alive.
  state->app = core_;
  state->icon = std::move(config.icon);
  state->tooltip = std::move(config.tooltip);
  state->title = std::move(config.title);
  state->menu = std::move(config.menu);
  state->menu_on_left_click = config.menu_on_left_click;
  state->on_menu_event = std::move(config.on_menu_event);
  auto& records = core_->tray_records;
  {
    // The record is taken first, so that two creations of one id cannot both reach the system.
    std::lock_guard lock(core_->mutex);
    for (const auto& tray : records.trays) {
      if (tray->id == state->id) return std::unexpected(fmt::format("a tray icon `{}` already exists", state->id));
    }
    records.trays.push_back(state);
  }
  // Shown without the core's lock: the system's loop may have to wait for the main thread.
  if (auto shown = core_->loop->add_tray(state); !shown) {
    std::lock_guard lock(core_->mutex);
    // Matches by pointer, so only this creation's record goes.
    std::erase(records.trays, state);
    return std::unexpected(shown.error());
  }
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
  // The key is also the system's code for it: a small letter would name another key.
  const bool letter = shortcut.key >= 'A' && shortcut.key <= 'Z';
  const bool digit = shortcut.key >= '0' && shortcut.key <= '9';
  // For example 'a' is 97, outside 65 to 90, and is refused rather than converted.
  if (!letter && !digit) {
    return std::unexpected(fmt::format("the shortcut key `{}` is not a capital letter or a digit", shortcut.key));
  }
  auto& records = core_->tray_records;
  std::uint32_t id = 0;
  {
    std::lock_guard lock(core_->mutex);
    for (const auto& registered : records.shortcuts) {
      if (registered.shortcut == shortcut) {
        return std::unexpected(fmt::format("the shortcut {} is already registered", shortcut.text()));
      }
    }
    // Taken under the same lock as the record, so no two registrations share an id. A refused
    // claim uses its number up: if 1 fails, the next attempt gets 2.
    id = records.next_shortcut_id++;
    records.shortcuts.push_back({shortcut, std::move(handler), id});
  }
  if (auto claimed = core_->loop->claim_shortcut(shortcut, id); !claimed) {
    std::lock_guard lock(core_->mutex);
    // The lock was released during the claim and the list may have changed, so the record is found
    // again by its id.
    std::erase_if(records.shortcuts, [&](const RegisteredShortcut& r) { return r.id == id; });
    return claimed;
  }
  return {};
}

}  // namespace tevra::platform::shell
