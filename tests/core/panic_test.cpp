/*
 * Checks what happens when a thread panics or lets an exception escape: the hook runs, a block
 * goes to the crash log, and join returns the failure as an error. The fixture installs the crash
 * writer as the hook and sends its file to a temporary folder. Tests join their threads before
 * reading the log or any shared variable, since the join is what guarantees that the hook has
 * finished. Thread identifiers, stack size and backtrace names are checked as well.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <regex>

#include "core/logs.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::core {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// Installs a hook for the test and puts the previous one back afterwards.
class PanicTest : public ::testing::Test {
 protected:
  // Setting a hook returns the one it replaces, which TearDown puts back even if the test has set
  // another in between.
  void SetUp() override { previous_ = set_panic_hook(&write_crash_log); }
  void TearDown() override { set_panic_hook(previous_); }
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  std::filesystem::path crash_log() const { return dir.path() / "tevra-dictation-app" / "crash.log"; }

 private:
  PanicHook previous_;
};

TEST_F(PanicTest, APanicOnAWorkerThreadWritesOneBlockAndEndsOnlyThatThread) {
  auto handle = spawn_thread({.name = "worker-x"}, [] {
    panic("boom");
  });
  ASSERT_TRUE(handle.has_value());
  auto joined = handle->join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "boom");

  const std::string log = read_file(crash_log());
  // The body of the backtrace is matched with an alternative for line ends, because a dot alone
  // doesn't match them in this regex grammar.
  const std::regex block(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] CRASH\n  thread   = worker-x \(id ThreadId\(\d+\)\)\n  location = .*panic_test\.cpp:\d+\n  payload  = boom\n  backtrace:\n(.|\n)*\n$)");
  EXPECT_TRUE(std::regex_match(log, block)) << log;
  // The second search starts just after the first match, so finding nothing means there is no
  // other block.
  EXPECT_EQ(log.find("CRASH", log.find("CRASH") + 1), std::string::npos) << "exactly one block";
}

TEST_F(PanicTest, UnnamedThreadsAndNonTextPayloadsHaveTheirOwnWording) {
  auto handle = spawn_thread({}, [] { panic_without_message(); });
  ASSERT_TRUE(handle.has_value());
  (void)handle->join();
  const std::string log = read_file(crash_log());
  EXPECT_NE(log.find("thread   = <sans nom> (id ThreadId("), std::string::npos) << log;
  EXPECT_NE(log.find("payload  = payload non-textuel (panic!()/assert!() sans message)\n"), std::string::npos);
}

TEST_F(PanicTest, AnExceptionEscapingAThreadIsReportedAsAPanic) {
  // The text of the exception becomes the payload, and the thread's end is still reported through
  // join instead of ending the process.
  auto handle = spawn_thread({.name = "t"}, [] { throw std::runtime_error("échec"); });
  ASSERT_TRUE(handle.has_value());
  auto joined = handle->join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_NE(read_file(crash_log()).find("payload  = échec\n"), std::string::npos);
}

TEST_F(PanicTest, ALaterHookPassesEachPanicOnToTheOneBefore) {
  // Both threads panic at once: hooks run concurrently, so the record is guarded.
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  // Setting an empty hook is only a way to get hold of the current one, which the new hook has to
  // capture before it is installed.
  PanicHook before = set_panic_hook(nullptr);
  set_panic_hook([&seen, &seen_mutex, before](const PanicInfo& info) {
    {
      std::lock_guard lock(seen_mutex);
      seen.push_back("new:" + info.message.value_or("?"));
    }
    // Called after the lock is released, so the two threads may be in the crash writer together.
    // Both payloads must still reach the file.
    before(info);
  });
  auto a = spawn_thread({.name = "a"}, [] { panic("un"); });
  auto b = spawn_thread({.name = "b"}, [] { panic("deux"); });
  (void)a->join();
  (void)b->join();
  // Read without the lock, which is fine only because both threads have been joined.
  EXPECT_EQ(seen.size(), 2u);
  const std::string log = read_file(crash_log());
  EXPECT_NE(log.find("payload  = un\n"), std::string::npos);
  EXPECT_NE(log.find("payload  = deux\n"), std::string::npos);
}

TEST_F(PanicTest, WithoutApplicationDataTheCrashBlockGoesUnderTheCurrentFolder) {
  TempDir cwd;
  ScopedEnv a{"LOCALAPPDATA", std::nullopt}, b{"XDG_DATA_HOME", std::nullopt}, c{"HOME", std::nullopt};
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // The crash path is relative here, so the thread must be joined before the current folder is put
  // back; otherwise the block could land in the old folder.
  auto h = spawn_thread({.name = "c"}, [] { panic("relatif"); });
  (void)h->join();
  std::filesystem::current_path(old);
  EXPECT_NE(read_file(cwd.path() / "tevra-dictation-app" / "crash.log").find("payload  = relatif"), std::string::npos);
}

TEST(ThreadTest, ThreadsGetDistinctPositiveIdentifiersAndTheGivenStack) {
  std::uint64_t inner = 0;
  auto h = spawn_thread({.name = "big", .stack_size = 8 * 1024 * 1024}, [&] {
    // The array takes 6 of the 8 MiB asked for. Being volatile, its accesses can't be optimised
    // away.
    volatile char buf[6 * 1024 * 1024];  // fits only in the larger stack
    buf[sizeof buf - 1] = 1;
    (void)buf[sizeof buf - 1];
    // Written by the new thread and read after join, which orders the two without a lock.
    inner = current_thread_id();
  });
  ASSERT_TRUE(h.has_value());
  ASSERT_TRUE(h->join().has_value());
  EXPECT_GT(inner, 0u);
  EXPECT_NE(inner, current_thread_id());
}

// Kept out of line so that it is a frame of its own in the backtrace.
[[gnu::noinline]] void report_from_a_named_frame() {
  write_crash_log({"nommé", "f.cpp", 1});
  asm volatile("");  // no tail call: this frame stays on the stack
}

// The crash writer is called directly, with no panic, so the trace is that of the test's own
// thread. Both the function name and the source file with a line have to appear.
TEST_F(PanicTest, CrashBacktracesNameTheFunctionsOfTheirFrames) {
  report_from_a_named_frame();
  const std::string log = read_file(crash_log());
  EXPECT_NE(log.find("report_from_a_named_frame"), std::string::npos) << log;
  EXPECT_NE(log.find("panic_test.cpp:"), std::string::npos) << log;
}

}  // namespace
}  // namespace tevra::core
