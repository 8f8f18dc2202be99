// A child for the tests of child processes, the same program on every system:
//   exit CODE             ends with CODE
//   say ARG...            writes each argument on a line of its own to standard output
//   env NAME...           writes each variable's value (or "-" when unset) on a line to standard
//                         output
//   complain TEXT         writes TEXT to standard error and ends with 1
//   launch FILE           starts `hold FILE` as a launcher would (outside our own start, so
//                         in the launcher's process group on POSIX systems, in its job on
//                         Windows), then waits
//   hold FILE             writes its process id to FILE (whole, by a rename), then waits
// Every wait ends by itself after a minute, so that a test that fails leaves nothing running.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

#include "platform/system/system.hpp"
#include "vocabulary/utf8_path.hpp"

namespace {

constexpr auto kLongestWait = std::chrono::seconds(60);

std::filesystem::path path_of(const std::string& utf8) { return tevra::path_from_utf8(utf8); }

#ifdef _WIN32
std::string narrow(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The arguments as the system passed them, in UTF-8 (main's are in the ANSI code page).
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::optional<std::string> variable(const std::string& name) {
  const std::wstring wide = path_of(name).wstring();
  wchar_t value[4096];
  const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value, 4096);
  if (n == 0 || n >= 4096) return std::nullopt;
  return narrow(value);
}

bool launch(const std::string& self, const std::string& file) {
  std::wstring line = L"\"" + path_of(self).wstring() + L"\" hold \"" + path_of(file).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return false;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool launch(const std::string& self, const std::string& file) {
  std::vector<std::string> args{self, "hold", file};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  if (args.size() < 2) return 64;
  const std::string& mode = args[1];
  if (mode == "exit" && args.size() == 3) return std::atoi(args[2].c_str());
  if (mode == "say") {
    for (std::size_t i = 2; i < args.size(); ++i) std::cout << args[i] << '\n';
    return 0;
  }
  if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) std::cout << variable(args[i]).value_or("-") << '\n';
    return 0;
  }
  if (mode == "complain" && args.size() == 3) {
    std::cerr << args[2] << '\n';
    return 1;
  }
  if (mode == "launch" && args.size() == 3) {
    if (!launch(args[0], args[2])) return 65;
    std::this_thread::sleep_for(kLongestWait);
    return 0;
  }
  if (mode == "hold" && args.size() == 3) {
    const std::filesystem::path file = path_of(args[2]);
    std::filesystem::path part = file;
    part += ".part";
    std::ofstream(part) << tevra::platform::system::process_id();
    std::filesystem::rename(part, file);
    std::this_thread::sleep_for(kLongestWait);
    return 0;
  }
  return 64;
}
