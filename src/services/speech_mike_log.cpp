/*
 * Writes the microphone's lines to the debug log under one prefix and renders values for them.
 * Optional texts and write errors go through the same quoting as plain texts, so a line break
 * inside a device path or an error message cannot split a log line.
 */
#include "services/speech_mike_log.hpp"

#include <fmt/format.h>

#include "core/logs.hpp"

namespace tevra::services {

void hid_log(std::string_view line) { core::append_debug_log(fmt::format("[HID] {}", line)); }

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_text(*text) + ")" : std::string("None");
}

std::string debug_write_result(const Result<std::size_t>& written) {
  return written ? fmt::format("Ok({})", *written) : "Err(" + debug_text(written.error()) + ")";
}

}  // namespace tevra::services
