#include "files/error_reply.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vocabulary/json_depth.hpp"
#include "vocabulary/utf8.hpp"
#include "types/error_reply.hpp"
#include "types/text_helpers.hpp"

namespace tevra::files {

namespace {

// The first `limit` characters of `text`; bytes that are not UTF-8 count as one replaced
// character each.
std::string first_characters(std::string_view text, std::size_t limit) {
  const std::string valid = replace_invalid_utf8(text);
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < valid.size(); ++n) {
    const long len = utf8::sequence_at(valid, i);
    i += len > 0 ? static_cast<std::size_t>(len) : 1;
  }
  return valid.substr(0, i);
}

}  // namespace

std::string reply_detail(std::string_view body, std::size_t limit) {
  Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  // A reply nested beyond the limit is too deep to walk safely: its raw start is the detail.
  if (!value.is_discarded() && value.is_object() && vocabulary::within_json_depth(value)) {
    for (const char* key : {"detail", "details", "message"}) {
      auto found = value.find(key);
      if (found == value.end()) continue;
      if (found->is_string()) return found->get<std::string>();
      return found->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }
  return first_characters(body, limit);
}

std::string error_reply_json(std::string_view message) { return types::error_reply_text(message); }

std::string status_error_reply_json(std::uint16_t status, std::string_view body) {
  Json reply = Json::object();
  reply["status"] = "error";
  reply["code"] = status;
  reply["message"] = reply_detail(body, 500);
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string status_error_message(std::string_view prefix, std::uint16_t status, std::string_view body) {
  const std::string detail = reply_detail(body, 300);
  if (types::trim_unicode_whitespace(detail).empty()) return fmt::format("{} ({}).", prefix, status);
  return fmt::format("{} ({}): {}", prefix, status, detail);
}

}  // namespace tevra::files
