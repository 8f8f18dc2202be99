#pragma once
// The final text of an external dictation, tested in a fixed order: a pending numbered choice, a
// bare number over the suggestion popup, a command fragment kept for the next chunk, a command
// at the head or the end of the chunk, the recommendation command, then (after the chunk is
// recorded for the press-button consultation) a select-word command, a choice, a choose verb, a
// field navigation, a command of the phrase table or a user snippet; anything else is dictated
// text and is delivered. The first test that matches decides.
//
// A command start held back at the end of a chunk is dictation until a later chunk completes the
// command: it is delivered as text, ahead of what follows, when the next chunk does not complete
// it, when a service command comes, when `kHeldFragmentWait` passes without a chunk, when the
// recording stops and when the connection ends. Text always reaches the target before the command
// spoken after it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/task_fwd.hpp"
#include "transcription/dictation_route.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {

// How long a held command start waits for the chunk that may complete it.
inline constexpr std::chrono::seconds kHeldFragmentWait{2};

// A command start held back for the next chunk.
struct HeldFragment {
  std::string text;
  // The frame to forward when it is delivered; empty when that frame already went to the front end.
  std::string frame;
  std::uint64_t serial = 0;    // tells its wait from the wait of a later hold
  std::uint64_t releases = 0;  // the release requests counted when its chunk came
};

// One connection's routing: what it acts through, what the reader gave it, and its own state.
struct DictationSession {
  RouteServices services;
  std::shared_ptr<types::AppState> state;
  std::string language;                                      // as sent in the socket address
  std::vector<types::VocalCommandAttributes> vocal_commands; // the copy taken at the opening
  // Records a chunk for the press-button consultation; its record update runs on its own, behind any save.
  std::function<runtime::Task<void>(std::string working_text)> record_chunk;
  RouteState route;

  // One turn at a time: a chunk, a service command, a release. Everything below is used in a turn.
  runtime::AsyncMutex turn;
  std::optional<HeldFragment> held;
  std::uint64_t holds = 0;
  // Counted at once by `request_release`, outside any turn.
  std::atomic<std::uint64_t> release_requests{0};
};

// Trimmed, lower-cased, trailing ASCII punctuation and no-break spaces removed, trimmed again.
std::string clean_spoken_text(std::string_view text);
// The direction of a field-navigation phrase (the session language "fr" only): true for next.
std::optional<bool> field_navigation_direction(std::string_view language, std::string_view clean);

// One non-empty final chunk and the frame that carried it; runs in the reader's task.
runtime::Task<void> route_final_text(std::shared_ptr<DictationSession> session, std::string chunk, std::string frame);
// One voice command of the service, after the text held before it.
runtime::Task<void> route_server_command(std::shared_ptr<DictationSession> session, std::string command_id,
                                         std::string frame);
// Delivers the held command start, if any, in a turn of its own (the connection ends).
runtime::Task<void> release_held_fragment(std::shared_ptr<DictationSession> session);
// The recording stopped: what is held now, or by a chunk routed now, is delivered in the next turn;
// returns at once.
void request_release(std::shared_ptr<DictationSession> session);

}  // namespace tevra::transcription
