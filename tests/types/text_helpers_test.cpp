/*
 * Checks the text helpers by feeding them small literals and comparing exact results, moving from
 * whitespace, accent, word-character and case functions on single strings to helpers that build
 * lists from phrases, JSON values, bytes or a token source. The later groups rest on rules pinned
 * earlier: phrase normalisation combines lower-casing with space collapsing, and JSON items are
 * trimmed of Unicode white space. Tests share no state, so each can run alone. Expected lists are
 * compared whole, which fixes order and blank entries as well as content.
 */
#include "types/text_helpers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tevra::types {
namespace {

using nlohmann::ordered_json;

TEST(CollapseSpaces, JoinsWordsOnAnyUnicodeWhiteSpaceAndDropsTheEnds) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   \t\n ", ""},
      {"  champs   suivant ", "champs suivant"},
      {"a\u00A0b\u2003c\u3000d", "a b c d"},  // no-break, em and ideographic spaces
      {"\u00A0mot\u2028", "mot"},
      {"déjà\tvu", "déjà vu"},
  };
  // The input is printed on failure because one assertion serves all the rows.
  for (const Case& c : cases) EXPECT_EQ(collapse_spaces(c.in), c.out) << c.in;
}

TEST(TrimUnicodeWhitespace, TrimsOnlyTheEnds) {
  // Both ends mix a plain space with a Unicode one, so trimming has to continue through either
  // kind, while the space between a and b stays.
  EXPECT_EQ(trim_unicode_whitespace("\u00A0 a b \u2003"), "a b");
  EXPECT_EQ(trim_unicode_whitespace(" \u2003 "), "");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
}

TEST(StripFrenchAccents, FoldsOnlyTheSixteenLowerCaseLetters) {
  // The capital É survives while è and ô fold, so a result can still hold accents.
  EXPECT_EQ(strip_french_accents("Élève à l'hôpital"), "Éleve a l'hopital");
  EXPECT_EQ(strip_french_accents("àâäçèéêëîïñôöùûü"), "aaaceeeeiinoouuu");
  // Capitals, other accents and the ligatures are kept as they are.
  const std::string kept = "ÀÇÉÈÔÙáãåìíòóõúýÿæœø";
  EXPECT_EQ(strip_french_accents(kept), kept);
  EXPECT_EQ(strip_french_accents(""), "");
}

TEST(StripFrenchAccents, CopiesInvalidBytesUnchanged) {
  const std::string in = "a\xFF" "é";
  // The literal is split because a hex escape takes as many hex digits as follow: "\xFFe" would be
  // read as one out-of-range escape. The same split is needed before C and b in later tests.
  EXPECT_EQ(strip_french_accents(in), "a\xFF" "e");
}

TEST(KeepWordChars, KeepsLettersNumbersHyphenAndPlainApostrophe) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"l\u2019arrêt,", "larrêt"},  // the typographic apostrophe goes
      {"aujourd'hui", "aujourd'hui"},
      {"anti-âge", "anti-âge"},
      {"(3½)!", "3½"},  // general category N includes No
      {"Ω\u00A0x", "Ωx"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(keep_word_chars(c.in), c.out) << c.in;
}

// Every caller maps case through these: the root locale's full mappings, whole text or one code
// point, with ill-formed bytes kept or replaced as the caller asked.
TEST(CaseMapping, UsesTheRootLocalesFullMappingsWhichCanGrowTheText) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case cases[] = {
      {"ÉTAT Œdème", "état œdème", "ÉTAT ŒDÈME"},
      {"insuffisance rénale ß", "insuffisance rénale ß", "INSUFFISANCE RÉNALE SS"},
      {"İ", "i\u0307", "İ"},  // the dotted capital keeps its dot as a combining mark
      {"I ı", "i ı", "I I"},   // root locale, not Turkish: no dotless lower i, and ı upper-cases to I
      {"ŉ ǅ", "ŉ ǆ", "ʼN Ǆ"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},  // a final sigma lowers to ς
      {"", "", ""},
  };
  // These inputs are well formed, so asking for replacement must give the same text as the
  // default.
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_full(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper_full(c.in), c.upper) << c.in;
    EXPECT_EQ(to_lower_full(c.in, IllFormedUtf8::Replace), c.lower) << c.in;
    EXPECT_EQ(to_upper_full(c.in, IllFormedUtf8::Replace), c.upper) << c.in;
  }
}

