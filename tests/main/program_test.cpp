/*
 * Starts the built program as a child process and judges it from outside, by the lines it logs and
 * the code it exits with. Two versions of `Program`, one per platform, offer the same start,
 * `wait` and `stop`, so the tests are nearly the same on both. The fixture points the program's
 * folders into a temporary directory, which keeps each test's logs and running instance apart from
 * the others. A test waits for a log line before it acts, because the child starts at its own
 * pace, then asks it to stop and expects code 0.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/system/child_process.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.hpp"
#include "vocabulary/utf8_path.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using namespace std::chrono_literals;
using tevra::testing::read_file;
using tevra::testing::TempDir;

#ifdef _WIN32
// The real program, started with variables of our choosing added to the test's environment.
class Program {
 public:
  // The child inherits the test's environment, so the variables are set here and kept in `set`
  // until the child has started; they go when the constructor returns. Each entry is cut at its
  // first '=', so a value may itself contain one. If the start fails, `child_` stays null and
  // `wait` returns at once.
  explicit Program(const std::vector<std::string>& env) {
    std::vector<std::unique_ptr<tevra::testing::ScopedEnv>> set;
    for (const auto& e : env) {
      const auto eq = e.find('=');
      set.push_back(std::make_unique<tevra::testing::ScopedEnv>(e.substr(0, eq), e.substr(eq + 1)));
    }
    if (auto started = tevra::platform::system::start_child({TEVRA_PROGRAM, {}})) child_ = std::move(*started);
  }
  // The exit code, once the program ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; child_ && std::chrono::steady_clock::now() < end;) {
      if (auto code = child_->try_wait(); code && *code) return **code;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // Asks the program to end as Windows asks a windowed program: a close message to its window.
  void stop() const {
    // Without /f, taskkill only asks. The wait below is for taskkill itself; the program's own end
    // is awaited with `wait`.
    auto taskkill = tevra::platform::system::start_child({"taskkill", {"/im", "tevra-dictation.exe"}});
    if (taskkill) (void)(*taskkill)->wait();
  }

 private:
  std::unique_ptr<tevra::platform::system::ChildProcess> child_;
};
#else
// The real program, started with an environment of our choosing.
class Program {
 public:
  // These entries are the child's whole environment; nothing is inherited from the test. The
  // pointers in `envp` lead into the strings of `env_`, hence the move into the member first, and
  // the list must end with a null.
  explicit Program(std::vector<std::string> env) : env_(std::move(env)) {
    std::vector<char*> envp;
    for (auto& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TEVRA_PROGRAM), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, TEVRA_PROGRAM, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    // Reached with the program still running when an assertion leaves a test early. Once `wait`
    // has collected the exit code, the pid may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, once the program ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // A death by signal is told apart from an ordinary exit: an unhandled SIGTERM (15) gives
        // 143, so the 0 the tests expect shows that the program handled the signal and ended by
        // itself.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  // Asks the program to end as a session's end asks it.
  void stop() const { ::kill(pid_, SIGTERM); }
  void signal(int sig) const { ::kill(pid_, sig); }

 private:
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};
#endif

bool wait_for_text(const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class ProgramTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path logs() const { return dir.path() / "tevra-dictation-app"; }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    extra.push_back("LOCALAPPDATA=" + tevra::path_to_utf8(dir.path()));
    extra.push_back("XDG_RUNTIME_DIR=" + tevra::path_to_utf8(dir.path()));
    return extra;
  }
};

TEST_F(ProgramTest, BootsLogsAndRunsUntilAStopSignal) {
  Program program(env());
  // The newline is part of the text, so the line is complete when found. The checks that follow
  // read the logs just once, and so rely on their lines being written before this one.
  ASSERT_TRUE(wait_for_text(logs() / "webview.log", "] Etat WebView2 — FOLDER=None, ARGS=None\n", 20s));
  EXPECT_NE(read_file(logs() / "debug.log").find("] [APP-BOOT] Démarrage TevraDictée v1.6.67 (pid "), std::string::npos);
  const std::string webview = read_file(logs() / "webview.log");
  EXPECT_NE(webview.find("] AUCUN runtime WebView2 détecté"), std::string::npos) << webview;
  EXPECT_FALSE(program.wait(200ms).has_value()) << "the program keeps running";
  program.stop();
  EXPECT_EQ(program.wait(10s), 0);
}

TEST_F(ProgramTest, AUserChosenRuntimeFolderIsRespected) {
  Program program(env({"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=/opt/wv"}));
  ASSERT_TRUE(wait_for_text(logs() / "webview.log", "Etat WebView2", 20s));
  const std::string log = read_file(logs() / "webview.log");
  EXPECT_NE(log.find("] WEBVIEW2_BROWSER_EXECUTABLE_FOLDER déjà défini par l'environnement : /opt/wv — respecté"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("AUCUN"), std::string::npos);
#ifdef _WIN32
  program.stop();
#else
  // SIGINT here and SIGTERM through `stop` elsewhere, so both signals are seen to end the program
  // with 0.
  program.signal(SIGINT);
#endif
  EXPECT_EQ(program.wait(10s), 0);
}

TEST_F(ProgramTest, ASecondStartHandsOverToTheRunningInstanceAndEnds) {
  Program first(env());
  ASSERT_TRUE(wait_for_text(logs() / "debug.log", "[APP-BOOT]", 20s));
  // The guard is listening once the event loop runs; give the first a moment to get there.
  std::optional<int> second_code;
  // An attempt that has not ended within 10 s gives no code; its `Program` goes out of scope and
  // the next one starts. The loop stops at the first exit code, whatever it is, and the check for
  // 0 comes after.
  for (int attempt = 0; attempt < 50 && !second_code; ++attempt) {
    Program second(env());
    second_code = second.wait(10s);
  }
  EXPECT_EQ(second_code, 0);
  EXPECT_FALSE(first.wait(100ms).has_value()) << "the first instance keeps running";
  first.stop();
  EXPECT_EQ(first.wait(10s), 0);
}

}  // namespace
