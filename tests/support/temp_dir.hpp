#pragma once
// Test helpers: a temporary folder removed at the end, and scoped environment variables.
#include <filesystem>
#include <optional>
#include <string>

namespace tevra::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable for the scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The variable the system's temporary folder is read from first.
#ifdef _WIN32
inline constexpr const char* kTempFolderVariable = "TMP";
#else
inline constexpr const char* kTempFolderVariable = "TMPDIR";
#endif

std::string read_file(const std::filesystem::path& path);

// The permission bits of `path` on Linux (07777 of its mode). Nothing on Windows, where an
// owner-only file is made by its security descriptor: the system capability's tests check that
// descriptor (Wine does not keep a file's DACL as given).
std::optional<unsigned> posix_mode(const std::filesystem::path& path);
// The program's debug log as it stands (empty when there is no log folder or no log yet).
std::string read_debug_log();

}  // namespace tevra::testing
