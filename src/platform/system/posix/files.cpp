/*
 * Writes, reads and replaces whole files through POSIX calls, turning errno into text. Both
 * writing paths go through write_all; the replacing path also flushes the file, renames it over
 * its target and flushes the folder. The prefix that names a temporary file also finds leftovers,
 * so creation and clean-up must share temporary_prefix. The one piece of state kept between calls
 * is an atomic counter that tells temporary names apart.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/core.h>

#include "platform/system/documents.hpp"
#include "platform/system/system.hpp"

namespace tevra::platform::system {

namespace fs = std::filesystem;

std::string error_text(int error) { return std::generic_category().message(error); }

namespace {

std::string errno_text(int error) { return error_text(error); }

// Writes all of `bytes`, going on after interrupted or partial writes. False with errno set.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Flushes a folder's entries to disk, so that a rename inside it is durable. File systems that
// cannot sync a folder say so with EINVAL: nothing more can be done there.
Result<void> sync_folder(const fs::path& folder) {
  // A bare name such as notes.txt has an empty parent path, and open would fail on an empty
  // string, so the current folder stands in.
  const fs::path path = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot open the folder {}: {}", path.string(), errno_text(errno)));
  const int synced = ::fsync(fd);
  // Kept before close, which may set errno itself.
  const int error = errno;
  ::close(fd);
  if (synced != 0 && error != EINVAL) {
    return std::unexpected(fmt::format("cannot flush the folder {}: {}", path.string(), errno_text(error)));
  }
  return {};
}

}  // namespace

Result<void> open_owner_only_append(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const bool written = write_all(fd, bytes);
  const int error = errno;
  ::close(fd);
  if (!written) return std::unexpected(errno_text(error));
  return {};
}

Result<std::string> read_whole_file(const fs::path& file, std::uint64_t max_bytes, Links links) {
  auto bytes = links == Links::follow ? read_file(file, max_bytes) : read_entry(file, max_bytes);
  if (!bytes) return std::unexpected(errno_text(bytes.error().value()));
  // Turns a result longer than the limit into EFBIG: with max_bytes 10, 10 bytes pass and 11 fail.
  if (bytes->size() > max_bytes) return std::unexpected(errno_text(EFBIG));
  return std::move(*bytes);
}

std::string temporary_prefix(const fs::path& file) { return "." + file.filename().string() + ".tmp-"; }

Result<void> replace_file_atomically(const fs::path& file, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // For a/store.json in process 4321 the first name is a/.store.json.tmp-4321-0, and the next ends
  // in -1. It sits beside the target because rename cannot cross file systems.
  const fs::path temp =
      file.parent_path() / fmt::format("{}{}-{}", temporary_prefix(file), ::getpid(), counter.fetch_add(1));
  // O_EXCL fails on a name already present, so a leftover or a link of that name is never written
  // through.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", temp.string(), errno_text(errno)));
  // Reads errno first, since close and unlink may change it. For use only while fd is still open.
  auto fail = [&](std::string_view what) -> Result<void> {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot {} {}: {}", what, temp.string(), errno_text(error)));
  };
  if (!write_all(fd, bytes)) return fail("write");
  // The mode given to open is reduced by the umask; owner read and write is what we want.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("protect");
  if (::fsync(fd) != 0) return fail("flush");
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot close {}: {}", temp.string(), errno_text(error)));
  }
  // rename replaces an existing target in one step.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", file.string(), errno_text(error)));
  }
  return sync_folder(file.parent_path());
}

// Matches names by prefix alone, whatever process id and number follow, and returns 0 when the
// folder cannot be opened.
std::size_t remove_stale_temporaries(const fs::path& file) {
  const std::string prefix = temporary_prefix(file);
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code ignored;
    if (fs::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace tevra::platform::system
