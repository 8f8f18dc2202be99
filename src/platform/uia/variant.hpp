#pragma once
// A COM VARIANT as the automation calls hand it over: a tagged value with a copy routine that can
// fail (the system's copy refuses value types it does not know, or runs out of memory).
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace tevra::platform::uia {

// A value of a type the copy routine refuses.
struct UnsupportedValue {
  bool operator==(const UnsupportedValue&) const = default;
};

struct Variant {
  std::variant<std::monostate, bool, std::int32_t, double, std::string, UnsupportedValue> value;
  bool is_empty() const { return std::holds_alternative<std::monostate>(value); }
  bool operator==(const Variant&) const = default;
};

std::expected<Variant, std::string> variant_copy(const Variant& source);

}  // namespace tevra::platform::uia
