#pragma once
// The commands of the application core's own services: its logs, the tray and the microphone.
#include "commands/command_call.hpp"

namespace tevra::core {

// Records a front-end error in "webview.log" as "[JS ERROR] {msg}". Never fails.
lib::CommandResult log_frontend_error(const lib::CommandCall& call);
// Passes a diagnostic line of the front end to "debug.log" unchanged. Never fails.
lib::CommandResult write_diag_log(const lib::CommandCall& call);

// The tray's image and the microphone's LED for a dictation state ("state"). Never fails.
lib::CommandResult set_tray_icon_command(const lib::CommandCall& call);
// Switches the microphone's LED ("isRecording"). Never fails.
lib::CommandResult set_speech_mike_recording_led_command(const lib::CommandCall& call);
// Whether the microphone's record button is held.
lib::CommandResult is_speech_mike_record_down_command(const lib::CommandCall& call);

}  // namespace tevra::core
