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
#include "simulation/text_insertion.hpp"

namespace tevra::simulation {

// The pastes run on the application's target lane, behind every action handed to it before;
// the reply comes once the paste has finished (null also when the lane refused it: pastes never
// fail to the front end).

// "input": string.
inline runtime::Task<commands::CommandResult> copy_paste_text_row(commands::CommandCall call) {
  auto input = call.arg<std::string>("input");
  if (!input) co_return std::unexpected(input.error());
  // Named jobs: g++ 12 destroys owning lambdas made inside co_await twice.
  LaneJob job = [text = std::move(*input)](const InsertionContext& cx) { copy_paste_text(cx, text); };
  (void)co_await run_on_target_lane_async(call.app, "copy_paste_text", std::move(job));
  co_return commands::CommandOutput{Json(nullptr)};
}

// "input": string (a run of the service's messages).
inline runtime::Task<commands::CommandResult> write_input_row(commands::CommandCall call) {
  auto input = call.arg<std::string>("input");
  if (!input) co_return std::unexpected(input.error());
  LaneJob job = [app = call.app, input = std::move(*input)](const InsertionContext& cx) {
    write_input(cx, input, [&](const std::string& text) { app.emit("missing-input", Json(text)); });
  };
  (void)co_await run_on_target_lane_async(call.app, "write_input", std::move(job));
  co_return commands::CommandOutput{Json(nullptr)};
}

inline runtime::Task<commands::CommandResult> trigger_paste_row(commands::CommandCall call) {
  LaneJob job = [](const InsertionContext& cx) { trigger_paste(cx); };
  (void)co_await run_on_target_lane_async(call.app, "trigger_paste", std::move(job));
  co_return commands::CommandOutput{Json(nullptr)};
}

// "input": string.
inline commands::CommandResult copy_to_clipboard_row(const commands::CommandCall& call) {
  auto input = call.arg<std::string>("input");
  if (!input) return std::unexpected(input.error());
  copy_to_clipboard(insertion_context_of(call.app), *input);
  return commands::CommandOutput{Json(nullptr)};
}

// "html": string.
inline runtime::Task<commands::CommandResult> copy_paste_html_row(commands::CommandCall call) {
  auto html = call.arg<std::string>("html");
  if (!html) co_return std::unexpected(html.error());
  LaneJob job = [html = std::move(*html)](const InsertionContext& cx) { copy_paste_html(cx, html); };
  (void)co_await run_on_target_lane_async(call.app, "copy_paste_html", std::move(job));
  co_return commands::CommandOutput{Json(nullptr)};
}

}  // namespace tevra::simulation
