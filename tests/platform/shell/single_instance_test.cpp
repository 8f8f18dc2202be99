// The guard against a second instance, run against the channel of the system the tests are built
// for: a Unix domain socket on Linux, a named mutex and a message-mode pipe on Windows. The raw
// peers below speak to either channel directly, as a broken or hostile start would.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/shell/windows/instance_pipe.hpp"
#include "platform/system/windows/win32.hpp"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "platform/shell/detail/instance_channel.hpp"
#include "platform/shell/single_instance.hpp"
#include "platform/system/child_process.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/start_line.hpp"

namespace tevra::platform::shell::test {
namespace {

using tevra::testing::eventually;

namespace fs = std::filesystem;
using tevra::testing::ScopedEnv;
using tevra::testing::TempDir;

// Second starts as the running instance receives them on its listener thread.
struct Received {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SecondStart> starts;

  std::function<void(SecondStart)> callback() {
    return [this](SecondStart start) {
      std::lock_guard lock(mutex);
      starts.push_back(std::move(start));
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 2s, [&] { return starts.size() >= count; });
  }
};

// A temporary folder for the socket and the starts the running instance receives.
struct GuardFixture : ::testing::Test {
  TempDir dir;
  fs::path socket = dir.path() / "app.sock";
  Received received;

  // Acquires the guard and expects to become the running instance.
  std::unique_ptr<SingleInstanceGuard> run_instance() {
    auto acquired = SingleInstanceGuard::acquire(socket, {}, received.callback());
    EXPECT_TRUE(acquired) << acquired.error();
    if (!acquired || !std::holds_alternative<std::unique_ptr<SingleInstanceGuard>>(*acquired)) {
      ADD_FAILURE() << "not the running instance";
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<SingleInstanceGuard>>(*acquired));
  }
};

#ifdef _WIN32
using system::win32::Handle;

// A start that connects to the running instance's pipe and sends what it is told to, in the
// channel's form: text as one UTF-16 message.
class RawClient {
 public:
  explicit RawClient(const fs::path& place) {
    const std::wstring name = detail::instance_pipe_name(place);
    pipe_.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe_ && ::GetLastError() == ERROR_PIPE_BUSY && ::WaitNamedPipeW(name.c_str(), 5000))
      pipe_.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe_) ::SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr);
  }
  bool connected() const { return static_cast<bool>(pipe_); }
  bool send(std::string_view text) {
    const std::wstring wide = system::win32::widen(text);
    return write(wide.data(), wide.size() * sizeof(wchar_t));
  }
  // One byte past what a message may hold, with no end of message.
  bool send_too_much() {
    const std::string bytes(2 * kHandOverMaxBytes + 2, 'a');
    write(bytes.data(), bytes.size());  // refused part-way is what is expected
    return true;
  }
  // The guard closes the connection without answering (only a guard that never does lets the
  // read wait, and the read waits for the guard's own time limit at most).
  bool closed_without_answer() {
    wchar_t answer[2];
    DWORD n = 0;
    return !::ReadFile(pipe_.get(), answer, sizeof answer, &n, nullptr) && ::GetLastError() != ERROR_MORE_DATA;
  }

 private:
  bool write(const void* data, std::size_t size) {
    DWORD n = 0;
    return ::WriteFile(pipe_.get(), data, static_cast<DWORD>(size), &n, nullptr) && n == size;
  }
  Handle pipe_;
};

// Something that holds the place and never answers: a pipe of the instance's name that nobody
// reads.
class SilentInstance {
 public:
  explicit SilentInstance(const fs::path& place)
      : pipe_(::CreateNamedPipeW(detail::instance_pipe_name(place).c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 4, 4096, 4096, 0, nullptr)) {
    EXPECT_TRUE(pipe_);
  }

 private:
  Handle pipe_;
};
#else
sockaddr_un address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  return address;
}

class RawClient {
 public:
  explicit RawClient(const fs::path& socket) {
    auto address = address_of(socket);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Only a guard that never closes it lets a read wait this long.
    const timeval wait_limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait_limit, sizeof wait_limit);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One byte past the limit, with no end of message: the guard reads it all before it closes.
  bool send_too_much() { return send(std::string(kHandOverMaxBytes + 1, 'a')); }
  bool closed_without_answer() {
    char byte = 0;
    return ::recv(fd_, &byte, 1, 0) == 0;
  }

