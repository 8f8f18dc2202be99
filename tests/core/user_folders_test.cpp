// The per-user folders found from the environment when the user's name has accents.
#include <gtest/gtest.h>

#include "core/logs.hpp"
#include "platform/env.hpp"
#include "tests/support/temp_dir.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::core {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Each test points an environment variable at a path whose user name has accents, inside a fresh
// temporary folder, and checks that the lookup gives the same path back. The first also writes a
// log line there and reads it from disk.
TEST(UserFolders, AnAccentedLocalApplicationDataFolderIsFoundAndWrittenTo) {
  TempDir dir;
  const std::string local = path_to_utf8(dir.path()) + "/Hélène/AppData/Local";
  ScopedEnv env("LOCALAPPDATA", local);
  EXPECT_EQ(platform::env_text("LOCALAPPDATA"), local);
  ASSERT_EQ(platform::local_app_data_dir(), path_from_utf8(local));
  EXPECT_EQ(platform::local_app_data_dir(/*unicode_only=*/true), path_from_utf8(local));
  append_debug_log("démarrage");
  // Built from a u8 literal, so the check does not lean on path_from_utf8 as the lookups above do.
  const fs::path log = dir.path() / fs::path(u8"Hélène") / "AppData" / "Local" / kLogFolderName / "debug.log";
  EXPECT_NE(testing::read_file(log).find("démarrage"), std::string::npos);
}

TEST(UserFolders, AnAccentedTemporaryFolderIsFound) {
  TempDir dir;
  const std::string temp = path_to_utf8(dir.path()) + "/Hélène/Temp";
  // temp_directory_path reports an error unless the folder exists, so it is created first.
  fs::create_directories(path_from_utf8(temp));
  ScopedEnv tmp(testing::kTempFolderVariable, temp);
  // Windows gives the folder with a final separator.
  EXPECT_EQ((fs::temp_directory_path() / "").lexically_normal(), (path_from_utf8(temp) / "").lexically_normal());
}

}  // namespace
}  // namespace tevra::core
