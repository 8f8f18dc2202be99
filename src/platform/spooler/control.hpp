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
// A job the spooler writes into a printer's port file, in as many pieces as it likes: the port
// file is the job's from its start until it ends (`end` or the object dropped).
class SpoolJob {
 public:
  virtual ~SpoolJob() = default;
  // Appends `bytes` to the port file; false when it cannot be written.
  virtual bool write(const std::string& bytes) = 0;
  virtual void end() = 0;
};

class SpoolerModel : public Spooler {
 public:
  SpoolerModel();
  ~SpoolerModel() override;

  Result<std::unique_ptr<PowerShellRun>> start_powershell_run(const std::vector<std::string>& args,
                                                              const Environment& environment = {}) override;
  Result<std::unique_ptr<system::ChildProcess>> start_powershell(const std::filesystem::path& program,
                                                                const std::vector<std::string>& args) override;
  std::unique_ptr<PortClaim> claim_port_file(const std::filesystem::path& port) override;

  // PowerShell cannot be started while unavailable (the model's first state).
  void set_powershell_available(bool available);
  // Every later run ends with this exit code and output, without touching the printers.
  void fail_runs(PowerShellOutput output);
  // While set, every run started never ends by itself (a spooler that hangs): only a kill ends it.
  void hang_runs(bool hang);
  // How many runs were killed before they ended.
  std::size_t killed_runs() const;
  void add_printer(PrinterRecord printer);
  void remove_printer(const std::string& name);
  std::optional<PrinterRecord> printer(const std::string& name) const;
  std::vector<PrinterRecord> printers() const;
  std::vector<std::string> ports() const;
  void add_error_job(const std::string& printer);
  std::size_t error_jobs(const std::string& printer) const;
  std::vector<PowerShellCall> calls() const;

  // Starts a job on the printer's port file, once nobody claims that file; nothing when no such
  // printer exists.
  std::unique_ptr<SpoolJob> begin_job(const std::string& printer);
  // A whole job at once: `bytes` appended to the printer's port file. False when no such printer
  // exists or the file cannot be written.
  bool spool(const std::string& printer, const std::string& bytes);

  void set_word(WordBehaviour behaviour);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The model behind default_spooler() on Linux.
SpoolerModel& default_spooler_model();

}  // namespace tevra::platform::spooler
