/*
 * Checks the built-in table of words with a fixed phonetic code, and the function that copies such
 * pairs into a map. Filling overwrites words already present and leaves other entries alone.
 */
#include "types/exceptions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tevra::types {
namespace {

TEST(PhoneticExceptionTable, HoldsThirtyFiveUniqueLowerCaseWords) {
  const auto table = phonetic_exception_table();
  // The size is asserted before front and back are used, since both need a table that is not
  // empty.
  ASSERT_EQ(table.size(), 35u);
  std::set<std::string_view> words;
  // The set drops repeated words, so an equal count of 35 proves that no word occurs twice.
  for (const auto& [word, code] : table) words.insert(word);
  EXPECT_EQ(words.size(), 35u);
  EXPECT_EQ(table.front(), (PhoneticException{"cerf", "sEr"}));
  EXPECT_EQ(table.back(), (PhoneticException{"holters", "oltEr"}));
}

TEST(FillExceptionMap, InsertsEveryPairAndOverwritesExistingWords) {
  ExceptionMap map;
  fill_exception_map(map);
  EXPECT_EQ(map.size(), 35u);
  fill_exception_map(map);
  EXPECT_EQ(map.size(), 35u);

  ExceptionMap used = {{"mer", "x"}, {"autre", "otr"}};
  fill_exception_map(used);
  // The map starts with two words, of which mer is also in the table, so filling gives 35 + 1 =
  // 36.
  EXPECT_EQ(used.size(), 36u);
  EXPECT_EQ(used.at("mer"), "mEr");
  EXPECT_EQ(used.at("autre"), "otr");
}

TEST(FillExceptionMap, CodesAreTheTableOnes) {
  ExceptionMap map;
  fill_exception_map(map);
  const std::pair<std::string, std::string> samples[] = {
      {"est", "E"},           {"fjord", "fyord"},  {"ressent", "res2"},         {"septième", "sEtiEm"},
      {"fleau", "flEo"},      {"heu", "e"},        {"ischémiques", "iskEmik"},  {"chromosomes", "kromozom"},
      {"coronaire", "koronEr"}, {"temps", "t2"},   {"holter", "oltEr"},         {"raz", "ra"},
  };
  for (const auto& [word, code] : samples) EXPECT_EQ(map.at(word), code) << word;
  EXPECT_FALSE(map.contains("fléau"));  // accent-sensitive
}

TEST(FillExceptionMap, TakesAnyPairList) {
  ExceptionMap map = {{"a", "old"}};
  const PhoneticException pairs[] = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  fill_exception_map(map, pairs);
  // Pairs are applied in order and the last one wins: a goes from old to 1 and then to 3.
  EXPECT_EQ(map, (ExceptionMap{{"a", "3"}, {"b", "2"}}));
}

}  // namespace
}  // namespace tevra::types
