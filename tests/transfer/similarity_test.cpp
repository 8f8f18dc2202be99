/*
 * Fixes the figures of the text measures, from characters up to sets of words. Character
 * similarity feeds the score of a word pair, which keeps only strong resemblances, and that score
 * feeds the comparison of word sets, so a change in a lower measure can move the results above it.
 * Arguments are also swapped, since their order must not matter.
 */
#include "transfer/similarity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tevra::transfer {
namespace {

using Words = std::vector<std::string>;

// For "cardio" and "cardiologie" plain Jaro is (6/6 + 6/11 + 1) / 3 = 0.848, and the bonus adds 4
// x 0.1 x (1 - 0.848), which gives 0.909. Six letters are shared at the start, but the bonus
// counts no more than four.
TEST(JaroWinkler, GivesTheWorkedFiguresAndTheEmptyCases) {
  struct Case {
    std::string_view a, b;
    double expected;
  };
  const Case cases[] = {
      {"medical", "antecedent", 0.465},  // under the 0.7 bonus threshold: plain Jaro
      {"cardio", "cardiologie", 0.909},  // prefix bonus of 4 characters
      {"hta", "htap", 0.942},
      {"motif consultation", "motif consultation patient", 0.938},
      {"", "", 1.0},
      {"", "abc", 0.0},
      {"abc", "", 0.0},
      {"abc", "abc", 1.0},
      {"abc", "xyz", 0.0},
      {"a", "b", 0.0},
      // Classic figures: transpositions are halved, the window is max(0, longer/2 - 1).
      {"martha", "marhta", 0.961},
      {"dixon", "dicksonx", 0.813},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.expected, 0.0005) << c.a << " / " << c.b;
    EXPECT_DOUBLE_EQ(jaro_winkler(c.a, c.b), jaro_winkler(c.b, c.a)) << c.a << " / " << c.b;
  }
}

// In bytes "été" would have a length of 5, which would turn one of the thirds below into 1/5.
TEST(JaroWinkler, CountsCodePointsAndIsCaseSensitive) {
  // "é" is one character: "été" against "ete" shares only the middle t.
  EXPECT_NEAR(jaro_winkler("été", "ete"), (1.0 / 3 + 1.0 / 3 + 1.0) / 3, 1e-12);
  EXPECT_LT(jaro_winkler("ABC", "abc"), 0.01);
}

// "kitten" becomes "sitting" in 3 edits, and the longer text has 7 characters: 1 - 3/7. Two empty
// texts count as equal, where the formula would divide by zero.
TEST(NormalizedLevenshtein, IsOneMinusEditsOverTheLongerLength) {
  struct Case {
    std::string_view a, b;
    double expected;
  };
  const Case cases[] = {
      {"", "", 1.0}, {"", "ab", 0.0}, {"kitten", "sitting", 1.0 - 3.0 / 7}, {"lE", "lE", 1.0}, {"é", "e", 0.0},
      {"t2p", "t2", 1.0 - 1.0 / 3},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(normalized_levenshtein(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_DOUBLE_EQ(normalized_levenshtein(c.b, c.a), c.expected) << c.b << " / " << c.a;
  }
}

// The prefix rule comes before Jaro-Winkler and gives a flat 0.9 even where the latter is higher.
// In "traitment" 9 letters match, with "e" and "m" in swapped order as one transposition: (9/10 +
// 9/9 + 8/9) / 3 = 0.930, then 0.958 with the prefix bonus.
TEST(TokenPairScore, EqualPrefixOrCloseEnough) {
  struct Case {
    std::string_view x, y;
    double expected;
  };
  const Case cases[] = {
      {"bilan", "bilan", 1.0},
      {"cardio", "cardiologie", 0.9},   // prefix, both 4 bytes or more, although JW is 0.909
      {"cardiologie", "cardio", 0.9},
      {"hta", "htap", 0.942},           // 3 bytes: no prefix rule, JW kept (>= 0.88)
      {"medical", "antecedent", 0.0},   // JW 0.465 is under 0.88
      {"traitement", "traitment", 0.958},
      {"abcd", "abcdxyz", 0.9},
  };
  for (const Case& c : cases) EXPECT_NEAR(token_pair_score(c.x, c.y), c.expected, 0.0005) << c.x << " / " << c.y;
}

// Each word takes its best partner on the other side, and partners are not used up: both copies of
// "antecedent" match the single one. In the first row the two averages are 1.0 and (1.0 + 0.0) / 2
// = 0.5. Two empty sets give 0.0, whereas jaro_winkler gives 1.0 for two empty texts.
TEST(TokenSetSimilarity, IsASymmetricSoftF1) {
  struct Case {
    Words a, b;
    double expected;
  };
  const Case cases[] = {
      {{"antecedent"}, {"antecedent", "medical"}, 2.0 * 1.0 * 0.5 / 1.5},  // 0.667
      {{"antecedent", "medical"}, {"antecedent", "medical"}, 1.0},
      {{"motif", "consultation"}, {"motif", "consultation", "patient"}, 0.8},
      {{"antecedent", "antecedent"}, {"antecedent"}, 1.0},  // duplicates count on both sides
      {{}, {"antecedent"}, 0.0},
      {{"antecedent"}, {}, 0.0},
      {{}, {}, 0.0},
      {{"medical"}, {"antecedent"}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(token_set_similarity(c.a, c.b), c.expected, 1e-12);
    EXPECT_NEAR(token_set_similarity(c.b, c.a), c.expected, 1e-12);
  }
  EXPECT_NEAR(token_set_similarity(Words{"antecedent"}, Words{"antecedent", "medical"}), 0.667, 0.0005);
}

}  // namespace
}  // namespace tevra::transfer
