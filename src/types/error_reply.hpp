#pragma once
// The error value that commands and back-end helpers hand to the front end: the compact JSON
// text {"status":"error","message":...}, "status" always first and always "error".
#include <string>
#include <string_view>

#include "types/json/record.hpp"
#include "vocabulary/utf8.hpp"
#include "types/text_helpers.hpp"

namespace tevra::types {

struct ErrorReply {
  std::string status = "error";
  std::string message;
  bool operator==(const ErrorReply&) const = default;
  static constexpr auto json_record() {
    return json::record("ErrorReply", json::member("status", &ErrorReply::status),
                               json::member("message", &ErrorReply::message));
  }
};

// The JSON text of the ErrorReply carrying `message`. Messages quote outside input (paths, server
// replies), so bytes that are not UTF-8 are replaced to keep the text valid JSON.
inline std::string error_reply_text(std::string_view message) {
  return json::to_text(ErrorReply{"error", replace_invalid_utf8(message)});
}

}  // namespace tevra::types
