#pragma once
// File names as the program's text: every path made from UTF-8 text, and every path turned back
// into text, goes through these two. Windows' standard library widens a narrow string byte by
// byte ("été" would name "Ã©tÃ©"), so a path is never built from a std::string directly.
#include <filesystem>
#include <string>
#include <string_view>

namespace tevra {

// The path named by `text`. On Linux the bytes are the name, well-formed or not. On Windows the
// name is the UTF-16 form of the text; an ill-formed sequence becomes U+FFFD, but a lone
// surrogate written as UTF-8 bytes (what path_to_utf8 gives for one) is kept.
std::filesystem::path path_from_utf8(std::string_view text);

// The text of `path`: on Linux its bytes as they are; on Windows its UTF-8 form, where a lone
// surrogate of the name comes out as its three-byte form, which is_valid_utf8 refuses. Callers
// that need well-formed text check or repair it, as for any outside text.
std::string path_to_utf8(const std::filesystem::path& path);

// The UTF-16 form of `text` (as path_from_utf8 decodes it on Windows), and back. Both are the
// Windows side's converters, kept portable so that every system's tests check them.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace tevra
