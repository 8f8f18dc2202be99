#include "platform/env.hpp"

#include <cstdlib>

#include "vocabulary/utf8.hpp"

namespace tevra::platform {

std::optional<std::string> env_os(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_os(name);
  if (v && !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> local_app_data_dir(bool unicode_only) {
  if (auto v = env_os("LOCALAPPDATA")) {
    if (unicode_only && !is_valid_utf8(*v)) return std::nullopt;
    return std::filesystem::path(*v);
  }
  if (auto x = env_text("XDG_DATA_HOME"); x && !x->empty()) return std::filesystem::path(*x);
  if (auto h = env_text("HOME"); h && !h->empty()) return std::filesystem::path(*h) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto v = env_os("APPDATA")) return std::filesystem::path(*v);
  if (auto x = env_text("XDG_CONFIG_HOME"); x && !x->empty()) return std::filesystem::path(*x);
  if (auto h = env_text("HOME"); h && !h->empty()) return std::filesystem::path(*h) / ".config";
  return std::nullopt;
}

}  // namespace tevra::platform
