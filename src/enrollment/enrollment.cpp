/*
 * Keeps a user's enrolment record in the content back end and replays the stored sample to the
 * voice service. Saving uploads the WAV first and then patches the settings entry with the
 * returned file id; restoring runs from the settings query through the file download to the
 * enrolment request. A missing reply is tested before a refused status, and the body is read last,
 * where it is needed. Small readers of the decoded JSON define what counts as a sample and as
 * switched on, and the active test and the restore share them.
 */
#include "enrollment/enrollment.hpp"

#include <chrono>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "runtime/task.hpp"
#include "vocabulary/console.hpp"
#include "directus/path_segment.hpp"
#include "directus/reply.hpp"
#include "net/http_client.hpp"
#include "enrollment/voice_sample.hpp"
#include "enrollment/voice_service.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::enrollment {

namespace {

// Ends with a slash because the encoded settings id is appended directly.
constexpr std::string_view kSettingsItemPath = "/items/User_settings/";

std::string preview_of(const net::HttpResponse& reply) {
  return preview_response_body(directus::readable_body_text(reply));
}

// Null stands for every reply without a first entry: not an object, no "data", "data" that is not
// an array, or an empty array. The pointer reaches into `reply`, so it is valid only while that
// value lives unchanged.
const Json* first_settings(const Json& reply) {
  if (!reply.is_object()) return nullptr;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->empty()) return nullptr;
  return &data->front();
}

// Strict about the type: 1, "true", null and a missing member all count as off. The is_boolean
// test also guards get<bool>, which throws on another type.
bool switched_on(const Json& settings) {
  if (!settings.is_object()) return false;
  const auto activated = settings.find("Voice_enrolment_activated");
  return activated != settings.end() && activated->is_boolean() && activated->get<bool>();
}

// An empty string counts as no sample, so a caller that gets a value can use it as an id without a
// further test.
std::optional<std::string> stored_sample(const Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  const auto sample = settings.find("Voice_sample");
  if (sample == settings.end() || !sample->is_string() || sample->get_ref<const std::string&>().empty())
    return std::nullopt;
  return sample->get<std::string>();
}

std::string settings_item_address(const directus::DirectusContext& context, std::string_view settings_id) {
  return context.base_url + std::string(kSettingsItemPath) + directus::path_segment(settings_id);
}

// Each caller follows this line with a successful return: a skip is an ending, not a failure.
void skip(std::string_view line) { vocabulary::print_stderr_line(fmt::format("[ENROLL-ENSURE] {} → skip", line)); }

}  // namespace

// `fields` limits the reply to the two members that switched_on and stored_sample read; a further
// member read there has to be requested here too.
std::string enrolment_settings_endpoint(std::string_view user_id) {
  return "/items/User_settings?filter[User_id][_eq]=" + directus::query_component(user_id) +
         "&fields=Voice_sample,Voice_enrolment_activated";
}

bool enrolment_record_active(const Json& reply) {
  const Json* settings = first_settings(reply);
  // The order matters: && stops at a null `settings` before it is dereferenced.
  return settings && switched_on(*settings) && stored_sample(*settings);
}

std::optional<std::string> uploaded_file_id(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  std::optional<std::string> id;
  const auto data = reply.find("data");
  if (data != reply.end() && data->is_object()) {
    const auto inner = data->find("id");
    if (inner != data->end() && inner->is_string()) id = inner->get<std::string>();
  }
  // The top-level id is tried only when no nested string was found. {"id":"x"} gives x, but
  // {"data":{"id":""},"id":"x"} gives nothing, because the empty nested string was already taken.
  if (!id) {
    const auto top = reply.find("id");
    if (top != reply.end() && top->is_string()) id = top->get<std::string>();
  }
  if (id && id->empty()) return std::nullopt;
  return id;
}

std::string rfc3339_utc(runtime::Clock::system_time time) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(time);
  // floor rounds toward the past, so for a time before 1970 the date is still the right one and ns
  // - day stays between 0 and 24 hours.
  const auto day = floor<days>(ns);
  const year_month_day date{day};
  const hh_mm_ss clock{ns - day};
  const auto sub = clock.subseconds().count();  // 0 .. 999,999,999
  std::string fraction;
  // The coarsest unit that divides evenly wins. 500,000,000 ns gives ".500", 250,000 ns gives
  // ".000250", 1,500 ns gives ".000001500", and zero leaves the fraction out.
  if (sub % 1'000'000 == 0 && sub != 0) {
    fraction = fmt::format(".{:03}", sub / 1'000'000);
  } else if (sub % 1'000 == 0 && sub != 0) {
    fraction = fmt::format(".{:06}", sub / 1'000);
  } else if (sub != 0) {
    fraction = fmt::format(".{:09}", sub);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), fraction);
}

