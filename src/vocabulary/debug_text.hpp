#pragma once
// Values written as the diagnostic lines show them: "None", "Some(12)", "Some(true)", a text in
// double quotes with its quotes, backslashes and control characters escaped ("\n", "\u{1b}"),
// and lists of texts in square brackets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vocabulary/utf8.hpp"

namespace tevra::vocabulary {

// One line whatever the text holds: control characters (C0, DEL and C1) and the line and
// paragraph separators some viewers break lines at are escaped too ("\u{2028}").
inline std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : utf8::decode(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          utf8::append(out, c);
        }
    }
  }
  out += '"';
  return out;
}

inline std::string debug_optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : std::string("None");
}

inline std::string debug_optional_bool(std::optional<bool> value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

template <class Number>
std::string debug_optional_number(const std::optional<Number>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

inline std::string debug_text_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace tevra::vocabulary
