/*
 * Handles the process as a whole: its termination signals, its relaunch and the description of the
 * system. SIGINT and SIGTERM are blocked first and then taken by sigwait, so both steps build the
 * same set from termination_signals. A relaunch records the command line when asked and replaces
 * the process image in an atexit handler.
 */
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/system/system.hpp"

namespace tevra::platform::system {

namespace {
sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// "fr_FR.UTF-8" or "fr_FR@euro" as "fr-FR"; nothing for the C and POSIX locales.
std::optional<std::string> locale_tag() {
  // The first variable that is set and not empty decides, even when it gives no tag: LC_ALL=C
  // hides LANG=fr_FR.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string tag(value);
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::tm> local_time_of(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

void block_termination_signals() {
  const sigset_t set = termination_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The signals must already be blocked in every thread, otherwise their default action may end the
// process instead of waking sigwait.
bool wait_for_termination_signal() {
  const sigset_t set = termination_signals();
  int sig = 0;
  return sigwait(&set, &sig) == 0;
}

void request_termination() { (void)::kill(::getpid(), SIGTERM); }

// A session's end comes as SIGTERM here (the termination request), never as its own message.
void on_session_end(std::function<void()>) {}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe;
}

namespace {
std::vector<std::string>& relaunch_arguments() {
  static std::vector<std::string> args;
  return args;
}

// Replaces the ending process by a new run of the same program; on failure the process just ends.
void relaunch_now() {
  auto& args = relaunch_arguments();
  std::vector<char*> argv;
  // The pointers lead into the static strings, and execv needs a null after the last one.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
}
}  // namespace

void relaunch_at_exit() {
  static std::atomic<bool> asked{false};
  if (asked.exchange(true)) return;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) relaunch_arguments().push_back(arg);
  if (relaunch_arguments().empty()) relaunch_arguments().push_back("tevra");
  // Registered after the static vector is built: exit works in reverse order, so the handler runs
  // before the vector is destroyed.
  std::atexit(&relaunch_now);
}

OsInfo os_info() {
  // These values stay when uname fails; version is then empty and hostname unset.
  OsInfo info{.platform = "linux", .family = "unix", .os_type = "linux", .arch = "x86_64", .exe_extension = ""};
  utsname u{};
  if (::uname(&u) == 0) {
    info.version = u.release;
    info.arch = u.machine;
    if (u.nodename[0] != '\0') info.hostname = std::string(u.nodename);
  }
  info.locale = locale_tag();
  return info;
}

}  // namespace tevra::platform::system
