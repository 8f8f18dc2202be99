#pragma once
// Optional values written as the diagnostic lines show them: "None", "Some(12)", and for a text
// "Some(\"…\")" with backslashes and double quotes escaped.
#include <optional>
#include <string>

#include <fmt/format.h>

namespace tevra::core {

inline std::string debug_optional_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (char c : *value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

template <class Number>
std::string debug_optional_number(const std::optional<Number>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace tevra::core
