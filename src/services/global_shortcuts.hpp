#pragma once
// The four system-wide shortcuts: each announces an intention to the front end by an event.
#include <array>
#include <string>
#include <string_view>

#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::services {

struct GlobalShortcutRow {
  char key;  // with Control and Alt
  std::string_view event;
};

// Registered in this order.
inline constexpr std::array<GlobalShortcutRow, 4> kGlobalShortcuts{{
    {'C', "start-consultation"},
    {'D', "start-dictation"},
    {'P', "pause-recording"},
    {'S', "stop-recording"},
}};

// Registers the table in order and stops at the first failure, whose error it gives; the rows
// before it stay registered.
Result<void> register_global_shortcuts(const platform::shell::AppHandle& app);
// A press emits `event` with a null payload to every window; a release does nothing.
void on_global_shortcut(const platform::shell::AppHandle& app, const platform::shell::Shortcut& shortcut,
                        platform::shell::ShortcutState state, const std::string& event);

}  // namespace tevra::services
