/*
 * Looks up environment variables and derives the per-user data folders from them. Both folder
 * lookups go through the same two readers: the raw one takes the Windows variable as it comes, the
 * checked one guards the fallbacks against text that is not UTF-8. The first variable that applies
 * decides.
 */
#include "platform/env.hpp"

#include <cstdlib>

#include "vocabulary/utf8.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::platform {

#ifdef _WIN32
// Windows keeps the environment in UTF-16; its narrow form is in the ANSI code page, which
// cannot hold every name ("Hélène" would come back in CP1252, or lose its letters).
std::optional<std::string> env_os(const char* name) {
  std::wstring wide_name;
  // Each byte becomes one wide character; the cast keeps bytes above 0x7F from being
  // sign-extended, so 0xE9 gives 0x00E9.
  for (const char* c = name; *c != '\0'; ++c) wide_name.push_back(static_cast<unsigned char>(*c));
  const wchar_t* v = _wgetenv(wide_name.c_str());
  if (v == nullptr) return std::nullopt;
  const std::wstring_view value(v);
  return utf16_to_utf8(std::u16string(value.begin(), value.end()));
}
#else
std::optional<std::string> env_os(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}
#endif

std::optional<std::string> env_text(const char* name) {
  auto v = env_os(name);
  if (v && !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> local_app_data_dir(bool unicode_only) {
  if (auto v = env_os("LOCALAPPDATA")) {
    // An unusable value ends the search here; the fallbacks serve only an unset LOCALAPPDATA.
    if (unicode_only && !is_valid_utf8(*v)) return std::nullopt;
    return path_from_utf8(*v);
  }
  if (auto x = env_text("XDG_DATA_HOME"); x && !x->empty()) return path_from_utf8(*x);
  // An empty HOME is skipped, since it would give the relative path .local/share.
  if (auto h = env_text("HOME"); h && !h->empty()) return path_from_utf8(*h) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto v = env_os("APPDATA")) return path_from_utf8(*v);
  if (auto x = env_text("XDG_CONFIG_HOME"); x && !x->empty()) return path_from_utf8(*x);
  if (auto h = env_text("HOME"); h && !h->empty()) return path_from_utf8(*h) / ".config";
  return std::nullopt;
}

}  // namespace tevra::platform
