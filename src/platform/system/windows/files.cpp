// Files on Windows: every name goes to the system as UTF-16 (a path's own native form), every
// text that comes back is UTF-8.
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "platform/system/documents.hpp"
#include "platform/system/system.hpp"
#include "platform/system/windows/file_io.hpp"
#include "platform/system/windows/win32.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::system {

namespace fs = std::filesystem;
using win32::Handle;
using tevra::path_from_utf8;
using tevra::path_to_utf8;

std::string error_text(int error) { return win32::error_text(static_cast<DWORD>(error)); }

namespace {

std::string last_error_text() { return win32::error_text(::GetLastError()); }

// A reader that opened the file without sharing its deletion (the C runtime's streams do, and so
// does an antivirus scanning the file it just saw written) holds off a move over it for as long
// as it reads: a scan takes seconds, so the move is tried again, ever less often, for that long
// before it fails.
constexpr std::chrono::milliseconds kReplaceRetryBudget{5000};
constexpr std::chrono::milliseconds kReplaceFirstDelay{10};
constexpr std::chrono::milliseconds kReplaceLongestDelay{250};

}  // namespace

Result<void> open_owner_only_append(const fs::path& file, std::string_view bytes) {
  auto security = win32::OwnerOnlySecurity::build();
  if (!security) return std::unexpected(security.error());
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, whoever else appends.
  Handle handle(::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, win32io::kShareAll, security->attributes(),
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(last_error_text());
  if (!win32io::write_all(handle.get(), bytes)) return std::unexpected(last_error_text());
  return {};
}

Result<std::string> read_whole_file(const fs::path& file, std::uint64_t max_bytes, Links links) {
  // The one reader: regular files only, checked on the opened handle, read to the limit.
  auto bytes = links == Links::follow ? read_file(file, max_bytes) : read_entry(file, max_bytes);
  if (!bytes) return std::unexpected(bytes.error().message());
  if (bytes->size() > max_bytes) return std::unexpected(std::make_error_code(std::errc::file_too_large).message());
  return std::move(*bytes);
}

std::string temporary_prefix(const fs::path& file) { return "." + path_to_utf8(file.filename()) + ".tmp-"; }

Result<void> replace_file_atomically(const fs::path& file, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const std::string name = fmt::format("{}{}-{}", temporary_prefix(file), ::GetCurrentProcessId(), counter.fetch_add(1));
  const fs::path temp = file.parent_path() / path_from_utf8(name);
  auto security = win32::OwnerOnlySecurity::build();
  if (!security) return std::unexpected(security.error());
  Handle handle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(fmt::format("cannot create {}: {}", path_to_utf8(temp), last_error_text()));
  const auto fail = [&](std::string_view what, const fs::path& which) -> Result<void> {
    const std::string why = last_error_text();
    handle.reset();
    ::DeleteFileW(temp.c_str());
    return std::unexpected(fmt::format("cannot {} {}: {}", what, path_to_utf8(which), why));
  };
  if (!win32io::write_all(handle.get(), bytes)) return fail("write", temp);
  if (!::FlushFileBuffers(handle.get())) return fail("flush", temp);
  handle.reset();
  // Write-through: the move returns once it is on disk, which is what the folder flush does
  // elsewhere. The new file keeps its own owner-only descriptor (ReplaceFileW would carry the old
  // file's over).
  DWORD error = ERROR_SUCCESS;
  auto delay = kReplaceFirstDelay;
  for (std::chrono::milliseconds waited{0};;) {
    if (::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    error = ::GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    std::error_code ignored;
    if (!held || waited >= kReplaceRetryBudget || fs::is_directory(file, ignored)) break;
    std::this_thread::sleep_for(delay);
    waited += delay;
    delay = std::min(delay * 2, kReplaceLongestDelay);
  }
  ::SetLastError(error);
  return fail("replace", file);
}

std::size_t remove_stale_temporaries(const fs::path& file) {
  const std::string prefix = temporary_prefix(file);
  const fs::path folder = file.parent_path().empty() ? fs::path(L".") : file.parent_path();
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!path_to_utf8(it->path().filename()).starts_with(prefix)) continue;
    std::error_code ignored;
    if (fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace tevra::platform::system
