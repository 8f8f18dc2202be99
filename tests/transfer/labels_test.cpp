/*
 * Checks how a raw form label becomes a list of comparable words. Text is brought to lower case
 * with its Latin accents folded and is cut at punctuation and spaces; stopwords are then dropped,
 * abbreviations expanded and plurals stemmed. The word-level steps are also tested alone, on words
 * that are already lower-case and unaccented. The rows of each table are independent and the tests
 * share no state.
 */
#include "transfer/labels.hpp"

#include <gtest/gtest.h>

#include "types/text_helpers.hpp"

namespace tevra::transfer {
namespace {

// Runs the iterator to its end, so that a table row can state the whole token list with its order
// and its repeats.
std::vector<std::string> tokens(std::string_view label) {
  return types::collect_label_variants(LabelVariants(label));
}

// One word can yield several tokens, and repeats are kept: "cat  a tenir" gives "conduite" and
// "tenir" for its first word, nothing for "a", then "tenir" again. The double space yields no
// empty token.
TEST(LabelVariants, SkipsStopwordsExpandsAbbreviationsAndStemsEveryPiece) {
  struct Case {
    std::string_view label;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"zone de texte a saisir", {}},
      {"antecedents medicaux", {"antecedent", "medical"}},
      {"motif d admission", {"motif", "admission"}},
      {"hdm", {"histoire", "maladie"}},
      {"cat  a tenir", {"conduite", "tenir", "tenir"}},
      {"atcds chevaux", {"antecedent", "cheval"}},
      {"traitement s", {"traitement", "s"}},
      {"bilans prix voix maux aux", {"bilan", "prix", "voix", "maux"}},
      {"ttt tttx", {"traitement", "tttx"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.label), c.expected) << c.label;
}

// The second word of an expansion has to wait inside the iterator: "mdc" gives two tokens before
// "obs" is reached. Once ended, the iterator stays ended.
TEST(LabelVariants, YieldsOneTokenAtATimeThenEnds) {
  LabelVariants variants("mdc obs");
  EXPECT_EQ(next_label_variant(variants), "motif");
  EXPECT_EQ(next_label_variant(variants), "consultation");
  EXPECT_EQ(next_label_variant(variants), "observation");
  EXPECT_EQ(next_label_variant(variants), std::nullopt);
  EXPECT_EQ(next_label_variant(variants), std::nullopt);
}

// A final s or x goes from words of 5 bytes or more, so "bras" and "prix" stay while "index"
// becomes "inde". "bocaux" turns its ending into "al", but "maux", with 4 bytes, is kept.
TEST(StemLabelToken, StripsPluralsByByteLength) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"medicaux", "medical"}, {"bocaux", "bocal"}, {"antecedents", "antecedent"},
      {"bilans", "bilan"}, {"prix", "prix"},       {"maux", "maux"},    {"bras", "bras"},
      {"index", "inde"},  {"tenir", "tenir"},
  };
  for (const auto& [word, stem] : cases) EXPECT_EQ(stem_label_token(word), stem) << word;
}

// Both lookups are case-sensitive, so a caller has to lower-case the word first. A longer word
// that merely starts with an entry, as "tttx" starts with "ttt", finds nothing.
TEST(LabelTables, RecogniseWholeWordsOnly) {
  EXPECT_TRUE(is_label_stopword("saisie"));
  EXPECT_FALSE(is_label_stopword("Saisie"));
  EXPECT_EQ(expand_label_abbreviation("complem"), "complementaire");
  EXPECT_EQ(expand_label_abbreviation("tttx"), std::nullopt);
}

