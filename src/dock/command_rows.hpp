#pragma once
// The window-mode commands: the calling window and the application's DockManager.
#include "commands/command_call.hpp"

namespace tevra::dock {

lib::CommandResult get_window_mode_command(const lib::CommandCall& call);
lib::CommandResult set_window_mode_command(const lib::CommandCall& call);
lib::CommandResult set_narrow_ratio_command(const lib::CommandCall& call);

}  // namespace tevra::dock
