#pragma once
// The dispatcher's adapters of the popup's commands, for the command table. Each runs in the
// command call; the managed WordSuggestState is injected by the shell, so a missing one ends the
// call with the shell's text before the body runs.
#include <cstdint>
#include <string>
#include <utility>

#include "app/states.hpp"
#include "commands/command_call.hpp"
#include "runtime/runtime.hpp"
#include "word_suggest/popup.hpp"

namespace tevra::word_suggest {

inline Result<void> require_state(const commands::CommandCall& call) {
  if (call.app.try_state<WordSuggestState>()) return {};
  return std::unexpected("state not managed for field `state` on command `" + call.command +
                         "`. You must call `.manage()` before using this command");
}

inline commands::CommandResult correct_selection_row(const commands::CommandCall& call) {
  if (auto state = require_state(call); !state) return std::unexpected(state.error());
  auto shown = correct_selection(call.app);
  if (!shown) return std::unexpected(std::move(shown.error()));
  return commands::CommandOutput{Json(std::move(*shown))};
}

// The pick pastes into the application in front behind every action queued before it, so it
// waits on the blocking pool, not in the command call.
inline runtime::Task<commands::CommandResult> pick_suggestion_row(commands::CommandCall call) {
  if (auto state = require_state(call); !state) co_return std::unexpected(state.error());
  auto index = call.arg<std::uint64_t>("index");
  if (!index) co_return std::unexpected(index.error());
  auto job = [app = call.app, index = *index] { return pick_suggestion(app, index); };
  auto picked = co_await app::runtime_of(call.app).run_blocking(job);
  if (!picked) co_return std::unexpected(picked.error().message.value_or("choix de la suggestion interrompu"));
  if (!*picked) co_return std::unexpected(std::move(picked->error()));
  co_return commands::reply_null();
}

inline commands::CommandResult dismiss_popup_row(const commands::CommandCall& call) {
  if (auto state = require_state(call); !state) return std::unexpected(state.error());
  dismiss_popup(call.app);
  return commands::reply_null();
}

}  // namespace tevra::word_suggest
