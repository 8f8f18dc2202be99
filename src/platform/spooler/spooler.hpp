#pragma once
// Windows PowerShell and the print spooler, as the back end uses them: PowerShell runs that
// manage printers (their output captured) and PowerShell started for the Word conversion, both
// as children that can be polled and killed, and the spooler that writes the jobs of a printer
// into its file port.
//
// This header is the interface only; the build picks the implementation for the operating system:
// on Linux an in-process model (control.hpp), which tests drive and inspect; on Windows the real
// powershell.exe and the spooler (windows/).
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

// A PowerShell run under way: a child to poll and kill (killing it ends what it started too).
class PowerShellRun : public system::ChildProcess {
 public:
  // Its exit code, standard output and error as written; meaningful once it has ended.
  virtual PowerShellOutput output() = 0;
};

// A printer's port file taken for the caller alone: no job is written into it while the claim
// lives.
class PortClaim {
 public:
  virtual ~PortClaim() = default;
};

class Spooler {
 public:
  virtual ~Spooler() = default;

  // Starts "powershell.exe" (found through the program search) with `args`, without a console
  // window, with `environment` added and its standard output and error captured, as a run to
  // poll and kill. Fails with the system's text when it cannot be started.
  virtual Result<std::unique_ptr<PowerShellRun>> start_powershell_run(const std::vector<std::string>& args,
                                                                      const Environment& environment = {}) = 0;

  // Starts the PowerShell program at `program` with `args`, standard streams on the null device,
  // as a child to poll and kill. Fails with the system's text when it cannot be started.
  virtual Result<std::unique_ptr<system::ChildProcess>> start_powershell(const std::filesystem::path& program,
                                                                        const std::vector<std::string>& args) = 0;

  // The port file `port` for the caller alone, once the spooler has finished writing into it:
  // the spooler holds a port file from a job's first byte to its end (on Windows it keeps the file
  // open without sharing it for writing), and a job that starts while the claim lives waits for
  // it. Nothing while a job is being written.
  virtual std::unique_ptr<PortClaim> claim_port_file(const std::filesystem::path& port) = 0;
};

// The program's spooler.
Spooler& default_spooler();
// What default_spooler() is, for the start-up log.
std::string_view spooler_implementation();

}  // namespace tevra::platform::spooler
