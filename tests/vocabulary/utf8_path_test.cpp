// Paths made from UTF-8 text and turned back into text, on the system the build is for.
#include <gtest/gtest.h>

#include "vocabulary/utf8.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra {
namespace {

namespace fs = std::filesystem;

TEST(Utf8Path, AFrenchNameNamesTheSameFileAndComesBackUnchanged) {
  const std::string folder = "Hélène", name = "lettre été.docx";
  const fs::path path = path_from_utf8(folder) / path_from_utf8(name);
  EXPECT_EQ(path_to_utf8(path.filename()), name);
  EXPECT_EQ(path_to_utf8(path.parent_path()), folder);
  EXPECT_EQ(path_to_utf8(path.extension()), ".docx");
  EXPECT_EQ(path_to_utf8(path.stem()), "lettre été");
  // The system's own name is the letters themselves, not their UTF-8 bytes widened one by one.
  EXPECT_EQ(path.filename(), fs::path(u8"lettre été.docx"));
}

TEST(Utf8Path, Utf16FormsOfTextTable) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"été", u"été"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // beyond the basic plane: a surrogate pair
      {"\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},  // a lone surrogate keeps its unit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }
  // Ill-formed bytes cannot name anything on Windows: each maximal part becomes U+FFFD.
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b\xC3"), u"a\uFFFDb\uFFFD");
  // A lone surrogate of a name comes out as text no UTF-8 check accepts.
  EXPECT_FALSE(is_valid_utf8(utf16_to_utf8(std::u16string(1, char16_t(0xDC00)))));
}

}  // namespace
}  // namespace tevra
