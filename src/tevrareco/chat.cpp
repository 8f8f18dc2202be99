/*
 * Carries one assistant conversation over HTTP and turns each outcome into JSON or a failure text.
 * A question first gets its context, then opens a session through `json_step` unless the caller
 * brought an identifier, then goes through `json_step` again to be asked. The identifier returned
 * with the answer is what the caller passes back to continue or to close. Closing sends its
 * request directly, because it needs no JSON from the reply. The first failure ends the call.
 */
#include "tevrareco/chat.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "directus/head_limited.hpp"
#include "files/error_reply.hpp"
#include "runtime/task.hpp"

namespace tevra::tevrareco {

namespace {

using directus::DirectusContext;
using directus::HeadTimedOut;
using directus::SendFailed;

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(files::error_reply_json(message));
}

std::unexpected<std::string> status_failure(const net::HttpResponse& response, const std::string& body) {
  return std::unexpected(files::status_error_reply_json(static_cast<std::uint16_t>(response.status), body));
}

// Only the identity provider's token goes to the assistant service.
net::HttpRequest assistant_request(const DirectusContext& context, std::string path, const Json& body) {
  net::HttpRequest request;
  request.method = "POST";
  // The path is appended as it stands, so it must start with a slash and have any variable part
  // already encoded.
  request.url = context.base_url + path;
  request.header("Authorization", "Bearer " + context.tokens.access_token_auth0);
  request.json(body);
  return request;
}

// The texts of one step's failures.
struct StepTexts {
  // The three texts with a description are formatted at run time, so the compiler does not check
  // them: each may hold one `{}` at most, since a second would make fmt throw. `timed_out` is
  // returned unformatted, and braces in it would be shown as such.
  std::string_view send_failed;  // with the client's description
  std::string_view timed_out;
  std::string_view unreadable;   // with the client's description
  std::string_view not_json;     // with the reader's description
};

// The 30 seconds are written out in the text: change them together with `kOpenHeadLimit`.
constexpr StepTexts kOpen{"Impossible d'ouvrir une session TevraReco : {}",
                          "TevraReco n'a pas ouvert de session dans les 30 secondes.",
                          "Lecture de la session TevraReco impossible : {}", "Session TevraReco illisible : {}"};
// Likewise tied to `kAskHeadLimit`, 180 seconds.
constexpr StepTexts kAsk{"Erreur d'appel à TevraReco : {}", "TevraReco n'a pas répondu dans les 180 secondes.",
                         "Lecture de la réponse TevraReco impossible : {}", "Réponse TevraReco illisible : {}"};

// Sends one step and reads its reply as JSON: the step's texts for each failure, the
// ErrorReply with the status for a reply outside 200–299.
runtime::Task<Result<Json>> json_step(platform::shell::AppHandle app, const DirectusContext& context,
                                      net::HttpRequest request, std::chrono::milliseconds limit, StepTexts texts) {
  auto reply = co_await directus::send_with_head_limit(app, context, std::move(request), limit);
  if (std::holds_alternative<HeadTimedOut>(reply)) co_return fail(texts.timed_out);
  if (const auto* failed = std::get_if<SendFailed>(&reply))
    co_return fail(fmt::format(fmt::runtime(texts.send_failed), failed->error));
  const auto& response = std::get<net::HttpResponse>(reply);
  // Tested before the status: an error reply whose body could not be read gives the unreadable
  // text, not its status.
  if (response.body_error) co_return fail(fmt::format(fmt::runtime(texts.unreadable), *response.body_error));
  const std::string body = net::body_text(response);
  if (!response.success()) co_return status_failure(response, body);
  auto value = directus::parse_reply_json(body);
  if (!value) co_return fail(fmt::format(fmt::runtime(texts.not_json), value.error()));
  co_return std::move(*value);
}

}  // namespace

runtime::Task<Result<Json>> tevrareco_chat(platform::shell::AppHandle app, types::BodyTevraRecoChat body) {
  auto context = co_await directus::build_bot_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));

  std::string conversation;
  // An absent identifier and an empty one both mean a new conversation.
  if (body.uuid && !body.uuid->empty()) {
    conversation = *body.uuid;
  } else {
    Json start = Json::object();
    start["project"] = kProject;
    start["language"] = kLanguage;
    auto opened = co_await json_step(app, *context, assistant_request(*context, "/chat/start", start),
                                     kOpenHeadLimit, kOpen);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    const auto uuid = opened->is_object() ? opened->find("uuid") : opened->end();
    // `[]`, `{}` and `{"uuid":7}` all stop here. The object test comes first, so `uuid` is read
    // only when it points at a member.
    if (!opened->is_object() || uuid == opened->end() || !uuid->is_string())
      co_return fail("TevraReco n'a pas renvoyé d'identifiant de session.");
    conversation = uuid->get<std::string>();
  }

  Json question = Json::object();
  question["history"] = types::reco_history_to_json(body.history);
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(body.question);
  question["message"] = std::move(message);
  // The identifier is the service's text: encoded, it stays one path segment whatever it holds.
  auto answered = co_await json_step(app, *context,
                                     assistant_request(*context, "/chat/" + net::encode_path_segment(conversation), question),
                                     kAskHeadLimit, kAsk);
  if (!answered) co_return std::unexpected(std::move(answered.error()));

  // A reply of another shape is not a failure: `{"message":{"content":null},"sources":["a"]}`
  // gives an empty answer, the sources `["a"]` and still "success". Sources are passed on whatever
  // their type, and an empty array replaces them only when the member is absent.
  std::string answer;
  Json sources = Json::array();
  if (answered->is_object()) {
    if (auto m = answered->find("message"); m != answered->end() && m->is_object()) {
      if (auto c = m->find("content"); c != m->end() && c->is_string()) answer = c->get<std::string>();
    }
    if (auto s = answered->find("sources"); s != answered->end()) sources = std::move(*s);
  }
  Json result = Json::object();
  result["status"] = "success";
  // The raw identifier goes back, not the encoded one, which would be encoded a second time on the
  // next question.
  result["conversation_id"] = std::move(conversation);
  result["answer"] = std::move(answer);
  result["sources"] = std::move(sources);
  co_return result;
}

runtime::Task<Result<Json>> tevrareco_end_session(platform::shell::AppHandle app, std::string uuid) {
  if (uuid.empty()) co_return Json(nullptr);
  auto context = co_await directus::build_bot_context(app);
  if (!context) co_return std::unexpected(std::move(context.error()));
  Json body = Json::object();
  // Inside a JSON body the identifier needs no path encoding.
  body["uuid"] = std::move(uuid);
  auto reply = co_await directus::send_with_head_limit(app, *context, assistant_request(*context, "/chat/end", body),
                                                       kCloseHeadLimit);
  if (std::holds_alternative<HeadTimedOut>(reply))
    co_return fail("TevraReco n'a pas clôturé la session dans les 30 secondes.");
  if (const auto* failed = std::get_if<SendFailed>(&reply))
    co_return fail(fmt::format("Erreur de clôture de session TevraReco : {}", failed->error));
  const auto& response = std::get<net::HttpResponse>(reply);
  // The status alone decides: after a 2xx reply the session counts as closed even if its body
  // could not be read. For any other status a broken body is replaced by an empty one, so that the
  // status is still reported.
  if (response.success()) co_return Json(nullptr);
  co_return status_failure(response, response.body_error ? std::string() : net::body_text(response));
}

}  // namespace tevra::tevrareco
