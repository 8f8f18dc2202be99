/*
 * Starts a program with posix_spawnp and follows it through waitpid and signals. start_child
 * prepares the redirections, the environment and the argument list, spawns the child as leader of
 * its own process group, and hands the pid to a PosixChild. That object then owns the duty to reap
 * the child. Its one piece of changing state is the stored exit code: once try_wait or wait has
 * filled it, later calls and the destructor answer from it and leave the pid alone.
 */
#include "platform/system/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/system.hpp"

extern char** environ;

namespace tevra::platform::system {

namespace {

// Turns a waitpid status into one number: exit(3) gives 3, a death by SIGKILL (9) gives 128 + 9 =
// 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}
  ~PosixChild() override {
    // A reaped pid may already belong to another process, so it must be neither signalled nor
    // waited for.
    if (exit_code_) return;
    kill_group();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  Result<std::optional<int>> try_wait() override {
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(error_text(errno));
    // With WNOHANG, 0 means the child is still running.
    if (r == 0) return std::optional<int>{};
    // The system gives a child's status only once, so it is kept for later calls.
    exit_code_ = exit_code_of(status);
    return exit_code_;
  }

  Result<void> kill() override {
    if (exit_code_) return {};
    if (!kill_group()) return std::unexpected(error_text(errno));
    return {};
  }

  Result<int> wait() override {
    if (exit_code_) return *exit_code_;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(error_text(errno));
    exit_code_ = exit_code_of(status);
    return *exit_code_;
  }

 private:
  // The child leads a process group of its own, so what it started (a launcher's real program)
  // ends with it.
  bool kill_group() {
    ::kill(-pid_, SIGKILL);
    // The result and errno come from this second call; ESRCH counts as success because nothing is
    // left to kill.
    return ::kill(pid_, SIGKILL) == 0 || errno == ESRCH;
  }

  pid_t pid_;
  std::optional<int> exit_code_;
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  bool ok = false;
  // Destroying actions that were never initialised is undefined, hence the flag.
  SpawnActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnActions() {
    if (ok) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child(const ChildCommand& command) {
  SpawnActions file_actions;
  if (!file_actions.ok) return std::unexpected(error_text(ENOMEM));
  if (!command.output) {
    for (int fd : {0, 1, 2}) {
      const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
      if (int e = posix_spawn_file_actions_addopen(&file_actions.actions, fd, "/dev/null", flags, 0); e != 0)
        return std::unexpected(error_text(e));
    }
  } else {
    // The path must outlive the spawn: the actions keep a pointer to it.
    const std::string& path = command.output->native();
    if (int e = posix_spawn_file_actions_addopen(&file_actions.actions, 0, "/dev/null", O_RDONLY, 0); e != 0)
      return std::unexpected(error_text(e));
    // Descriptor 1 is opened before 2 is duplicated from it, so both streams share one file offset
    // and do not overwrite each other.
    if (int e = posix_spawn_file_actions_addopen(&file_actions.actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        e != 0)
      return std::unexpected(error_text(e));
    if (command.error_output) {
      const std::string& error_path = command.error_output->native();
      if (int e = posix_spawn_file_actions_addopen(&file_actions.actions, 2, error_path.c_str(),
                                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
          e != 0)
        return std::unexpected(error_text(e));
    } else if (int e = posix_spawn_file_actions_adddup2(&file_actions.actions, 1, 2); e != 0) {
      return std::unexpected(error_text(e));
    }
  }
  // The inherited environment less the names given, then the given variables.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // For "PATH=/bin" the name is "PATH"; an entry without '=' is compared whole.
    const auto name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.environment) replaced = replaced || key == name;
    if (!replaced) variables.emplace_back(variable);
  }
  for (const auto& [key, value] : command.environment) variables.push_back(key + "=" + value);
  // Pointers are taken only once the list is complete, since growing it could move the strings.
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  if (int e = posix_spawnattr_init(&attributes); e != 0) return std::unexpected(error_text(e));
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid, which is what lets kill_group signal
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  // glibc reports a program that cannot be executed as the spawn's own error.
  const int e = posix_spawnp(&pid, command.program.c_str(), &file_actions.actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  // The spawn returns its error number directly, so errno is not consulted.
  if (e != 0) return std::unexpected(error_text(e));
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(pid));
}

}  // namespace tevra::platform::system
