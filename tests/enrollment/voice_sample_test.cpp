/*
 * Checks three things in memory, with no server: the WAV bytes built from float samples, the short
 * text kept from a response body, and the JSON text of the replies. The WAV tests rebuild integers
 * from the raw bytes with two small readers, so sizes and samples are compared as numbers. Samples
 * start at byte 44, and an empty input gives the header alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "enrollment/voice_sample.hpp"

namespace tevra::enrollment {
namespace {

// Reads four bytes, lowest first; `at + 3` must lie inside the vector. The top byte is widened to
// unsigned before its shift, since 128 or more shifted by 24 does not fit a signed int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::int16_t i16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | b[at + 1] << 8);
}

TEST(VoiceSampleWav, HasTheFixedHeaderAndItsSizes) {
  const auto empty = build_voice_sample_wav({});
  const std::vector<std::uint8_t> header = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                            16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0,
                                            2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(empty, header);

  const std::vector<float> ten_seconds(160'000, 0.25f);
  const auto wav = build_voice_sample_wav(ten_seconds);
  // 160,000 samples of 2 bytes make 320,000 data bytes, and the 44-byte header brings the total to
  // 320,044. The size at byte 4 leaves out the first 8 bytes, hence 320,036.
  ASSERT_EQ(wav.size(), 320'044u);
  EXPECT_EQ(u32_at(wav, 4), 320'036u);
  EXPECT_EQ(u32_at(wav, 40), 320'000u);
}

TEST(VoiceSampleWav, ClampsScalesAndTruncatesEachSample) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> samples = {1.0f, -1.0f, 2.5f, -7.0f, 0.5f, -0.5f, 0.0f, std::nanf(""), inf, -inf};
  // Values are clamped to ±1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5, stored
  // as 16383, and -0.5 gives -16383. NaN becomes silence.
  const std::vector<std::int16_t> expected = {32767, -32767, 32767, -32767, 16383, -16383, 0, 0, 32767, -32767};
  const auto wav = build_voice_sample_wav(samples);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(i16_at(wav, 44 + 2 * i), expected[i]) << i;
  // A double beyond float's range becomes an infinity, which the clamp above then handles.
  EXPECT_EQ(to_sample(1e300), inf);
  EXPECT_EQ(to_sample(-1e300), -inf);
  EXPECT_EQ(to_sample(0.5), 0.5f);
}

TEST(ResponsePreview, KeepsTheHeadOfTextAndNotesAnythingElse) {
  const std::string ascii(1000, 'a');
  std::string nul_after = std::string(300, 'x') + '\0' + "rest";
  struct Case {
    const char* name;
    std::string body;
    std::string preview;
  };
  // One byte outside plain ASCII text within the first 300 makes the whole body binary. "Accès
  // refusé" has 12 characters but 14 bytes, and the note counts bytes.
  const Case cases[] = {
      {"empty", "", ""},
      {"long ASCII", ascii, ascii.substr(0, 300)},
      {"accented", "Accès refusé", "[corps binaire – 14 octets]"},
      {"only the head is looked at", nul_after, std::string(300, 'x')},
      {"vertical tab", "a\vb", "[corps binaire – 3 octets]"},
      {"blanks and breaks", "a\tb\nc\rd\fe f", "a\tb\nc\rd\fe f"},
      {"control", std::string("a\x01"), "[corps binaire – 2 octets]"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_response_body(c.body), c.preview) << c.name;
}

TEST(EnrolmentReplies, AreCompactWithTheirKeysInOrder) {
  EXPECT_EQ(types::json::to_text(EnrolmentReply{"ok", "abc"}), R"({"status":"ok","user_id":"abc"})");
  EXPECT_EQ(types::json::to_text(VoiceEnrolmentState{"abc", true, ""}), R"({"user_id":"abc","active":true,"model_version":""})");
  EXPECT_EQ(types::json::to_text(VoiceSampleUploadReply{"ok", "f1"}), R"({"status":"ok","file_id":"f1"})");
}

}  // namespace
}  // namespace tevra::enrollment
