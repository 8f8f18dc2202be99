#pragma once
// The enrolment record kept in the content back end (the user's User_settings entry: the stored
// sample and the switch) and its restore to the voice service. Failures are plain French texts;
// a context failure is passed on unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/json.hpp"
#include "vocabulary/result.hpp"
#include "directus/context.hpp"
#include "runtime/clock.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::enrollment {

using AppHandle = directus::AppHandle;

// The User_settings query of one user: the stored sample and the switch. The user id is one
// encoded query component.
std::string enrolment_settings_endpoint(std::string_view user_id);

// True when `reply` (the settings query's decoded body) says the enrolment is in force: its
// "data" is a non-empty array whose first element has Voice_enrolment_activated the literal
// true and Voice_sample a non-empty string.
bool enrolment_record_active(const Json& reply);

// The stored file's identifier in an upload reply: "data"."id", else a top-level "id" (when
// "data"."id" is not a string); an empty identifier is none.
std::optional<std::string> uploaded_file_id(const Json& reply);

// RFC 3339 in UTC with the offset "+00:00" and no, 3, 6 or 9 digits of fraction (the fewest
// that hold the sub-second part exactly).
std::string rfc3339_utc(runtime::Clock::system_time time);

// The active test against the content back end. Never fails: no sign-in, no reply, a refusal or
// an unreadable body all answer false; nothing is logged.
runtime::Task<bool> is_voice_enrolment_active(AppHandle app, std::string user_id);

// Stores the 16 kHz sample as a file and records it in the user's settings with the switch on.
// {"status":"ok","file_id":…}.
runtime::Task<Result<Json>> save_voice_enrollment_to_directus(AppHandle app, std::vector<float> samples,
                                                              std::uint32_t sample_rate, std::string settings_id,
                                                              std::string user_id);
// {"status":"ok","user_id":<settings id>}.
runtime::Task<Result<Json>> set_voice_enrolment_activated(AppHandle app, std::string settings_id, bool activated);
// {"user_id":…,"active":<the active test>,"model_version":""}; never fails.
runtime::Task<Result<Json>> check_voice_enrolment_directus(AppHandle app, std::string user_id);

// Sends the stored voice sample to the voice service again when the user's record says the
// enrolment is in force. Nothing to restore, and a refusal by the voice service, are no
// failures ("[ENROLL-ENSURE] …" lines on standard error); a request that gets no reply is.
runtime::Task<Result<void>> ensure_voice_enrollment(AppHandle app, std::string user_id);

}  // namespace tevra::enrollment
