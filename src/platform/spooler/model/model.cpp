// The in-process spooler: printers and ports as records, PowerShell as a reader of this
// program's own printer-management scripts, Word as a chosen behaviour.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/spooler/control.hpp"
#include "platform/system/system.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::spooler {

// Everything the model remembers, shared by the model and by each run, claim and job it hands out,
// so those may outlive the SpoolerModel that made them. Fields are read and written with `mutex`
// held; a run's own exit code has a separate mutex in ModelRun.
struct SpoolerModel::State {
  mutable std::mutex mutex;
  bool powershell = false;
  bool hang = false;
  std::size_t killed = 0;
  // Empty until fail_runs is called; from then on run_script returns a copy of it for each script,
  // and no method empties it again.
  std::optional<PowerShellOutput> forced;
  // Port files held by a job being written or by a claim, and the change of that set.
  std::set<std::string> held_ports;
  std::condition_variable ports_changed;
  std::map<std::string, PrinterRecord> printers;
  std::set<std::string> ports;
  std::map<std::string, std::size_t> error_jobs;
  std::vector<PowerShellCall> calls;
  WordBehaviour word = WordBehaviour::absent;
};

namespace {

// The single-quoted PowerShell text that starts at `at` (just after its opening quote), with ''
// read as one quote; nothing when it is not closed.
std::optional<std::string> quoted_at(std::string_view script, std::size_t at) {
  std::string out;
  for (std::size_t i = at; i < script.size(); ++i) {
    // A quote ends the text unless another follows at once. Read from just after the opening
    // quote, `l''atelier' -Port` yields `l'atelier` and stops before ` -Port`.
    if (script[i] != '\'') {
      out += script[i];
    } else if (i + 1 < script.size() && script[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      return out;
    }
  }
  return std::nullopt;
}

// `marker` must end with the opening quote, since reading begins on the character right after it.
// The first occurrence in the script is the one used.
std::optional<std::string> quoted_after(std::string_view script, std::string_view marker) {
  const auto at = script.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return quoted_at(script, at + marker.size());
}

// `$variable = '…'` or `$variable = $env:NAME`.
std::optional<std::string> assigned(std::string_view script, std::string_view variable, const Environment& env) {
  const std::string marker = "$" + std::string(variable) + " = ";
  const auto at = script.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = script.substr(at + marker.size());
  if (rest.starts_with("'")) return quoted_at(rest, 1);
  if (rest.starts_with("$env:")) {
    // The variable's name runs from index 5, past `$env:`, to a space, line break or semicolon, or
    // to the end of the script. For `$env:PORT; x` the semicolon is at 9, so four characters are
    // taken: `PORT`.
    const auto name_end = rest.find_first_of(" \r\n;", 5);
    const std::string name(rest.substr(5, name_end == std::string_view::npos ? rest.size() - 5 : name_end - 5));
    for (const auto& [key, value] : env) {
      if (key == name) return value;
    }
    // A variable missing from `env` gives an empty text, not nothing, so run_script still counts
    // the assignment as present. Nothing is returned only when the assignment is absent, its quote
    // is not closed or its value has another form.
    return std::string();
  }
  return std::nullopt;
}

PowerShellOutput failed(std::string err) { return {1, "", std::move(err)}; }

// A run of the model: it has ended when it is made, with its output, unless it hangs; a kill
// ends one that still runs.
class ModelRun final : public PowerShellRun {
 public:
  // An empty `output` makes a run that is still going: `exit_code_` stays empty, and that alone is
  // what try_wait, wait and kill take as "not ended". Takes no lock, so it can be built while the
  // model's mutex is held.
  ModelRun(std::shared_ptr<SpoolerModel::State> model, std::optional<PowerShellOutput> output)
      : model_(std::move(model)), output_(output.value_or(PowerShellOutput{})) {
    if (output) exit_code_ = output->exit_code;
  }
  Result<std::optional<int>> try_wait() override {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  Result<void> kill() override {
    {
      std::lock_guard lock(mutex_);
      // A run that has already ended keeps its exit code and output and is not counted in
      // `killed`, so a second kill changes nothing.
      if (exit_code_) return {};
      exit_code_ = 137;
      output_ = {137, "", ""};
    }
    ended_.notify_all();
    // Taken only after `mutex_` has been released, so a thread never holds the run's mutex and the
    // model's together and no lock order has to be kept between them.
    std::lock_guard lock(model_->mutex);
    ++model_->killed;
    return {};
  }
  Result<int> wait() override {
    std::unique_lock lock(mutex_);
    // For a hanging run this blocks until another thread calls kill, then returns 137; for a run
    // made with an output it returns at once.
    ended_.wait(lock, [&] { return exit_code_.has_value(); });
    return *exit_code_;
  }
  PowerShellOutput output() override {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  std::shared_ptr<SpoolerModel::State> model_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> exit_code_;
  PowerShellOutput output_;
};

// Lets a held port file go when dropped.
void release_port(SpoolerModel::State& state, const std::string& port) {
  {
    std::lock_guard lock(state.mutex);
    state.held_ports.erase(port);
  }
  // Wakes all waiters because they may be waiting for different ports; each begin_job checks its
  // own port again and goes back to sleep if it is still held.
  state.ports_changed.notify_all();
}

// Holds one entry of `held_ports` for as long as the object lives. claim_port_file inserts the
// entry before building it, and the destructor removes it.
class ModelClaim final : public PortClaim {
 public:
  ModelClaim(std::shared_ptr<SpoolerModel::State> state, std::string port)
      : state_(std::move(state)), port_(std::move(port)) {}
  ~ModelClaim() override { release_port(*state_, port_); }

 private:
  std::shared_ptr<SpoolerModel::State> state_;
  std::string port_;
};

class ModelJob final : public SpoolJob {
 public:
  ModelJob(std::shared_ptr<SpoolerModel::State> state, std::string port)
      : state_(std::move(state)), port_(std::move(port)) {}
  ~ModelJob() override { end(); }
  bool write(const std::string& bytes) override {
    if (ended_) return false;
    // The file is opened afresh for each piece, in append mode so that earlier pieces stay and in
    // binary mode so that the bytes are not translated.
    std::ofstream file(port_, std::ios::binary | std::ios::app);
    file << bytes;
    // Without the flush, bytes could still sit in the stream's buffer when its state is tested,
    // and a failed write would be reported as a success.
    file.flush();
    return static_cast<bool>(file);
  }
  void end() override {
    // Only the first call releases the port. The destructor calls end again, and by then another
    // job or claim may hold the same port, whose entry must not be erased.
    if (std::exchange(ended_, true)) return;
    release_port(*state_, port_);
  }

 private:
  std::shared_ptr<SpoolerModel::State> state_;
  std::string port_;
  bool ended_ = false;
};

// The value following the first `flag` that has one. A flag in last place has no value and gives
// nothing; `i + 1 < size` also keeps an empty list from wrapping below zero.
std::optional<std::string> arg_after(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return std::nullopt;
}

}  // namespace

SpoolerModel::SpoolerModel() : state_(std::make_shared<State>()) {}
SpoolerModel::~SpoolerModel() = default;

namespace {

// What the model's PowerShell makes of a printer-management script.
PowerShellOutput run_script(SpoolerModel::State& s, const std::vector<std::string>& args, const Environment& environment) {
  // The caller must hold the state's mutex, as no lock is taken here. A forced output is returned
  // before the arguments are even looked at.
  if (s.forced) return *s.forced;
  const auto script_arg = arg_after(args, "-Command");
  if (!script_arg) return failed("-Command attendu");
  const std::string_view script = *script_arg;

  // Tested first and anywhere in the text, because an installation script also contains
  // Get-Printer and may begin with its assignments; the two other kinds are known by how they
  // start.
  if (script.find("Add-Printer") != std::string_view::npos) {
    const auto name = assigned(script, "name", environment);
    const auto port = assigned(script, "port", environment);
    // The driver is read only as a quoted text directly after the option, whereas name and port go
    // through their variables.
    const auto driver = quoted_after(script, "-DriverName '");
    if (!name || !port || !driver) return failed("script d'installation incomplet");
    if (auto found = s.printers.find(*name); found != s.printers.end()) {
      // Same name and same port count as installed already, and the record is left as it is even
      // if the driver differs. With another port, say `a.ps` replaced by `b.ps`, the old record
      // and `a.ps` go before the new ones are added.
      if (found->second.port == *port) return PowerShellOutput{0, "already\r\n", ""};
      s.ports.erase(found->second.port);
      s.printers.erase(found);
    }
    s.ports.insert(*port);
    s.printers[*name] = PrinterRecord{*name, *driver, *port};
    return PowerShellOutput{0, "installed\r\n", ""};
  }
  if (script.starts_with("if (Get-Printer -Name '")) {
    const auto name = quoted_after(script, "-Name '");
    // A name whose quote is not closed is answered with "no", like an unknown printer, and the
    // exit code is 0 in each case: the caller must read the output.
    return PowerShellOutput{0, name && s.printers.contains(*name) ? "yes\r\n" : "no\r\n", ""};
  }
  if (script.starts_with("Get-PrintJob -PrinterName '")) {
    // Drops the printer's whole count at once. A printer without jobs in error, or an unknown one,
    // still ends with exit code 0.
    if (const auto name = quoted_after(script, "-PrinterName '")) s.error_jobs.erase(*name);
    return PowerShellOutput{0, "", ""};
  }
  return failed("Le terme n'est pas reconnu comme nom d'applet de commande.");
}

}  // namespace

Result<std::unique_ptr<PowerShellRun>> SpoolerModel::start_powershell_run(const std::vector<std::string>& args,
                                                                          const Environment& environment) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (!s.powershell) return std::unexpected(system::error_text(ENOENT));
  // Recorded before the outcome is chosen, so hung, forced and failing runs appear in calls(); an
  // attempt made while PowerShell is unavailable does not.
  s.calls.push_back({args, environment});
  // Hanging takes precedence over a forced output, and the script is not run at all: killing such
  // a run leaves the printers untouched.
  if (s.hang) return std::unique_ptr<PowerShellRun>(std::make_unique<ModelRun>(state_, std::nullopt));
  return std::unique_ptr<PowerShellRun>(std::make_unique<ModelRun>(state_, run_script(s, args, environment)));
}

std::unique_ptr<PortClaim> SpoolerModel::claim_port_file(const std::filesystem::path& port) {
  std::lock_guard lock(state_->mutex);
  const std::string name = path_to_utf8(port);
  // Never waits: a port already held by a claim or a job gives a null pointer. Ports are compared
  // as text, so a claim holds back a job only if the path's UTF-8 form equals the printer's `port`
  // exactly.
  if (!state_->held_ports.insert(name).second) return nullptr;
  return std::make_unique<ModelClaim>(state_, name);
}

std::unique_ptr<SpoolJob> SpoolerModel::begin_job(const std::string& printer) {
  std::unique_lock lock(state_->mutex);
  auto found = state_->printers.find(printer);
  if (found == state_->printers.end()) return nullptr;
  // Copied because the wait below releases the mutex, and meanwhile the printer may be removed or
  // replaced, which would leave `found` dangling.
  const std::string port = found->second.port;
  // Blocks with no time limit. A thread that holds the claim on this port must drop it before
  // calling, or it waits for itself. The check and the insertion below happen under one lock, so
  // two waiting jobs cannot both take the port.
  state_->ports_changed.wait(lock, [&] { return !state_->held_ports.contains(port); });
  state_->held_ports.insert(port);
  return std::make_unique<ModelJob>(state_, port);
}

// Depends on `program` being an existing regular file and on the chosen Word behaviour; the
// availability, hang and forced-output settings are not consulted.
Result<std::unique_ptr<system::ChildProcess>> SpoolerModel::start_powershell(const std::filesystem::path& program,
                                                                            const std::vector<std::string>& args) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) return std::unexpected(system::error_text(ENOENT));
  const auto ended_with = [&](int code) {
    return std::unique_ptr<system::ChildProcess>(std::make_unique<ModelRun>(state_, PowerShellOutput{code, "", ""}));
  };
  WordBehaviour word;
  {
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back({args, {}});
    // Copied so that the mutex is free again before the PDF is written to disk.
    word = state_->word;
  }
  switch (word) {
    case WordBehaviour::absent: return ended_with(1);
    case WordBehaviour::never_ends:
      return std::unique_ptr<system::ChildProcess>(std::make_unique<ModelRun>(state_, std::nullopt));
    case WordBehaviour::converts: break;
  }
  const auto target = arg_after(args, "-Target");
  if (!target) return ended_with(1);
  std::ofstream pdf(path_from_utf8(*target), std::ios::binary | std::ios::trunc);
  pdf << "%PDF-1.4\n% converti par Word\n%%EOF\n";
  // A target that cannot be opened, for example in a folder that does not exist, leaves the stream
  // in a failed state and gives exit code 1.
  return ended_with(pdf ? 0 : 1);
}

