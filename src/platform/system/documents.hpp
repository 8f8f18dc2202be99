#pragma once
// File operations of the document commands that need more than the standard library gives:
// the system's error number of a failed write, names taken by exclusive creation, and a folder
// that only its owner may use.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "vocabulary/result.hpp"

namespace tevra::platform::system {

// Writes `bytes` to `file`, creating it or truncating an existing one. `owner_only` creates a new
// file readable and writable by its owner alone. The error is the system's; a name that is not a
// regular file (a FIFO, a device) is refused without being cut and without waiting for a reader:
// std::errc::invalid_argument, or the system's ENXIO for a FIFO that nobody reads.
std::error_code write_file(const std::filesystem::path& file, std::string_view bytes, bool owner_only = false);

// The contents of the regular file `file`, at most `max_bytes` + 1 bytes of it, whatever size
// the file states (so a caller sees that it holds more than `max_bytes`). The error is the
// system's; a name that is not a regular file is refused as by write_file, without waiting.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file,
                                                      std::uint64_t max_bytes = UINT64_MAX);

// An existing regular file opened by its own name, for a caller that reads or repairs a file of a
// folder of its own: never through a symbolic link (nor, on Windows, any other reparse point) and
// never a FIFO, a folder or a device, so that what is read or written is the entry itself, not
// what a link put in its place points at. The checks are made on the opened file, so a name
// swapped after a check is still caught; every operation then goes through that one handle.
// Closed when destroyed.
class ExistingFile {
 public:
  enum class Access { read, read_write };

  ExistingFile() = default;
  ~ExistingFile();
  ExistingFile(ExistingFile&& other) noexcept;
  ExistingFile& operator=(ExistingFile&& other) noexcept;
  ExistingFile(const ExistingFile&) = delete;
  ExistingFile& operator=(const ExistingFile&) = delete;

  // std::errc::too_many_symbolic_link_levels for a link, std::errc::invalid_argument for what is
  // not a regular file, else the system's error (no such file, access denied, …).
  static std::expected<ExistingFile, std::error_code> open(const std::filesystem::path& file, Access access);

  std::expected<std::uint64_t, std::error_code> size() const;
  // The contents from the start, at most `max_bytes` + 1 bytes (as read_file).
  std::expected<std::string, std::error_code> read(std::uint64_t max_bytes = UINT64_MAX);
  // `count` bytes from `offset`, fewer where the file ends.
  std::expected<std::string, std::error_code> read_at(std::uint64_t offset, std::size_t count);
  // Writes all of `bytes` at `offset` (a file opened for reading only refuses).
  std::error_code write_at(std::uint64_t offset, std::string_view bytes);
  // Closes now; the system's error of the close.
  std::error_code close();

 private:
  explicit ExistingFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
};

// The contents of the regular file `file` itself, as read_file reads them, refusing a link as
// ExistingFile does.
inline std::expected<std::string, std::error_code> read_entry(const std::filesystem::path& file,
                                                              std::uint64_t max_bytes = UINT64_MAX) {
  auto opened = ExistingFile::open(file, ExistingFile::Access::read);
  if (!opened) return std::unexpected(opened.error());
  return opened->read(max_bytes);
}

// Creates `file` empty, owner-only, only when nothing exists under that name: of two callers that
// ask for the same name, exactly one gets it. std::errc::file_exists when the name is taken.
std::error_code create_file_exclusively(const std::filesystem::path& file);

// Where a private folder lies, which decides what is done with one that already exists.
enum class FolderPlace {
  // In a folder every user may write to (the temporary folder): another user may have put
  // something there first, so an existing folder that is a symbolic link or belongs to another
  // user is refused.
  Shared,
  // In the user's own folders (the application-data folder): whatever exists there is the
  // user's own arrangement and holds the user's data, so it is never refused (that would make
  // every later write fail): a link is followed, a folder of another user is left as it is, to
  // the system's own checks.
  Own,
};

// Makes sure `folder` (created with its missing parents) is a folder that nobody but the calling
// user may enter: a missing one is created with mode 0700 (never open to others, not even for a
// moment), an existing one of the calling user is narrowed to 0700; one that is not a folder is
// refused. `place` says what else an existing one must be. The failure text says why.
Result<void> ensure_private_folder(const std::filesystem::path& folder, FolderPlace place = FolderPlace::Shared);

}  // namespace tevra::platform::system
