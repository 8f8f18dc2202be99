// The control's side of the tray icons and global shortcuts.
#include "platform/shell/model/state.hpp"

#include <fmt/core.h>

#include "platform/shell/control.hpp"

namespace tevra::platform::shell::control {

using detail::Access;

namespace {

// Reads the tray and shortcut records back and plays the user's part by clicking menu items and
// pressing shortcuts. Handlers are copied out under a lock and run after it is released, so a
// handler can call back into the shell without blocking on a lock its caller holds. On the main
// thread the handler runs before the call returns; from another thread it is only queued. The
// shared pointer returned here keeps a tray's record alive once the core's lock is released.
std::shared_ptr<TrayState> find_tray(AppCore& core, std::string_view id) {
  std::lock_guard lock(core.mutex);
  for (const auto& tray : core.tray_records.trays) {
    if (tray->id == id) return tray;
  }
  return nullptr;
}

// Runs `work` on the main thread as the event loop delivers a user's action.
void deliver_on_main_thread(const std::shared_ptr<AppCore>& core, std::move_only_function<void()> work) {
  if (core->is_main_thread()) {
    work();
  } else {
    (void)core->post(std::move(work));
  }
}

}  // namespace

std::optional<TrayView> tray(const AppHandle& app, std::string_view id) {
  const auto state = find_tray(*Access::core(app), id);
  if (!state) return std::nullopt;
  // The view is copied whole under the tray's mutex, so it cannot mix an old icon with a new one.
  std::lock_guard lock(state->mutex);
  return TrayView{state->id, state->icon, state->tooltip, state->title, state->menu, state->menu_on_left_click};
}

Result<void> click_tray_menu_item(const AppHandle& app, std::string_view tray_id, std::string_view item_id) {
  const auto& core = Access::core(app);
  const auto state = find_tray(*core, tray_id);
  if (!state) return std::unexpected(fmt::format("there is no tray icon `{}`", tray_id));
  MenuEventHandler handler;
  {
    std::lock_guard lock(state->mutex);
    // A disabled item is refused just like one that is not in the menu.
    const bool listed = std::any_of(state->menu.begin(), state->menu.end(),
                                    [&](const MenuItem& item) { return item.id == item_id && item.enabled; });
    if (!listed) return std::unexpected(fmt::format("the tray `{}` has no enabled item `{}`", tray_id, item_id));
    handler = state->on_menu_event;
  }
  if (!handler) return std::unexpected(fmt::format("the tray `{}` has no menu handler", tray_id));
  // Captures copies because the work may run after this call has returned, when the text behind
  // `item_id` may be gone.
  deliver_on_main_thread(core, [app, handler, id = std::string(item_id)] { handler(app, id); });
  return {};
}

// Passing nothing clears an error set earlier.
void fail_tray_creation(const AppHandle& app, std::optional<std::string> error) {
  const auto& core = Access::core(app);
  std::lock_guard lock(core->mutex);
  core->tray_records.tray_creation_error = std::move(error);
}

std::vector<Shortcut> registered_shortcuts(const AppHandle& app) {
  const auto& core = Access::core(app);
  std::lock_guard lock(core->mutex);
  std::vector<Shortcut> out;
  for (const auto& registered : core->tray_records.shortcuts) out.push_back(registered.shortcut);
  return out;
}

void take_shortcut_elsewhere(const AppHandle& app, Shortcut shortcut, std::string error) {
  const auto& core = Access::core(app);
  std::lock_guard lock(core->mutex);
  core->tray_records.taken_elsewhere.emplace_back(shortcut, std::move(error));
}

bool use_shortcut(const AppHandle& app, Shortcut shortcut, ShortcutState state) {
  const auto& core = Access::core(app);
  ShortcutHandler handler;
  {
    std::lock_guard lock(core->mutex);
    for (const auto& registered : core->tray_records.shortcuts) {
      // No early exit is needed: registration refuses a combination already in the list, so at
      // most one record matches.
      if (registered.shortcut == shortcut) handler = registered.handler;
    }
  }
  // False covers both a combination nobody registered and one registered with an empty handler.
  if (!handler) return false;
  deliver_on_main_thread(core, [app, handler, shortcut, state] { handler(app, shortcut, state); });
  return true;
}

}  // namespace tevra::platform::shell::control
