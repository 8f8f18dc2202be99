/*
 * Handles two logging commands in the same way: each reads one named string argument, passes it
 * through core::single_log_line, appends the result to its own log and replies with null, and an
 * argument that cannot be read returns its error before anything is logged.
 */
#include "lib/core_commands.hpp"

#include "core/logs.hpp"

namespace tevra::lib {

CommandResult log_frontend_error(const CommandCall& call) {
  auto msg = call.arg<std::string>("msg");
  if (!msg) return std::unexpected(msg.error());
  // The prefix is joined on after single_log_line has handled the message, so the text given to
  // the log starts with this tag whatever the message holds.
  core::append_webview_log("[JS ERROR] " + core::single_log_line(*msg));
  return reply_null();
}

CommandResult write_diag_log(const CommandCall& call) {
  auto message = call.arg<std::string>("message");
  if (!message) return std::unexpected(message.error());
  // Goes to the debug log without a tag, unlike the front-end errors above.
  core::append_debug_log(core::single_log_line(*message));
  return reply_null();
}

}  // namespace tevra::lib
