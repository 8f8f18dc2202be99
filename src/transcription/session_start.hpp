#pragma once
// Preparing a dictation session with the transcription service: the enrolment decision, the
// dictionary push, the user's voice commands (which refresh the shared cache), the background
// re-enrolment and the session start request. The socket itself is opened afterwards.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "directus/context.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_records.hpp"

namespace tevra::types {
struct AppState;
}

namespace tevra::transcription {

using AppHandle = directus::AppHandle;

inline constexpr std::string_view kVocalCommandsEndpoint = "/items/Vocal_commands?limit=-1";
inline constexpr std::string_view kTranscribeStartPath = "/transcribe/start";
// How much of a refused or unreadable reply the error text quotes, in characters.
inline constexpr std::size_t kStartReplyExcerptChars = 300;

// Every voice command the content back end lets the user's token see, in its order.
runtime::Task<Result<std::vector<types::VocalCommandAttributes>>> _get_command_vocals_(AppHandle app);

// Posts the session start request; the new session's identifier.
runtime::Task<Result<std::string>> setup_transcription(AppHandle app, types::TranscribeStartRequest request);

// Restores the user's voice enrolment and writes "<tag> ensure_voice_enrollment: <error>" to
// standard error when that fails; a success writes nothing.
runtime::Task<void> ensure_voice_enrollment_task(std::string tag, AppHandle app, std::string user_uuid);
// Starts it detached: nobody waits for it, and it may outlive the command that started it.
void start_ensure_voice_enrollment_task(std::string_view tag, AppHandle app, std::string user_uuid);

// The front-end command: {"uuid": <session identifier>}.
runtime::Task<Result<Json>> start_transcription(AppHandle app, std::string user_uuid,
                                                std::optional<bool> voice_enrollment);

}  // namespace tevra::transcription
