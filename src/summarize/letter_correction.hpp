#pragma once
// Correction of a dictated letter by the summary and letter-correction service.
#include <chrono>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"
#include "types/assistant_records.hpp"

namespace tevra::summarize {

inline constexpr std::chrono::seconds kCorrectionHeadLimit{30};
inline constexpr std::chrono::seconds kCorrectionConnectLimit{10};
inline constexpr std::chrono::seconds kCorrectionTotalLimit{300};

// The service's JSON reply; a failure is the token store's text or an ErrorReply text.
runtime::Task<Result<Json>> submit_asr_correct_letter(platform::shell::AppHandle app,
                                                      types::BodySubmitASRCorrectLetter body);

}  // namespace tevra::summarize
