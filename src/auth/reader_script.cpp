/*
 * Embeds the reader script in the program and prepares a copy of it for one sign-in attempt. The
 * caller draws a secret, turns it into a seal and has the seal and three statements put into the
 * template. Later it checks with `sealed_by` that an address was written by that copy, so it must
 * keep the same secret for the whole attempt.
 */
#include "auth/reader_script.hpp"

#include <array>
#include <random>
#include <utility>

#include "vocabulary/embedded_section.hpp"
#include "vocabulary/hex.hpp"

// The script file, pulled into the object file by the assembler (the build names its path and
// rebuilds this file when the script changes), ended by a zero byte.
__asm__(
    TEVRA_RODATA_SECTION("tevra_auth_reader")
    "tevra_auth_reader_begin:\n"
    ".incbin \"" TEVRA_AUTH_READER_JS "\"\n"
    "tevra_auth_reader_end:\n"
    ".byte 0\n"
    TEVRA_RODATA_SECTION_END);

// C linkage keeps the names equal to the assembler's labels; declared as arrays, they stand for
// the addresses themselves.
extern "C" const char tevra_auth_reader_begin[];
extern "C" const char tevra_auth_reader_end[];

namespace tevra::auth {

// The length is the distance between the labels; the closing zero byte lies after the end label
// and is not part of the view.
std::string_view auth_reader_template() {
  return {tevra_auth_reader_begin, static_cast<std::size_t>(tevra_auth_reader_end - tevra_auth_reader_begin)};
}

std::string new_attempt_secret() {
  std::random_device random;
  std::string out;
  // Four 32-bit words give 8 digits each, 32 in all. The highest four bits come first, so
  // 0x1a2b3c4d is written "1a2b3c4d".
  for (int word = 0; word < 4; ++word) {
    const auto bits = static_cast<std::uint32_t>(random());
    for (int shift = 28; shift >= 0; shift -= 4) out += hex::kLowerDigits[(bits >> shift) & 15u];
  }
  return out;
}

std::string beacon_seal(std::string_view secret) { return std::string(kBeaconSealPrefix) + std::string(secret); }

// Without the test for an empty secret, an address ending in the bare prefix would count as
// sealed.
bool sealed_by(std::string_view address, std::string_view secret) {
  return !secret.empty() && address.ends_with(beacon_seal(secret));
}

std::string build_auth_reader_script(std::string_view success, std::string_view waiting, std::string_view error,
                                     std::string_view seal) {
  const std::array<std::pair<std::string_view, std::string_view>, 4> markers{{
      {"__SUCCESS__", success},
      {"__WAITING__", waiting},
      {"__ERROR__", error},
      {"__SEAL__", seal},
  }};
  // One pass over the template: an inserted statement is never searched for markers itself.
  const std::string_view text = auth_reader_template();
  std::string out;
  out.reserve(text.size() + success.size() + waiting.size() + error.size() + seal.size());
  std::size_t at = 0;
  for (;;) {
    // Finds the nearest marker at or after `at`. A marker that does not occur yields npos, which
    // is never below `next`, so `found` stays null once none is left.
    std::size_t next = std::string_view::npos;
    const std::pair<std::string_view, std::string_view>* found = nullptr;
    for (const auto& marker : markers) {
      const auto position = text.find(marker.first, at);
      if (position < next) {
        next = position;
        found = &marker;
      }
    }
    if (found == nullptr) break;
    out.append(text.substr(at, next - at)).append(found->second);
    at = next + found->first.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tevra::auth
