/*
 * Turns a reply into text, JSON or a failure message, checking first whether the body was read to
 * its end.
 */
#include "directus/reply.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "net/http_client.hpp"
#include "types/json/record.hpp"

namespace tevra::directus {

std::string readable_body_text(const net::HttpResponse& reply) {
  if (reply.body_error) return {};
  return net::body_text(reply);
}

std::expected<Json, std::string> body_json(const net::HttpResponse& reply) {
  if (reply.body_error) return std::unexpected(*reply.body_error);
  return types::json::from_text<Json>(reply.body);
}

std::string status_failure_message(const net::HttpResponse& reply) {
  return fmt::format("Error Directus ({} {}): {}", reply.status, net::reason_phrase(reply.status), readable_body_text(reply));
}

// Steps over one lead byte and then its continuation bytes (10xxxxxx), so no character is cut: two
// characters of "été" are 3 bytes. The result is a view into `text`, which must outlive it.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace tevra::directus
