// PowerShell and the spooler on Windows. PowerShell is the real "powershell.exe", found through
// the program search and started as a child (its own job, no window): its output and errors go
// to files of their own, read once it has ended, up to a bound, and turned from the console's
// code page (what PowerShell writes into a redirected stream) into UTF-8. Outside text reaches
// a script through its environment, never through its command line.
//
// A printer's port file is written by the spooler with the file open for writing and shared for
// reading only: a claim opens it for reading and writing while sharing everything, so that it
// cannot be had while a job is written and a job cannot open it while it is held, yet the
// claimant may read, rename and shorten it.
#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "platform/spooler/spooler.hpp"
#include "platform/system/windows/win32.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform::spooler {
namespace {

namespace fs = std::filesystem;
using system::win32::Handle;

// What is kept of each stream of a run: far more than any answer of the scripts run here.
constexpr std::size_t kOutputLimit = 1 << 20;

// The first kOutputLimit bytes of the file; nothing when it cannot be read.
std::string read_bounded(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(kOutputLimit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The console code page's bytes as UTF-8.
std::string console_text(const std::string& bytes) {
  if (bytes.empty()) return {};
  const UINT page = ::GetOEMCP();
  const int n = ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return bytes;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return system::win32::narrow(wide);
}

class Run final : public PowerShellRun {
 public:
  Run(std::unique_ptr<system::ChildProcess> child, fs::path out, fs::path err)
      : child_(std::move(child)), out_(std::move(out)), err_(std::move(err)) {}
  ~Run() override {
    child_.reset();  // killed and waited for when still running: the files are free then
    std::error_code ec;
    fs::remove(out_, ec);
    fs::remove(err_, ec);
  }
  Result<std::optional<int>> try_wait() override {
    auto ended = child_->try_wait();
    if (ended && *ended) code_ = **ended;
    return ended;
  }
  Result<void> kill() override { return child_->kill(); }
  Result<int> wait() override {
    auto code = child_->wait();
    if (code) code_ = *code;
    return code;
  }
  PowerShellOutput output() override {
    return PowerShellOutput{code_.value_or(0), console_text(read_bounded(out_)), console_text(read_bounded(err_))};
  }

 private:
  std::unique_ptr<system::ChildProcess> child_;
  fs::path out_;
  fs::path err_;
  std::optional<int> code_;
};

class Claim final : public PortClaim {
 public:
  explicit Claim(Handle file) : file_(std::move(file)) {}

 private:
  Handle file_;
};

class Win32Spooler final : public Spooler {
 public:
  Result<std::unique_ptr<PowerShellRun>> start_powershell_run(const std::vector<std::string>& args,
                                                              const Environment& environment) override {
    const std::string stem = "tevra-powershell-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++runs_);
    const fs::path folder = fs::temp_directory_path();
    system::ChildCommand command{"powershell.exe", args, folder / (stem + ".out")};
    command.error_output = folder / (stem + ".err");
    command.environment = environment;
    auto child = system::start_child(command);
    if (!child) return std::unexpected(child.error());
    return std::unique_ptr<PowerShellRun>(std::make_unique<Run>(std::move(*child), *command.output, *command.error_output));
  }

  Result<std::unique_ptr<system::ChildProcess>> start_powershell(const fs::path& program,
                                                                const std::vector<std::string>& args) override {
    return system::start_child({path_to_utf8(program), args, std::nullopt});
  }

  std::unique_ptr<PortClaim> claim_port_file(const fs::path& port) override {
    Handle file(::CreateFileW(port.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return std::make_unique<Claim>(std::move(file));
    // No port file yet: no job is being written. Any other refusal (a job holding it): none.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::make_unique<Claim>(Handle());
    return nullptr;
  }

 private:
  std::atomic<unsigned> runs_{0};
};

}  // namespace

Spooler& default_spooler() {
  static Win32Spooler instance;
  return instance;
}

std::string_view spooler_implementation() { return "powershell.exe et le spouleur de Windows"; }

}  // namespace tevra::platform::spooler