TEST(CaseMapping, IllFormedBytesAreKeptOrEachMaximalSubpartReplacedAsAsked) {
  // The two outputs cover both policies as well as both directions: lower-casing runs with the
  // default, which keeps bad bytes, and upper-casing runs with Replace.
  struct Case {
    std::string_view in, kept_lower, replaced_upper;
  };
  // The number of replacements depends on how far a sequence stays valid. E2 82 is a correct start
  // of a three-byte character, so it gives one; after F4 the second byte may be at most 8F, so F4
  // 90 80 80 breaks at once and gives four.
  const Case cases[] = {
      {"AB\xFF" "C", "ab\xFF" "c", "AB\uFFFD" "C"},
      {"\xE2\x82" "x", "\xE2\x82" "x", "\uFFFD" "X"},          // a cut-off sequence is one subpart
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xC3", "\xC3", "\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_full(c.in), c.kept_lower);
    EXPECT_EQ(to_upper_full(c.in, IllFormedUtf8::Replace), c.replaced_upper);
  }
  EXPECT_EQ(to_lower_full("A\xFF", IllFormedUtf8::Replace), "a\uFFFD");
  EXPECT_EQ(to_upper_full("a\xFF"), "A\xFF");
}

TEST(CaseMapping, OneCodePointUpperCasesAloneAndMayGrow) {
  EXPECT_EQ(to_upper_full(U'é'), "É");
  EXPECT_EQ(to_upper_full(U'ß'), "SS");
  EXPECT_EQ(to_upper_full(U'ŉ'), "ʼN");
  EXPECT_EQ(to_upper_full(U'ǆ'), "Ǆ");
  EXPECT_EQ(to_upper_full(U'i'), "I");  // not the Turkish dotted capital
  EXPECT_EQ(to_upper_full(U'1'), "1");
  // A surrogate is not a character and cannot be written as a U'' literal, hence the cast; it
  // comes back as the replacement character.
  EXPECT_EQ(to_upper_full(static_cast<char32_t>(0xD800)), "\uFFFD");
}