// False does not tell "switched off" from "could not ask". ensure_voice_enrollment therefore runs
// the same query itself, so that it can report the two differently.
runtime::Task<bool> is_voice_enrolment_active(AppHandle app, std::string user_id) {
  auto context = co_await directus::build_directus_context(app);
  if (!context) co_return false;
  auto request = directus::bearer_request(*context, "GET", context->base_url + enrolment_settings_endpoint(user_id));
  auto reply = co_await directus::send_request(app, *context, std::move(request));
  if (!reply || !reply->success()) co_return false;
  auto value = directus::body_json(*reply);
  co_return value && enrolment_record_active(*value);
}

runtime::Task<Result<Json>> save_voice_enrollment_to_directus(AppHandle app, std::vector<float> samples,
                                                              std::uint32_t sample_rate, std::string settings_id,
                                                              std::string user_id) {
  // The rate is checked, not converted: the WAV header states 16000 whatever the samples are, so
  // sound recorded at another rate would play at the wrong speed.
  if (sample_rate != kVoiceSampleRate) co_return std::unexpected(fmt::format("attendu 16 kHz, recu {}", sample_rate));
  // Relies on the rate test above: 48,000 samples give 3.0 seconds. There is no minimum length
  // here, unlike in enroll_voice.
  const float duration = static_cast<float>(samples.size()) / 16000.0f;
  const auto wav = build_voice_sample_wav(samples);

  auto context = co_await directus::build_directus_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));

  // The upload has to come first, because the settings entry refers to the file by the id that
  // this reply brings.
  auto upload = directus::bearer_request(*context, "POST", context->base_url + "/files");
  upload.body = net::MultipartForm{
      {net::FormPart::text("title", fmt::format("Échantillon vocal – {}", user_id)),
       net::FormPart::file_bytes("file", fmt::format("voice_sample_{}.wav", user_id), std::string(wav.begin(), wav.end()),
                                 "audio/wav")}};
  auto uploaded = co_await directus::send_request(app, *context, std::move(upload));
  if (!uploaded) co_return std::unexpected(fmt::format("POST /files (voice sample): {}", uploaded.error()));
  if (!uploaded->success())
    co_return std::unexpected(fmt::format("POST /files {} : {}", status_text(uploaded->status), preview_of(*uploaded)));
  auto stored = directus::body_json(*uploaded);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto file_id = uploaded_file_id(*stored);
  // A success status is not enough: without an id the record would have nothing to point at, so
  // the command ends before the PATCH and the entry stays as it was.
  if (!file_id) co_return std::unexpected(std::string("Impossible de récupérer l'ID du fichier uploadé"));

  // Read after the upload has succeeded, so it marks the storing, not the recording.
  const std::string enrolled_at = rfc3339_utc(app::clock_of(app).system_now());
  // Sample id, switch, duration and time travel in one PATCH, so the switch is not turned on in a
  // separate request from the sample it applies to.
  Json record = Json::object();
  record["Voice_sample"] = *file_id;
  record["Voice_enrolment_activated"] = true;
  record["Voice_duration_s"] = static_cast<double>(duration);
  record["Voice_enrolled_at"] = enrolled_at;
  auto update = directus::bearer_request(*context, "PATCH", settings_item_address(*context, settings_id));
  update.json(record);
  auto updated = co_await directus::send_request(app, *context, std::move(update));
  if (!updated) co_return std::unexpected(fmt::format("PATCH User_settings: {}", updated.error()));
  // A record that was not written would leave the sample stored but not in force: say so
  // instead of reporting success.
  if (!updated->success())
    co_return std::unexpected(fmt::format("PATCH User_settings {} : {}", status_text(updated->status), preview_of(*updated)));
  co_return types::json::to_value(VoiceSampleUploadReply{"ok", std::move(*file_id)});
}

