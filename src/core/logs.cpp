#include "core/logs.hpp"
#include "vocabulary/console.hpp"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <string>
#include <system_error>

// On Linux the frames carry function names and source lines, read from the build's debug
// information by GCC's libbacktrace. MinGW has no libbacktrace: there a frame is its address and
// its module (Boost's basic form), which the map file or a debugger turns back into a name.
#ifndef _WIN32
#define BOOST_STACKTRACE_USE_BACKTRACE
#endif
#include <boost/stacktrace.hpp>
#include <fmt/format.h>

#include "core/local_time.hpp"
#include "core/thread.hpp"
#include "platform/env.hpp"
#include "platform/system/system.hpp"

namespace tevra::core {
namespace {

constexpr std::string_view kNonTextPayload = "payload non-textuel (panic!()/assert!() sans message)";

// Appends `text` whole to `file` (creating its folder first, and the file owner-only: logs
// name patients' documents and the user's actions). Gives up silently on any failure.
void append_to(const std::filesystem::path& folder, const char* file, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  (void)platform::system::open_owner_only_append(folder / file, text);
}

// The length of the longest prefix of `text` no longer than `limit` that does not end inside a
// UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) {
  std::size_t end = std::min(text.size(), limit);
  // The start of the last sequence that begins before `end`.
  std::size_t lead = end;
  while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return end;
  const auto first = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  return end - (lead - 1) < length ? lead - 1 : end;
}

void append_line(const char* file, bool millis, std::string_view message) {
  try {
    auto folder = log_folder();
    if (!folder) return;
    std::string line = "[" + format_local_time(std::chrono::system_clock::now(), millis) + "] ";
    line.append(message);
    line.push_back('\n');
    append_to(*folder, file, line);
  } catch (...) {
  }
}

}  // namespace

std::string single_log_line(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kSingleLineMaxBytes) + 16);
  std::size_t i = 0;
  for (; i < message.size() && out.size() < kSingleLineMaxBytes; ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) == 0x85) {
      out += "\\u{85}";  // NEL
      ++i;
    } else if (c == 0xE2 && i + 2 < message.size() && static_cast<unsigned char>(message[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(message[i + 2]) | 1) == 0xA9) {
      out += static_cast<unsigned char>(message[i + 2]) == 0xA8 ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (i < message.size() || out.size() > kSingleLineMaxBytes) {
    out.resize(utf8_prefix_length(out, kSingleLineMaxBytes));
    out += kTruncatedLineMarker;
  }
  return out;
}

std::optional<std::filesystem::path> log_folder() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::nullopt;
  return *base / kLogFolderName;
}

void append_debug_log(std::string_view message) { append_line("debug.log", true, message); }

void print_and_debug_log(std::string_view line, Console console) {
  if (console == Console::err) {
    vocabulary::print_stderr_line(line);
  } else {
    vocabulary::print_stdout_line(line);
  }
  append_debug_log(line);
}
void append_webview_log(std::string_view message) { append_line("webview.log", false, message); }


void write_crash_log(const PanicInfo& info) {
  try {
    auto base = platform::local_app_data_dir(/*unicode_only=*/true);
    const std::filesystem::path folder = base ? *base / kLogFolderName : std::filesystem::path(kLogFolderName);
    const auto name = current_thread_name();
    const std::string backtrace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    const std::string block = fmt::format(
        "[{}] CRASH\n  thread   = {} (id ThreadId({}))\n  location = {}:{}\n  payload  = {}\n  backtrace:\n{}\n",
        format_local_time(std::chrono::system_clock::now(), false), name ? *name : std::string("<sans nom>"),
        current_thread_id(), info.file, info.line, info.message ? *info.message : std::string(kNonTextPayload),
        backtrace);
    append_to(folder, "crash.log", block);
  } catch (...) {
  }
}

}  // namespace tevra::core
