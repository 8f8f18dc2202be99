#include "transcription/frames.hpp"

namespace tevra::transcription {

namespace {

Bytes marker(std::string_view magic, std::string_view payload) {
  Bytes out;
  out.reserve(magic.size() + payload.size());
  out.insert(out.end(), magic.begin(), magic.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

types::AudioFrame encode_audio_frame(std::uint64_t sample_offset, std::span<const std::int16_t> samples) {
  std::uint8_t header[types::kAudioFrameHeaderSize];
  for (std::size_t i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(types::kAudioFrameMagic[i]);
  for (std::size_t i = 0; i < 8; ++i) header[4 + i] = static_cast<std::uint8_t>(sample_offset >> (8 * i));
  return types::concat_frame_bytes(samples, header);
}

Bytes encode_correlation_start(std::string_view correlation_id) {
  return marker(kCorrelationStartMagic, correlation_id);
}

Bytes encode_correlation_end(std::string_view correlation_id) { return marker(kCorrelationEndMagic, correlation_id); }

Bytes encode_end_of_stream() { return marker(kEndOfStream, {}); }

ClientMessage binary_message(Bytes bytes) { return {ClientMessage::Kind::binary, std::move(bytes)}; }
ClientMessage keepalive_ping() { return {ClientMessage::Kind::ping, {}}; }
ClientMessage close_message() { return {ClientMessage::Kind::close, {}}; }

}  // namespace tevra::transcription
