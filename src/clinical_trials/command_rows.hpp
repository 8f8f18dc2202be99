/*
 * Each adapter takes its one argument out of the command call and, if that fails, returns the
 * argument's error before any request is made; otherwise it awaits the search function and turns
 * its result into a command reply.
 */
#pragma once
// The dispatcher's adapters of the clinical-trial search, for the command table.
#include "clinical_trials/search.hpp"
#include "commands/backend_rows.hpp"

namespace tevra::clinical_trials {

inline runtime::Task<commands::CommandResult> search_clinical_trials_row(commands::CommandCall call) {
  auto body = call.take_json_arg("body");
  if (!body) co_return std::unexpected(body.error());
  co_return commands::as_reply(co_await search_clinical_trials(call.app, std::move(*body)));
}

inline runtime::Task<commands::CommandResult> get_clinical_trial_row(commands::CommandCall call) {
  auto id = call.arg<std::string>("trialId");
  if (!id) co_return std::unexpected(id.error());
  co_return commands::as_reply(co_await get_clinical_trial(call.app, std::move(*id)));
}

}  // namespace tevra::clinical_trials
