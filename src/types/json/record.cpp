/*
 * Builds the wording of read failures outside the record templates, which call these functions
 * with a name, a count or a number once a value has been refused.
 */
#include "types/json/record.hpp"

namespace tevra::types::json::detail {

std::string struct_text(std::string_view name) { return "struct " + std::string(name); }

// `count` is the declared member count, not the elements found: "struct AnchorRect with 4
// elements".
std::string struct_with_text(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string unknown_variant_text(std::string_view text, const std::string_view* names, std::size_t count) {
  std::string out = "unknown variant `" + std::string(text) + "`, ";
  if (count == 0) return out + "there are no variants";
  out += count == 1 ? "expected `" : count == 2 ? "expected `" : "expected one of `";
  // Each separator closes the previous name's backtick and opens the next, so the final return
  // closes just the last: `a` or `b`, but one of `a`, `b`, `c`.
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += count == 2 ? "` or `" : "`, `";
    out += names[i];
  }
  return out + "`";
}

// Separate overloads keep unsigned values above the signed 64-bit maximum from printing as
// negative.
std::string integer_text(std::uint64_t u) { return std::to_string(u); }
std::string integer_text(std::int64_t i) { return std::to_string(i); }

std::string real_text(double f) {
  std::string out;
  append_plain_real(out, f);
  return out;
}

}  // namespace tevra::types::json::detail
