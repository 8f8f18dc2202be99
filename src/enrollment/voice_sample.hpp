#pragma once
// What every enrolment command shares: the in-memory WAV of a recorded voice sample, the
// one-line preview of a reply body for log lines and failure texts, and the reply records.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/audio_frames.hpp"
#include "types/json/record.hpp"

namespace tevra::enrollment {

inline constexpr std::uint32_t kVoiceSampleRate = 16000;
using types::kWavHeaderBytes;
inline constexpr std::size_t kPreviewChars = 300;

// Mono 16 kHz 16-bit PCM: the 44-byte header, then each sample clamped to [-1, 1], scaled by
// 32767 and truncated toward zero (not a number gives 0).
std::vector<std::uint8_t> build_voice_sample_wav(std::span<const float> samples);

// The body's first 300 characters when they are all printable ASCII, blanks, tabs, line or form
// feeds and carriage returns; otherwise "[corps binaire – <bytes> octets]" for the whole body.
std::string preview_response_body(std::string body);

// A double from the front end as a 32-bit float: beyond the float range it is an infinity (which
// the encoder clamps), never undefined.
float to_sample(double value);

struct EnrolmentReply {
  std::string status;
  std::string user_id;
  static constexpr auto json_record() {
    return types::json::record("EnrolmentReply", types::json::member("status", &EnrolmentReply::status),
                               types::json::member("user_id", &EnrolmentReply::user_id));
  }
};

struct VoiceEnrolmentState {
  std::string user_id;
  bool active = false;
  std::string model_version;
  static constexpr auto json_record() {
    return types::json::record("VoiceEnrolmentState", types::json::member("user_id", &VoiceEnrolmentState::user_id),
                               types::json::member("active", &VoiceEnrolmentState::active),
                               types::json::member("model_version", &VoiceEnrolmentState::model_version));
  }
};

struct VoiceSampleUploadReply {
  std::string status;
  std::string file_id;
  static constexpr auto json_record() {
    return types::json::record("VoiceSampleUploadReply", types::json::member("status", &VoiceSampleUploadReply::status),
                               types::json::member("file_id", &VoiceSampleUploadReply::file_id));
  }
};

}  // namespace tevra::enrollment