 private:
  int fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  bool connected_ = false;
};

// A listener that never accepts: a start connects, and nobody reads it.
class SilentInstance {
 public:
  explicit SilentInstance(const fs::path& socket) {
    auto address = address_of(socket);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~SilentInstance() { ::close(fd_); }

 private:
  int fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
};
#endif

TEST_F(GuardFixture, ALaterStartHandsItsArgumentsAndFolderToTheRunningInstance) {
  auto first = run_instance();

  auto second = SingleInstanceGuard::acquire(socket, {{"--flag", "é"}, "/home/doc"}, [](SecondStart) {
    ADD_FAILURE() << "a second start never listens";
  });
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0].args, (std::vector<std::string>{"--flag", "é"}));
  EXPECT_EQ(received.starts[0].cwd, "/home/doc");

#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);  // no access for group or others
#endif
  // (On Windows the pipe is created with the owner-only descriptor the system tests check: Wine
  // keeps no DACL to read back.)
}

TEST_F(GuardFixture, AFrenchStartWithAwkwardArgumentsIsHandedOverUnchanged) {
  auto first = run_instance();
  const SecondStart start{{"C:\\Users\\Hélène\\lettre été.docx", "", "\"quoted\" \\", "ligne\nsuivante", "--x=ç"},
                          "C:\\Users\\Hélène"};
  auto second = SingleInstanceGuard::acquire(socket, start, [](SecondStart) { ADD_FAILURE(); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0].args, start.args);
  EXPECT_EQ(received.starts[0].cwd, start.cwd);
}

// The runtime folder is the session's: an existing one is used as it is, a missing one is made
// for this user alone.
// Many times what the channel carries at once (a socket's or a pipe's buffer), within the limit.
TEST_F(GuardFixture, AStartFarLargerThanTheChannelsBufferArrivesWhole) {
  auto first = run_instance();
  SecondStart start{{}, "/"};
  for (int i = 0; i < 1500; ++i) start.args.push_back(fmt::format("fichier-{}-été.pdf", i));
  ASSERT_LT(detail::encode_hand_over(start).size(), kHandOverMaxBytes);
  ASSERT_GT(detail::encode_hand_over(start).size(), kHandOverMaxBytes / 2);
  auto second = SingleInstanceGuard::acquire(socket, start, [](SecondStart) { ADD_FAILURE(); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0].args, start.args);
}

TEST_F(GuardFixture, AnExistingFolderKeepsItsModeAndAMissingOneIsMadeOwnerOnly) {
#ifndef _WIN32
  fs::permissions(dir.path(), fs::perms(0755));
#endif
  ASSERT_TRUE(run_instance());
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir.path()).permissions() & fs::perms::all, fs::perms(0755));
#endif

  socket = dir.path() / "missing" / "app.sock";
  ASSERT_TRUE(run_instance());
  EXPECT_TRUE(fs::is_directory(dir.path() / "missing"));
