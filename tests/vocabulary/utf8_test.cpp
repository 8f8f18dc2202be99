#include <gtest/gtest.h>

#include "vocabulary/utf8.hpp"

namespace tevra {
namespace {

TEST(Utf8Test, ValidationAndRepairAgreeOnIllFormedSequences) {
  struct Case {
    std::string bytes;
    std::string repaired;
  };
  const Case cases[] = {
      {"é€😀", "é€😀"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},          // overlong form
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82" "a", "\uFFFD" "a"},          // one replacement for the cut-off sequence
      {"\xF0\x9F\x98", "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.bytes), c.repaired);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired);
    EXPECT_EQ(utf8::encode(utf8::decode(c.bytes)), c.repaired);  // the code-point walk splits alike
  }
}

}  // namespace
}  // namespace tevra
