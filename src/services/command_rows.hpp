#pragma once
// The commands of the application core's own services: its logs, the tray and the microphone.
#include "commands/command_call.hpp"

namespace tevra::services {

// Records a front-end error in "webview.log" as "[JS ERROR] {msg}". Never fails.
commands::CommandResult log_frontend_error(const commands::CommandCall& call);
// Passes a diagnostic line of the front end to "debug.log" unchanged. Never fails.
commands::CommandResult write_diag_log(const commands::CommandCall& call);

// The tray's image and the microphone's LED for a dictation state ("state"). Never fails.
commands::CommandResult set_tray_icon_command(const commands::CommandCall& call);
// Switches the microphone's LED ("isRecording"). Never fails.
commands::CommandResult set_speech_mike_recording_led_command(const commands::CommandCall& call);
// Whether the microphone's record button is held.
commands::CommandResult is_speech_mike_record_down_command(const commands::CommandCall& call);

}  // namespace tevra::services