#ifndef _WIN32
  // Windows folders have no mode: theirs is the owner-only descriptor.
  EXPECT_EQ(fs::status(dir.path() / "missing").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

#ifndef _WIN32
// Only a socket leaves a file behind when its process ends: the mutex and the pipe of Windows go
// with their process.
TEST_F(GuardFixture, ASocketLeftByAnInstanceThatEndedIsTakenOver) {
  {
    // A bound socket whose process is gone: the file stays, nobody listens.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto address = address_of(socket);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket));
  EXPECT_TRUE(run_instance());
}
#endif

TEST_F(GuardFixture, TheEndedInstanceFreesItsSocketForTheNextStart) {
  ASSERT_TRUE(run_instance());  // destroyed at once
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_TRUE(run_instance());
}

TEST_F(GuardFixture, AConnectionThatSendsGarbageIsIgnoredAndTheGuardKeepsServing) {
  auto first = run_instance();
  {
    RawClient garbage(socket);
    ASSERT_TRUE(garbage.connected());
    ASSERT_TRUE(garbage.send("[1]\n"));
  }
  auto second = SingleInstanceGuard::acquire(socket, {{"x"}, "/"}, [](SecondStart) {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts.size(), 1u);
  EXPECT_EQ(received.starts[0].args, std::vector<std::string>{"x"});
}

TEST_F(GuardFixture, AConnectionThatSendsMoreThanAMessageMayHoldIsClosedAndTheGuardKeepsServing) {
  auto first = run_instance();
  {
    RawClient flood(socket);
    ASSERT_TRUE(flood.connected());
    ASSERT_TRUE(flood.send_too_much());
    EXPECT_TRUE(flood.closed_without_answer());
  }

  auto second = SingleInstanceGuard::acquire(socket, {{"y"}, "/"}, [](SecondStart) {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0].args, std::vector<std::string>{"y"});
}

// A client that connects and then says nothing.
struct IdleConnection {
  RawClient client;
  explicit IdleConnection(const fs::path& socket) : client(socket) { EXPECT_TRUE(client.connected()); }
};

TEST_F(GuardFixture, IdleConnectionsDoNotKeepALaterStartFromHandingOver) {
  auto first = run_instance();
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 9; ++i) idle.push_back(std::make_unique<IdleConnection>(socket));
  // However many idle ones are open, a real start is served at once.
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<IdleConnection>(socket));
  auto second = SingleInstanceGuard::acquire(socket, {{"--late"}, "/"}, [](SecondStart) {}, 500ms);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0].args, std::vector<std::string>{"--late"});
}

// Another program that takes the guard's names first: they are predictable from the install
// place. It runs as a process of its own, as it would.
class Squatter {
 public:
  Squatter(std::string what, const std::string& name) {
    auto child = system::start_child({TEVRA_INSTANCE_SQUATTER, {std::move(what), name}, said_});
    EXPECT_TRUE(child) << child.error();
    if (child) child_ = std::move(*child);
  }
  std::string said() const {
    std::ifstream in(said_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool says(std::string_view line) const {
    return eventually([&] { return said().find(line) != std::string::npos; });
  }

 private:
  TempDir dir_;
  fs::path said_ = dir_.path() / "said.txt";
  std::unique_ptr<system::ChildProcess> child_;
};

std::string endpoint_name(const fs::path& place) {
#ifdef _WIN32
  return system::win32::narrow(detail::instance_pipe_name(place));
#else
  return place.string();
#endif
}

// Whoever serves the endpoint first would receive the physician's start (a patient's document
// path) and could answer it: the start checks that the server is this program, sends it nothing,
// and stops with a line that names the program.
TEST_F(GuardFixture, AnEndpointServedByAnotherProgramIsHandedNothingAndTheStartNamesIt) {
  Squatter squatter("endpoint", endpoint_name(socket));
  ASSERT_TRUE(squatter.says("prêt"));
  auto start = SingleInstanceGuard::acquire(socket, {{"C:\\Patients\\Dupont compte rendu.docx"}, "/"},
                                            [](SecondStart) {}, 500ms);
  ASSERT_TRUE(start) << start.error();
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Unreachable>(*start));
  const std::string line = std::get<SingleInstanceGuard::Unreachable>(*start).line;
  EXPECT_TRUE(line.starts_with("Le nom réservé à TevraDictée est occupé par un autre programme (")) << line;
  EXPECT_NE(line.find("tevra_instance_squatter"), std::string::npos) << line;
  ASSERT_TRUE(squatter.says("fermé")) << "the start connected and left";
  EXPECT_EQ(squatter.said().find("reçu"), std::string::npos) << "it was sent nothing";
}

#ifdef _WIN32
// A mutex of the instance's name, held by another program, does not keep the program from
// starting: the pipe decides, and a later start still hands over to the one that runs.
TEST_F(GuardFixture, AMutexOfTheInstancesNameHeldByAnotherProgramDoesNotStopTheStart) {
  Squatter squatter("mutex", system::win32::narrow(detail::instance_mutex_name(socket)));
  ASSERT_TRUE(squatter.says("prêt"));
  auto first = run_instance();
  ASSERT_TRUE(first);
  auto second = SingleInstanceGuard::acquire(socket, {{"--second"}, "/"}, [](SecondStart) {}, 2s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0].args, std::vector<std::string>{"--second"});
}
#endif

