#pragma once
// The assistant chat ("TevraReco"): a conversation kept by the assistant service, opened on the
// first question, asked with the front end's history, and closed on request. The back end keeps
// no conversation state.
#include <chrono>
#include <string>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"
#include "types/assistant_records.hpp"

namespace tevra::tevrareco {

inline constexpr std::string_view kProject = "SARVILOTENDA";
inline constexpr std::string_view kLanguage = "fr";
inline constexpr std::chrono::seconds kOpenHeadLimit{30};
inline constexpr std::chrono::seconds kAskHeadLimit{180};
inline constexpr std::chrono::seconds kCloseHeadLimit{30};

// {"status":"success","conversation_id","answer","sources"}; a failure is the context builder's
// text or an ErrorReply text.
runtime::Task<Result<Json>> tevrareco_chat(platform::shell::AppHandle app, types::BodyTevraRecoChat body);
// Null once closed (at once for an empty identifier).
runtime::Task<Result<Json>> tevrareco_end_session(platform::shell::AppHandle app, std::string uuid);

}  // namespace tevra::tevrareco
