/*
 * Checks what the WebView2 runtime probe writes to its log and which folders it is given to
 * search. The tests lay out version folders in a temporary directory, run check_webview_runtime
 * over them and compare the log lines read back from disk. LOCALAPPDATA points into that
 * directory, which is where the log is then found. The first argument decides the path taken: a
 * value ends the probe with one line, while nullopt leads to a line per runtime found and a
 * closing line. A replaceable folder lister lets one test inject a listing error.
 */
#include "services/webview_probe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace tevra::services {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

class WebviewProbeTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay declared after dir: its initializer reads dir.path(), and members are initialised in
  // declaration order.
  ScopedEnv local{"LOCALAPPDATA", dir.path().string()};

  // Creates root/version and returns that path, which the tests reuse to build the expected log
  // text. The file holds a single byte, so detection here can rest on its presence but not on it
  // being runnable.
  std::filesystem::path make_runtime(const std::filesystem::path& root, const std::string& version, bool with_exe) {
    auto folder = root / version;
    std::filesystem::create_directories(folder);
    if (with_exe) std::ofstream(folder / "msedgewebview2.exe") << "x";
    return folder;
  }
  // The lines of webview.log without their time prefix.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(dir.path() / "tevra-dictation-app" / "webview.log"));
    // Cuts after the first "] ": in "[x] abc" it is found at 2, so the text from 4 on, "abc", is
    // kept. A later "] " in the message stays.
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find("] ") + 2));
    return out;
  }
};

TEST_F(WebviewProbeTest, AUserChosenFolderIsLoggedOnceAndNothingIsProbed) {
  for (const std::string value : {"C:\\WV", ""}) {
    // Removes the log of the previous round, which would otherwise add its line to this one's.
    std::filesystem::remove_all(dir.path() / "tevra-dictation-app");
    // A detectable runtime is present on purpose: if the probe went on to search, a second line
    // would appear.
    make_runtime(dir.path() / "user", "124.0.1", true);
    check_webview_runtime(value, {dir.path() / "user"});
    EXPECT_EQ(lines(), std::vector<std::string>{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER déjà défini par l'environnement : " +
                                                value + " — respecté, aucune modification."});
  }
}

TEST_F(WebviewProbeTest, EveryVersionFolderOfEveryCandidateIsReportedInOrder) {
  const auto user = dir.path() / "user", x86 = dir.path() / "x86", machine = dir.path() / "machine";
  const auto a = make_runtime(user, "124.0.2478.80", true);
  // It does contain the executable, so its name alone rules it out.
  make_runtime(user, "SetupMetrics", true);    // not a version folder
  make_runtime(x86, "125.0.1", false);          // no executable
  const auto b = make_runtime(machine, "126.0.1", true);
  // The missing folder in the middle must add no line and must not stop the search, since the
  // runtime in the last candidate is still expected.
  check_webview_runtime(std::nullopt, {user, dir.path() / "missing", x86, machine});
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Runtime WebView2 détecté (informatif) : " + a.string() +
                             " — laissé à la résolution Evergreen du loader.",
                         "Runtime WebView2 détecté (informatif) : " + b.string() +
                             " — laissé à la résolution Evergreen du loader.",
                         "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER laissé NON DÉFINI (résolution Evergreen). C'est le "
                         "comportement voulu : robuste aux mises à jour d'Edge.",
                     }));
}

TEST_F(WebviewProbeTest, NoRuntimeAnywhereWritesOnlyTheClosingWarning) {
  check_webview_runtime(std::nullopt, webview_runtime_candidates(dir.path()));
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "AUCUN runtime WebView2 détecté dans les emplacements standards. Le loader tentera sa propre "
                         "résolution ; si l'app reste blanche, (ré)installer le WebView2 Runtime Evergreen."});
}

TEST_F(WebviewProbeTest, AnEntryWhoseListingFailsIsSkippedAndTheRestOfTheFolderIsListed) {
  const auto user = dir.path() / "user";
  const auto a = make_runtime(user, "124.0.1", true);
  const auto b = make_runtime(user, "125.0.1", true);
  // Yields a good entry, an error and another good entry for the user folder, so stopping at the
  // error would lose b. Other folders give nullopt, meaning no listing at all.
  const FolderLister failing_in_between = [&](const std::filesystem::path& folder) {
    std::vector<ListedEntry> entries{a, std::unexpected(std::make_error_code(std::errc::io_error)), b};
    return folder == user ? std::optional(entries) : std::nullopt;
  };
  check_webview_runtime(std::nullopt, {user}, failing_in_between);
  const auto found = lines();
  // Two detections and the closing line; the failed entry adds none.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NE(found[0].find(a.string()), std::string::npos);
  EXPECT_NE(found[1].find(b.string()), std::string::npos);
}

TEST_F(WebviewProbeTest, AFolderNameThatIsNotTextIsLoggedAsValidText) {
  const auto user = dir.path() / "user";
  // The byte 0xff can never occur in UTF-8. The folder still counts as a version, and its logged
  // name carries U+FFFD in place of that byte.
  make_runtime(user, "126.0\xff", true);
  check_webview_runtime(std::nullopt, {user});
  const auto found = lines();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].starts_with("Runtime WebView2 détecté (informatif) : " + (user / "126.0\uFFFD").string()))
      << found[0];
}

// With no per-user base the list shrinks from three entries to two instead of holding an empty
// path, so the position of the machine-wide folders depends on the argument.
TEST(WebviewCandidatesTest, ThePerUserFolderComesFirstAndOnlyWhenKnown) {
  auto with = webview_runtime_candidates(std::filesystem::path("/u"));
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[0], std::filesystem::path("/u/Microsoft/EdgeWebView/Application"));
  EXPECT_EQ(with[1], std::filesystem::path("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application"));
  EXPECT_EQ(webview_runtime_candidates(std::nullopt).size(), 2u);
}

}  // namespace
}  // namespace tevra::services
