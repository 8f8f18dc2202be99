#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <barrier>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/shell/single_instance.hpp"
#include "tests/platform/shell/shell_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"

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

sockaddr_un address_of(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  return address;
}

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

  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);  // no access for group or others
}

// The runtime folder is the session's: an existing one is used as it is, a missing one is made
// for this user alone.
TEST_F(GuardFixture, AnExistingFolderKeepsItsModeAndAMissingOneIsMadeOwnerOnly) {
  fs::permissions(dir.path(), fs::perms(0755));
  ASSERT_TRUE(run_instance());
  EXPECT_EQ(fs::status(dir.path()).permissions() & fs::perms::all, fs::perms(0755));

  socket = dir.path() / "missing" / "app.sock";
  ASSERT_TRUE(run_instance());
  EXPECT_EQ(fs::status(dir.path() / "missing").permissions() & fs::perms::all, fs::perms::owner_all);
}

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

TEST_F(GuardFixture, TheEndedInstanceFreesItsSocketForTheNextStart) {
  ASSERT_TRUE(run_instance());  // destroyed at once
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_TRUE(run_instance());
}

TEST_F(GuardFixture, AConnectionThatSendsGarbageIsIgnoredAndTheGuardKeepsServing) {
  auto first = run_instance();
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto address = address_of(socket);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, "[1]\n", 4), 4);
    ::close(fd);
  }
  auto second = SingleInstanceGuard::acquire(socket, {{"x"}, "/"}, [](SecondStart) {});
  ASSERT_TRUE(second);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts.size(), 1u);
  EXPECT_EQ(received.starts[0].args, std::vector<std::string>{"x"});
}

TEST_F(GuardFixture, AConnectionThatSendsMoreThanAMessageMayHoldIsClosedAndTheGuardKeepsServing) {
  auto first = run_instance();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto address = address_of(socket);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Only a guard that never closes it lets this wait run out.
  const timeval wait_limit{5, 0};
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait_limit, sizeof wait_limit), 0);
  // One byte past the limit, with no end of message: the guard reads it all before it closes.
  const std::string bytes(kHandOverMaxBytes + 1, 'a');
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  char byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "closed without an answer";
  ::close(fd);

  auto second = SingleInstanceGuard::acquire(socket, {{"y"}, "/"}, [](SecondStart) {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(*second));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.starts[0].args, std::vector<std::string>{"y"});
}

// A client that connects and then says nothing.
struct IdleConnection {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  explicit IdleConnection(const fs::path& socket) {
    auto address = address_of(socket);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~IdleConnection() { ::close(fd); }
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

TEST_F(GuardFixture, AnInstanceThatHoldsTheSocketButDoesNotAnswerIsReportedNotAFailure) {
  // A listener that never accepts: the start connects, and nobody reads it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  auto address = address_of(socket);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  auto start = SingleInstanceGuard::acquire(socket, {{"x"}, "/"}, [](SecondStart) {}, 50ms);
  ::close(fd);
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
    std::barrier together(2);
    std::optional<Acquired> outcomes[2];
    auto start = [&](int who) {
      together.arrive_and_wait();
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
    ASSERT_TRUE(fs::exists(socket)) << "round " << round << ": the running instance's socket was removed";
  }
}

TEST(SingleInstance, TheSocketIsNamedAfterTheIdentifierInTheRuntimeFolder) {
  TempDir dir;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(single_instance_socket_path("com.tevra.tevra-luvex-app"),
              dir.path() / "com.tevra.tevra-luvex-app.instance.sock");
  }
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
