#pragma once
// UTF-8 as the program checks, repairs and writes it: one decoder for every reader of outside
// text (page arguments, environment variables, JSON strings, file names, server replies).
// Overlong forms, surrogates and values past U+10FFFF are ill-formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tevra::utf8 {

// The length of the well-formed sequence at `s[i]` (positive), or minus the length of the
// maximal ill-formed subpart there (what one U+FFFD replaces).
inline long sequence_at(std::string_view s, std::size_t i) noexcept {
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

// Appends the encoding of the code point `cp` (a scalar value).
inline void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Calls `fn(code_point, at, length)` for each code point of `s` in order, with the byte offset
// and length of its sequence; a maximal ill-formed subpart comes as code point -1.
template <class Fn>
void for_each_code_point(std::string_view s, Fn&& fn) {
  for (std::size_t i = 0; i < s.size();) {
    const long n = sequence_at(s, i);
    const auto len = static_cast<std::size_t>(n < 0 ? -n : n);
    std::int32_t cp = -1;
    if (n > 0) {
      const auto lead = static_cast<unsigned char>(s[i]);
      cp = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    fn(cp, i, len);
    i += len;
  }
}

// The code points of `s`; each maximal ill-formed subpart becomes one U+FFFD.
inline std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for_each_code_point(s, [&](std::int32_t cp, std::size_t, std::size_t) {
    out.push_back(cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp));
  });
  return out;
}

// The UTF-8 text of `chars` (scalar values).
inline std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append(out, c);
  return out;
}

}  // namespace tevra::utf8

namespace tevra {

// True when `text` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const long n = utf8::sequence_at(s, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart
// (the usual lossy decoding).
inline std::string replace_invalid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const long n = utf8::sequence_at(s, i);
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

}  // namespace tevra
