/*
 * Each handler taking an argument reads it first and returns the read error before any log or
 * service is touched; otherwise it makes one call and replies null. The record button query takes
 * no argument and replies with a value.
 */
#include "services/command_rows.hpp"

#include "core/logs.hpp"
#include "services/speech_mike.hpp"
#include "services/tray.hpp"

namespace tevra::services {
using commands::CommandCall;
using commands::CommandResult;
using commands::reply_null;
using commands::reply_value;

CommandResult log_frontend_error(const CommandCall& call) {
  auto msg = call.arg<std::string>("msg");
  if (!msg) return std::unexpected(msg.error());
  // The prefix is added after the message is put on one line, so each front-end error makes one
  // entry that starts with it.
  core::append_webview_log("[JS ERROR] " + core::single_log_line(*msg));
  return reply_null();
}

CommandResult write_diag_log(const CommandCall& call) {
  auto message = call.arg<std::string>("message");
  if (!message) return std::unexpected(message.error());
  core::append_debug_log(core::single_log_line(*message));
  return reply_null();
}

CommandResult set_tray_icon_command(const CommandCall& call) {
  auto state = call.arg<std::string>("state");
  if (!state) return std::unexpected(state.error());
  // The state is passed on as received; no value is rejected here.
  services::set_tray_icon(call.app, *state);
  return reply_null();
}

CommandResult set_speech_mike_recording_led_command(const CommandCall& call) {
  auto on = call.arg<bool>("isRecording");
  if (!on) return std::unexpected(on.error());
  services::set_speech_mike_recording_led(call.app, *on);
  return reply_null();
}

CommandResult is_speech_mike_record_down_command(const CommandCall& call) {
  return reply_value(Json(services::is_speech_mike_record_down(call.app)));
}

}  // namespace tevra::services
