#include "platform/system/documents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "platform/system/system.hpp"

namespace tevra::platform::system {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string os_error(int error) { return fmt::format("{} (os error {})", error_text(error), error); }

}  // namespace

std::error_code write_file(const std::filesystem::path& file, std::string_view bytes, bool owner_only) {
  // Without O_NONBLOCK, opening a FIFO that nobody reads waits forever; without O_TRUNC the file
  // is only cut once it is known to be a regular one.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, owner_only ? 0600 : 0666);
  if (fd < 0) return last_error();
  struct stat st{};
  std::error_code ec;
  if (::fstat(fd, &st) != 0) ec = last_error();
  else if (!S_ISREG(st.st_mode)) ec = std::make_error_code(std::errc::invalid_argument);
  else if (::ftruncate(fd, 0) != 0) ec = last_error();
  if (!ec) ec = write_all(fd, bytes);
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file, std::uint64_t max_bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const auto fail = [fd](std::error_code ec) {
    ::close(fd);
    return std::unexpected(ec);
  };
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(last_error());
  if (!S_ISREG(st.st_mode)) return fail(std::make_error_code(std::errc::invalid_argument));
  // The stated size only sizes the buffer: a file of the /proc kind states 0 and holds more, so
  // the read itself stops one byte past the limit.
  const std::uint64_t most = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(st.st_size), most)));
  char buffer[65536];
  // Whole buffers are asked for (some such files accept no other read sizes); what lies past the
  // bound is dropped.
  while (out.size() < most) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), most - out.size())));
  }
  ::close(fd);
  return out;
}

namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

ExistingFile::~ExistingFile() {
  if (handle_ >= 0) ::close(fd_of(handle_));
}

ExistingFile::ExistingFile(ExistingFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ExistingFile& ExistingFile::operator=(ExistingFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(fd_of(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::expected<ExistingFile, std::error_code> ExistingFile::open(const std::filesystem::path& file, Access access) {
  // O_NOFOLLOW refuses a link with ELOOP; O_NONBLOCK keeps a FIFO from holding the open.
  const int mode = access == Access::read ? O_RDONLY : O_RDWR;
  const int fd = ::open(file.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A folder opened for writing is refused by the open itself: not a file, like any other.
  if (fd < 0 && errno == EISDIR) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (fd < 0) return std::unexpected(last_error());
  ExistingFile opened(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return opened;
}

std::expected<std::uint64_t, std::error_code> ExistingFile::size() const {
  struct stat st{};
  if (::fstat(fd_of(handle_), &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Appends to `out` what `fd` holds from `offset` on, until its end or until `out` holds `most`
// bytes.
std::error_code read_from(int fd, std::uint64_t offset, std::uint64_t most, std::string& out) {
  char buffer[65536];
  while (out.size() < most) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, most - out.size()));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> ExistingFile::read(std::uint64_t max_bytes) {
  const std::uint64_t most = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::string out;
  if (const auto stated = size(); stated && *stated > 0)
    out.reserve(static_cast<std::size_t>(std::min(*stated, most)));
  if (const auto error = read_from(fd_of(handle_), 0, most, out)) return std::unexpected(error);
  return out;
}

std::expected<std::string, std::error_code> ExistingFile::read_at(std::uint64_t offset, std::size_t count) {
  std::string out;
  if (const auto error = read_from(fd_of(handle_), offset, count, out)) return std::unexpected(error);
  return out;
}

std::error_code ExistingFile::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_of(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::error_code ExistingFile::close() {
  if (handle_ < 0) return {};
  if (::close(fd_of(std::exchange(handle_, -1))) != 0) return last_error();
  return {};
}

std::error_code create_file_exclusively(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  ::close(fd);
  return {};
}

Result<void> ensure_private_folder(const std::filesystem::path& folder, FolderPlace place) {
  if (folder.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    // A parent that cannot be made shows up as the folder's own failure below.
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(errno));
  const bool shared = place == FolderPlace::Shared;
  struct stat st{};
  if ((shared ? ::lstat(folder.c_str(), &st) : ::stat(folder.c_str(), &st)) != 0) return std::unexpected(os_error(errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected("le dossier est un lien symbolique");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
  if (st.st_uid != ::geteuid()) {
    if (shared) return std::unexpected("le dossier appartient à un autre utilisateur");
    return {};
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace tevra::platform::system
