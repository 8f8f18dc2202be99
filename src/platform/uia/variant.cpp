/*
 * Copies a tagged value, or fails with an error text when its type is UnsupportedValue.
 */
#include "platform/uia/variant.hpp"

namespace tevra::platform::uia {

std::expected<Variant, std::string> variant_copy(const Variant& source) {
  if (std::holds_alternative<UnsupportedValue>(source.value)) {
    return std::unexpected<std::string>("DISP_E_BADVARTYPE");
  }
  return source;
}

}  // namespace tevra::platform::uia
