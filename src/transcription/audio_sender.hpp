#pragma once
// The ring of unacknowledged audio and the one task per connection that writes it.
//
// The front end's audio call only puts its frame in the ring and wakes the sender: it never
// waits on the link. The sender of the current connection writes, in ring order, every frame
// that connection has not had yet: after the opening, the whole ring (the replay), then each new
// frame as it comes. A frame stays in the ring until an acknowledgement covers its last sample,
// so whatever a dying link swallowed goes out again on the next connection.
//
// The ring is bounded by the audio it holds, not by age: it keeps kRingAudioLimit of samples and
// drops the oldest beyond, with a line of its own and, once per outage, the event
// "audio-lost" with the seconds lost.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "directus/context.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/task_fwd.hpp"
#include "transcription/connection_tasks.hpp"
#include "transcription/persistent_socket.hpp"
#include "transcription/socket.hpp"
#include "types/transcription_types.hpp"

namespace tevra::net {
class WsWriter;
}

namespace tevra::transcription {

inline constexpr std::uint64_t kSamplesPerSecond = 16'000;
// The longest a frame can wait for its acknowledgement on one dying link: the stall is declared
// at most the stall limit and one watchdog turn after the oldest unacknowledged frame went out
// (the keep-alive's silence limit is shorter), then the reconnection takes its connection
// attempt, the old writer's close and the pauses.
inline constexpr std::chrono::milliseconds kLongestOutage =
    kStallLimit + kWatchdogPeriod + kConnectLimit + kCloseLimit + kPersistentClosePause + kCloseMarkerPause;
// The ring covers two such outages in a row with no acknowledgement between them (the replay
// goes into a second silent link), and one followed by a session start that fails only at its
// time limit while the dictation goes on: 420 s of samples, 13.44 MB.
inline constexpr std::chrono::seconds kRingAudioLimit{420};
static_assert(kRingAudioLimit >= 2 * kLongestOutage, "the ring must outlive two dead links in a row");
static_assert(kRingAudioLimit >= kLongestOutage + directus::kReadLimit,
              "the ring must outlive a dead link and a session start that times out");
inline constexpr std::uint64_t kRingSampleLimit = kRingAudioLimit.count() * kSamplesPerSecond;
// A held frame older than this gets the waiting warning.
inline constexpr std::chrono::milliseconds kRingWarningAge{5'000};

inline constexpr std::chrono::seconds kThrottlePeriod{2};
inline constexpr std::chrono::seconds kAudioSendLimit{5};

using WriterAccess = runtime::Locked<std::optional<std::shared_ptr<net::WsWriter>>>::Access;

// Writes `message` to the debug log unless a line went through less than 2 whole seconds ago
// (one throttle for the whole process).
void log_throttled(runtime::Clock& clock, std::string_view message);

// Appends `frame` to the ring at the clock's now, drops the oldest audio beyond the ring's bound
// and wakes the current sender. `held` (no connection to write it yet) gives the waiting warning.
runtime::Task<void> queue_audio_frame(AppState& state, runtime::Clock& clock, types::AudioFrame frame,
                                      bool held = false);
// Wakes the current sender (frames were put in the take buffer while a connection came up).
runtime::Task<void> wake_sender(AppState& state);
// Puts `frames` in the ring by offset, after every frame already written on the current
// connection. Takes no lock: the caller holds the ring's.
void merge_into_ring(types::AudioRing& ring, std::vector<types::AudioFrame> frames, Instant now);
// Drops from the ring every frame that `acked` covers whole.
runtime::Task<void> trim_acknowledged(AppState& state, std::uint64_t acked);
// For a new session: drops what the old session acknowledged, then forgets the acknowledgement
// (the new session's count starts afresh). The rest waits for the new session's replay. Called
// with the writer's lock held.
runtime::Task<std::size_t> carry_ring_over(AppState& state);
// When the oldest frame that connection `generation` was given and has not acknowledged went
// out; none when it holds every frame it was given.
runtime::Task<std::optional<Instant>> oldest_unacknowledged_write(AppState& state, std::uint64_t generation);

// Under the writer's lock, with a writer present: writes what the ring holds that the writer's
// connection has not had yet, so that a marker written next comes after the audio before it.
// False when the connection failed (it is then taken down).
runtime::Task<bool> write_pending_audio(AppState& state, runtime::Clock& clock, WriterAccess& writer);

// The holds made ready for the replay of one connection, whose sender then writes the ring: the
// take buffer's frames join the ring and the take buffering ends. False, with nothing touched,
// when a newer opening has replaced this one.
runtime::Task<bool> replay_pending_audio(AppHandle app, std::shared_ptr<types::AppState> state,
                                         std::uint64_t generation);

// The sender of connection `generation`. The opening starts it with the writer's lock it took to
// install the writer, so the replay's frames are the first on the new connection.
runtime::Task<void> ws_audio_sender_task(AppHandle app, std::shared_ptr<AppState> state, std::uint64_t generation,
                                         WriterAccess writer);

}  // namespace tevra::transcription
