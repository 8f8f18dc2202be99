#pragma once
// The dispatcher's adapters of the text-insertion commands, for the command table. Every one
// answers JSON null: pastes fall back and log, they never fail to the front end.
#include <string>
#include <utility>

#include "app/states.hpp"
#include "commands/command_call.hpp"
#include "runtime/runtime.hpp"
#include "simulation/commands.hpp"
#include "simulation/html_paste.hpp"
#include "simulation/text_insertion.hpp"

namespace tevra::simulation {

// "input": string. The paste runs on the blocking pool; the reply comes once it has finished.
inline runtime::Task<lib::CommandResult> copy_paste_text_row(lib::CommandCall call) {
  auto input = call.arg<std::string>("input");
  if (!input) co_return std::unexpected(input.error());
  auto job = [cx = insertion_context_of(call.app), text = std::move(*input)]() mutable {
    copy_paste_text(cx, std::move(text));
  };
  (void)co_await app::runtime_of(call.app).run_blocking(job);
  co_return lib::CommandOutput{Json(nullptr)};
}

// "input": string (a run of the service's messages).
inline lib::CommandResult write_input_row(const lib::CommandCall& call) {
  auto input = call.arg<std::string>("input");
  if (!input) return std::unexpected(input.error());
  write_input(insertion_context_of(call.app), *input,
              [&](const std::string& text) { call.app.emit("missing-input", Json(text)); });
  return lib::CommandOutput{Json(nullptr)};
}

inline lib::CommandResult trigger_paste_row(const lib::CommandCall& call) {
  trigger_paste(insertion_context_of(call.app));
  return lib::CommandOutput{Json(nullptr)};
}

// "input": string.
inline lib::CommandResult copy_to_clipboard_row(const lib::CommandCall& call) {
  auto input = call.arg<std::string>("input");
  if (!input) return std::unexpected(input.error());
  copy_to_clipboard(insertion_context_of(call.app), *input);
  return lib::CommandOutput{Json(nullptr)};
}

// "html": string.
inline lib::CommandResult copy_paste_html_row(const lib::CommandCall& call) {
  auto html = call.arg<std::string>("html");
  if (!html) return std::unexpected(html.error());
  copy_paste_html(insertion_context_of(call.app), *html);
  return lib::CommandOutput{Json(nullptr)};
}

}  // namespace tevra::simulation
