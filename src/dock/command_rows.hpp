#pragma once
// The window-mode commands: the calling window and the application's DockManager.
#include "commands/command_call.hpp"

namespace tevra::dock {

commands::CommandResult get_window_mode_command(const commands::CommandCall& call);
commands::CommandResult set_window_mode_command(const commands::CommandCall& call);
commands::CommandResult set_narrow_ratio_command(const commands::CommandCall& call);

}  // namespace tevra::dock
