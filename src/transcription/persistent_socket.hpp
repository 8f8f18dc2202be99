#pragma once
// The front end's one call to (re)establish a dictation session: the current socket is always
// closed, the press-button text reset, a new session prepared with the transcription service and
// recorded for the consultation, and the new socket opened as a dictated session. The answer is
// the new connection's generation.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

// The pause after the old socket is closed, before anything else.
inline constexpr std::chrono::milliseconds kPersistentClosePause{100};

// The user's audio-retention setting; the user id goes in percent-encoded.
std::string audio_retention_settings_endpoint(std::string_view user_uuid);
// The setting in a settings reply: the first item's bool "Audio_retention_enabled", or none.
std::optional<bool> audio_retention_of(const Json& reply);

struct PersistentSocketArgs {
  std::string user_uuid;
  std::string language;
  std::string specialty;
  std::optional<bool> voice_enrollment;
};

// The command: the new generation as a JSON number, or the failure's text.
runtime::Task<Result<Json>> ensure_persistent_websocket(platform::shell::AppHandle app, PersistentSocketArgs args);

}  // namespace tevra::transcription