TEST(ReplaceInvalidUtf8, ReplacesEachBadSequenceWithOneReplacementCharacter) {
  EXPECT_EQ(replace_invalid_utf8("ok"), "ok");
  EXPECT_EQ(replace_invalid_utf8("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(replace_invalid_utf8("\xC3"), "\uFFFD");  // cut-off sequence
  EXPECT_EQ(replace_invalid_utf8("é"), "é");
}

TEST(PhraseLists, NormaliseByLowerCasingAndCollapsingSpaces) {
  std::vector<std::string> list = {"déjà là"};
  const std::string_view phrases[] = {"Champs  Suivant", "  ", "SIGNET PRÉCÉDENT"};
  // Results are appended after the existing entry, and the blank phrase becomes an empty string
  // instead of being dropped, so the list grows by exactly three.
  extend_normalized_phrases(list, phrases);
  EXPECT_EQ(list, (std::vector<std::string>{"déjà là", "champs suivant", "", "signet précédent"}));

  std::vector<PhrasePair> pairs = {{" Mets EN Gras ", "format_bold"}, {"   ", "x"}};
  // The first string of each pair is normalised and kept, the second is discarded, and a blank
  // phrase again leaves an empty entry.
  EXPECT_EQ(normalize_phrase_pairs(std::move(pairs)), (std::vector<std::string>{"mets en gras", ""}));
  EXPECT_TRUE(normalize_phrase_pairs({}).empty());
}

TEST(FormattingCommandPhrases, KeepsOnlyTheFourIdentifiersByteForByte) {
  // The last three pairs must go: one identifier differs by a capital, one by a trailing space,
  // and one names something else. Phrases are lower-cased, but identifiers are matched as they
  // stand.
  std::vector<PhrasePair> pairs = {
      {"En Gras", "format_bold"},      {"italique", "format_italic"}, {"normal", "format_normal"},
      {"souligné", "format_underline"}, {"gras", "Format_bold"},      {"gras", "format_bold "},
      {"point", "punct_period"},
  };
  const std::vector<PhrasePair> expected = {
      {"en gras", "format_bold"}, {"italique", "format_italic"}, {"normal", "format_normal"},
      {"souligné", "format_underline"}};
  EXPECT_EQ(formatting_command_phrases(std::move(pairs)), expected);
}

TEST(StripAccentsOfEntries, PairsEachTextWithItsFoldedForm) {
  const std::vector<PhrasePair> expected = {{"à la ligne", "a la ligne"}, {"Été", "Éte"}};
  EXPECT_EQ(strip_accents_of_entries({"à la ligne", "Été"}), expected);
}

TEST(PhraseTables, CloneAndSecondStringsKeepOrder) {
  const PhraseEntry table[] = {{"point", "punct_period"}, {"virgule", "punct_comma"}};
  const std::vector<PhrasePair> cloned = clone_phrase_range(table);
  EXPECT_EQ(cloned, (std::vector<PhrasePair>{{"point", "punct_period"}, {"virgule", "punct_comma"}}));
  EXPECT_EQ(collect_second_strings(cloned), (std::vector<std::string>{"punct_period", "punct_comma"}));
}

TEST(CollectContentStrings, TakesStringContentOfObjectsOnly) {
  // Only "a" and the empty string qualify: a number under the key, a bare string equal to the
  // key's name and an object without the key are skipped.
  const auto values = ordered_json::parse(R"([{"content":"a"},{"content":3},"content",{"x":1},{"content":""}])")
                          .get<std::vector<ordered_json>>();
  EXPECT_EQ(collect_content_strings(values), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(collect_content_strings({}).empty());
}

TEST(TrimmedStringItems, KeepsNonBlankStringsTrimmed) {
  const auto values =
      ordered_json::parse(R"([" a ", "", "  ", 3, null, "b", "\u00a0c\u2003"])").get<std::vector<ordered_json>>();
  EXPECT_EQ(trimmed_string_items(values), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(HexDumps, WriteTwoUpperCaseDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x0a, 0xFF, 0x00, 0x3c};
  EXPECT_EQ(hex_bytes(bytes), (std::vector<std::string>{"0A", "FF", "00", "3C"}));
  EXPECT_EQ(hex_preview(bytes, 2), (std::vector<std::string>{"0A", "FF"}));
  // A limit above the size gives all four bytes, not padding or an error.
  EXPECT_EQ(hex_preview(bytes, 400).size(), 4u);
  EXPECT_TRUE(hex_bytes({}).empty());
}

TEST(CollectLabelVariants, DrainsAnyTokenSource) {
  std::vector<std::string> tokens = {"motif", "consultation"};
  std::size_t i = 0;
  // The end is tested before indexing, so a call after the last token gives nullopt again. Each
  // token is returned as a copy, which leaves the vector intact for the comparison below.
  auto source = [&]() -> std::optional<std::string> {
    if (i == tokens.size()) return std::nullopt;
    return tokens[i++];
  };
  EXPECT_EQ(collect_label_variants(source), tokens);
  EXPECT_TRUE(collect_label_variants([] { return std::optional<std::string>(); }).empty());
}

}  // namespace
}  // namespace tevra::types
