#include "autocorrect/sonnex.hpp"

#include <gtest/gtest.h>

namespace tevra::autocorrect {
namespace {

struct Example {
  std::string_view word;
  std::string_view code;
};

// The worked results of the rules, then the edge cases they were written for.
constexpr Example kExamples[] = {
    {"laine", "lE"},
    {"peine", "pEn"},
    {"temps", "t2p"},
    {"chat", "Ca"},
    {"femme", "fEm"},
    {"téléphone", "tElEf3"},
    {"balles", "bal"},
    {"ferrer", "fErE"},
    {"rose", "roz"},
    {"roze", "roz"},
    {"tient", "si1"},
    {"coronaire", "kor3Er"},
    {"anticonstitutionnellement", "2tik3stitusionElem2"},
    // A leading start marker changes nothing.
    {"^laine", "lE"},
    {"^anticonstitutionnellement", "2tik3stitusionElem2"},
    // Empty input and input of skipped characters only.
    {"", ""},
    {"'", ""},
    {"^", ""},
    {"-'^\u2019", ""},
    {"^a", "a"},
    {"^e", ""},
    {"^é", "E"},
    // Silent and kept final letters.
    {"ab", "a"},
    {"ad", "a"},
    {"at", "a"},
    {"ax", "a"},
    {"ac", "a"},
    {"ae", "a"},
    {"ag", "a"},
    {"ap", "a"},
    {"af", "af"},
    {"ak", "ak"},
    {"al", "al"},
    {"ar", "ar"},
    {"az", "az"},
    {"as", "as"},
    // Whole rest against prefix.
    {"aient", "E"},
    {"aiente", "E2t"},
    // ain before a vowel loses its n, ein keeps it; on is nasal even before a vowel, om is not.
    {"laine", "lE"},
    {"peine", "pEn"},
    {"bone", "b3"},
    {"tome", "tom"},
    // An apostrophe inside a pattern stops it; between steps it is skipped.
    {"c'est", "sEs"},
    {"l'arbre", "larbr"},
    // Upper case and characters without a rule are copied through.
    {"Holter", "HoltE"},
    {"holter", "oltE"},
    {"a1b", "a1"},
    {"añb", "añ"},
    {"a b", "a "},
    {"cáfé", "káfE"},
};

TEST(SonnexCode, GivesTheCodeOfEachExample) {
  for (const auto& [word, code] : kExamples) EXPECT_EQ(sonnex_code(word), code) << word;
}

TEST(SonnexCode, EncodesFromTheGivenPositionAndNothingPastTheEnd) {
  const std::u32string chars = to_chars("cerveau");
  EXPECT_EQ(sonnex_code(chars, 0), "servo");
  EXPECT_EQ(sonnex_code(chars, 1), "ervo");
  EXPECT_EQ(sonnex_code(chars, 7), "");
  EXPECT_EQ(sonnex_code(chars, 99), "");
}

TEST(SonnexCode, EncodesVeryLongInputWithoutRecursion) {
  // A recursion per character would overflow the stack long before this length.
  std::string word;
  for (int i = 0; i < 200000; ++i) word += "ta";
  const std::string code = sonnex_code(word);
  EXPECT_EQ(code.size(), word.size());
  EXPECT_EQ(code.substr(0, 6), "tatata");
}

TEST(MatchesAt, ComparesCharactersExactlyAndNeedsEnoughOfThem) {
  const std::u32string chars = to_chars("chœur");
  EXPECT_TRUE(matches_at(chars, 0, "chœ"));
  EXPECT_TRUE(matches_at(chars, 2, "œur"));
  EXPECT_FALSE(matches_at(chars, 2, "œurs"));
  EXPECT_FALSE(matches_at(chars, 0, "choe"));
  EXPECT_TRUE(matches_at(chars, 5, ""));
  EXPECT_FALSE(matches_at(chars, 6, "r"));
}

TEST(CharacterSets, YIsBothAVowelAndAConsonant) {
  EXPECT_TRUE(is_sonnex_vowel(U'y'));
  EXPECT_TRUE(is_sonnex_consonant(U'y'));
  EXPECT_TRUE(is_sonnex_vowel(U'œ'));
  EXPECT_FALSE(is_sonnex_vowel(U'á'));
  EXPECT_FALSE(is_sonnex_vowel(U'A'));
  EXPECT_FALSE(is_sonnex_consonant(U'\0'));
}

TEST(Utf8, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(to_chars("a\xff" "b"), U"a\uFFFDb");
  EXPECT_EQ(to_chars("\xe2\x82"), U"\uFFFD");
  EXPECT_EQ(to_utf8(to_chars("téléphone œ 😀")), "téléphone œ 😀");
}

}  // namespace
}  // namespace tevra::autocorrect
