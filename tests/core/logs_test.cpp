/*
 * Exercises the log writers on real files and the escaping of messages into single lines. The
 * fixture points the application data variable at a temporary folder, so each test writes through
 * the public functions and then reads the files back. Environment, umask and current folder belong
 * to the whole process, so tests that change them do so for a limited scope and put them back. The
 * single-line tests need no files and check returned strings alone.
 */
#include "core/logs.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <regex>

#include "tests/support/temp_dir.hpp"

namespace tevra::core {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

class LogsTest : public ::testing::Test {
 protected:
  // Must stay declared before the variable below, whose initialiser reads its path; members are
  // initialised in declaration order.
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  ScopedEnv tz{"TZ", "Europe/Paris"};
  std::filesystem::path folder() const { return dir.path() / "tevra-dictation-app"; }
};

TEST_F(LogsTest, FirstWriteCreatesTheFolderAndPrefixesDebugLinesToTheMillisecond) {
  append_debug_log("[APP-BOOT] un");
  append_debug_log("deux\nlignes");
  const std::string text = read_file(folder() / "debug.log");
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
  const auto first_end = text.find('\n');
  EXPECT_TRUE(std::regex_search(text.substr(0, first_end), line));
  // The prefix is 26 characters: a 10-character date, a space and a 12-character time make 23, and
  // the brackets and the space after them add 3.
  EXPECT_EQ(text.substr(26, first_end - 26), "[APP-BOOT] un");
  // A message with its own line breaks is written unchanged, with one line end added.
  EXPECT_EQ(text.substr(first_end + 1 + 26), "deux\nlignes\n");
}

TEST_F(LogsTest, WebviewLinesArePrefixedToTheSecond) {
  append_webview_log("bonjour");
  const std::string text = read_file(folder() / "webview.log");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] bonjour\n)"))) << text;
}

TEST_F(LogsTest, AFileThatCannotBeOpenedIsASilentNoOp) {
  // A folder in the file's place cannot be opened for writing, even by root.
  std::filesystem::create_directories(folder() / "debug.log");
  append_debug_log("a");
  EXPECT_TRUE(std::filesystem::is_directory(folder() / "debug.log"));
  // A folder that cannot be created (a file in its place) is just as silent.
  TempDir other;
  // The unnamed stream is closed at the end of the statement, so the x is on disk before the log
  // call runs.
  std::ofstream(other.path() / "tevra-dictation-app") << "x";
  ScopedEnv there{"LOCALAPPDATA", other.path().string()};
  append_webview_log("b");
  EXPECT_EQ(read_file(other.path() / "tevra-dictation-app"), "x");
}

#ifndef _WIN32
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so the
  // comparison with 0600 is exact.
  return info.st_mode & 07777;
}

TEST_F(LogsTest, LogFilesAreCreatedReadableByTheirOwnerOnly) {
  // Under this umask a file created with the common mode 0666 would end up as 0644, so 0600 can
  // only come from the writers themselves.
  const auto previous = ::umask(0022);  // the usual umask, which leaves files readable by all
  append_debug_log("a");
  append_webview_log("b");
  write_crash_log({"c", "f.cpp", 1});
  ::umask(previous);
  for (const char* file : {"debug.log", "webview.log", "crash.log"}) EXPECT_EQ(mode_of(folder() / file), 0600u) << file;
}
#endif

TEST(SingleLogLine, ControlCharactersAndLineSeparatorsAreEscaped) {
  // The case with a NUL gives its length, 13, because a view made from the bare literal would end
  // after "nul".
  const struct {
    std::string_view message, line;
  } cases[] = {
      {"plain text, é", "plain text, é"},
      {"a\nb\r\nc", "a\\nb\\r\\nc"},
      {"tab\there", "tab\\there"},
      {std::string_view("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
      {"nel\u0085 ls\u2028 ps\u2029", "nel\\u{85} ls\\u{2028} ps\\u{2029}"},
      {"C:\\Users\\x", "C:\\Users\\x"},  // a backslash itself is kept as it is
  };
  for (const auto& c : cases) EXPECT_EQ(single_log_line(c.message), c.line) << c.message;
}

TEST(SingleLogLine, ALongMessageIsCutOnACharacterBoundaryWithAMarker) {
  EXPECT_EQ(single_log_line(std::string(kSingleLineMaxBytes, 'x')), std::string(kSingleLineMaxBytes, 'x'));
  // C3 starts a two-byte character that never continues here, so there may be no boundary to cut
  // on; only the size is checked.
  const std::string cut = single_log_line("a" + std::string(kSingleLineMaxBytes, '\xc3') + "é");  // not text, but bounded
  EXPECT_LE(cut.size(), kSingleLineMaxBytes + kTruncatedLineMarker.size());
  std::string accents;
  while (accents.size() < 2 * kSingleLineMaxBytes) accents += "é";
  const std::string line = single_log_line("a" + accents);
  ASSERT_TRUE(line.ends_with(kTruncatedLineMarker));
  const std::string kept = line.substr(0, line.size() - kTruncatedLineMarker.size());
  // The "a" takes one byte and each "é" two, so the kept size is odd. One more "é" would pass the
  // cap by one byte.
  EXPECT_EQ(kept.size(), kSingleLineMaxBytes - 1);  // "a" and whole "é" only
  // A9 is the second byte of "é", which shows that the last character was not split.
  EXPECT_EQ(kept.back(), '\xa9');
  // Escapes count against the cap: a page cannot grow a line by sending line ends.
  EXPECT_LE(single_log_line(std::string(kSingleLineMaxBytes, '\n')).size(),
            kSingleLineMaxBytes + 4 + kTruncatedLineMarker.size());
}

TEST(LogsWithoutFolderTest, NothingIsWrittenWhenNoApplicationDataFolderIsKnown) {
  TempDir cwd;
  ScopedEnv a{"LOCALAPPDATA", std::nullopt}, b{"XDG_DATA_HOME", std::nullopt}, c{"HOME", std::nullopt};
  // The current folder is moved to an empty one so that a file written to a relative path would
  // show up there. It is put back before the check, so a failure can't leave the process
  // elsewhere.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  append_debug_log("rien");
  append_webview_log("rien");
  std::filesystem::current_path(old);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST(LogsWithoutFolderTest, TheLinuxStandInFolderIsUsedWhenLocalAppDataIsUnset) {
  TempDir data;
  ScopedEnv a{"LOCALAPPDATA", std::nullopt}, b{"XDG_DATA_HOME", data.path().string()};
  append_debug_log("ici");
  EXPECT_NE(read_file(data.path() / "tevra-dictation-app" / "debug.log").find("] ici\n"), std::string::npos);
}

}  // namespace
}  // namespace tevra::core
