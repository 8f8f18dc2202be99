/*
 * Enrols, checks and removes a user's voice at the transcription service over HTTP. Enrolling
 * validates the recording and builds the WAV before any request, then deletes the earlier
 * enrolment and only afterwards posts the new one, whose outcome, not that of the removal, decides
 * the answer. The posting sits in send_enrolment_request, which hands back the raw reply and
 * leaves the status to its caller, so the restore of a stored sample can apply its own rules.
 * Failure texts for requests name the path, with the status and a body preview when the service
 * did answer.
 */
#include "enrollment/voice_service.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "runtime/task.hpp"
#include "vocabulary/console.hpp"
#include "directus/path_segment.hpp"
#include "directus/reply.hpp"
#include "net/http_client.hpp"
#include "enrollment/voice_sample.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::enrollment {

namespace {

// The path and the encoded id are joined without a separator, so kEnrolmentPath has to bring its
// own closing slash.
std::string user_address(const directus::DirectusContext& context, std::string_view user_id) {
  return context.base_url + std::string(kEnrolmentPath) + directus::path_segment(user_id);
}

std::string preview_of(const net::HttpResponse& reply) {
  return preview_response_body(directus::readable_body_text(reply));
}

// A value that is not an object, a missing member and a member of another type all give an empty
// string, so an incomplete reply still yields a state instead of an error.
std::string string_member(const Json& value, const char* key) {
  if (!value.is_object()) return {};
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string status_text(int status) { return fmt::format("{} {}", status, net::reason_phrase(status)); }

// `context` is a reference held across the suspension, so the caller must keep it alive until the
// task has finished.
runtime::Task<Result<net::HttpResponse>> send_enrolment_request(AppHandle app, const directus::DirectusContext& context,
                                                                std::string user_id, std::string wav_bytes) {
  auto request = directus::bearer_request(context, "POST", context.base_url + std::string(kEnrolmentPath));
  // Built before user_id is moved into the form below; afterwards the string would no longer hold
  // the id.
  std::string file_name = fmt::format("voice_sample_{}.wav", user_id);
  request.body = net::MultipartForm{{net::FormPart::text("user_id", std::move(user_id)),
                                     net::FormPart::file_bytes("audio_file", std::move(file_name), std::move(wav_bytes),
                                                               "audio/wav")}};
  auto reply = co_await directus::send_request(app, context, std::move(request));
  co_return reply;
}

runtime::Task<Result<Json>> enroll_voice(AppHandle app, std::string user_id, std::vector<float> samples,
                                         std::uint32_t sample_rate) {
  // This check and the length check come before any request, so a rejected recording leaves the
  // existing enrolment untouched.
  if (sample_rate != kVoiceSampleRate) co_return std::unexpected(fmt::format("attendu 16 kHz, recu {}", sample_rate));
  // 8,000 samples give 0.5 seconds. A recording of exactly the minimum length passes, since only a
  // shorter one is refused.
  const float duration = static_cast<float>(samples.size()) / 16000.0f;
  if (duration < kMinimumEnrolmentSeconds)
    co_return std::unexpected(fmt::format("enregistrement trop court ({:.1f}s)", duration));
  const auto wav = build_voice_sample_wav(samples);

  auto context = co_await directus::build_transcription_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));

  // A stale enrolment must not survive the new one; its removal never stops the enrolment.
  auto removal_request = directus::bearer_request(*context, "DELETE", user_address(*context, user_id));
  auto removal = co_await directus::send_request(app, *context, std::move(removal_request));
  // The missing reply is tested first because the other branches read the status. A 404 is the
  // normal case of a first enrolment and goes to standard output; other refusals go to standard
  // error. None of the branches returns.
  if (!removal) {
    vocabulary::print_stderr_line(fmt::format("[ENROLL] DELETE /voice-enrollment/{} : {} (non-bloquant)", user_id, removal.error()));
  } else if (removal->success()) {
    vocabulary::print_stdout_line(fmt::format("[ENROLL] Ancien enrôlement supprimé pour {}", user_id));
  } else if (removal->status == 404) {
    vocabulary::print_stdout_line(fmt::format("[ENROLL] Aucun enrôlement existant pour {} → rien à supprimer", user_id));
  } else {
    vocabulary::print_stderr_line(fmt::format("[ENROLL] DELETE /voice-enrollment/{} {} : {} (non-bloquant)", user_id,
                                        status_text(removal->status), preview_of(*removal)));
  }

  std::string wav_bytes(wav.begin(), wav.end());
  // user_id is copied here because the texts and the answer below still need it.
  auto reply = co_await send_enrolment_request(app, *context, user_id, std::move(wav_bytes));
  // The former enrolment may already be gone at this point, so a failure goes back to the caller,
  // unlike that of the removal.
  if (!reply) co_return std::unexpected(fmt::format("POST /voice-enrollment/: {}", reply.error()));
  if (!reply->success())
    co_return std::unexpected(fmt::format("/voice-enrollment/ {} : {}", status_text(reply->status), preview_of(*reply)));
  co_return types::json::to_value(EnrolmentReply{"ok", std::move(user_id)});
}

// A 404 has no special treatment here, so it comes back as an error text, not as an inactive
// state.
runtime::Task<Result<Json>> check_voice_enrollment(AppHandle app, std::string user_id) {
  auto context = co_await directus::build_transcription_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto request = directus::bearer_request(*context, "GET", user_address(*context, user_id));
  auto reply = co_await directus::send_request(app, *context, std::move(request));
  if (!reply) co_return std::unexpected(fmt::format("GET /voice-enrollment/{}: {}", user_id, reply.error()));
  if (!reply->success())
    co_return std::unexpected(
        fmt::format("/voice-enrollment/{} {} : {}", user_id, status_text(reply->status), preview_of(*reply)));
  auto value = directus::body_json(*reply);
  if (!value) co_return std::unexpected(std::move(value.error()));
  VoiceEnrolmentState state;
  // The id is the one the service answered, not the argument; it is empty when the reply has none.
  state.user_id = string_member(*value, "user_id");
  if (value->is_object()) {
    const auto active = value->find("active");
    // Only a literal true makes the state active; 1, "true" or a missing member leave it false.
    state.active = active != value->end() && active->is_boolean() && active->get<bool>();
  }
  state.model_version = string_member(*value, "model_version");
  co_return types::json::to_value(state);
}

runtime::Task<Result<Json>> delete_voice_enrollment(AppHandle app, std::string user_id) {
  auto context = co_await directus::build_transcription_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto request = directus::bearer_request(*context, "DELETE", user_address(*context, user_id));
  auto reply = co_await directus::send_request(app, *context, std::move(request));
  if (!reply) co_return std::unexpected(fmt::format("DELETE /voice-enrollment/{}: {}", user_id, reply.error()));
  // Here the removal is the whole purpose, so each refusal is an error, 404 included, whereas
  // enroll_voice goes on after one.
  if (!reply->success())
    co_return std::unexpected(
        fmt::format("/voice-enrollment/{} {} : {}", user_id, status_text(reply->status), preview_of(*reply)));
  // The success body is not read; the id in the answer is the caller's own.
  co_return types::json::to_value(EnrolmentReply{"ok", std::move(user_id)});
}

}  // namespace tevra::enrollment
