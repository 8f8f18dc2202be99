#pragma once
// The dispatcher's adapters of the text-insertion commands, for the command table. Every one
// answers JSON null: pastes fall back and log, they never fail to the front end.
#include <string>
#include <utility>

#include "app/states.hpp"
#include "commands/command_call.hpp"
#include "runtime/task.hpp"
#include "simulation/commands.hpp"
#include "simulation/html_paste.hpp"
#include "simulation/not_delivered.hpp"
#include "simulation/text_insertion.hpp"

namespace tevra::simulation {

// The pastes run on the application's target lane, behind every action handed to it before;
// the reply comes once the paste has finished (null also when the lane refused it: pastes never
// fail to the front end). The rows are plain functions, not coroutines: the dispatcher calls them
// as the requests arrive, so each job is queued then, in the order the front end sent its
// commands (a `trigger_paste` sent right after a `write_input` pastes what that wrote), and the
// task only waits for its end.

inline runtime::Task<commands::CommandResult> reply_null_once_run(runtime::Task<bool> done) {
  (void)co_await std::move(done);
  co_return commands::reply_null();
}
inline runtime::Task<commands::CommandResult> reply_refusal(std::string error) {
  co_return std::unexpected(std::move(error));
}
// Queues the job on the application's lane now; the task answers null once it has ended.
inline runtime::Task<commands::CommandResult> lane_command(const commands::CommandCall& call, LaneJob job) {
  return reply_null_once_run(run_on_target_lane_async(call.app, call.command, std::move(job)));
}

// "input": string.
inline runtime::Task<commands::CommandResult> copy_paste_text_row(commands::CommandCall call) {
  auto input = call.arg<std::string>("input");
  if (!input) return reply_refusal(std::move(input.error()));
  // A piece that could not be sent is handed back to the page, as the dictated pieces are.
  return lane_command(call, [app = call.app, text = std::move(*input)](const InsertionContext& cx) {
    if (auto why = copy_paste_text(cx, text))
      app.emit(std::string(kDictationNotDeliveredEvent), dictation_not_delivered_payload(text, *why));
  });
}

// "input": string (a run of the service's messages).
inline runtime::Task<commands::CommandResult> write_input_row(commands::CommandCall call) {
  auto input = call.arg<std::string>("input");
  if (!input) return reply_refusal(std::move(input.error()));
  return lane_command(call, [app = call.app, input = std::move(*input)](const InsertionContext& cx) {
    write_input(cx, input, [&](const std::string& text) { app.emit("missing-input", Json(text)); });
  });
}

inline runtime::Task<commands::CommandResult> trigger_paste_row(commands::CommandCall call) {
  return lane_command(call, [](const InsertionContext& cx) { trigger_paste(cx); });
}

// "input": string. The clipboard is the pastes' own: written between a dictated piece's clipboard
// write and its Ctrl+V, one text or the other would be lost and the other pasted twice.
inline runtime::Task<commands::CommandResult> copy_to_clipboard_row(commands::CommandCall call) {
  auto input = call.arg<std::string>("input");
  if (!input) return reply_refusal(std::move(input.error()));
  return lane_command(call, [text = std::move(*input)](const InsertionContext& cx) { copy_to_clipboard(cx, text); });
}

// "html": string.
inline runtime::Task<commands::CommandResult> copy_paste_html_row(commands::CommandCall call) {
  auto html = call.arg<std::string>("html");
  if (!html) return reply_refusal(std::move(html.error()));
  return lane_command(call, [html = std::move(*html)](const InsertionContext& cx) { copy_paste_html(cx, html); });
}

}  // namespace tevra::simulation
