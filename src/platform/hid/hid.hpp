#pragma once
// HID devices as the back end uses them: the enumeration of the attached top-level collections,
// opening one by its path, output reports, input reports read with a time-out, and the library's
// error texts. Every call works on a fresh enumeration or its own handle; nothing is cached.
//
// `system_hid()` is the machine's HID stack (hidapi). Tests use the scripted devices of
// platform/hid/control.hpp, which the back end never includes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vocabulary/result.hpp"
#include "platform/hid/hid_device.hpp"

namespace tevra::platform::hid {

// One open collection. Closed when the handle is destroyed.
class HidHandle {
 public:
  virtual ~HidHandle() = default;
  // Writes one output report as it stands (byte 0 is the report identifier); gives the number of
  // bytes written or the library's error text.
  virtual Result<std::size_t> write(std::span<const std::uint8_t> report) = 0;
  // Reads one input report into `buffer`, waiting at most `timeout`: the number of bytes
  // received, 0 when the time ran out; or the library's error text (a device unplugged, say).
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
};

class HidApi {
 public:
  virtual ~HidApi() = default;
  // Initialises the library when needed and lists every attached collection, in the library's
  // order. Fails with the library's error text when it cannot be initialised.
  virtual Result<std::vector<HidDeviceInfo>> enumerate() = 0;
  // Opens the collection at `path` (a path of the enumeration); fails with the library's error
  // text.
  virtual Result<std::unique_ptr<HidHandle>> open_path(const std::string& path) = 0;
};

// The machine's HID devices, through hidapi (its hidraw back end on Linux). Shared by all callers.
std::shared_ptr<HidApi> system_hid();

}  // namespace tevra::platform::hid
