#pragma once
// The dispatcher's adapter of `suggest_corrections` ("word": string -> array of strings), for
// the command table.
#include <string>
#include <utility>

#include "autocorrect/commands.hpp"
#include "commands/command_call.hpp"

namespace tevra::autocorrect {

inline commands::CommandResult suggest_corrections_row(const commands::CommandCall& call) {
  auto word = call.arg<std::string>("word");
  if (!word) return std::unexpected(word.error());
  auto words = suggest_corrections_command(call.app, *word);
  if (!words) return std::unexpected(std::move(words.error()));
  return commands::CommandOutput{Json(std::move(*words))};
}

}  // namespace tevra::autocorrect
