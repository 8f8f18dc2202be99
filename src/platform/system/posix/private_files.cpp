/*
 * Gives owner-only output files and a per-user temporary folder. A WriteFile owns one descriptor,
 * with -1 for none: moves hand it over and leave -1 behind, so it is closed once, by close, by the
 * destructor or by being assigned over. Writes on an object without a descriptor fail with EBADF,
 * while closing one succeeds.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/core.h>

#include "platform/system/system.hpp"

namespace tevra::platform::system {

namespace fs = std::filesystem;

WriteFile::~WriteFile() {
  if (fd_ >= 0) ::close(fd_);
}

WriteFile::WriteFile(WriteFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<WriteFile, std::error_code> WriteFile::create_new(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return WriteFile(fd);
}

Result<void> WriteFile::append(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text(errno));
    // Zero bytes taken with bytes left could repeat the loop for ever, so it counts as an I/O
    // error.
    if (n == 0) return std::unexpected(error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> WriteFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_text(errno));
    if (n == 0) return std::unexpected(error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // pwrite leaves the file position alone, so the offset moves by hand: of 100 bytes at 0, 60
    // taken leaves 40 for offset 60.
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> WriteFile::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the result is known, so a failed close is not tried again; on Linux the
  // descriptor is gone even after EINTR.
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0 && errno != EINTR) return std::unexpected(error_text(errno));
  return {};
}

Result<fs::path> private_temp_folder(std::string_view name) {
  std::error_code ec;
  fs::path parent = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path folder = parent / fmt::format("{}-{}", name, ::geteuid());
  if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
  struct stat info {};
  // lstat looks at the entry itself; stat would follow a link and report its target.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(error_text(errno));
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
    return std::unexpected(fmt::format("{} n'est pas un dossier", folder.string()));
  }
  if (info.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("{} appartient à un autre utilisateur", folder.string()));
  }
  // An existing folder of this user with wider rights is narrowed: 0755 has group and other bits
  // set and becomes 0700.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(folder.c_str(), S_IRWXU) != 0) {
    return std::unexpected(error_text(errno));
  }
  return folder;
}

}  // namespace tevra::platform::system
