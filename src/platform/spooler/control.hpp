#pragma once
// Control of the in-process spooler model: the printers and ports PowerShell manages, jobs in
// error, documents printed by other applications, and Word as the conversion script finds it.
// Used by tests and the program's stand-in run; the back end's code never includes this header.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler/spooler.hpp"

namespace tevra::platform::spooler {

struct PrinterRecord {
  std::string name;
  std::string driver;
  std::string port;
  bool operator==(const PrinterRecord&) const = default;
};

// One PowerShell run as the model received it.
struct PowerShellCall {
  std::vector<std::string> args;
  Environment environment;
};

// What the Word conversion script does when the model runs it.
enum class WordBehaviour {
  absent,      // no Word: the script exits with 1
  converts,    // writes a PDF at its -Target and exits with 0
  never_ends,  // a dialogue box stays open: the script runs until it is killed
};

// The model understands the printer-management scripts of this program: the installation
// ($name and $port assigned from a quoted text or from $env:NAME, then Get-Printer,
// Remove-Printer, Add-PrinterPort, Add-Printer), the "if (Get-Printer -Name '…')" test and the
// purge of jobs in error. Any other script fails with exit code 1.
class SpoolerModel : public Spooler {
 public:
  SpoolerModel();
  ~SpoolerModel() override;

  Result<PowerShellOutput> run_powershell(const std::vector<std::string>& args,
                                          const Environment& environment = {}) override;
  Result<std::unique_ptr<system::ChildProcess>> start_powershell(const std::filesystem::path& program,
                                                                const std::vector<std::string>& args) override;

  // PowerShell cannot be started while unavailable (the model's first state).
  void set_powershell_available(bool available);
  // Every later run ends with this exit code and output, without touching the printers.
  void fail_runs(PowerShellOutput output);
  void add_printer(PrinterRecord printer);
  void remove_printer(const std::string& name);
  std::optional<PrinterRecord> printer(const std::string& name) const;
  std::vector<std::string> ports() const;
  void add_error_job(const std::string& printer);
  std::size_t error_jobs(const std::string& printer) const;
  std::vector<PowerShellCall> calls() const;

  // The spooler writes `bytes` at the end of the printer's port file (a job may arrive in several
  // pieces). False when no such printer exists or the file cannot be written.
  bool spool(const std::string& printer, const std::string& bytes);

  void set_word(WordBehaviour behaviour);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The model behind default_spooler().
SpoolerModel& default_spooler_model();

}  // namespace tevra::platform::spooler
