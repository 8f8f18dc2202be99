#pragma once
// The window-mode commands: the calling window and the application's DockManager.
#include "lib/command_call.hpp"

namespace tevra::lib {

CommandResult get_window_mode_command(const CommandCall& call);
CommandResult set_window_mode_command(const CommandCall& call);
CommandResult set_narrow_ratio_command(const CommandCall& call);

}  // namespace tevra::lib
