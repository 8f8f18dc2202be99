/*
 * Triggers the content back end's flows for the front end. The summary, extraction, reformulation
 * and polling commands differ in little but their flow key and go through one shared request,
 * which resolves the key to a path, puts the user's token into the body and sorts the reply. The
 * consultation-limit check goes its own way with a GET and reduces the reply to a boolean.
 * Failures before a reply arrives come back as the error of the result, while a refusal by a flow
 * comes back as an ordinary value holding an error object.
 */
#include "directus/workflow_directus.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "types/error_reply.hpp"
#include "auth/token_store.hpp"
#include "directus/endpoints.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/time_limit.hpp"
#include "types/frontend_records.hpp"

namespace tevra::directus {

namespace {

using types::error_reply_text;

// Counted in characters, not bytes, as `first_chars` cuts the excerpt.
constexpr std::size_t kLimitBodyExcerptChars = 200;

// Callers receive this as a successful result, so they have to look inside the value to notice the
// refusal.
Json error_object(std::string message) { return types::json::to_value(types::ErrorReply{"error", std::move(message)}); }

// The detail of a reply's "errors": the first error's string "message", else "Erreur Directus".
std::string errors_detail(const Json& errors) {
  // The emptiness test must precede front(), and the object test must precede find("message"); any
  // other shape falls through to the fixed text.
  if (errors.is_array() && !errors.empty() && errors.front().is_object()) {
    const auto message = errors.front().find("message");
    if (message != errors.front().end() && message->is_string()) return message->get<std::string>();
  }
  return "Erreur Directus";
}

}  // namespace

// The flows expect the token under different names and forms. For a token "abc", the reformulation
// flow gets access_token "abc", the listed document flows get access_token "Bearer abc", and any
// other key gets access_token_auth0 "Bearer abc". Keys match exactly, so a new flow lands in the
// last case unless it is added above.
FlowTokenMember flow_token_member(std::string_view flow_key, std::string_view auth0_token) {
  const std::string bearer = fmt::format("Bearer {}", auth0_token);
  if (flow_key == "DIRECTUS_FLOW_REFORMULATION") return {"access_token", std::string(auth0_token)};
  if (flow_key == "DIRECTUS_FLOW_SUMMARY_PDF" || flow_key == "DIRECTUS_FLOW_SUMMARY_PDF_ASYNC" ||
      flow_key == "DIRECTUS_FLOW_DATA_EXTRACTION_PDF" || flow_key == "DIRECTUS_FLOW_DATA_EXTRACTION_PDF_ASYNC" ||
      flow_key == "DIRECTUS_FLOW_MULTIMODAL_SUMMARY_PDF")
    return {"access_token", bearer};
  return {"access_token_auth0", bearer};
}

// The parameters are taken by value so that they live in the coroutine across its suspensions; the
// commands below can hand over their arguments and return the task at once.
runtime::Task<Result<Json>> _common_request_(AppHandle app, std::string flow_key, Json body) {
  auto context = co_await build_directus_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  const std::string path = env_config_value(flow_key);
  // A key without a row in the endpoint table yields the empty text; stopping here keeps the
  // request from going to the bare base address.
  if (path.empty()) co_return std::unexpected(error_reply_text("Error missing env var"));
  // The token travels as a member of the body, so the body has to be an object.
  if (!body.is_object())
    co_return std::unexpected(error_reply_text("Erreur _common_request_ : le corps de la requête doit être un objet JSON"));

  auto member = flow_token_member(flow_key, context->tokens.access_token_auth0);
  body[member.name] = std::move(member.value);  // replaced in place, or added last

  auto request = bearer_request(*context, "POST", context->base_url + path, {{"Prefer", "return=representation"}});
  request.json(body);
  auto reply = co_await send_request(app, *context, std::move(request));
  if (!reply) co_return std::unexpected(error_reply_text(fmt::format("Erreur _common_request_ : {}", reply.error())));

  auto value = body_json(*reply);
  // The status matters only when the body is not JSON: a 502 with an HTML page becomes "Erreur
  // Directus : HTTP 502", while an empty 204 becomes {}.
  if (!value) {
    // A refusal without a JSON body is no success: say so with the status.
    if (!reply->success()) co_return error_object(fmt::format("Erreur Directus : HTTP {}", reply->status));
    co_return Json::object();
  }
  if (value->is_object()) {
    // The mere presence of "errors" makes the reply a refusal, whatever the status: a first
    // message "Forbidden" gives "Erreur Directus : Forbidden", and an empty list gives "Erreur
    // Directus : Erreur Directus". A JSON reply without that member is passed on unchanged.
    const auto errors = value->find("errors");
    if (errors != value->end()) co_return error_object(fmt::format("Erreur Directus : {}", errors_detail(*errors)));
  }
  co_return std::move(*value);
}

runtime::Task<Result<Json>> summarize_consultation(AppHandle app, Json body) {
  auto& clock = app::clock_of(app);
  auto flow = _common_request_(app, "DIRECTUS_FLOW_TRIGGER_SUMMARY", std::move(body));
  // The limit spans the whole shared request, token lookup included. Two results are nested here:
  // the outer one fails on timeout, the inner one is the flow's own outcome and is returned
  // untouched.
  auto outcome = co_await runtime::with_time_limit(clock, kSummaryTimeLimit, std::move(flow));
  if (!outcome) co_return std::unexpected(error_reply_text(kSummaryTimeoutMessage));
  co_return std::move(*outcome);
}

runtime::Task<Result<Json>> summarize_document(AppHandle app, Json body) {
  return _common_request_(std::move(app), "DIRECTUS_FLOW_SUMMARY_PDF", std::move(body));
}
runtime::Task<Result<Json>> summarize_document_async(AppHandle app, Json body) {
  return _common_request_(std::move(app), "DIRECTUS_FLOW_SUMMARY_PDF_ASYNC", std::move(body));
}
runtime::Task<Result<Json>> summarize_multimodal(AppHandle app, Json body) {
  return _common_request_(std::move(app), "DIRECTUS_FLOW_MULTIMODAL_SUMMARY_PDF", std::move(body));
}
runtime::Task<Result<Json>> extraction_data_consultation(AppHandle app, Json body) {
  return _common_request_(std::move(app), "DIRECTUS_FLOW_DATA_EXTRACTION_RT", std::move(body));
}
runtime::Task<Result<Json>> extraction_data_document(AppHandle app, Json body) {
  return _common_request_(std::move(app), "DIRECTUS_FLOW_DATA_EXTRACTION_PDF", std::move(body));
}
runtime::Task<Result<Json>> extraction_data_document_async(AppHandle app, Json body) {
  return _common_request_(std::move(app), "DIRECTUS_FLOW_DATA_EXTRACTION_PDF_ASYNC", std::move(body));
}
runtime::Task<Result<Json>> extraction_data_multimodal(AppHandle app, Json body) {
  return _common_request_(std::move(app), "DIRECTUS_FLOW_DATA_EXTRACTION_RT", std::move(body));
}
runtime::Task<Result<Json>> reformulate_consultation(AppHandle app, Json body) {
  return _common_request_(std::move(app), "DIRECTUS_FLOW_REFORMULATION", std::move(body));
}
runtime::Task<Result<Json>> documents_async_jobs_poll(AppHandle app) {
  // Polling has no input, but the body must still be an object, because the token is added to it.
  return _common_request_(std::move(app), "DIRECTUS_FLOW_DOCUMENTS_JOBS_POLL", Json::object());
}

runtime::Task<Result<Json>> check_consultation_limit_reached(AppHandle app) {
  auto context = co_await build_directus_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto request = bearer_request(*context, "GET", context->base_url + std::string(kFlowConsultationLimitReached));
  auto reply = co_await send_request(app, *context, std::move(request));
  if (!reply)
    co_return std::unexpected(error_reply_text(fmt::format("Error check_consultation_limit_reached : {}", reply.error())));
  if (reply->body_error)
    co_return std::unexpected(
        error_reply_text(fmt::format("Missing data check_consultation_limit_reached : {}", *reply->body_error)));
  // Only the body counts: the HTTP status of the reply is not looked at.
  const std::string text = readable_body_text(*reply);
  // Reads "status" from the body, so a reply that is not of the expected shape becomes an error
  // with an excerpt instead of an answer about the limit.
  auto attributes = types::json::from_text<types::DirectusStatusAttributes>(text);
  if (!attributes)
    co_return std::unexpected(error_reply_text(fmt::format("Missing data check_consultation_limit_reached : {} ({})",
                                                           attributes.error(), first_chars(text, kLimitBodyExcerptChars))));
  // True means the limit is reached: a body status of 200 gives false, and any other number, such
  // as 403, gives true.
  co_return Json(attributes->status != 200);
}

}  // namespace tevra::directus
