#pragma once
// The application core's own logging commands.
#include "lib/command_call.hpp"

namespace tevra::lib {

// Records a front-end error in "webview.log" as "[JS ERROR] {msg}". Never fails.
CommandResult log_frontend_error(const CommandCall& call);
// Passes a diagnostic line of the front end to "debug.log" unchanged. Never fails.
CommandResult write_diag_log(const CommandCall& call);

// The tray's image and the microphone's LED for a dictation state ("state"). Never fails.
CommandResult set_tray_icon_command(const CommandCall& call);
// Switches the microphone's LED ("isRecording"). Never fails.
CommandResult set_speech_mike_recording_led_command(const CommandCall& call);
// Whether the microphone's record button is held.
CommandResult is_speech_mike_record_down_command(const CommandCall& call);

}  // namespace tevra::lib
