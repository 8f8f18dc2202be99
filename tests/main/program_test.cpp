#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.hpp"

namespace {

using tevra::testing::read_file;
using tevra::testing::TempDir;

// Starts the real program with a clean environment of our choosing.
int run_program(const std::string& env) {
  const std::string cmd = "env -i " + env + " " + TEVRA_PROGRAM + " >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(ProgramTest, StartingTheProgramProbesTheRuntimeIntoTheWebviewLog) {
  TempDir dir;
  ASSERT_EQ(run_program("LOCALAPPDATA=" + dir.path().string()), 0);
  const std::string log = read_file(dir.path() / "tevra-dictation-app" / "webview.log");
  EXPECT_NE(log.find("] AUCUN runtime WebView2 détecté"), std::string::npos) << log;
}

TEST(ProgramTest, AUserChosenRuntimeFolderIsRespected) {
  TempDir dir;
  ASSERT_EQ(run_program("LOCALAPPDATA=" + dir.path().string() + " WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=/opt/wv"), 0);
  const std::string log = read_file(dir.path() / "tevra-dictation-app" / "webview.log");
  EXPECT_NE(log.find("] WEBVIEW2_BROWSER_EXECUTABLE_FOLDER déjà défini par l'environnement : /opt/wv — respecté"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("AUCUN"), std::string::npos);
}

}  // namespace
