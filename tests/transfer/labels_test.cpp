#include "transfer/labels.hpp"

#include <gtest/gtest.h>

#include "types/text_helpers.hpp"

namespace tevra::transfer {
namespace {

std::vector<std::string> tokens(std::string_view label) {
  return types::collect_label_variants(LabelVariants(label));
}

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

TEST(LabelVariants, YieldsOneTokenAtATimeThenEnds) {
  LabelVariants variants("mdc obs");
  EXPECT_EQ(next_label_variant(variants), "motif");
  EXPECT_EQ(next_label_variant(variants), "consultation");
  EXPECT_EQ(next_label_variant(variants), "observation");
  EXPECT_EQ(next_label_variant(variants), std::nullopt);
  EXPECT_EQ(next_label_variant(variants), std::nullopt);
}

TEST(StemLabelToken, StripsPluralsByByteLength) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"medicaux", "medical"}, {"bocaux", "bocal"}, {"antecedents", "antecedent"},
      {"bilans", "bilan"}, {"prix", "prix"},       {"maux", "maux"},    {"bras", "bras"},
      {"index", "inde"},  {"tenir", "tenir"},
  };
  for (const auto& [word, stem] : cases) EXPECT_EQ(stem_label_token(word), stem) << word;
}

TEST(LabelTables, RecogniseWholeWordsOnly) {
  EXPECT_TRUE(is_label_stopword("saisie"));
  EXPECT_FALSE(is_label_stopword("Saisie"));
  EXPECT_EQ(expand_label_abbreviation("complem"), "complementaire");
  EXPECT_EQ(expand_label_abbreviation("tttx"), std::nullopt);
}

}  // namespace
}  // namespace tevra::transfer
