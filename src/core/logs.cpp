#include "core/logs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include <boost/stacktrace.hpp>
#include <fmt/format.h>

#include "core/local_time.hpp"
#include "core/thread.hpp"
#include "platform/env.hpp"

namespace tevra::core {
namespace {

constexpr std::string_view kNonTextPayload = "payload non-textuel (panic!()/assert!() sans message)";

// Opens `file` for appending (creating its folder first), writes `text` whole, closes it.
// Gives up silently on any failure.
void append_to(const std::filesystem::path& folder, const char* file, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto path = folder / file;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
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

std::optional<std::filesystem::path> log_folder() {
  auto base = platform::local_app_data_dir();
  if (!base) return std::nullopt;
  return *base / kLogFolderName;
}

void append_debug_log(std::string_view message) { append_line("debug.log", true, message); }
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
