#include "platform/system/system.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace tevra::platform::system {
namespace {

namespace fs = std::filesystem;
using tevra::testing::read_file;
using tevra::testing::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Files, AnAppendedFileIsCreatedOwnerOnlyAndAnExistingOneKeepsItsMode) {
  TempDir dir;
  const auto previous = ::umask(0);
  ASSERT_TRUE(open_owner_only_append(dir.path() / "new.log", "a"));
  ASSERT_TRUE(open_owner_only_append(dir.path() / "new.log", "b\n"));
  std::ofstream(dir.path() / "old.log") << "x";
  fs::permissions(dir.path() / "old.log", fs::perms(0640));
  ASSERT_TRUE(open_owner_only_append(dir.path() / "old.log", "y"));
  ::umask(previous);
  EXPECT_EQ(read_file(dir.path() / "new.log"), "ab\n");
  EXPECT_EQ(mode_of(dir.path() / "new.log"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "old.log"), 0640u);
  EXPECT_EQ(open_owner_only_append(dir.path() / "missing" / "f", "z").error(), "No such file or directory");
}

TEST(Files, TheReaderTakesOnlyRegularFilesToItsLimitAndNeverWaits) {
  TempDir dir;
  std::ofstream(dir.path() / "small") << "abc";
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);  // nobody writes to it
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_symlink(dir.path() / "small", dir.path() / "link");
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::optional<std::string> contents;
    std::string error;
  };
  const Case cases[] = {
      {"small", 3, "abc", ""},
      {"link", 3, "abc", ""},  // a link to a regular file is that file
      {"small", 2, std::nullopt, "File too large"},
      {"fifo", 1024, std::nullopt, "Invalid argument"},
      {"zero", 1 << 20, std::nullopt, "Invalid argument"},
      {"missing", 1024, std::nullopt, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_whole_file(dir.path() / c.name, c.limit);
    if (c.contents) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.contents);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(Files, AnAtomicReplacementOverAnExistingFileLeavesOnlyTheNewContents) {
  TempDir dir;
  const fs::path file = dir.path() / "auth.json";
  for (const std::string contents : {"first, and longer", "second"}) {
    ASSERT_TRUE(replace_file_atomically(file, contents));
    EXPECT_EQ(*read_whole_file(file, 1024), contents);
    EXPECT_EQ(mode_of(file), 0600u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"auth.json"});
  // A failed replacement leaves no temporary file and the target as it was.
  fs::create_directories(dir.path() / "taken");
  EXPECT_FALSE(replace_file_atomically(dir.path() / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
  EXPECT_EQ(remove_stale_temporaries(dir.path() / "taken"), 0u);
}

TEST(Files, StaleTemporariesOfOneFileAreRemovedAndNothingElse) {
  TempDir dir;
  const fs::path file = dir.path() / "auth.json";
  std::ofstream(dir.path() / (temporary_prefix(file) + "77-0")) << "token";
  std::ofstream(dir.path() / (temporary_prefix(file) + "77-1")) << "token";
  std::ofstream(dir.path() / ".other.json.tmp-77-0") << "x";
  std::ofstream(file) << "{}";
  EXPECT_EQ(temporary_prefix(file), ".auth.json.tmp-");
  EXPECT_EQ(remove_stale_temporaries(file), 2u);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(dir.path() / ".other.json.tmp-77-0"));
}

TEST(Threads, AThreadRunsWithItsStackAndIsJoined) {
  std::atomic<bool> ran{false};
  auto thread = start_thread(1 << 20, [&] {
    set_current_thread_name("a-very-long-thread-name");
    ran = true;
  });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(thread->joinable());
  EXPECT_FALSE(start_thread(1, [] {}));  // smaller than any stack the system allows
}

TEST(Time, LocalTimeFollowsTheTimeZone) {
  const auto tm = local_time_of(0);
  ASSERT_TRUE(tm);
  EXPECT_TRUE(tm->tm_year == 70 || tm->tm_year == 69);
}

TEST(System, TheSystemDescribesItself) {
  const auto info = os_info();
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.family, "unix");
  EXPECT_FALSE(info.version.empty());
  EXPECT_FALSE(info.arch.empty());
  EXPECT_GT(process_id(), 0u);
}

}  // namespace
}  // namespace tevra::platform::system
