/*
 * Repeats ReadFile and WriteFile until the request is done, since one call may move fewer bytes
 * than asked. Both loops start at the handle's current position and move it.
 */
#include "platform/system/windows/file_io.hpp"

#include <algorithm>

namespace tevra::platform::system::win32io {

namespace {
// A single ReadFile or WriteFile takes a 32-bit length.
constexpr std::size_t kLargestTransfer = 1u << 30;
constexpr DWORD kReadChunk = 64 * 1024;
}  // namespace

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto length = static_cast<DWORD>(std::min(bytes.size(), kLargestTransfer));
    if (!::WriteFile(handle, bytes.data(), length, &written, nullptr)) return false;
    // A success that takes nothing would loop forever; it sets no error, so one is set for the
    // caller.
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool read_up_to(HANDLE handle, std::uint64_t most, std::string& out) {
  char buffer[kReadChunk];
  while (out.size() < most) {
    DWORD read = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return true;
      return false;
    }
    if (read == 0) return true;
    // With `most` at 100000, a full first chunk adds 65536 bytes and the second at most 34464; the
    // handle may then stand past what was kept.
    out.append(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(read, most - out.size())));
  }
  return true;
}

bool is_regular_file(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace tevra::platform::system::win32io
