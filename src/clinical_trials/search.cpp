/*
 * Sends two kinds of request to the research service, a POST that matches a JSON body against
 * trials and a GET for one trial by id, and returns the JSON reply or a French error text. Both
 * public functions build the full URL and hand it to `call`, which does the sending, the time
 * limits and the checks on the reply. They differ in their head limit, their set of texts and the
 * result's shape: the search wraps the reply with the base address, the trial is returned as
 * received.
 */
#include "clinical_trials/search.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "directus/head_limited.hpp"
#include "files/error_reply.hpp"
#include "runtime/task.hpp"
#include "types/text_helpers.hpp"

namespace tevra::clinical_trials {

namespace {

// All but `failed_prefix` are format strings with one `{}`. They reach fmt through `fmt::runtime`,
// so a wrong placeholder is not caught at compile time but throws when that error is reported.
struct Texts {
  std::string_view send_failed;
  std::string_view timed_out;  // with the limit in seconds
  std::string_view unreadable;
  std::string_view failed_prefix;
  std::string_view not_json;
};

constexpr Texts kSearch{"Erreur d'appel à la recherche d'essais cliniques : {}",
                        "La recherche d'essais cliniques n'a pas répondu en {} secondes.",
                        "Lecture de la réponse de la recherche d'essais cliniques impossible : {}",
                        "La recherche d'essais cliniques a échoué",
                        "Réponse de la recherche d'essais cliniques illisible : {}"};
constexpr Texts kTrial{"Erreur d'appel à la fiche de l'essai : {}", "La fiche de l'essai n'a pas répondu en {} secondes.",
                       "Lecture de la fiche de l'essai impossible : {}", "La lecture de la fiche de l'essai a échoué",
                       "Fiche de l'essai illisible : {}"};

runtime::Task<Result<Json>> call(platform::shell::AppHandle app, std::string base, net::HttpRequest request,
                                 std::chrono::seconds limit, Texts texts) {
  // A client of the call's own: the head limit bounds the wait for the head, the whole-reply limit
  // a body that stalls or trickles without end.
  net::HttpClientOptions options;
  // The allowance is added to the head limit, so a head that arrives at the last moment still
  // leaves the body that much time.
  options.limits.total = std::chrono::milliseconds(limit + kReplyBodyAllowance);
  const auto context = directus::anonymous_context(
      std::move(base), std::make_shared<const net::HttpClient>(app::clock_of(app), std::move(options)));
  auto reply = co_await directus::send_with_head_limit(app, context, std::move(request), limit);
  if (std::holds_alternative<directus::HeadTimedOut>(reply))
    co_return std::unexpected(fmt::format(fmt::runtime(texts.timed_out), limit.count()));
  if (const auto* failed = std::get_if<directus::SendFailed>(&reply))
    co_return std::unexpected(fmt::format(fmt::runtime(texts.send_failed), failed->error));
  const auto& response = std::get<net::HttpResponse>(reply);
  // Checked before the status: a reply whose body broke off is reported as unreadable even when
  // its status is a failure, since the error text below quotes the body.
  if (response.body_error) co_return std::unexpected(fmt::format(fmt::runtime(texts.unreadable), *response.body_error));
  const std::string body = net::body_text(response);
  if (!response.success())
    co_return std::unexpected(
        files::status_error_message(texts.failed_prefix, static_cast<std::uint16_t>(response.status), body));
  auto value = directus::parse_reply_json(body);
  if (!value) co_return std::unexpected(fmt::format(fmt::runtime(texts.not_json), value.error()));
  co_return std::move(*value);
}

}  // namespace

// The id goes into the URL path unescaped, so only ASCII letters, digits, `-` and `_` pass: "
// NCT-01 " gives "NCT-01", while "a/b" or "a?b" gives nothing, as does blank text.
std::optional<std::string> valid_trial_id(std::string_view trial_id) {
  const std::string_view trimmed = types::trim_unicode_whitespace(trial_id);
  if (trimmed.empty()) return std::nullopt;
  for (const char c : trimmed) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(trimmed);
}

runtime::Task<Result<Json>> search_clinical_trials(platform::shell::AppHandle app, Json body) {
  const std::string base = directus::service_base_url(directus::Service::research);
  net::HttpRequest request;
  request.method = "POST";
  request.url = base + "/api/matching/from-cr";
  request.json(body);
  auto reply = co_await call(app, base, std::move(request), kSearchHeadLimit, kSearch);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  Json result = Json::object();
  result["research_base"] = base;
  result["body"] = std::move(*reply);
  co_return result;
}

runtime::Task<Result<Json>> get_clinical_trial(platform::shell::AppHandle app, std::string trial_id) {
  const auto id = valid_trial_id(trial_id);
  // The message quotes the id as it was given, untrimmed; the request uses the trimmed one.
  if (!id) co_return std::unexpected(fmt::format("Identifiant d'essai invalide : « {} ».", trial_id));
  const std::string base = directus::service_base_url(directus::Service::research);
  net::HttpRequest request;
  request.method = "GET";
  request.url = base + "/api/trials/" + *id;
  co_return co_await call(app, base, std::move(request), kTrialHeadLimit, kTrial);
}

}  // namespace tevra::clinical_trials