TEST(NormalizeLabel, ReducesLabelsToCanonicalWords) {
  // The literal "ab\xFF" "cd" has to stay in two pieces: a hex escape takes every hex digit after
  // it, so c and d would become part of the number. In "Traitement(s)" the bracket separates
  // words, and the lone s is too short to be stemmed away.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {":-;!?", ""},
      {"Zone de texte à saisir", ""},
      {"Antécédents médicaux :", "antecedent medical"},
      {"Motif d'admission", "motif admission"},
      {"Motif d’admission", "motif admission"},  // typographic apostrophe
      {"HDM", "histoire maladie"},
      {"Conduite à tenir", "conduite tenir"},
      {"ATCD", "antecedent"},
      {"Straße", "strasse"},
      {"ÉTAT", "etat"},
      {"Œdème", "oedeme"},
      {"Álvarez", "alvarez"},
      {"Traitement(s)", "traitement s"},
      {"Bilans", "bilan"},
      {"prix voix", "prix voix"},
      {"chevaux", "cheval"},
      {"aux", ""},
      {"ttt.", "traitement"},
      {"tttx", "tttx"},
      {"Tension\u00A0artérielle\u2003(mmHg)", "tension arterielle mmhg"},
      {"Poids × taille", "poid taille"},  // × is no letter; "poids" is 5 bytes and loses its s
      {"Dose 2,5 mg", "dose 2 5 mg"},
      {"Ħİ", "ħi"},  // outside the folding table: lower-cased only (İ gives i and a combining dot)
      {"Ǆ ĦĿ", "dz ħl"},  // compatibility letters first decomposed: "DŽ", "L·" (the dot is no letter)
      {"Ğ Ł ı ř Ÿ", "g i r y"},  // "l" is a stopword
      {"Ж Ωμέγα", "ж ωμέγα"},  // other scripts pass
      {"ab\xFF" "cd", "ab cd"},  // an ill-formed byte separates words
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(normalize_label(label), expected) << label;
}

// Pages send labels in any Unicode form: each gives the composed form's result.
TEST(NormalizeLabel, GivesEveryFormOfALabelTheComposedFormsResult) {
  // The ligature and the fullwidth letters are compatibility forms, which canonical composition
  // alone leaves as they are. Fullwidth brackets act as separators like plain ones, hence "fibrose
  // 2".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Ante\u0301ce\u0301dents me\u0301dicaux", "antecedent medical"},  // combining accents
      {"\uFB01brose", "fibrose"},                                          // the fi ligature
      {"\uFF21\uFF34\uFF23\uFF24", "antecedent"},                        // fullwidth ATCD
      {"\uFF26\uFF49\uFF42\uFF52\uFF4F\uFF53\uFF45 \uFF08\uFF12\uFF09", "fibrose 2"},
      {"Œde\u0300me", "oedeme"},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(normalize_label(label), expected) << label;
}

// One letter may become two, as "Æ" gives "AE", so the result can have more characters than the
// input. Decomposed text passes through unfolded, so composing it is left to the caller.
TEST(FoldLabelAccents, FoldsTheTableKeepingCaseAndLeavesTheRest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ÀÁÂÃÄÅ àáâãäå ĀĂĄ āăą", "AAAAAA aaaaaa AAA aaa"},
      {"Æ æ Œ œ ß", "AE ae OE oe ss"},
      {"ÇĆĈĊČ çćĉċč ĎĐ ďđ", "CCCCC ccccc DD dd"},
      {"ÈÉÊËĒĔĖĘĚ èéêëēĕėęě", "EEEEEEEEE eeeeeeeee"},
      {"ÌÍÎÏĨĪĬĮ ìíîïĩīĭįı", "IIIIIIII iiiiiiiii"},
      {"Ñ ŃŅŇ ñńņň ÒÓÔÕÖØŌŎŐ òóôõöøōŏő", "N NNN nnnn OOOOOOOOO ooooooooo"},
      {"Ř ř ŚŞŠ śşš ŢŤ ţť", "R r SSS sss TT tt"},
      {"ÙÚÛÜŨŪŬŮŰŲ ùúûüũūŭůűų", "UUUUUUUUUU uuuuuuuuuu"},
      {"Ý ŶŸ ýÿŷ ŹŻŽ źżž", "Y YY yyy ZZZ zzz"},
      {"Ð ð Þ þ Ĝ ĝ Ħ İ Ĳ Ŀ ŉ Ŕ Ŝ Ŧ Ŵ × ÷", "Ð ð Þ þ Ĝ ĝ Ħ İ Ĳ Ŀ ŉ Ŕ Ŝ Ŧ Ŵ × ÷"},
      {"e\u0301", "e\u0301"},  // decomposed: not folded
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fold_label_accents(text), expected) << text;
}

}  // namespace
}  // namespace tevra::transfer
