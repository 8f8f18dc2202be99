#pragma once
// Scripted HID devices for tests: collections attached, unplugged and plugged back by the test,
// input reports (and time-outs and read failures) queued for their readers, output reports
// recorded, and failures of the library, of opens and of writes on demand.
//
// Tests use it. The back end's code never does: the build's seam check refuses an include of this
// header anywhere outside src/platform and tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid/hid.hpp"

namespace tevra::platform::hid::control {

// The error of every read and write on a handle whose collection was unplugged after it opened.
inline constexpr std::string_view kDisconnectedText = "device disconnected";
// The error of opening a path that is not attached.
inline constexpr std::string_view kNoSuchDeviceText = "No such device";

struct WrittenReport {
  std::string path;
  std::vector<std::uint8_t> bytes;
  bool operator==(const WrittenReport&) const = default;
};

class ScriptedHid final : public HidApi {
 public:
  ScriptedHid();
  ~ScriptedHid() override;

  Result<std::vector<HidDeviceInfo>> enumerate() override;
  Result<std::unique_ptr<HidHandle>> open_path(const std::string& path) override;

  // Attaches a collection: enumerations list it from now on, after those attached before it.
  void attach(HidDeviceInfo info);
  // The collection leaves the enumeration; its queued input is dropped and the handles opened on
  // it fail every read and write from now on (also after it is plugged back).
  void unplug(const std::string& path);
  // Plugs an unplugged collection back, at the end of the enumeration; new opens work again.
  void replug(const std::string& path);

  // Input of a collection, consumed in order by the reads of any of its open handles. A read
  // that finds nothing queued waits (really) for input up to its time-out, then gives 0 bytes.
  void queue_report(const std::string& path, std::vector<std::uint8_t> bytes);
  void queue_timeout(const std::string& path);
  void queue_read_failure(const std::string& path, std::string error);
  // Every read of the collection fails with `error` while it is set (nothing: reads work again).
  void fail_reads(const std::string& path, std::optional<std::string> error);
  // The library cannot be initialised while set: enumerations and opens fail with `error`.
  void fail_library(std::optional<std::string> error);
  // Opens of the collection fail with `error` while it is set.
  void fail_opens(const std::string& path, std::optional<std::string> error);
  // Writes to the collection fail with `error` while it is set.
  void fail_writes(const std::string& path, std::optional<std::string> error);

  // Every output report written, oldest first.
  std::vector<WrittenReport> written() const;
  void clear_written();
  // Handles of the collection open right now.
  std::size_t open_handles(const std::string& path) const;
  std::size_t enumerations() const;
  // Waits (really, up to `limit`) until `done()` holds; `done` is checked again whenever a device
  // is used (and every few milliseconds), without the devices' lock, so it may call this object.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until the queued input of the collection has been read, up to `limit`.
  bool wait_for_input_read(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tevra::platform::hid::control
