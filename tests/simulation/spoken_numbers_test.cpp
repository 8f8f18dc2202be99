#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "simulation/spoken_numbers.hpp"

namespace {

using namespace tevra::simulation;

struct NumberCase {
  std::string in;
  std::optional<unsigned> number;
};

TEST(ParseChooseNumber, FrenchAndGermanCommands) {
  struct Case {
    std::string in;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"choisir deux", 1},
      {"Prends le numéro 3", 2},  // lower-cased first
      {"choisi deux", 1},         // strict parser
      {"choisi deux patients", std::nullopt},
      {"choisir deux patients", 1},
      {"choisir la deux", 1},  // "choisir " fails, "choisir la " succeeds
      {"prendre le numero huit", 7},
      {"choix première", 0},
      {"prends 12", 0},  // the digit 1 is read
      {"choisir 9", std::nullopt},
      {"choisir 0", std::nullopt},
      {"nimm drei", 2},
      {"nehmen nummer vier", 3},
      {"wähle 8", 7},
      {"WÄHLE fünfte", 4},
      {"wahlen sechs", 5},
      {"nimm drei bitte", std::nullopt},
      {"nimm 9", std::nullopt},
      {" choisir deux", std::nullopt},  // not trimmed
      {"choisir", std::nullopt},
      {"CHOISIR TROIS", 2},
      {"bonjour", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_choose_number(c.in), c.index) << c.in;
}

// Only the command and its number: what a chunk must hold to be a choice when no choice is open.
TEST(ParseLoneChooseNumber, TakesTheCommandAloneNotASentenceThatStartsLikeOne) {
  struct Case {
    std::string in;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"choisir deux", 1},          {"Prends le numéro 3", 2}, {"choisir la deuxième", 1},
      {"choisir la quatrième", 3},  {"prendre numéro 5", 4},   {"nimm drei", 2},
      {"choisi deux", 1},           {"prends 12", 0},
      {"prendre deux comprimés par jour", std::nullopt},
      {"prenez une cuillère à soupe", std::nullopt},
      {"choisir un traitement adapté", std::nullopt},
      {"choisir deux patients", std::nullopt},
      {" choisir deux", std::nullopt},
      {"choisir", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_lone_choose_number(c.in), c.index) << c.in;
  // The same sentences are still read as choose commands where a choice is open.
  EXPECT_EQ(parse_choose_number("prendre deux comprimés par jour"), 1u);
}

TEST(ParseBareNumber, WithAndWithoutArticles) {
  const NumberCase cases[] = {
      {"trois", 3},      {"le 3", 3},        {"l'un", 1},       {"l\u2019un", 1},  {"la deuxième", 2},
      {"numéro 5", 5},   {"le numéro 5", 5}, {"n° 5", 5},       {"N°5", 5},        {" Les  huit ", 8},
      {"le numero sept", 7},
      {"9", std::nullopt}, {"le", std::nullopt}, {"trois patients", std::nullopt},
      {"le numéro cinq de plus", std::nullopt}, {"", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_bare_number(c.in), c.number) << c.in;
}

TEST(ParseGermanNumber, IntegersAndWords) {
  const NumberCase cases[] = {
      {"+3", 3},           {" 8 ", 8},           {"0003", 3},          {"10", std::nullopt},
      {"0", std::nullopt}, {"+", std::nullopt},  {"-3", std::nullopt}, {"99999999999999999999999", std::nullopt},
      {"zweiten", 2},      {"Eins", 1},          {"dritte", 3},        {"funf", 5},
      {"fünf", 5},         {"siebte", 7},        {"acht", 8},          {"neun", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_german_number(c.in), c.number) << c.in;
}

TEST(ParseFrenchNumber, DigitsWordsOrdinalsThenGerman) {
  const NumberCase cases[] = {
      {"12", 1},              {"9", std::nullopt},  {"une", 1},         {"unième", 1},      {"premier", 1},
      {"Première", 1},        {"troisième", 3},     {"quatrième", 4},   {"Quatrieme", 4},   {"huitième", 8},    {"numéro 4", 4},    {"n°6", 6},
      {"le numero quatre", 4}, {"zwei", 2},         {"sechste", 6},     {"dix", std::nullopt},
      {"numéro", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_french_number(c.in), c.number) << c.in;
}

TEST(ParseNumberPhrase, OneToThreeWords) {
  const NumberCase cases[] = {
      {"cinq", 5},           {"numero 2", 2},           {"n° 2", 2},           {"le numéro 2", 2},
      {"le numero deux", 2}, {"la numéro 2", std::nullopt}, {"deux fois", std::nullopt},
      {"le numéro deux fois", std::nullopt}, {"", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_number_phrase(c.in), c.number) << c.in;
}

TEST(IsChooseVerb, WholeTextOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"Choisis ", true}, {"choisis deux", false}, {"wahlen", false}, {"nehme", true}, {"WÄHLE", true},
      {"choix", true},    {" CHOISISSEZ\t", true}, {"choisissezz", false},    {"prend", false},        {"", false},
  };
  for (const auto& [in, verb] : cases) EXPECT_EQ(is_choose_verb(in), verb) << in;
}

}  // namespace
