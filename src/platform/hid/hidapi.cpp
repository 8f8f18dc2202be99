// The machine's HID devices through hidapi. The library keeps one error text per handle and one
// for the calls without a handle (init, enumerate, open); a lock keeps each of the latter paired
// with the call that set it.
#include "platform/hid/hid.hpp"

#include <hidapi/hidapi.h>

#include <climits>
#include <cwchar>
#include <mutex>

#include "vocabulary/utf8.hpp"

namespace tevra::platform::hid {

namespace {

constexpr std::string_view kNoErrorText = "unknown HID error";

// hidapi's texts are wide strings: UTF-32 here, UTF-16 on Windows.
std::string narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  std::string out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    auto cp = static_cast<std::uint32_t>(*p);
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(p[1]) - 0xDC00);
        ++p;
      }
    }
    if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = 0xFFFD;
    utf8::append(out, cp);
  }
  return out;
}

std::optional<std::string> optional_text(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  return narrow(text);
}

std::string error_of(hid_device* device) {
  std::string text = narrow(hid_error(device));
  return text.empty() ? std::string(kNoErrorText) : text;
}

// The lock of the library's handle-less calls and their shared error text.
std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}

class SystemHandle final : public HidHandle {
 public:
  explicit SystemHandle(hid_device* device) : device_(device) {}
  ~SystemHandle() override { hid_close(device_); }
  SystemHandle(const SystemHandle&) = delete;
  SystemHandle& operator=(const SystemHandle&) = delete;

  Result<std::size_t> write(std::span<const std::uint8_t> report) override {
    const int written = hid_write(device_, report.data(), report.size());
    if (written < 0) return std::unexpected(error_of(device_));
    return static_cast<std::size_t>(written);
  }

  Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    const auto ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX));
    const int got = hid_read_timeout(device_, buffer.data(), buffer.size(), ms);
    if (got < 0) return std::unexpected(error_of(device_));
    return static_cast<std::size_t>(got);
  }

 private:
  hid_device* device_;
};

class SystemHid final : public HidApi {
 public:
  Result<std::vector<HidDeviceInfo>> enumerate() override {
    std::lock_guard lock(library_mutex());
    if (hid_init() != 0) return std::unexpected(error_of(nullptr));
    // A null list is what the library gives when nothing is attached as well as on failure; the
    // second cannot be told apart, and both mean there is no device to talk to.
    hid_device_info* first = hid_enumerate(0, 0);
    std::vector<HidDeviceInfo> out;
    for (const hid_device_info* d = first; d != nullptr; d = d->next) {
      out.push_back(HidDeviceInfo{d->path != nullptr ? d->path : "", d->vendor_id, d->product_id, d->usage_page,
                                  d->usage, d->interface_number, optional_text(d->manufacturer_string),
                                  optional_text(d->product_string)});
    }
    hid_free_enumeration(first);
    return out;
  }

  Result<std::unique_ptr<HidHandle>> open_path(const std::string& path) override {
    std::lock_guard lock(library_mutex());
    if (hid_init() != 0) return std::unexpected(error_of(nullptr));
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) return std::unexpected(error_of(nullptr));
    return std::make_unique<SystemHandle>(device);
  }
};

}  // namespace

std::shared_ptr<HidApi> system_hid() {
  static const auto hid = std::make_shared<SystemHid>();
  return hid;
}

}  // namespace tevra::platform::hid
