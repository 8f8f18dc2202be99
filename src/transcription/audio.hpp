#pragma once
// Audio from the front end to the transcription socket: numbering, sending, holding what could
// not go out (the take buffer while a take runs before the socket is up, else the 30 s ring)
// and the replay after each connection.
//
// A frame whose send completed is not safe yet: its bytes can sit in socket buffers when the
// link drops, and the service acknowledges only what it received. So every sent frame stays in
// the ring (same 30 s bound) until an acknowledgement covers its last sample; the replay after a
// reconnection resends whatever the service has not acknowledged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"
#include "types/transcription_types.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

using AppHandle = platform::shell::AppHandle;

inline constexpr std::chrono::milliseconds kRingAgeLimit{30'000};
inline constexpr std::chrono::milliseconds kRingWarningAge{5'000};
inline constexpr std::size_t kTakeBufferLimit = 1'500;
inline constexpr std::chrono::seconds kThrottlePeriod{2};
inline constexpr std::chrono::seconds kAudioSendLimit{5};
// A send after this long without one ends a pause: it counts as a significant moment.
inline constexpr std::chrono::seconds kAudioPauseLength{10};

// Appends `frame` to the ring at the clock's now and ages the ring. A `held` frame is one that
// did not go out (the wait warning applies); a sent one is only kept until acknowledged.
runtime::Task<void> push_audio_ring(types::AppState& state, runtime::Clock& clock, types::AudioFrame frame,
                                    bool held = true);
// Drops from the ring every frame that `acked` covers whole.
runtime::Task<void> trim_acknowledged(types::AppState& state, std::uint64_t acked);

// Writes `message` to the debug log unless a line went through less than 2 whole seconds ago
// (one throttle for the whole process).
void log_throttled(runtime::Clock& clock, std::string_view message);

// The chunk arrives ten times a second: when `args` holds "audioData" as an array of integers
// that all fit 16 bits, reads them in place and empties the array (a flat array is cheaper to
// drop element by element than as a whole value). False, with `args` untouched, for anything
// else: the general argument reader then gives its failure texts.
bool take_samples_in_place(Json& args, std::vector<std::int16_t>& samples);

// Command bodies.
runtime::Task<Result<Json>> send_audio_chunk(AppHandle app, std::vector<std::int16_t> samples);
runtime::Task<Result<Json>> start_audio_buffering(AppHandle app);
runtime::Task<Result<Json>> stop_audio_capture(AppHandle app);

// The replay of one connection (started by the opening).
runtime::Task<void> replay_pending_audio(AppHandle app, std::shared_ptr<types::AppState> state,
                                         std::uint64_t generation);

}  // namespace tevra::transcription
