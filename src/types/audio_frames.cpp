#include "types/audio_frames.hpp"

#include <algorithm>

namespace tevra::types {
namespace {

bool still_to_send(const AudioFrame& frame, std::optional<std::uint64_t> acked) {
  if (!acked) return true;
  const std::optional<std::uint64_t> end = audio_frame_end_offset(frame);
  // Not an audio frame, or an end past 64 bits: never acknowledged.
  if (!end) return true;
  return *end > *acked;
}

}  // namespace

AudioFrame encode_audio_frame(std::uint64_t sample_offset, std::span<const std::int16_t> samples) {
  AudioFrame frame(kAudioFrameHeaderSize + 2 * samples.size());
  std::copy(kAudioFrameMagic.begin(), kAudioFrameMagic.end(), frame.begin());
  for (std::size_t i = 0; i < 8; ++i) frame[4 + i] = static_cast<std::uint8_t>(sample_offset >> (8 * i));
  auto* out = frame.data() + kAudioFrameHeaderSize;
  for (const std::int16_t sample : samples) {
    const auto u = static_cast<std::uint16_t>(sample);
    *out++ = static_cast<std::uint8_t>(u & 0xFF);
    *out++ = static_cast<std::uint8_t>(u >> 8);
  }
  return frame;
}

std::optional<std::uint64_t> audio_frame_end_offset(std::span<const std::uint8_t> frame) {
  if (frame.size() < kAudioFrameHeaderSize) return std::nullopt;
  if (!std::equal(kAudioFrameMagic.begin(), kAudioFrameMagic.end(), frame.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::nullopt;
  }
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 8; ++i) offset |= static_cast<std::uint64_t>(frame[4 + i]) << (8 * i);
  const std::uint64_t samples = (frame.size() - kAudioFrameHeaderSize) / 2;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, samples, &end)) return std::nullopt;
  return end;
}

std::uint64_t audio_frame_samples(std::span<const std::uint8_t> frame) {
  if (!audio_frame_end_offset(frame)) return 0;
  return (frame.size() - kAudioFrameHeaderSize) / 2;
}

std::vector<AudioFrame> unacked_audio_frames(TakeBuffer& take_buffer, std::optional<std::uint64_t> acked) {
  std::vector<AudioFrame> kept;
  for (AudioFrame& frame : take_buffer) {
    if (still_to_send(frame, acked)) kept.push_back(std::move(frame));
  }
  take_buffer.clear();
  return kept;
}

}  // namespace tevra::types
