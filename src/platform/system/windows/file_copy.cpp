#include "platform/system/file_copy.hpp"

#include <algorithm>

#include "platform/system/windows/file_io.hpp"
#include "platform/system/windows/win32.hpp"

namespace tevra::platform::system {

namespace {
std::error_code last_error() { return win32::error_code(::GetLastError()); }
}  // namespace

void FileCopy::release() noexcept {
  if (region_ != nullptr) ::VirtualFree(region_, 0, MEM_RELEASE);
  region_ = nullptr;
  region_bytes_ = 0;
  data_ = nullptr;
  size_ = 0;
}

std::expected<FileCopy, std::error_code> read_file_copy(const std::filesystem::path& file, std::uint64_t max_bytes) {
  // Backup semantics open a folder too, so that it is refused as not a file rather than as denied.
  win32::Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, win32io::kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::unexpected(last_error());
  if (!win32io::is_regular_file(handle.get())) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  LARGE_INTEGER stated{};
  if (!::GetFileSizeEx(handle.get(), &stated)) return std::unexpected(last_error());
  if (static_cast<std::uint64_t>(stated.QuadPart) > max_bytes)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  // One byte more than the stated size: a file that grew since is seen, never cut short.
  const auto capacity = static_cast<std::size_t>(stated.QuadPart) + 1;
  void* region = ::VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (region == nullptr) return std::unexpected(last_error());
  FileCopy copy;
  copy.region_ = region;
  copy.region_bytes_ = capacity;
  copy.data_ = static_cast<char*>(region);
  std::size_t filled = 0;
  while (filled < capacity) {
    // ReadFile takes at most a DWORD's worth at a time.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(capacity - filled, std::size_t{1} << 30));
    DWORD read = 0;
    if (!::ReadFile(handle.get(), copy.data_ + filled, ask, &read, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return std::unexpected(last_error());
    }
    if (read == 0) break;
    filled += read;
  }
  if (filled == capacity) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  copy.size_ = filled;
  return copy;
}

}  // namespace tevra::platform::system
