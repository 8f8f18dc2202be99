/*
 * Turns a front-end command call into a typed call of the matching enrolment function, and that
 * function's result into a command reply. A row reads its arguments one after another and ends at
 * the first that cannot be read, so the error that comes back belongs to the earliest bad argument
 * and the enrolment function has not been started. Rows that need just a user id share one
 * template; the restore row builds a null reply itself, because its function yields no value.
 */
#pragma once
// The dispatcher's adapters of the voice-enrolment commands, for the command table. Arguments
// are read in the order the front end documents them; a missing or ill-typed one is answered
// with the argument error before anything is sent.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "enrollment/enrollment.hpp"
#include "enrollment/voice_sample.hpp"
#include "enrollment/voice_service.hpp"
#include "commands/backend_rows.hpp"
#include "commands/command_call.hpp"
#include "runtime/task.hpp"

namespace tevra::enrollment {

namespace rows {

// "samples": numbers, read as 32-bit floats.
inline Result<std::vector<float>> samples_arg(const commands::CommandCall& call) {
  // Read as doubles and narrowed one by one through to_sample, because a plain cast of a double
  // outside the float range is undefined. 1e40 becomes infinity here, and the WAV encoder later
  // clamps it to 1.
  auto values = call.arg<std::vector<double>>("samples");
  if (!values) return std::unexpected(std::move(values.error()));
  std::vector<float> samples;
  samples.reserve(values->size());
  for (const double v : *values) samples.push_back(to_sample(v));
  return samples;
}

// A command whose only argument is "userId".
template <auto Body>
runtime::Task<commands::CommandResult> user_command(commands::CommandCall call) {
  // Body is a template argument, so each command gets its own instance. It must accept the app
  // handle and a string, and return a task whose result as_reply can convert.
  auto user = call.arg<std::string>("userId");
  if (!user) co_return std::unexpected(std::move(user.error()));
  co_return commands::as_reply(co_await Body(call.app, std::move(*user)));
}

}  // namespace rows

inline runtime::Task<commands::CommandResult> enroll_voice_row(commands::CommandCall call) {
  auto user = call.arg<std::string>("userId");
  if (!user) co_return std::unexpected(std::move(user.error()));
  auto samples = rows::samples_arg(call);
  if (!samples) co_return std::unexpected(std::move(samples.error()));
  // Any readable number passes here; enroll_voice is what rejects a rate other than 16000 or a
  // recording that is too short.
  auto rate = call.arg<std::uint32_t>("sampleRate");
  if (!rate) co_return std::unexpected(std::move(rate.error()));
  co_return commands::as_reply(co_await enroll_voice(call.app, std::move(*user), std::move(*samples), *rate));
}

inline runtime::Task<commands::CommandResult> check_voice_enrollment_row(commands::CommandCall call) {
  // The call is moved into a by-value parameter, so the inner coroutine owns it while it is
  // suspended.
  return rows::user_command<&check_voice_enrollment>(std::move(call));
}

inline runtime::Task<commands::CommandResult> delete_voice_enrollment_row(commands::CommandCall call) {
  return rows::user_command<&delete_voice_enrollment>(std::move(call));
}

inline runtime::Task<commands::CommandResult> save_voice_enrollment_to_directus_row(commands::CommandCall call) {
  auto samples = rows::samples_arg(call);
  if (!samples) co_return std::unexpected(std::move(samples.error()));
  auto rate = call.arg<std::uint32_t>("sampleRate");
  if (!rate) co_return std::unexpected(std::move(rate.error()));
  auto settings = call.arg<std::string>("userSettingsId");
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  auto user = call.arg<std::string>("userId");
  if (!user) co_return std::unexpected(std::move(user.error()));
  // The two ids are both strings, so swapping them would still compile: settings id first, then
  // user id.
  co_return commands::as_reply(co_await save_voice_enrollment_to_directus(call.app, std::move(*samples), *rate,
                                                                      std::move(*settings), std::move(*user)));
}

inline runtime::Task<commands::CommandResult> set_voice_enrolment_activated_row(commands::CommandCall call) {
  auto settings = call.arg<std::string>("userSettingsId");
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  auto activated = call.arg<bool>("activated");
  // Tests whether the argument was read, not its value: a valid false goes on and switches the
  // enrolment off.
  if (!activated) co_return std::unexpected(std::move(activated.error()));
  co_return commands::as_reply(co_await set_voice_enrolment_activated(call.app, std::move(*settings), *activated));
}

inline runtime::Task<commands::CommandResult> check_voice_enrolment_directus_row(commands::CommandCall call) {
  return rows::user_command<&check_voice_enrolment_directus>(std::move(call));
}

// Null also when there was nothing to restore.
inline runtime::Task<commands::CommandResult> ensure_voice_enrollment_row(commands::CommandCall call) {
  auto user = call.arg<std::string>("userId");
  if (!user) co_return std::unexpected(std::move(user.error()));
  auto restored = co_await ensure_voice_enrollment(call.app, std::move(*user));
  if (!restored) co_return std::unexpected(std::move(restored.error()));
  co_return commands::reply_null();
}

}  // namespace tevra::enrollment
