#include <atomic>
#include <cstdlib>
#include <ctime>

#include <fmt/core.h>

#include "platform/system/system.hpp"
#include "platform/system/windows/close_requests.hpp"
#include "platform/system/windows/win32.hpp"

namespace tevra::platform::system {

std::optional<std::tm> local_time_of(std::time_t t) {
  std::tm tm{};
  if (::localtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

// ---- Ending the program ----
// Windows has no termination signals: a console's Ctrl+C, Ctrl+Break and close, and the end of
// the session, come to a control handler on a thread of their own, which sets one event that
// the waiting thread sees.

namespace {

// How long a close of the console or the end of the session is held off, so that the program
// can end in order before the system ends it (it allows a few seconds in all).
constexpr DWORD kCloseGraceMs = 4000;

HANDLE termination_event() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_control(DWORD kind) {
  ::SetEvent(termination_event());
  // For these the process ends as soon as the handler returns: it waits for the program's own
  // end, which ends the process from under it.
  if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) ::Sleep(kCloseGraceMs);
  return TRUE;
}

}  // namespace

void block_termination_signals() {
  (void)termination_event();
  ::SetConsoleCtrlHandler(&on_console_control, TRUE);
  // A windowed program has no console: it is asked to end by a message to its window.
  win32::watch_close_requests([] { ::SetEvent(termination_event()); });
}

bool wait_for_termination_signal() {
  const HANDLE event = termination_event();
  return event != nullptr && ::WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0;
}

void request_termination() { ::SetEvent(termination_event()); }

void on_session_end(std::function<void()> handler) { win32::set_session_end_handler(std::move(handler)); }

// ---- The process and the system ----

std::uint32_t process_id() { return ::GetCurrentProcessId(); }

namespace {

std::wstring& relaunch_program() {
  static std::wstring program;
  return program;
}
std::wstring& relaunch_command_line() {
  static std::wstring line;
  return line;
}

// Starts the program again beside the ending process; on failure the process just ends.
void relaunch_now() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring line = relaunch_command_line();
  if (::CreateProcessW(relaunch_program().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                       nullptr, nullptr, &startup, &started)) {
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
  }
}

std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  const std::wstring path = module_path();
  if (path.empty()) return std::nullopt;
  return std::filesystem::path(path);
}

void relaunch_at_exit() {
  static std::atomic<bool> asked{false};
  if (asked.exchange(true)) return;
  relaunch_program() = module_path();
  // The command line as this process was given it: the same arguments, quoted as they came.
  relaunch_command_line() = ::GetCommandLineW();
  std::atexit(&relaunch_now);
}

namespace {

std::string version_text() {
  // GetVersionEx answers what the program's manifest declares; the kernel's own call does not.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto fn = ntdll == nullptr ? nullptr
                                   : reinterpret_cast<RtlGetVersionFn>(
                                         reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (fn == nullptr || fn(&version) != 0) return {};
  return fmt::format("{}.{}.{}", version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber);
}

std::string arch_text() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_ARM: return "arm";
    default: return "unknown";
  }
}

std::optional<std::string> hostname() {
  wchar_t name[256];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return std::nullopt;
  return win32::narrow(std::wstring_view(name, size));
}

std::optional<std::string> locale_tag() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  const int n = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  if (n <= 1) return std::nullopt;
  return win32::narrow(std::wstring_view(name, static_cast<std::size_t>(n - 1)));
}

}  // namespace

OsInfo os_info() {
  OsInfo info{.platform = "windows", .family = "windows", .os_type = "windows", .arch = arch_text(),
              .version = version_text(), .exe_extension = "exe", .hostname = hostname(), .locale = locale_tag()};
  return info;
}

}  // namespace tevra::platform::system
