/*
 * Creates and writes files under an access list for the current user alone, and prepares a
 * temporary folder of the same kind. A writer starts in create_new, which opens the file with an
 * owner-only descriptor and hands its handle to a C runtime descriptor; append and write_at fetch
 * that handle back and write through it. They share the handle's file position, so write_at
 * restores what append depends on. A descriptor of -1 marks a writer that is closed or moved from:
 * writes refuse it, close accepts it.
 */
#include "platform/system/windows/win32.hpp"

#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "platform/system/system.hpp"
#include "platform/system/windows/file_io.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::system {

namespace fs = std::filesystem;
using win32::Handle;

// The writer keeps its file as a C runtime descriptor made from the Windows handle (the
// documented conversion), so that it holds the same small number on every system; each write
// goes through the handle itself.
namespace {

// The C runtime descriptor stays the owner of this handle, so callers must not close it.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::string last_error_text() { return win32::error_text(::GetLastError()); }

}  // namespace

WriteFile::~WriteFile() {
  // A failed close goes unreported here; a caller that needs to know calls close() first.
  if (fd_ >= 0) ::_close(fd_);
}

// The source is left with -1, so its destructor does not close the same descriptor again.
WriteFile::WriteFile(WriteFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<WriteFile, std::error_code> WriteFile::create_new(const fs::path& file) {
  // The descriptor goes into the creating call itself, so the file never exists with access
  // inherited from its folder.
  auto security = win32::OwnerOnlySecurity::build();
  if (!security) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // CREATE_NEW refuses any existing name, a link included, as O_EXCL does.
  Handle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, win32io::kShareAll, security->attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(win32::error_code(::GetLastError()));
  // If this fails, `handle` is still the owner and closes the file on return. If it succeeds, the
  // handle has to be released below, or it would be closed twice.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_BINARY);
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  handle.release();  // the descriptor owns it now
  return WriteFile(fd);
}

// Nothing here seeks: the bytes go to the handle's current position, so anything else that moves
// it must put it back.
Result<void> WriteFile::append(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(error_text(ERROR_INVALID_HANDLE));
  if (!win32io::write_all(handle_of(fd_), bytes)) return std::unexpected(last_error_text());
  return {};
}

Result<void> WriteFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(error_text(ERROR_INVALID_HANDLE));
  const HANDLE handle = handle_of(fd_);
  // A positioned write moves a synchronous handle's position: the append position is put back.
  LARGE_INTEGER position{};
  // A move by zero from FILE_CURRENT changes nothing and only reads the position.
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT)) return std::unexpected(last_error_text());
  bool written = true;
  while (written && !bytes.empty()) {
    OVERLAPPED at{};
    // The 64-bit offset travels as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    // The length is a DWORD, so a write is cut into pieces of at most 1 GiB: 2.5 GiB goes as 1, 1
    // and 0.5.
    const auto length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    // A write that succeeds with zero bytes counts as a failure, since the loop would otherwise
    // never end.
    written = ::WriteFile(handle, bytes.data(), length, &n, &at) && n > 0;
    if (written) {
      bytes.remove_prefix(n);
      offset += n;
    } else if (::GetLastError() == ERROR_SUCCESS) {
      ::SetLastError(ERROR_WRITE_FAULT);
    }
  }
  // The text is taken before the seek below, which can overwrite the last error. When both fail,
  // the write's error is the one returned.
  const std::string failure = written ? std::string() : last_error_text();
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && written) return std::unexpected(last_error_text());
  if (!written) return std::unexpected(failure);
  return {};
}

Result<void> WriteFile::close() {
  if (fd_ < 0) return {};
  // The field is cleared before the result is known, so even after a failed close the destructor
  // does not try again.
  if (::_close(std::exchange(fd_, -1)) != 0) return std::unexpected(error_text(ERROR_WRITE_FAULT));
  return {};
}

Result<fs::path> private_temp_folder(std::string_view name) {
  std::error_code ec;
  const fs::path parent = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  // The user's SID stands for the POSIX user id: unique to the user, the same on every start.
  wchar_t* sid = nullptr;
  if (win32::current_user_sid() == nullptr || !::ConvertSidToStringSidW(win32::current_user_sid(), &sid))
    return std::unexpected(last_error_text());
  const std::string user = win32::narrow(sid);
  ::LocalFree(sid);
  const fs::path folder = parent / path_from_utf8(fmt::format("{}-{}", name, user));
  auto security = win32::OwnerOnlySecurity::build(win32::Inheritance::ToContents);
  if (!security) return std::unexpected(security.error());
  // Creating first and checking afterwards lets two starts race: the later one gets
  // ERROR_ALREADY_EXISTS and goes on to examine the folder.
  if (::CreateDirectoryW(folder.c_str(), security->attributes())) return folder;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(last_error_text());
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error_text());
  // The attributes describe a link itself, not its target, so a junction or symbolic link under
  // this name is refused.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return std::unexpected(fmt::format("{} n'est pas un dossier", path_to_utf8(folder)));
  if (!win32::is_owned_by_current_user(folder))
    return std::unexpected(fmt::format("{} appartient à un autre utilisateur", path_to_utf8(folder)));
  // A folder left from before may have a wider access list, so it is narrowed before it is handed
  // out.
  if (auto narrowed = win32::make_folder_owner_only(folder); !narrowed) return std::unexpected(narrowed.error());
  return folder;
}

}  // namespace tevra::platform::system
