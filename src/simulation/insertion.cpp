#include "simulation/insertion.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "vocabulary/utf8.hpp"

namespace tevra::simulation {

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : utf8::decode(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        // Controls, and the separators some viewers break lines at.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          utf8::append(out, c);
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace tevra::simulation
