#pragma once
// Windows PowerShell and the print spooler, as the back end uses them: PowerShell runs that
// manage printers (their output captured), PowerShell started as a child that can be polled and
// killed (the Word conversion), and the spooler that writes the jobs of a printer into its file
// port.
//
// This header is the interface only; the build picks the implementation for the operating system.
// On Linux it is an in-process model (control.hpp), which tests drive and inspect.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vocabulary/result.hpp"
#include "platform/system/child_process.hpp"

namespace tevra::platform::spooler {

// Variables added to the environment PowerShell inherits: how a script receives text as data
// (read with $env:NAME), never spliced into its code.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct PowerShellOutput {
  int exit_code = 0;
  std::string out;  // standard output, as written
  std::string err;  // standard error, as written
};

class Spooler {
 public:
  virtual ~Spooler() = default;

  // Starts "powershell.exe" (found through the program search) with `args`, without a console
  // window, with `environment` added and its standard output and error captured, and waits for it
  // to end (no time limit). Fails with the system's text when it cannot be started.
  virtual Result<PowerShellOutput> run_powershell(const std::vector<std::string>& args,
                                                  const Environment& environment = {}) = 0;

  // Starts the PowerShell program at `program` with `args`, standard streams on the null device,
  // as a child to poll and kill. Fails with the system's text when it cannot be started.
  virtual Result<std::unique_ptr<system::ChildProcess>> start_powershell(const std::filesystem::path& program,
                                                                        const std::vector<std::string>& args) = 0;
};

// The program's spooler.
Spooler& default_spooler();

}  // namespace tevra::platform::spooler
