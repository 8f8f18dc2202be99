#pragma once
// The voice service (the transcription service's HTTPS side) keeps each user's voice enrolment
// under "/voice-enrollment/": enrol a new sample, ask for the state, remove it. Failures are
// plain French texts; a context failure is passed on unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "directus/context.hpp"
#include "net/http_client.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::enrollment {

using AppHandle = directus::AppHandle;

inline constexpr std::string_view kEnrolmentPath = "/voice-enrollment/";
// The shortest sample the voice service is given by `enroll_voice`, in seconds.
inline constexpr float kMinimumEnrolmentSeconds = 10.0f;

// "<status> <reason phrase>", the form statuses take in every enrolment text.
std::string status_text(int status);

// The one request that hands a sample to the voice service: a form of "user_id" (text), then
// "audio_file" (the WAV bytes, "voice_sample_<user>.wav", "audio/wav"). Reading the reply is the
// caller's business.
runtime::Task<Result<net::HttpResponse>> send_enrolment_request(AppHandle app, const directus::DirectusContext& context,
                                                                std::string user_id, std::string wav_bytes);

// Removes the user's enrolment (its outcome only logged), then enrols the 16 kHz sample of at
// least ten seconds. {"status":"ok","user_id":…}.
runtime::Task<Result<Json>> enroll_voice(AppHandle app, std::string user_id, std::vector<float> samples,
                                         std::uint32_t sample_rate);
// {"user_id":…,"active":…,"model_version":…} as the voice service reports it.
runtime::Task<Result<Json>> check_voice_enrollment(AppHandle app, std::string user_id);
// {"status":"ok","user_id":…}; a user without an enrolment is a failure.
runtime::Task<Result<Json>> delete_voice_enrollment(AppHandle app, std::string user_id);

}  // namespace tevra::enrollment
