#include "platform/env.hpp"

#include <cstdlib>

namespace tevra::platform {

namespace {

// The length of the well-formed sequence at `s[i]` (positive), or minus the length of the
// maximal ill-formed subpart there (overlong forms, surrogates and values past U+10FFFF are
// ill-formed).
long sequence_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0) return -1;
  std::size_t j = 1;
  for (; j < len && i + j < s.size(); ++j) {
    const auto b = static_cast<unsigned char>(s[i + j]);
    unsigned char lo = 0x80, hi = 0xBF;
    if (j == 1) {
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) break;
  }
  return j == len ? static_cast<long>(len) : -static_cast<long>(j);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const long n = sequence_at(s, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const long n = sequence_at(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += kReplacement;
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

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

}  // namespace tevra::platform
