/*
 * Posts a dictated letter to the correction service and gives back either its parsed JSON or an
 * error text. The checks run in order, and the first to fail ends the coroutine: tokens, then the
 * arrival of the reply's head, then the status, then the body. The client is built for each call,
 * so its time limits apply to this request alone.
 */
#include "summarize/letter_correction.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "auth/token_store.hpp"
#include "directus/head_limited.hpp"
#include "files/error_reply.hpp"
#include "runtime/task.hpp"

namespace tevra::summarize {

namespace {

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(files::error_reply_json(message));
}

}  // namespace

runtime::Task<Result<Json>> submit_asr_correct_letter(platform::shell::AppHandle app,
                                                      types::BodySubmitASRCorrectLetter body) {
  auto tokens = auth::get_tokens_validated(app);
  // The token store's error goes out as it is, without the wrapping that fail gives to the other
  // messages.
  if (!tokens) co_return std::unexpected(std::move(tokens.error()));
  net::HttpClientOptions options;
  options.limits.connect = kCorrectionConnectLimit;
  options.limits.total = kCorrectionTotalLimit;
  auto client = std::make_shared<const net::HttpClient>(app::clock_of(app), std::move(options));
  const auto context =
      directus::anonymous_context(directus::service_base_url(directus::Service::summary), std::move(client));

  net::HttpRequest request;
  request.method = "POST";
  request.url = context.base_url + "/asr/correct";
  request.header("Authorization", "Bearer " + tokens->access_token_auth0);
  request.json(types::json::to_value(body));
  // Three limits work together: 10 s to connect, 30 s for the reply's head and 300 s in total. A
  // head that arrives after 20 s may thus be followed by a slow body. The timeout message spells
  // out its 30 seconds, so it must change along with kCorrectionHeadLimit.
  auto reply = co_await directus::send_with_head_limit(app, context, std::move(request), kCorrectionHeadLimit);
  if (std::holds_alternative<directus::HeadTimedOut>(reply)) co_return fail("Request timeout after 30 seconds");
  if (const auto* failed = std::get_if<directus::SendFailed>(&reply))
    co_return fail(fmt::format("Error submit_asr_correct_letter : {}", failed->error));
  const auto& response = std::get<net::HttpResponse>(reply);
  std::fprintf(stdout, "response %s\n", directus::describe_response(response).c_str());
  std::fflush(stdout);
  // An error status is a failure of the correction, whatever its body holds: returning the body
  // would hand the front end an error text as if it were the corrected letter.
  if (!response.success()) {
    // If the body could not be read, an empty text stands in for it and the status is still
    // reported.
    co_return std::unexpected(files::status_error_reply_json(
        static_cast<std::uint16_t>(response.status), response.body_error ? std::string() : net::body_text(response)));
  }
  // A body that broke off and a body that is not valid JSON end in the same "Missing data"
  // failure.
  auto value = response.body_error ? Result<Json>(std::unexpected(*response.body_error))
                                   : directus::parse_reply_json(net::body_text(response));
  if (!value) co_return fail(fmt::format("Missing data : {}", value.error()));
  co_return std::move(*value);
}

}  // namespace tevra::summarize