runtime::Task<Result<Json>> set_voice_enrolment_activated(AppHandle app, std::string settings_id, bool activated) {
  auto context = co_await directus::build_directus_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto update = directus::bearer_request(*context, "PATCH", settings_item_address(*context, settings_id));
  Json record = Json::object();
  // Only the switch is sent, so switching off and on again needs no new upload. Switching on an
  // entry without a sample does not make it active, since enrolment_record_active asks for both.
  record["Voice_enrolment_activated"] = activated;
  update.json(record);
  auto updated = co_await directus::send_request(app, *context, std::move(update));
  if (!updated) co_return std::unexpected(fmt::format("PATCH User_settings: {}", updated.error()));
  if (!updated->success())
    co_return std::unexpected(fmt::format("PATCH User_settings {} : {}", status_text(updated->status), preview_of(*updated)));
  co_return types::json::to_value(EnrolmentReply{"ok", std::move(settings_id)});
}

runtime::Task<Result<Json>> check_voice_enrolment_directus(AppHandle app, std::string user_id) {
  // user_id is passed as a copy because the reply below still needs it.
  const bool active = co_await is_voice_enrolment_active(app, user_id);
  co_return types::json::to_value(VoiceEnrolmentState{std::move(user_id), active, ""});
}

runtime::Task<Result<void>> ensure_voice_enrollment(AppHandle app, std::string user_id) {
  auto records = co_await directus::build_directus_context(app);
  if (!records) co_return std::unexpected(std::move(records.error()));
  auto query = directus::bearer_request(*records, "GET", records->base_url + enrolment_settings_endpoint(user_id));
  auto reply = co_await directus::send_request(app, *records, std::move(query));
  if (!reply) co_return std::unexpected(fmt::format("GET User_settings: {}", reply.error()));
  if (!reply->success()) {
    skip(fmt::format("User_settings introuvables pour {}", user_id));
    co_return Result<void>{};
  }
  auto value = directus::body_json(*reply);
  if (!value) co_return std::unexpected(std::move(value.error()));
  // `settings` points into *value, which must stay alive and unmoved until stored_sample has
  // copied the id out.
  const Json* settings = first_settings(*value);
  if (!settings) {
    skip(fmt::format("Aucun User_settings pour {}", user_id));
    co_return Result<void>{};
  }
  // Tested before the sample, so a record that is switched off is logged as such even when it has
  // no sample either.
  if (!switched_on(*settings)) {
    skip(fmt::format("Voice_enrolment_activated=false pour {}", user_id));
    co_return Result<void>{};
  }
  const auto sample_id = stored_sample(*settings);
  if (!sample_id) {
    skip(fmt::format("Pas de Voice_sample pour {}", user_id));
    co_return Result<void>{};
  }

  auto download = directus::bearer_request(*records, "GET", records->base_url + "/assets/" + directus::path_segment(*sample_id));
  auto sample = co_await directus::send_request(app, *records, std::move(download));
  if (!sample) co_return std::unexpected(fmt::format("GET /assets/{}: {}", *sample_id, sample.error()));
  if (!sample->success()) {
    skip(fmt::format("Échec téléchargement WAV {}", *sample_id));
    co_return Result<void>{};
  }
  // A success status says nothing about the body itself; with body_error set, the bytes are not
  // passed on as a voice sample.
  if (sample->body_error) co_return std::unexpected(*sample->body_error);

  // A second context is needed: the sample comes from the content back end, while the enrolment
  // goes to the transcription service. It is built only now, so the skips above do not depend on
  // it.
  auto voice = co_await directus::build_transcription_context(app);
  if (!voice) co_return std::unexpected(std::move(voice.error()));
  // The downloaded bytes are forwarded as they are, without decoding; user_id is copied because
  // the log line below uses it.
  auto enrolled = co_await send_enrolment_request(app, *voice, user_id, std::move(sample->body));
  if (!enrolled) co_return std::unexpected(fmt::format("POST /voice-enrollment/: {}", enrolled.error()));
  if (enrolled->success()) {
    vocabulary::print_stdout_line(fmt::format("[ENROLL-ENSURE] OK – {} enrollé avec {}", user_id, *sample_id));
  } else {
    vocabulary::print_stderr_line(fmt::format("[ENROLL-ENSURE] POST /voice-enrollment/ {} : {}", status_text(enrolled->status),
                                        preview_of(*enrolled)));
  }
  co_return Result<void>{};
}

}  // namespace tevra::enrollment
