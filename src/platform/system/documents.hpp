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

// Makes sure `folder` (created with its missing parents) is a real folder of the calling user
// that nobody else may enter: it is created with mode 0700, an existing one is refused when it
// is a symbolic link or belongs to another user, and is narrowed to 0700 otherwise. The folder
// may lie in a temporary folder that every user shares. The failure text says why.
Result<void> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace tevra::platform::system
