#pragma once
// Binary audio frames and the two queues that hold them: the AudioRing (every frame of the take
// not yet acknowledged, written to each new connection from what that connection has not had)
// and the TakeBuffer (a take started before the socket was up).
//
// Frame layout: "OFFS", the sample offset of the first sample (u64 little-endian), then the
// samples as 16-bit little-endian PCM. Offsets count samples, not bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tevra::types {

using AudioFrame = std::vector<std::uint8_t>;

// The header of the WAV files the program writes (mono 16 kHz 16-bit PCM): takes and voice samples.
inline constexpr std::size_t kWavHeaderBytes = 44;

inline constexpr std::string_view kAudioFrameMagic = "OFFS";
inline constexpr std::size_t kAudioFrameHeaderSize = 12;

// Frames in arrival order, bytes only.
using TakeBuffer = std::deque<AudioFrame>;

struct AudioRingEntry {
  std::chrono::steady_clock::time_point queued_at;  // when the frame entered the ring
  AudioFrame frame;
  // The generation of the connection the frame was last written on (0: none yet), and when. A
  // new connection has a higher generation than every entry, so its replay writes them all.
  std::uint64_t written_on = 0;
  std::chrono::steady_clock::time_point written_at{};
};

// Every frame not yet acknowledged, oldest at the front: the frames written on the current
// connection form a prefix, the ones still to write the rest.
struct AudioRing : std::deque<AudioRingEntry> {
  using std::deque<AudioRingEntry>::deque;
  // Wakes the current connection's sender; empty between connections. Replacing it ends the
  // previous sender's wait.
  std::function<void()> wake;
  // Samples dropped at the ring's bound since the last replay reported them.
  std::uint64_t dropped_samples = 0;
  // An end of stream asked while the link was down: written after the next replay.
  bool end_of_stream_pending = false;
  // Frames the sender has taken and is writing now.
  std::size_t in_flight = 0;
};

// `leading`, then each sample as two bytes low byte first, then `trailing`.
std::vector<std::uint8_t> concat_frame_bytes(std::span<const std::int16_t> samples,
                                             std::span<const std::uint8_t> leading = {},
                                             std::span<const std::uint8_t> trailing = {});

// The sample offset just past the frame's last whole sample; nothing when the bytes are not an
// audio frame (too short, or not "OFFS") or when the end lies beyond what 64 bits hold.
std::optional<std::uint64_t> audio_frame_end_offset(std::span<const std::uint8_t> frame);

// The whole samples an audio frame carries; 0 for any other message.
std::uint64_t audio_frame_samples(std::span<const std::uint8_t> frame);

// Both filters empty their queue and return, in queue order, the frames still to send: every
// frame that is not an audio frame, and every audio frame not fully covered by `acked` (a frame
// partly acknowledged is kept whole). With no acknowledgement known, every frame is kept.
// They take no lock: the caller holds the queue's.
std::vector<AudioFrame> unacked_audio_frames(TakeBuffer& take_buffer, std::optional<std::uint64_t> acked);
std::vector<AudioFrame> unacked_ring_frames(AudioRing& ring, std::optional<std::uint64_t> acked);

}  // namespace tevra::types
