#pragma once
// The three log files of the program, in "tevra-dictation-app" under the local application-data
// folder. Logging never reports an error and never throws: it must not disturb the work it
// describes.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/panic.hpp"

namespace tevra::core {

// The program's own folder under the local application-data folder (also where the print inbox
// falls back to without an identifier).
inline constexpr std::string_view kLogFolderName = "tevra-dictation-app";

// "[YYYY-MM-DD HH:MM:SS.mmm] message\n" to "debug.log".
void append_debug_log(std::string_view message);
// `line` on the standard output (or the standard error) and in "debug.log": the lines a user
// may watch in a console and that the log must keep as well.
enum class Console { out, err };
void print_and_debug_log(std::string_view line, Console console = Console::out);
// "[YYYY-MM-DD HH:MM:SS] message\n" to "webview.log".
void append_webview_log(std::string_view message);
// The first panic hook: one block per panic in "crash.log" (under the current directory when the
// application-data folder is unknown).
void write_crash_log(const PanicInfo& info);

// The longest text a line from outside (the front end) may add to a log, and what ends a line
// cut to that length.
inline constexpr std::size_t kSingleLineMaxBytes = 64 * 1024;
inline constexpr std::string_view kTruncatedLineMarker = " […ligne tronquée]";

// `message` as one log line, for texts a page sends: line ends, tabs, the other control
// characters and the Unicode line separators are written as escapes ("\n", "\x1b",
// "\u{2028}"), so that a page cannot forge lines, and the result is cut to
// kSingleLineMaxBytes (on a character boundary) followed by kTruncatedLineMarker.
std::string single_log_line(std::string_view message);

// The folder the logs go to, when it is known.
std::optional<std::filesystem::path> log_folder();

}  // namespace tevra::core
