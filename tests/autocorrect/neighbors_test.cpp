#include "autocorrect/neighbors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "autocorrect/sonnex.hpp"

namespace tevra::autocorrect {
namespace {

using Codes = std::vector<std::string>;

TEST(NormalizedLevenshtein, CountsCharactersNotBytes) {
  EXPECT_DOUBLE_EQ(normalized_levenshtein("servo", "sErvo"), 0.8);
  EXPECT_DOUBLE_EQ(normalized_levenshtein("a", "ab"), 0.5);
  EXPECT_DOUBLE_EQ(normalized_levenshtein("", ""), 1.0);
  EXPECT_DOUBLE_EQ(normalized_levenshtein("", "abc"), 0.0);
  EXPECT_DOUBLE_EQ(normalized_levenshtein("élève", "eleve"), 0.6);
  EXPECT_DOUBLE_EQ(normalized_levenshtein("chat", "chat"), 1.0);
}

std::vector<std::string_view> views(const Codes& codes) { return {codes.begin(), codes.end()}; }

std::vector<std::string> neighbors(const std::string& item, const Codes& codes, std::size_t k = kNeighborCount) {
  const auto map = compute_neighbors(std::span(&item, 1), views(codes), k);
  EXPECT_EQ(map.size(), 1u);
  auto it = map.find(item);
  return it == map.end() ? std::vector<std::string>{} : it->second;
}

TEST(ComputeNeighbors, RanksByDecreasingSimilarityAndLeavesTheItemItselfOut) {
  const Codes codes = {"sErvo", "xyz", "servo", "serv", "servos", "tErvi"};
  // "servo" is a code: never its own neighbour; equally similar codes keep the list's order.
  EXPECT_EQ(neighbors("servo", codes), (Codes{"servos", "sErvo", "serv", "tErvi"}));
  // A code that is not in the list is compared with all of them alike.
  EXPECT_EQ(neighbors("servi", codes), (Codes{"servo", "serv", "servos", "sErvo", "tErvi"}));
}

TEST(ComputeNeighbors, CutsAtKBeforeDroppingCodesOfNoSimilarity) {
  const Codes codes = {"ab", "abc", "abcd", "zzzz", "abd"};
  EXPECT_EQ(neighbors("abc", codes, 2), (Codes{"abcd", "ab"}));
  // Fewer than k codes of positive similarity: only those.
  EXPECT_EQ(neighbors("abc", codes, 30), (Codes{"abcd", "ab", "abd"}));
  // Nothing in common anywhere: an empty list, whatever k.
  EXPECT_EQ(neighbors("qq", codes, 30), Codes{});
  EXPECT_EQ(neighbors("abc", codes, 0), Codes{});
}

TEST(ComputeNeighbors, HandlesEmptyListsAndRepeatedItems) {
  EXPECT_EQ(neighbors("abc", {}), Codes{});
  EXPECT_TRUE(compute_neighbors({}, views(Codes{"a"}), 30).empty());
  const Codes items = {"ab", "ab", "ba"};
  const auto map = compute_neighbors(items, views(Codes{"ab", "ba", "bb"}), 30);
  ASSERT_EQ(map.size(), 2u);
  // "ab" and "ba" differ in both characters: similarity 0, not neighbours.
  EXPECT_EQ(map.at("ab"), Codes{"bb"});
  EXPECT_EQ(map.at("ba"), Codes{"bb"});
}

// The fast distance used by the search against the plain definition, on random codes of the
// code alphabet (accented letters and long codes included).
TEST(ComputeNeighbors, AgreesWithThePlainDefinitionOnRandomCodes) {
  std::mt19937 rng(42);
  const std::u32string alphabet = U"aeiouEC1234kstrlé😀";
  auto random_code = [&](std::size_t max_len) {
    std::u32string s(std::uniform_int_distribution<std::size_t>(0, max_len)(rng), U'a');
    for (auto& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return to_utf8(s);
  };
  Codes codes;
  for (int i = 0; i < 3000; ++i) codes.push_back(random_code(i % 10 == 0 ? 90 : 12));
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  for (const std::string& item : {random_code(8), random_code(8), random_code(70), std::string(), codes[5]}) {
    std::vector<std::pair<double, std::size_t>> expected;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const double s = normalized_levenshtein(item, codes[i]);
      if (codes[i] != item && s > 0) expected.emplace_back(-s, i);
    }
    std::sort(expected.begin(), expected.end());
    Codes want;
    for (std::size_t i = 0; i < expected.size() && i < 30; ++i) want.push_back(codes[expected[i].second]);
    EXPECT_EQ(neighbors(item, codes), want) << item;
  }
}

// Codes of a small alphabet in no particular order give many equally similar codes of several
// lengths: the ties still come in the order of the list, whatever order the search reads them in.
TEST(ComputeNeighbors, BreaksTiesByListOrderAcrossLengths) {
  std::mt19937 rng(7);
  auto random_code = [&] {
    std::string s(std::uniform_int_distribution<std::size_t>(1, 9)(rng), 'a');
    for (auto& c : s) c = "abcE"[std::uniform_int_distribution<int>(0, 3)(rng)];
    return s;
  };
  Codes codes;
  for (int i = 0; i < 5000; ++i) codes.push_back(random_code());
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  std::shuffle(codes.begin(), codes.end(), rng);
  for (const std::string& item : {std::string("abcab"), std::string("EEa"), std::string("abcabcabc"), codes[3]}) {
    for (std::size_t k : {1u, 7u, 30u, 200u}) {
      std::vector<std::pair<double, std::size_t>> expected;
      for (std::size_t i = 0; i < codes.size(); ++i) {
        const double s = normalized_levenshtein(item, codes[i]);
        if (codes[i] != item && s > 0) expected.emplace_back(-s, i);
      }
      std::sort(expected.begin(), expected.end());
      Codes want;
      for (std::size_t i = 0; i < expected.size() && i < k; ++i) want.push_back(codes[expected[i].second]);
      EXPECT_EQ(neighbors(item, codes, k), want) << item << " k=" << k;
    }
  }
}

}  // namespace
}  // namespace tevra::autocorrect
