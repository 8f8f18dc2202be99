// Child processes on Windows: each runs in a job object of its own, so that what it starts (a
// launcher's real program) is in the job too, and a kill ends the whole tree at once. Closing the
// job's last handle ends whatever is still in it: no process outlives its handle.
#include "platform/system/child_process.hpp"

#include <cwchar>
#include <memory>
#include <optional>
#include <vector>

#include "platform/system/windows/file_io.hpp"
#include "platform/system/windows/win32.hpp"

namespace tevra::platform::system {

namespace fs = std::filesystem;
using win32::Handle;

namespace {

// What a killed child reports: 128 plus SIGKILL's number, as a child ended by the kill reports on
// POSIX systems, so that callers see one code for it everywhere.
constexpr UINT kKilledExitCode = 128 + 9;
// How long dropping a running child waits for it to be gone after the kill (the job's handle
// going kills what is left in any case).
constexpr DWORD kDropWaitMs = 5000;

std::string last_error_text() { return win32::error_text(::GetLastError()); }

// Quotes one argument so that the child's C runtime (and CommandLineToArgvW) reads it back
// unchanged: backslashes count only before a quote, where they are doubled, and the quote escaped.
void append_argument(std::wstring& line, std::wstring_view arg) {
  line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');  // the closing quote must stay a quote
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// A bare name is looked up in PATH only (not in the current folder first, as CreateProcessW
// would), with ".exe" added when it has no extension.
std::optional<std::wstring> resolve_program(const std::wstring& program) {
  if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (path_size == 0) return std::nullopt;
  std::wstring path(path_size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), path_size));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::SearchPathW(path.c_str(), program.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                  found.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.resize(n);
  }
}

Handle open_inheritable(const wchar_t* name, DWORD access, DWORD disposition, bool owner_only) {
  SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::optional<win32::OwnerOnlySecurity> security;
  SECURITY_ATTRIBUTES* attributes = &plain;
  if (owner_only) {
    auto built = win32::OwnerOnlySecurity::build();
    if (!built) return Handle();
    security.emplace(std::move(*built));
    attributes = security->attributes();
    attributes->bInheritHandle = TRUE;
  }
  return Handle(::CreateFileW(name, access, win32io::kShareAll, attributes, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The environment block of the child: this process's variables less the names given (compared
// as Windows compares them, without case), then the given ones. Empty when none are given: the
// child inherits this process's own.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  if (added.empty()) return {};
  std::wstring block;
  wchar_t* inherited = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view variable(entry);
    // Entries such as "=C:=C:\\" name a drive's folder: their name starts after the first '='.
    const auto name = variable.substr(0, variable.find(L'=', 1));
    bool replaced = false;
    for (const auto& [key, value] : added) {
      const std::wstring wide = win32::widen(key);
      replaced = replaced || (wide.size() == name.size() &&
                              ::CompareStringOrdinal(wide.data(), static_cast<int>(wide.size()), name.data(),
                                                     static_cast<int>(name.size()), TRUE) == CSTR_EQUAL);
    }
    if (!replaced) block.append(variable).push_back(L'\0');
  }
  if (inherited != nullptr) ::FreeEnvironmentStringsW(inherited);
  for (const auto& [key, value] : added) block.append(win32::widen(key + "=" + value)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The attribute list that hands the child these handles and no other inheritable one.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::uint64_t[]>((size + 7) / 8);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // the list points into it
  std::unique_ptr<std::uint64_t[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

class WindowsChild final : public ChildProcess {
 public:
  WindowsChild(Handle job, Handle process) : job_(std::move(job)), process_(std::move(process)) {}
  ~WindowsChild() override {
    if (exit_code_) return;
    ::TerminateJobObject(job_.get(), kKilledExitCode);
    ::WaitForSingleObject(process_.get(), kDropWaitMs);
  }

  Result<std::optional<int>> try_wait() override {
    if (exit_code_) return exit_code_;
    const DWORD state = ::WaitForSingleObject(process_.get(), 0);
    if (state == WAIT_TIMEOUT) return std::optional<int>{};
    if (state != WAIT_OBJECT_0) return std::unexpected(last_error_text());
    return read_exit_code();
  }

  Result<void> kill() override {
    if (exit_code_) return {};
    if (!::TerminateJobObject(job_.get(), kKilledExitCode)) {
      // A job whose processes all ended refuses nothing; a refusal is a real failure.
      return std::unexpected(last_error_text());
    }
    return {};
  }

  Result<int> wait() override {
    if (exit_code_) return *exit_code_;
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_error_text());
    auto code = read_exit_code();
    if (!code) return std::unexpected(code.error());
    return **code;
  }

 private:
  Result<std::optional<int>> read_exit_code() {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return std::unexpected(last_error_text());
    exit_code_ = static_cast<int>(code);
    return exit_code_;
  }

  Handle job_;
  Handle process_;
  std::optional<int> exit_code_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child(const ChildCommand& command) {
  const auto program = resolve_program(win32::widen(command.program));
  if (!program) return std::unexpected(win32::error_text(ERROR_FILE_NOT_FOUND));
  // The program's own name is read by other rules (no backslash escapes): it is quoted whole.
  std::wstring line = L"\"" + win32::widen(command.program) + L"\"";
  for (const auto& arg : command.args) append_argument(line, win32::widen(arg));

  Handle input = open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING, false);
  Handle output = command.output ? open_inheritable(command.output->c_str(), GENERIC_WRITE, CREATE_ALWAYS, true)
                                 : open_inheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING, false);
  Handle error = command.output && command.error_output
                     ? open_inheritable(command.error_output->c_str(), GENERIC_WRITE, CREATE_ALWAYS, true)
                     : Handle();
  if (!input || !output || (command.output && command.error_output && !error)) return std::unexpected(last_error_text());
  std::wstring environment = environment_block(command.environment);

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(last_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // A crash in the tree ends that process instead of showing a report dialog nobody answers.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return std::unexpected(last_error_text());

  std::vector<HANDLE> handed{input.get(), output.get()};
  if (error) handed.push_back(error.get());
  InheritedHandles inherited(std::move(handed));
  if (!inherited.ok()) return std::unexpected(last_error_text());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error ? error.get() : output.get();
  startup.lpAttributeList = inherited.list();
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job: nothing it starts can escape the job in between.
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                        environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &started)) {
    return std::unexpected(last_error_text());
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const std::string why = last_error_text();
    ::TerminateProcess(process.get(), kKilledExitCode);
    return std::unexpected(why);
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const std::string why = last_error_text();
    ::TerminateJobObject(job.get(), kKilledExitCode);
    return std::unexpected(why);
  }
  return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChild>(std::move(job), std::move(process)));
}

}  // namespace tevra::platform::system
