#pragma once
// A request whose wait for the reply head is bounded (the body is read afterwards, under the
// client's own limits), telling a head that did not come in time apart from other failures.
#include <chrono>
#include <string>
#include <variant>

#include "vocabulary/json.hpp"
#include "directus/context.hpp"

namespace tevra::directus {

struct HeadTimedOut {};
struct SendFailed {
  std::string error;  // the client's description
};
using HeadLimitedReply = std::variant<net::HttpResponse, HeadTimedOut, SendFailed>;

// Sends `request` through the context's client with its limits plus `head_limit` from the
// moment the request is handed over, measured on the application's clock.
runtime::Task<HeadLimitedReply> send_with_head_limit(AppHandle app, const DirectusContext& context,
                                                     net::HttpRequest request, std::chrono::milliseconds head_limit);

// The text of a reply body as one JSON value, or the reader's description of why it is not one
// (a value nested beyond the shared depth limit is refused: it could not be written out safely).
Result<Json> parse_reply_json(std::string_view text);

// A context without tokens for a service called without them (a new client of its own).
DirectusContext anonymous_context(std::string base_url, std::shared_ptr<const net::HttpClient> client);

// "POST https://…/x -> 200 OK [Content-Type: application/json, Set-Cookie: <masqué>]": the
// values of cookies and authorisations are never written out.
std::string describe_response(const net::HttpResponse& response);

}  // namespace tevra::directus
