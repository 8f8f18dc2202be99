#include "platform/system/documents.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/system/windows/file_io.hpp"
#include "platform/system/windows/win32.hpp"

namespace tevra::platform::system {

namespace fs = std::filesystem;
using win32::Handle;

namespace {

std::error_code last_error() { return win32::error_code(::GetLastError()); }

std::string os_error(DWORD error) { return fmt::format("{} (os error {})", win32::error_text(error), error); }

// Opening never waits on Windows (a pipe without a free instance is refused at once); what is
// opened is then checked to be a file on a disk, so that neither a read nor a write can wait for
// another party (a pipe's server, a console) and nothing but a file is cut.
std::expected<Handle, std::error_code> open_regular(const fs::path& file, DWORD access, DWORD disposition,
                                                    SECURITY_ATTRIBUTES* attributes) {
  // Backup semantics open a folder too, so that it is refused as not a file rather than as denied.
  Handle handle(::CreateFileW(file.c_str(), access, win32io::kShareAll, attributes, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return std::unexpected(last_error());
  if (!win32io::is_regular_file(handle.get())) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return handle;
}

}  // namespace

std::error_code write_file(const fs::path& file, std::string_view bytes, bool owner_only) {
  std::optional<win32::OwnerOnlySecurity> security;
  if (owner_only) {
    auto built = win32::OwnerOnlySecurity::build();
    if (!built) return std::make_error_code(std::errc::permission_denied);
    security.emplace(std::move(*built));
  }
  // Opened without truncation: the file is cut only once it is known to be a regular one.
  auto handle = open_regular(file, GENERIC_WRITE, OPEN_ALWAYS, security ? security->attributes() : nullptr);
  if (!handle) return handle.error();
  if (!::SetEndOfFile(handle->get())) return last_error();
  if (!win32io::write_all(handle->get(), bytes)) return last_error();
  return {};
}

std::expected<std::string, std::error_code> read_file(const fs::path& file, std::uint64_t max_bytes) {
  auto handle = open_regular(file, GENERIC_READ, OPEN_EXISTING, nullptr);
  if (!handle) return std::unexpected(handle.error());
  const std::uint64_t most = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle->get(), &size) && size.QuadPart > 0)
    out.reserve(static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(size.QuadPart), most)));
  if (!win32io::read_up_to(handle->get(), most, out)) return std::unexpected(last_error());
  return out;
}

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

}  // namespace

ExistingFile::~ExistingFile() {
  if (handle_ != kNoHandle) ::CloseHandle(handle_of(handle_));
}

ExistingFile::ExistingFile(ExistingFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

ExistingFile& ExistingFile::operator=(ExistingFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

std::expected<ExistingFile, std::error_code> ExistingFile::open(const fs::path& file, Access access) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or a junction itself instead of its
  // target, and the handle then says it is one; backup semantics open a folder too, so that it
  // is refused as not a file rather than as denied.
  const DWORD rights = access == Access::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  Handle handle(::CreateFileW(file.c_str(), rights, win32io::kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
  if (!handle) return std::unexpected(last_error());
  if (::GetFileType(handle.get()) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return std::unexpected(last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  if (!win32io::is_regular_file(handle.get())) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return ExistingFile(reinterpret_cast<std::intptr_t>(handle.release()));
}

std::expected<std::uint64_t, std::error_code> ExistingFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(handle_), &size)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::string, std::error_code> ExistingFile::read(std::uint64_t max_bytes) {
  const std::uint64_t most = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  if (!::SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return std::unexpected(last_error());
  std::string out;
  if (const auto stated = size(); stated && *stated > 0)
    out.reserve(static_cast<std::size_t>(std::min(*stated, most)));
  if (!win32io::read_up_to(handle_of(handle_), most, out)) return std::unexpected(last_error());
  return out;
}

std::expected<std::string, std::error_code> ExistingFile::read_at(std::uint64_t offset, std::size_t count) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_of(handle_), at, nullptr, FILE_BEGIN)) return std::unexpected(last_error());
  std::string out;
  if (!win32io::read_up_to(handle_of(handle_), count, out)) return std::unexpected(last_error());
  return out;
}

std::error_code ExistingFile::write_at(std::uint64_t offset, std::string_view bytes) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_of(handle_), at, nullptr, FILE_BEGIN)) return last_error();
  if (!win32io::write_all(handle_of(handle_), bytes)) return last_error();
  return {};
}

std::error_code ExistingFile::close() {
  if (handle_ == kNoHandle) return {};
  if (!::CloseHandle(handle_of(std::exchange(handle_, kNoHandle)))) return last_error();
  return {};
}

std::error_code create_file_exclusively(const fs::path& file) {
  auto security = win32::OwnerOnlySecurity::build();
  if (!security) return std::make_error_code(std::errc::permission_denied);
  Handle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, win32io::kShareAll, security->attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return last_error();
  return {};
}

Result<void> ensure_private_folder(const fs::path& folder, FolderPlace place) {
  if (folder.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    // A parent that cannot be made shows up as the folder's own failure below.
  }
  auto security = win32::OwnerOnlySecurity::build(win32::Inheritance::ToContents);
  if (!security) return std::unexpected(security.error());
  if (::CreateDirectoryW(folder.c_str(), security->attributes())) return {};
  if (const DWORD error = ::GetLastError(); error != ERROR_ALREADY_EXISTS) return std::unexpected(os_error(error));

  const bool shared = place == FolderPlace::Shared;
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(os_error(::GetLastError()));
  // A junction or a symbolic link: in a shared folder, another user's way to our files.
  if (shared && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::unexpected("le dossier est un lien symbolique");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(os_error(ERROR_DIRECTORY));
  if (!win32::is_owned_by_current_user(folder)) {
    if (shared) return std::unexpected("le dossier appartient à un autre utilisateur");
    return {};
  }
  return win32::make_folder_owner_only(folder);
}

}  // namespace tevra::platform::system
