#pragma once
// The three builders of the error texts that failing commands hand to the front end: the
// ErrorReply of a message, the ErrorReply carrying the HTTP status of a failed response, and the
// plain sentence of a failed response.
#include <cstdint>
#include <string>
#include <string_view>

namespace tevra::files {

// {"status":"error","message":<message>}, the message unchanged.
std::string error_reply_json(std::string_view message);

// {"status":"error","code":<status>,"message":<detail>}, the detail taken from the body (its
// top-level "detail", "details" or "message", else its first 500 characters).
std::string status_error_reply_json(std::uint16_t status, std::string_view body);

// "{prefix} ({status})." when the detail (first 300 characters) is blank, else
// "{prefix} ({status}): {detail}". Plain text, not JSON.
std::string status_error_message(std::string_view prefix, std::uint16_t status, std::string_view body);

// The detail rule shared by the two builders above, with its character limit.
std::string reply_detail(std::string_view body, std::size_t limit);

}  // namespace tevra::files
