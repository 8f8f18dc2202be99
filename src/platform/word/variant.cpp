/*
 * Builds the error texts and converts late-bound values to the type a caller needs, reporting a
 * mismatch as an error text or, for to_bool, as nothing.
 */
#include "platform/word/word.hpp"

#include <charconv>

#include <fmt/format.h>

namespace tevra::platform::word {

std::string error_text(std::string_view description, std::uint32_t code) {
  return fmt::format("{} (0x{:08X})", description, code);
}

Result<ObjectRef> to_object(const Variant& value) {
  // A null object reference counts as a mismatch, so a successful result is never null.
  if (const auto* object = std::get_if<ObjectRef>(&value.value); object && *object) return *object;
  return std::unexpected(error_text(kTypeMismatchText, kTypeMismatch));
}

Result<std::int32_t> to_int32(const Variant& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value.value)) return *i;
  if (const auto* b = std::get_if<bool>(&value.value)) return *b ? -1 : 0;
  if (const auto* s = std::get_if<std::string>(&value.value)) {
    std::int32_t parsed = 0;
    const auto* first = s->data();
    const auto* last = s->data() + s->size();
    const auto [end, ec] = std::from_chars(first, last, parsed);
    // The whole text must be a number in range: "12" gives 12, while "12a", " 12", "" and
    // "3000000000" are mismatches.
    if (ec == std::errc() && end == last && first != last) return parsed;
  }
  return std::unexpected(error_text(kTypeMismatchText, kTypeMismatch));
}

std::optional<bool> to_bool(const Variant& value) {
  if (const auto* b = std::get_if<bool>(&value.value)) return *b;
  if (const auto* i = std::get_if<std::int32_t>(&value.value)) return *i != 0;
  return std::nullopt;
}

}  // namespace tevra::platform::word
