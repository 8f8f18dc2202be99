#pragma once
// Voice enrolment as a dictation session relies on it: whether the user's recorded enrolment is
// in force, and the background restore of the stored voice sample to the voice service.
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "directus/context.hpp"
#include "runtime/task.hpp"

namespace tevra::enrollment {

using AppHandle = directus::AppHandle;

// The User_settings query of one user: the stored sample and the switch. The user id is one
// encoded query component.
std::string enrolment_settings_endpoint(std::string_view user_id);

// True when `reply` (the settings query's decoded body) says the enrolment is in force: its
// "data" is a non-empty array whose first element has Voice_enrolment_activated the literal
// true and Voice_sample a non-empty string.
bool enrolment_record_active(const Json& reply);

// The active test against the content back end. Never fails: no sign-in, no reply, a refusal or
// an unreadable body all answer false; nothing is logged.
runtime::Task<bool> is_voice_enrolment_active(AppHandle app, std::string user_id);

// Sends the stored voice sample to the voice service again when the user's record says the
// enrolment is in force. Nothing to restore is no failure (an "[ENROLL-ENSURE] … → skip" line on
// standard error); a request that cannot be sent is.
runtime::Task<Result<void>> ensure_voice_enrollment(AppHandle app, std::string user_id);

}  // namespace tevra::enrollment
