#pragma once
// One entry of the HID enumeration (one top-level collection), as our hidapi wrapper reports it.
// Plain data: the enumeration, opening and reports live with the microphone code.
#include <cstdint>
#include <optional>
#include <string>

namespace tevra::platform::hid {

// The vendor identifier of the SpeechMike dictation microphones, the devices the back end looks
// for among the collections.
inline constexpr std::uint16_t kSpeechMikeVendorId = 0x0911;

struct HidDeviceInfo {
  std::string path;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::int32_t interface_number = -1;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  bool operator==(const HidDeviceInfo&) const = default;
};

}  // namespace tevra::platform::hid
