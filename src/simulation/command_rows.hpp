#pragma once
// The dispatcher's adapters of the text-insertion commands, for the command table. Every one
// answers JSON null once its job has run (pastes fall back and log), or the lane's refusal.
#include <string>
#include <string_view>
#include <utility>

#include "app/states.hpp"
#include "commands/command_call.hpp"
#include "runtime/task.hpp"
#include "simulation/commands.hpp"
#include "simulation/html_paste.hpp"
#include "simulation/not_delivered.hpp"
#include "simulation/text_insertion.hpp"
#include "types/error_reply.hpp"

namespace tevra::simulation {

// The pastes run on the application's target lane, behind every action handed to it before;
// the reply comes once the paste has finished: null when it ran, the refusal when the lane never
// ran it (full behind a slow target, or the application ending), so that the front end knows its
// text did not land. The rows are plain functions, not coroutines: the dispatcher calls them as
// the requests arrive, so each job is queued then, in the order the front end sent its commands
// (a `trigger_paste` sent right after a `write_input` pastes what that wrote), and the task only
// waits for its end.

inline constexpr std::string_view kPasteRefusedFullText =
    "Collage non effectué : l'application cible ne répond pas assez vite.";
inline constexpr std::string_view kPasteRefusedClosingText = "Collage non effectué : l'application se ferme.";

inline runtime::Task<commands::CommandResult> reply_once_run(LaneTicket ticket) {
  if (co_await ticket.finished()) co_return commands::reply_null();
  const bool full = ticket.refusal() == LaneRefusal::full;
  co_return std::unexpected(types::error_reply_text(full ? kPasteRefusedFullText : kPasteRefusedClosingText));
}
inline runtime::Task<commands::CommandResult> reply_refusal(std::string error) {
  co_return std::unexpected(std::move(error));
}
// Queues the job on the application's lane now; the task answers once it has ended.
inline runtime::Task<commands::CommandResult> lane_command(const commands::CommandCall& call, LaneJob job) {
  return reply_once_run(post_to_target_lane(call.app, call.command, std::move(job)));
}

// "input": string.
inline runtime::Task<commands::CommandResult> copy_paste_text_row(commands::CommandCall call) {
  auto input = call.arg<std::string>("input");
  if (!input) return reply_refusal(std::move(input.error()));
  // A piece that could not be sent is handed back to the page, as the dictated pieces are.
  return lane_command(call, [app = call.app, text = std::move(*input)](const InsertionContext& cx) {
    forget_front_end_copy(cx);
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
  // The front end's copy that could not be sent is handed back to the page, as the dictated pieces are.
  return lane_command(call, [app = call.app](const InsertionContext& cx) {
    if (auto unsent = trigger_paste(cx))
      app.emit(std::string(kDictationNotDeliveredEvent), dictation_not_delivered_payload(unsent->text, unsent->why));
  });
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
  return lane_command(call, [html = std::move(*html)](const InsertionContext& cx) {
    forget_front_end_copy(cx);
    copy_paste_html(cx, html);
  });
}

}  // namespace tevra::simulation
