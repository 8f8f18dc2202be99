#pragma once
// The spoolers the contract tests run against: the model, on every system; on Windows also the
// back end over powershell.exe, with the tests' PowerShell (standin/) first on the search path
// and a port file held open as the spooler holds it while it writes a job.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/spooler/control.hpp"
#include "platform/spooler/spooler.hpp"

#ifdef _WIN32
#include <windows.h>

#include "tests/platform/spooler/state_file.hpp"
#include "tests/support/temp_dir.hpp"
#endif

namespace tevra::platform::spooler::testing {

// A job being written into a port file; dropping it ends the job.
class Job {
 public:
  virtual ~Job() = default;
  virtual bool write(const std::string& bytes) = 0;
};

class ModelTraits {
 public:
  ModelTraits() { model_.set_powershell_available(true); }
  Spooler& spooler() { return model_; }
  void set_powershell_available(bool available) { model_.set_powershell_available(available); }
  void fail_runs(PowerShellOutput output) { model_.fail_runs(std::move(output)); }
  void hang_runs() { model_.hang_runs(true); }
  void add_printer(PrinterRecord printer) { model_.add_printer(std::move(printer)); }
  std::optional<PrinterRecord> printer(const std::string& name) { return model_.printer(name); }
  void add_error_job(const std::string& printer) { model_.add_error_job(printer); }
  std::size_t error_jobs(const std::string& printer) { return model_.error_jobs(printer); }
  std::vector<PowerShellCall> calls() { return model_.calls(); }
  void set_word(WordBehaviour behaviour) { model_.set_word(behaviour); }
  // A job on the printer of `port` (added for it).
  std::unique_ptr<Job> begin_job(const std::filesystem::path& port) {
    model_.add_printer({"Imprimante de test", "Microsoft Print To PDF", port.string()});
    struct ModelJob final : Job {
      std::unique_ptr<SpoolJob> job;
      bool write(const std::string& bytes) override { return job->write(bytes); }
    };
    auto job = std::make_unique<ModelJob>();
    job->job = model_.begin_job("Imprimante de test");
    if (!job->job) return nullptr;
    return job;
  }

 private:
  SpoolerModel model_;
};

#ifdef _WIN32

class Win32Traits {
 public:
  Win32Traits() {
    wchar_t path[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", path, 32768);
    path_ = std::wstring(path, n < 32768 ? n : 0);
    ::SetEnvironmentVariableW(L"TEVRA_POWERSHELL_STATE", state_path().c_str());
    ::SetEnvironmentVariableW(L"TEVRA_POWERSHELL_LOG", log_path().c_str());
    write_state(state_path(), state_);
    set_powershell_available(true);
  }
  ~Win32Traits() {
    ::SetEnvironmentVariableW(L"PATH", path_.c_str());
    ::SetEnvironmentVariableW(L"TEVRA_POWERSHELL_STATE", nullptr);
    ::SetEnvironmentVariableW(L"TEVRA_POWERSHELL_LOG", nullptr);
  }
  Spooler& spooler() { return default_spooler(); }
  // Unavailable: nothing named powershell.exe on the search path (Wine's own included).
  void set_powershell_available(bool available) {
    const std::wstring path = available ? std::filesystem::path(TEVRA_POWERSHELL_FOLDER).wstring() + L";" + path_
                                        : dir_.path().wstring();
    ::SetEnvironmentVariableW(L"PATH", path.c_str());
  }
  void fail_runs(PowerShellOutput output) { change([&](StandInState& s) { s.forced = output; }); }
  void hang_runs() { change([](StandInState& s) { s.hang = true; }); }
  void add_printer(PrinterRecord printer) { change([&](StandInState& s) { s.printers.push_back(printer); }); }
  std::optional<PrinterRecord> printer(const std::string& name) {
    for (const auto& p : read_state(state_path()).printers) {
      if (p.name == name) return p;
    }
    return std::nullopt;
  }
  void add_error_job(const std::string& printer) { change([&](StandInState& s) { ++s.error_jobs[printer]; }); }
  std::size_t error_jobs(const std::string& printer) {
    const auto state = read_state(state_path());
    const auto found = state.error_jobs.find(printer);
    return found == state.error_jobs.end() ? 0 : found->second;
  }
  std::vector<PowerShellCall> calls() { return read_calls(log_path()); }
  void set_word(WordBehaviour behaviour) { change([&](StandInState& s) { s.word = behaviour; }); }
  // The spooler writes a job with the port file open for writing, shared for reading alone.
  std::unique_ptr<Job> begin_job(const std::filesystem::path& port) {
    HANDLE file = ::CreateFileW(port.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    struct FileJob final : Job {
      HANDLE file;
      explicit FileJob(HANDLE f) : file(f) { ::SetFilePointer(file, 0, nullptr, FILE_END); }
      ~FileJob() override { ::CloseHandle(file); }
      bool write(const std::string& bytes) override {
        DWORD written = 0;
        return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
      }
    };
    return std::make_unique<FileJob>(file);
  }

 private:
  std::filesystem::path state_path() const { return dir_.path() / "state.txt"; }
  std::filesystem::path log_path() const { return dir_.path() / "calls.txt"; }
  template <class F>
  void change(F f) {
    StandInState state = read_state(state_path());
    f(state);
    write_state(state_path(), state);
  }

  tevra::testing::TempDir dir_;
  StandInState state_;
  std::wstring path_;
};

#endif

}  // namespace tevra::platform::spooler::testing
