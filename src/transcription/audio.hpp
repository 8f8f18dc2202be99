#pragma once
// Audio from the front end to the transcription socket: numbering, sending, holding what could
// not go out (the take buffer while a take runs before the socket is up, else the 30 s ring)
// and the replay after each connection.
//
// A frame whose send completed is not safe yet: its bytes can sit in socket buffers when the
// link drops, and the service acknowledges only what it received. So every sent frame stays in
// the ring until an acknowledgement covers its last sample; the replay after a reconnection
// resends whatever the service has not acknowledged, to the same session or to the new one that
// a reconnection brings (offsets are one running count across sessions, so the frames keep
// theirs: they lie below every offset still to come, and they go out before any new audio).
//
// Every frame is sent or held under the writer's lock, and each connection's replay runs under
// that lock from the moment the opening installs the writer. So a frame is either in the holds
// that a replay takes, or goes out on the new connection after the replay: never before it,
// never twice.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/task_fwd.hpp"
#include "types/transcription_types.hpp"

namespace tevra::platform::shell {
class AppHandle;
}

namespace tevra::transcription {

using AppHandle = platform::shell::AppHandle;

// How long a frame may wait in the ring for its acknowledgement or its replay. A link that
// goes silent keeps its frames unacknowledged until the link watch declares it dead (at worst
// the stall limit and one watchdog turn, 95 s; the keep-alive's silence limit is shorter), and
// the reconnection then needs its connection attempt (15 s) and the old writer's close (2 s).
// 120 s covers that, and bounds the ring to 120 s of audio: 3.84 MB of 16 kHz samples.
inline constexpr std::chrono::milliseconds kRingAgeLimit{120'000};
inline constexpr std::chrono::milliseconds kRingWarningAge{5'000};
inline constexpr std::size_t kTakeBufferLimit = 1'500;
inline constexpr std::chrono::seconds kThrottlePeriod{2};
inline constexpr std::chrono::seconds kAudioSendLimit{5};
// A send after this long without one ends a pause: it counts as a significant moment.
inline constexpr std::chrono::seconds kAudioPauseLength{10};

using WriterAccess = runtime::Locked<std::optional<std::shared_ptr<net::WsWriter>>>::Access;

// Appends `frame` to the ring at the clock's now and ages the ring. A `held` frame is one that
// did not go out (the wait warning applies); a sent one is only kept until acknowledged. The
// caller holds the writer's lock (see above).
runtime::Task<void> push_audio_ring(types::AppState& state, runtime::Clock& clock, types::AudioFrame frame,
                                    bool held = true);
// Drops from the ring every frame that `acked` covers whole.
runtime::Task<void> trim_acknowledged(types::AppState& state, std::uint64_t acked);
// For a new session: drops what the old session acknowledged and what is older than the ring's
// age limit, then forgets the acknowledgement (the new session's count starts afresh). The
// rest waits for the new session's replay. Called with the writer's lock held.
runtime::Task<std::size_t> carry_ring_over(types::AppState& state, runtime::Clock& clock);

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

// The replay of one connection. The opening starts it with the writer's lock that it took to
// install the writer, so no live chunk goes out on the new connection before the replay; the
// short form takes the lock itself.
runtime::Task<void> replay_pending_audio(AppHandle app, std::shared_ptr<types::AppState> state,
                                         std::uint64_t generation, WriterAccess writer);
runtime::Task<void> replay_pending_audio(AppHandle app, std::shared_ptr<types::AppState> state,
                                         std::uint64_t generation);

}  // namespace tevra::transcription
