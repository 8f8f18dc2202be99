#pragma once
// The application core's own logging commands.
#include "lib/command_call.hpp"

namespace tevra::lib {

// Records a front-end error in "webview.log" as "[JS ERROR] {msg}". Never fails.
CommandResult log_frontend_error(const CommandCall& call);
// Passes a diagnostic line of the front end to "debug.log" unchanged. Never fails.
CommandResult write_diag_log(const CommandCall& call);

}  // namespace tevra::lib
