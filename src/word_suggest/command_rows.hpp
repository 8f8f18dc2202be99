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
#include "simulation/command_rows.hpp"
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

// Not a coroutine: the list is taken and cleared, and the paste queued on the application's lane,
// as the command arrives (in the order the front end sent its commands); the task only waits for
// the paste's end. A second pick of the same list (a double click) is refused, not pasted again.
inline runtime::Task<commands::CommandResult> pick_suggestion_row(commands::CommandCall call) {
  if (auto state = require_state(call); !state) return simulation::reply_refusal(std::move(state.error()));
  auto index = call.arg<std::uint64_t>("index");
  if (!index) return simulation::reply_refusal(std::move(index.error()));
  auto queued = queue_suggestion_pick(call.app, *index);
  if (!queued) return simulation::reply_refusal(std::move(queued.error()));
  return simulation::reply_once_run(std::move(*queued));
}

inline commands::CommandResult dismiss_popup_row(const commands::CommandCall& call) {
  if (auto state = require_state(call); !state) return std::unexpected(state.error());
  dismiss_popup(call.app);
  return commands::reply_null();
}

}  // namespace tevra::word_suggest