void SpoolerModel::set_powershell_available(bool available) {
  std::lock_guard lock(state_->mutex);
  state_->powershell = available;
}

void SpoolerModel::hang_runs(bool hang) {
  std::lock_guard lock(state_->mutex);
  state_->hang = hang;
}

std::size_t SpoolerModel::killed_runs() const {
  std::lock_guard lock(state_->mutex);
  return state_->killed;
}

void SpoolerModel::fail_runs(PowerShellOutput output) {
  std::lock_guard lock(state_->mutex);
  state_->forced = std::move(output);
}

void SpoolerModel::add_printer(PrinterRecord printer) {
  std::lock_guard lock(state_->mutex);
  state_->ports.insert(printer.port);
  state_->printers[printer.name] = std::move(printer);
}

// Only the record goes: its port stays in ports() and its jobs in error keep their count.
void SpoolerModel::remove_printer(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->printers.erase(name);
}

std::optional<PrinterRecord> SpoolerModel::printer(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->printers.find(name);
  if (found == state_->printers.end()) return std::nullopt;
  return found->second;
}

std::vector<PrinterRecord> SpoolerModel::printers() const {
  std::lock_guard lock(state_->mutex);
  std::vector<PrinterRecord> out;
  for (const auto& [name, record] : state_->printers) out.push_back(record);
  return out;
}

