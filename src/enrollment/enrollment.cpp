#include "enrollment/enrollment.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/console.hpp"
#include "directus/path_segment.hpp"
#include "directus/reply.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::enrollment {

std::string enrolment_settings_endpoint(std::string_view user_id) {
  return "/items/User_settings?filter[User_id][_eq]=" + directus::query_component(user_id) +
         "&fields=Voice_sample,Voice_enrolment_activated";
}

bool enrolment_record_active(const Json& reply) {
  if (!reply.is_object()) return false;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->empty()) return false;
  const Json& first = data->front();
  if (!first.is_object()) return false;
  const auto activated = first.find("Voice_enrolment_activated");
  if (activated == first.end() || !activated->is_boolean() || !activated->get<bool>()) return false;
  const auto sample = first.find("Voice_sample");
  return sample != first.end() && sample->is_string() && !sample->get_ref<const std::string&>().empty();
}

runtime::Task<bool> is_voice_enrolment_active(AppHandle app, std::string user_id) {
  auto context = co_await directus::build_directus_context(app);
  if (!context) co_return false;
  auto request = directus::bearer_request(*context, "GET", context->base_url + enrolment_settings_endpoint(user_id));
  auto reply = co_await directus::send_request(app, *context, std::move(request));
  if (!reply || !reply->success()) co_return false;
  auto value = directus::body_json(*reply);
  co_return value && enrolment_record_active(*value);
}

runtime::Task<Result<void>> ensure_voice_enrollment(AppHandle, std::string user_id) {
  // The restore to the voice service is not wired yet: say so and let the session go on.
  core::print_stderr_line(fmt::format("[ENROLL-ENSURE] Restauration non disponible pour {} → skip", user_id));
  co_return Result<void>{};
}

}  // namespace tevra::enrollment
