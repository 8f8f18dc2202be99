#pragma once
// The local file commands of the front end (a text file written where it chose, a document read
// as Base64, a pseudonymised document stored under a name of its own) and the name helpers the
// conversion to PDF shares.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vocabulary/result.hpp"

namespace tevra::files {

// The largest document read, written or converted, inclusive: 50 MiB.
inline constexpr std::uint64_t kDocumentSizeLimit = 52'428'800;
inline constexpr std::uint64_t kMebibyte = 1'048'576;

// "{description} (os error {code})".
std::string os_error_text(const std::error_code& error);

// The path as text; a path that is not UTF-8 has no text.
std::optional<std::string> path_text(const std::filesystem::path& path);

// "tevra-pseudonymisation" in the user's temporary folder.
std::filesystem::path pseudonymisation_folder();
// Creates the pseudonymisation folder for this user alone (see ensure_private_folder); the error
// is the {error} part of the messages.
Result<void> prepare_pseudonymisation_folder(const std::filesystem::path& folder);

// The name with every character that is neither alphanumeric (Unicode letters and numbers) nor
// '-', '.' or '_' replaced by '_', character for character, and made safe on Windows: dots at the
// end become '_', and a device name (CON, NUL, COM1, LPT1.txt, ...) gets a leading '_'.
std::string sanitize_file_name(std::string_view name);

// Refuses, with the ErrorReply text, a path Windows would not take as written: a name ending in a
// dot or a space (Windows drops them, so another file is written or read), a colon past the drive
// (a hidden stream of another file: "a.txt:secret") or a device name (CON, NUL, COM1.txt, ...).
Result<void> check_windows_names(std::string_view file_path);

// A path in `folder` under which nothing exists yet: the name itself, else "{stem}-{n}.{ext}" for
// n = 1…999, else "{stem}-{unix ms}.{ext}" unchecked. It only looks: see claim_unique_path.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name,
                                       std::int64_t unix_ms);

// The same choice, each candidate taken by exclusive creation (an empty owner-only file, or a
// folder), so that two writers never leave with the same name. Fails with the system's error of
// a creation that failed for another reason than a taken name.
enum class Claim { file, folder };
std::expected<std::filesystem::path, std::error_code> claim_unique_path(const std::filesystem::path& folder,
                                                                        std::string_view name, Claim kind,
                                                                        std::int64_t unix_ms);

std::string base64_encode(std::string_view bytes);

// The commands' bodies; a failure is the ErrorReply text. `unix_ms` names the last-resort file.
Result<std::string> write_text_file(std::string_view file_path, std::string_view contents);
Result<std::string> read_local_file_base64(std::string_view file_path);
Result<std::string> write_temp_file_base64(std::string_view file_name, std::string_view data, std::int64_t unix_ms);
// The same in a chosen folder (tests).
Result<std::string> write_temp_file_base64_in(const std::filesystem::path& folder, std::string_view file_name,
                                              std::string_view data, std::int64_t unix_ms);

}  // namespace tevra::files
