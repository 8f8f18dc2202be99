/*
 * Ties changes to the process's surroundings to object lifetimes: constructors make a folder or
 * set a variable, destructors remove or restore it. The file readers give an empty string when
 * there is nothing to read.
 */
#include "tests/support/temp_dir.hpp"

#include "core/logs.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/env.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::testing {

#ifdef _WIN32
TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() / ("tevra-test-" + std::to_string(random()));
    // False means the name is already taken, so another number is tried; other failures throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}
#else
TempDir::TempDir() {
  // `mkdtemp` replaces the six X's in place and creates the folder for its owner only, hence the
  // writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tevra-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
#endif

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken its own access away, and removal has to list the folder. The error-code
  // forms keep the destructor from throwing; a folder that cannot be removed stays behind.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

namespace {
// Values are UTF-8; Windows keeps them in UTF-16 (its narrow calls would take the ANSI code page).
void set_variable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::u16string wide_name = utf8_to_utf16(name);
  const std::u16string wide_value = utf8_to_utf16(value.value_or(""));
  // An empty value removes the variable, as the C library's Windows form does it.
  _wputenv_s(reinterpret_cast<const wchar_t*>(wide_name.c_str()), reinterpret_cast<const wchar_t*>(wide_value.c_str()));
#else
  // The 1 overwrites an existing value. Here an empty string leaves the variable set but empty,
  // unlike on Windows.
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
#endif
}
}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Read before the change, since the destructor puts this value back; nullopt there unsets the
  // variable again. Nested scopes on one name must end in reverse order.
  previous_ = platform::env_os(name_.c_str());
  set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() { set_variable(name_, previous_); }

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are on disk. A file that cannot be opened yields an empty
  // string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string read_debug_log() {
  const auto folder = core::log_folder();
  if (!folder) return {};
  std::error_code ignored;
  // A failed check counts as no log.
  if (!std::filesystem::exists(*folder / "debug.log", ignored)) return {};
  return read_file(*folder / "debug.log");
}

}  // namespace tevra::testing
