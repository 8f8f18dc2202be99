/*
 * Carries samples from front-end doubles to 16-bit PCM in a WAV image, and shortens reply bodies
 * for messages. to_sample comes first and keeps out-of-range values as infinities; pcm_of later
 * brings them into range. The header is appended field by field, so the order of the put calls is
 * the file layout.
 */
#include "enrollment/voice_sample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>


namespace tevra::enrollment {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  // Low byte first on any machine, as WAV requires: 0x1234 is written as 34 12.
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::int16_t pcm_of(float x) {
  // Must precede the clamps: comparisons with NaN are false, so it would pass both and make the
  // integer cast undefined.
  if (std::isnan(x)) return 0;
  if (x < -1.0f) x = -1.0f;
  if (x > 1.0f) x = 1.0f;
  const float scaled = x * 32767.0f;  // within [-32767, 32767]: the truncation cannot overflow
  // 0.5 scales to 16383.5 and gives 16383; -1 gives -32767, so -32768 does not occur.
  return static_cast<std::int16_t>(scaled);
}

bool is_text_byte(unsigned char c) {
  return (c >= 0x21 && c <= 0x7E) || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::vector<std::uint8_t> build_voice_sample_wav(std::span<const float> samples) {
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
  std::vector<std::uint8_t> out;
  out.reserve(kWavHeaderBytes + data_bytes);
  put_text(out, "RIFF");
  // Counts what follows this field: 36 header bytes plus the data. 16,000 samples give 32,000 data
  // bytes and 32,036 here.
  put_u32(out, 36 + data_bytes);
  put_text(out, "WAVE");
  put_text(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // integer PCM
  put_u16(out, 1);  // one channel
  put_u32(out, kVoiceSampleRate);
  put_u32(out, kVoiceSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  put_text(out, "data");
  put_u32(out, data_bytes);
  for (const float x : samples) put_u16(out, static_cast<std::uint16_t>(pcm_of(x)));
  return out;
}

std::string preview_response_body(std::string body) {
  // Every character that keeps the text form is ASCII, so the first 300 characters of a text
  // body are its first 300 bytes, and any other byte (a letter outside ASCII included) selects
  // the note.
  const std::size_t head = std::min(body.size(), kPreviewChars);
  for (std::size_t i = 0; i < head; ++i)
    if (!is_text_byte(static_cast<unsigned char>(body[i]))) return fmt::format("[corps binaire – {} octets]", body.size());
  body.resize(head);
  return body;
}

float to_sample(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace tevra::enrollment
