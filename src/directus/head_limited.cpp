/*
 * Sends requests with a bounded wait for the reply head, and supplies what callers need around
 * that: a context without tokens, a depth-checked JSON reader and a log line for the reply. The
 * outcome of a send is one of three variant alternatives, so a caller can treat a late head
 * differently from a broken connection.
 */
#include "directus/head_limited.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "runtime/task.hpp"
#include "vocabulary/json_depth.hpp"
#include "platform/shell/shell.hpp"

namespace tevra::directus {

namespace {

bool is_secret_header(std::string_view name) {
  // Entries must stay lower case: the name is folded before the search, so "Set-Cookie" matches
  // "set-cookie".
  static constexpr std::array<std::string_view, 5> kSecret{"authorization", "proxy-authorization", "cookie",
                                                           "set-cookie", "www-authenticate"};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kSecret.begin(), kSecret.end(), lower) != kSecret.end();
}

}  // namespace

runtime::Task<HeadLimitedReply> send_with_head_limit(AppHandle app, const DirectusContext& context,
                                                     net::HttpRequest request, std::chrono::milliseconds head_limit) {
  auto& clock = app::clock_of(app);
  // A copy of the client's own limits with just the head limit replaced, so the other limits still
  // hold for this request.
  net::TimeLimits limits = context.client->options().limits;
  limits.head = head_limit;
  request.limits = limits;
  const auto start = clock.now();
  auto reply = co_await send_request(app, context, std::move(request));
  if (reply) co_return std::move(*reply);
  // The client gives up at the head limit itself; the clock tells that apart from a refused
  // connection or a TLS failure without reading its text.
  if (clock.now() - start >= head_limit) co_return HeadTimedOut{};
  co_return SendFailed{std::move(reply.error())};
}

Result<Json> parse_reply_json(std::string_view text) {
  try {
    Json value = Json::parse(text);
    // Checked after parsing, since well-formed text can still nest too deeply; both refusals reach
    // the caller as plain text, not as an exception.
    if (!vocabulary::within_json_depth(value)) return std::unexpected(std::string(vocabulary::json_depth_text));
    return value;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

DirectusContext anonymous_context(std::string base_url, std::shared_ptr<const net::HttpClient> client) {
  return DirectusContext{{}, std::move(base_url), std::move(client)};
}

std::string describe_response(const net::HttpResponse& response) {
  std::string headers;
  for (const auto& h : response.headers) {
    if (!headers.empty()) headers += ", ";
    headers += h.name + ": " + (is_secret_header(h.name) ? std::string("<masqué>") : h.value);
  }
  return fmt::format("{} -> {} {} [{}]", response.url, response.status, net::reason_phrase(response.status), headers);
}

}  // namespace tevra::directus
