#pragma once
// Binary audio frames and the two queues that hold frames which did not go out: the AudioRing
// (replay after a reconnection) and the TakeBuffer (a take started before the socket was up).
//
// Frame layout: "OFFS", the sample offset of the first sample (u64 little-endian), then the
// samples as 16-bit little-endian PCM. Offsets count samples, not bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
  std::chrono::steady_clock::time_point sent_at;  // when the frame failed to go out
  AudioFrame frame;
};
// Oldest entry at the front.
using AudioRing = std::deque<AudioRingEntry>;

// `leading`, then each sample as two bytes low byte first, then `trailing`.
std::vector<std::uint8_t> concat_frame_bytes(std::span<const std::int16_t> samples,
                                             std::span<const std::uint8_t> leading = {},
                                             std::span<const std::uint8_t> trailing = {});

// The sample offset just past the frame's last whole sample; nothing when the bytes are not an
// audio frame (too short, or not "OFFS") or when the end lies beyond what 64 bits hold.
std::optional<std::uint64_t> audio_frame_end_offset(std::span<const std::uint8_t> frame);

// Both filters empty their queue and return, in queue order, the frames still to send: every
// frame that is not an audio frame, and every audio frame not fully covered by `acked` (a frame
// partly acknowledged is kept whole). With no acknowledgement known, every frame is kept.
// They take no lock: the caller holds the queue's.
std::vector<AudioFrame> unacked_audio_frames(TakeBuffer& take_buffer, std::optional<std::uint64_t> acked);
std::vector<AudioFrame> unacked_ring_frames(AudioRing& ring, std::optional<std::uint64_t> acked);

}  // namespace tevra::types
