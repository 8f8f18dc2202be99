/*
 * Binds each row of the shortcut table to a handler that emits the row's event to the front end.
 */
#include "services/global_shortcuts.hpp"

#include <nlohmann/json.hpp>

namespace tevra::services {

namespace shell = platform::shell;

Result<void> register_global_shortcuts(const shell::AppHandle& app) {
  for (const auto& row : kGlobalShortcuts) {
    const shell::Shortcut shortcut{.control = true, .alt = true, .key = row.key};
    // The handler owns a copy of the event name, as it runs long after this loop; for row 'C',
    // Control+Alt+C emits "start-consultation".
    auto registered = app.register_global_shortcut(
        shortcut, [event = std::string(row.event)](const shell::AppHandle& a, const shell::Shortcut& s,
                                                   shell::ShortcutState state) { on_global_shortcut(a, s, state, event); });
    if (!registered) return registered;
  }
  return {};
}

void on_global_shortcut(const shell::AppHandle& app, const shell::Shortcut&, shell::ShortcutState state,
                        const std::string& event) {
  // Without this test, one press and its release would emit the event twice.
  if (state == shell::ShortcutState::Released) return;
  app.emit(event, Json(nullptr));
}

}  // namespace tevra::services
