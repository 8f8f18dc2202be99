#pragma once
// The clinical-trial research service: a search from a report, and one trial's record. Called
// without tokens; failures are plain French texts.
#include <chrono>
#include <string>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::clinical_trials {

inline constexpr std::chrono::seconds kSearchHeadLimit{25};
inline constexpr std::chrono::seconds kTrialHeadLimit{6};
// Once the head is in, the body gets this long more: the whole reply, body included, must be in
// within its head limit plus this, or the call gives up with a body that could not be read.
inline constexpr std::chrono::seconds kReplyBodyAllowance{30};

// {"research_base":<base address>,"body":<the service's reply>}.
runtime::Task<Result<Json>> search_clinical_trials(platform::shell::AppHandle app, Json body);
// The trial's record as the service returns it.
runtime::Task<Result<Json>> get_clinical_trial(platform::shell::AppHandle app, std::string trial_id);

// The identifier trimmed of white space when it is one or more ASCII letters, digits, '-' or '_'.
std::optional<std::string> valid_trial_id(std::string_view trial_id);

}  // namespace tevra::clinical_trials
