#pragma once
// File operations of the document commands that need more than the standard library gives:
// the system's error number of a failed write, names taken by exclusive creation, and a folder
// that only its owner may use.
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
