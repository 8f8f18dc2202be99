/*
 * Converts file names between UTF-8 text and the platform's path type. On Windows the text passes
 * through UTF-16 in both directions, and a lone surrogate survives the round trip as three bytes;
 * elsewhere the bytes go through untouched. Ill-formed text does not stop the conversion to
 * UTF-16: it turns into U+FFFD.
 */
#include "vocabulary/utf8_path.hpp"

#include <cstdint>

#include "vocabulary/utf8.hpp"

namespace tevra {

namespace {

// A surrogate's three-byte form (ED A0..BF xx): ill-formed UTF-8, but what a lone surrogate of a
// Windows name is written as, so that a name read from a folder can be named again.
bool surrogate_at(std::string_view s, std::size_t i, char16_t& unit) {
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xED) return false;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return false;
  // ED A0 80 gives 0xD000 | 0x800 | 0 = 0xD800 and ED BF BF gives 0xDFFF, so the unit stays in the
  // surrogate range.
  unit = static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
  return true;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char16_t unit = 0;
    // Tested before sequence_at, which refuses ED followed by A0..BF: the three bytes would
    // otherwise become three U+FFFD.
    if (surrogate_at(text, i, unit)) {
      out.push_back(unit);
      i += 3;
      continue;
    }
    const long n = utf8::sequence_at(text, i);
    if (n < 0) {
      out.push_back(u'\uFFFD');
      i += static_cast<std::size_t>(-n);
      continue;
    }
    std::uint32_t cp = 0;
    utf8::for_each_code_point(text.substr(i, static_cast<std::size_t>(n)),
                              [&](std::int32_t c, std::size_t, std::size_t) { cp = static_cast<std::uint32_t>(c); });
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: its high ten bits give 0xD83D, its low ten 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t u = text[i];
    // A high surrogate in last place fails the bound check and is written as a lone one.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Written out here because append is specified for scalar values; 0xD800 becomes ED A0 80,
      // which surrogate_at reads back.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      utf8::append(out, u);
    }
  }
  return out;
}

#ifdef _WIN32
std::filesystem::path path_from_utf8(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  // wchar_t holds 16 bits on Windows, so the units copy one for one.
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}
#else
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }
#endif

}  // namespace tevra