std::vector<std::string> SpoolerModel::ports() const {
  std::lock_guard lock(state_->mutex);
  return {state_->ports.begin(), state_->ports.end()};
}

void SpoolerModel::add_error_job(const std::string& printer) {
  std::lock_guard lock(state_->mutex);
  ++state_->error_jobs[printer];
}

// Looks the name up without adding it, so a printer never given a job in error, or purged since,
// reads as 0.
std::size_t SpoolerModel::error_jobs(const std::string& printer) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->error_jobs.find(printer);
  return found == state_->error_jobs.end() ? 0 : found->second;
}

std::vector<PowerShellCall> SpoolerModel::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

// Waits like begin_job while the port is held. The job is dropped on return, which frees the port
// whether or not the write succeeded.
bool SpoolerModel::spool(const std::string& printer, const std::string& bytes) {
  auto job = begin_job(printer);
  return job && job->write(bytes);
}

void SpoolerModel::set_word(WordBehaviour behaviour) {
  std::lock_guard lock(state_->mutex);
  state_->word = behaviour;
}

// Built on first use and shared by the whole process, so printers, settings and recorded calls
// carry over from one user to the next.
SpoolerModel& default_spooler_model() {
  static SpoolerModel model;
  return model;
}

}  // namespace tevra::platform::spooler
