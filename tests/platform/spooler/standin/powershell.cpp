// The PowerShell of the Win32 back end's contract tests (Wine's own prints nothing and exits 0),
// built as "powershell.exe" in a folder of its own that the tests put first on the search path.
// It answers this program's printer-management scripts and the Word conversion as the spooler
// model does, with the printers kept between runs in the file TEVRA_POWERSHELL_STATE, and
// records each run in TEVRA_POWERSHELL_LOG. It writes its answers in the console's code page,
// as PowerShell writes into a redirected stream. A run that hangs ends by itself after a minute.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler/control.hpp"
#include "platform/system/windows/win32.hpp"
#include "tests/platform/spooler/state_file.hpp"

namespace {

using namespace tevra::platform::spooler;
using namespace tevra::platform::spooler::testing;
using tevra::platform::system::win32::narrow;
using tevra::platform::system::win32::widen;

constexpr auto kLongestRun = std::chrono::seconds(60);

std::string variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? narrow(std::wstring_view(value, n)) : std::string();
}

// The variables a script reads, with the values this process has.
Environment read_variables(const std::vector<std::string>& args) {
  Environment read;
  for (const auto& arg : args) {
    for (auto at = arg.find("$env:"); at != std::string::npos; at = arg.find("$env:", at + 5)) {
      const auto end = arg.find_first_of(" \r\n;)}", at + 5);
      const std::string name = arg.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
      read.emplace_back(name, variable(widen(name).c_str()));
    }
  }
  return read;
}

void write_console(DWORD stream, const std::string& utf8) {
  const std::wstring wide = widen(utf8);
  const int n = ::WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  wchar_t image[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, image, MAX_PATH);
  const std::filesystem::path self(std::wstring(image, length));

  const std::filesystem::path state_path = std::filesystem::path(widen(variable(L"TEVRA_POWERSHELL_STATE")));
  StandInState state = read_state(state_path);
  const Environment environment = read_variables(args);
  append_call(std::filesystem::path(widen(variable(L"TEVRA_POWERSHELL_LOG"))), {args, environment});

  SpoolerModel model;
  model.set_powershell_available(true);
  for (const auto& printer : state.printers) model.add_printer(printer);
  for (const auto& [printer, jobs] : state.error_jobs) {
    for (std::size_t i = 0; i < jobs; ++i) model.add_error_job(printer);
  }
  if (state.forced) model.fail_runs(*state.forced);
  model.set_word(state.word);

  const bool conversion = std::find(args.begin(), args.end(), "-File") != args.end();
  if (state.hang || (conversion && state.word == WordBehaviour::never_ends)) {
    std::this_thread::sleep_for(kLongestRun);
    return 0;
  }
  if (conversion) {
    auto run = model.start_powershell(self, args);
    return run ? (*run)->wait().value_or(1) : 1;
  }
  auto run = model.start_powershell_run(args, environment);
  if (!run) return 1;
  const PowerShellOutput output = (*run)->output();
  StandInState after = state;
  after.printers = model.printers();
  for (auto& [printer, jobs] : after.error_jobs) jobs = model.error_jobs(printer);
  write_state(state_path, after);
  write_console(STD_OUTPUT_HANDLE, output.out);
  write_console(STD_ERROR_HANDLE, output.err);
  return output.exit_code;
}