TEST_F(GuardFixture, AnInstanceThatHoldsTheSocketButDoesNotAnswerIsReportedNotAFailure) {
  std::optional<SilentInstance> silent(std::in_place, socket);
  auto start = SingleInstanceGuard::acquire(socket, {{"x"}, "/"}, [](SecondStart) {}, 50ms);
  silent.reset();
  ASSERT_TRUE(start) << start.error();
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Unreachable>(*start));
  EXPECT_EQ(std::get<SingleInstanceGuard::Unreachable>(*start).line, kUnreachableInstanceLine);
}

// Two starts at the same instant, both finding nobody listening: exactly one becomes the running
// instance, the other hands over to it, and the winner's socket is still there afterwards.
TEST_F(GuardFixture, TwoStartsAtOnceMakeExactlyOneRunningInstance) {
  constexpr int kRounds = 300;
  using Acquired = decltype(SingleInstanceGuard::acquire(socket, {}, {}));
  for (int round = 0; round < kRounds; ++round) {
    Received got;
    // Both leave the line together.
    tevra::testing::StartLine line(2);
    std::optional<Acquired> outcomes[2];
    auto start = [&](int who) {
      line.arrive_and_wait();
      outcomes[who].emplace(SingleInstanceGuard::acquire(socket, {{std::to_string(who)}, "/"}, got.callback()));
    };
    std::thread a(start, 0), b(start, 1);
    a.join();
    b.join();
    std::unique_ptr<SingleInstanceGuard> running;
    int handed_over = 0;
    for (auto& outcome : outcomes) {
      ASSERT_TRUE(*outcome) << outcome->error();
      if (auto* guard = std::get_if<std::unique_ptr<SingleInstanceGuard>>(&**outcome)) {
        ASSERT_FALSE(running) << "round " << round << ": both starts run";
        running = std::move(*guard);
      } else {
        ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(**outcome)) << "round " << round;
        ++handed_over;
      }
    }
    ASSERT_TRUE(running) << "round " << round;
    EXPECT_EQ(handed_over, 1);
    ASSERT_TRUE(got.wait_for(1));
#ifndef _WIN32
    ASSERT_TRUE(fs::exists(socket)) << "round " << round << ": the running instance's socket was removed";
#endif
    // The winner still serves: a later start hands over to it.
    auto later = SingleInstanceGuard::acquire(socket, {{"later"}, "/"}, [](SecondStart) { ADD_FAILURE(); });
    ASSERT_TRUE(later) << later.error();
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(*later)) << "round " << round;
  }
}

TEST(SingleInstance, TheSocketIsNamedAfterTheIdentifierInTheRuntimeFolder) {
  TempDir dir;
#ifndef _WIN32
  // Windows has no session runtime folder.
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(single_instance_socket_path("com.tevra.tevra-luvex-app"),
              dir.path() / "com.tevra.tevra-luvex-app.instance.sock");
  }
#endif
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", (dir.path() / "local").string());
  EXPECT_EQ(single_instance_socket_path("com.x"), dir.path() / "local" / "com.x" / "com.x.instance.sock");
}

TEST(SingleInstance, ASecondApplicationHandsOverEndsAndTheFirstRunsItsCallbackOnTheMainThread) {
  TempDir dir;
  const fs::path socket = dir.path() / "app.sock";
  std::vector<std::string> focused;
  auto first = build_app(std::move(Builder().single_instance(
      [&](const AppHandle& app, const SecondStart& start) {
        EXPECT_TRUE(app.is_main_thread());
        focused.push_back(start.cwd);
      },
      socket)));
  first.start();

  std::vector<int> exits;
  auto second = Builder()
                    .single_instance([](const AppHandle&, const SecondStart&) { ADD_FAILURE(); }, socket)
                    .start_info({{}, "/second"})
                    .process_exit([&](int code) { exits.push_back(code); })
                    .build(test_config());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the start was handed over to the running instance");
  EXPECT_EQ(exits, std::vector<int>{0});

  // The hand-over arrives on the listener thread and is posted to the main thread.
  eventually([&] {
    first.pump();
    return !focused.empty();
  });
  EXPECT_EQ(focused, std::vector<std::string>{"/second"});
}

}  // namespace
}  // namespace tevra::platform::shell::test
