#pragma once
// Reading a content back-end reply: its body as text or as one JSON value, and the failure
// texts that several commands share.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "vocabulary/json.hpp"

namespace tevra::net {
struct HttpResponse;
}  // namespace tevra::net

namespace tevra::directus {


// The body as text (`net::body_text`), or the empty text when it was not read to its end.
std::string readable_body_text(const net::HttpResponse& reply);

// The body as exactly one JSON value, or the reader's (or the client's) text for why not.
std::expected<Json, std::string> body_json(const net::HttpResponse& reply);

// "Error Directus (<status> <reason>): <whole body text>", the refusal text of the file commands.
std::string status_failure_message(const net::HttpResponse& reply);

// The first `count` characters (code points) of UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace tevra::directus
