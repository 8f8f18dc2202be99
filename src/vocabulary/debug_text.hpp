#pragma once
// Values written as the diagnostic lines show them: "None", "Some(12)", "Some(true)", a text in
// double quotes with its quotes, backslashes and control characters escaped ("\n", "\u{1b}"),
// and lists of texts in square brackets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tevra::vocabulary {

inline std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control characters would break the line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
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
