/*
 * Checks how spoken numbers pick one of at most eight choices, in French and German.
 * parse_choose_number needs a verb in front and returns an index from 0, whereas the other parsers
 * return the number from 1 to 8 as spoken. Whatever the entry point, the number has to account for
 * the whole text, so that a dose, a measure or a longer sentence remains dictation. An empty
 * optional stands for no choice, including numbers out of range.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "simulation/spoken_numbers.hpp"

namespace {

using namespace tevra::simulation;

// The number is the value as spoken, from 1, not an index.
struct NumberCase {
  std::string in;
  std::optional<unsigned> number;
};

TEST(ParseChooseNumber, FrenchAndGermanCommands) {
  struct Case {
    std::string in;
    // An index from 0: "choisir deux" gives 1 and "wähle 8" gives 7. A caller that mixes this up
    // with parse_bare_number, which gives 2 for the same word, is off by one.
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"choisir deux", 1},
      {"Prends le numéro 3", 2},  // lower-cased first
      {"choisi deux", 1},
      {"choisi deux patients", std::nullopt},
      {"choisir la deux", 1},  // "choisir " fails, "choisir la " succeeds
      {"choisir la deuxième", 1},
      {"choisir la quatrième", 3},
      {"choisir le second", 1},
      {"prendre numéro 5", 4},
      {"prendre le numero huit", 7},
      {"choix première", 0},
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

// The verb and its number are the whole command: a prescription or a sentence that begins like a
// choice is dictation, and digits are read whole.
TEST(ParseChooseNumber, NotASentenceThatBeginsLikeOneNorTheFirstDigitOfANumber) {
  // "choisir 10" must not be taken as choice 1 followed by a 0, and "choisir un traitement adapté"
  // must not stop at "un".
  for (const std::string in : {"choisir 10", "prends 12", "prendre 1 comprimé le matin", "prenez 2 gélules par jour",
                               "prendre 1000 mg de paracétamol", "prendre le premier comprimé au réveil",
                               "prendre deux comprimés par jour", "prenez une cuillère à soupe",
                               "choisir un traitement adapté", "choisir deux patients", "choix unique"})
    EXPECT_EQ(parse_choose_number(in), std::nullopt) << in;
}

TEST(ParseBareNumber, WithAndWithoutArticles) {
  // An article and a number mark may both precede the number, as in "le numéro 5", and outer and
  // double blanks do no harm. An article alone is not enough, and a word after the number voids
  // the match.
  const NumberCase cases[] = {
      {"trois", 3},      {"3", 3},           {"le 3", 3},       {"l'un", 1},       {"l\u2019un", 1},
      {"la deuxième", 2}, {"le troisième", 3}, {"la seconde", 2}, {"le second", 2},  {"la 2e", 2},
      {"le 1er", 1},     {"numéro 5", 5},    {"le numéro 5", 5}, {"n° 5", 5},       {"N°5", 5},
      {" Les  huit ", 8}, {"le numero sept", 7},
      {"9", std::nullopt}, {"le", std::nullopt}, {"trois patients", std::nullopt},
      {"le numéro cinq de plus", std::nullopt}, {"", std::nullopt},
      {"la dernière", std::nullopt},  // not a number: the popup's length is not known here
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_bare_number(c.in), c.number) << c.in;
}

// What a physician dictates as a short chunk while the popup is open: only a number as spoken picks.
TEST(ParseBareNumber, WordsThatBeginLikeANumberAndMeasuresAreNone) {
  // Several of these start with a valid number word: "septicémie" with "sept", "vierge" with the
  // German "vier", "huitaine" with "huit". A comparison by prefix would pick a choice from each of
  // them.
  for (const std::string in : {"37,5", "120/80", "septicémie", "vierge", "cinquantaine", "unilatéral", "choix unique",
                               "septembre", "10", "12", "huitaine", "deuxièmement", "1,5", "3 mg", "seize"})
    EXPECT_EQ(parse_bare_number(in), std::nullopt) << in;
}

TEST(ParseGermanNumber, IntegersAndWords) {
  // Digits are read as an integer, so a plus sign and leading zeros are accepted, and a value too
  // large for the type gives nothing instead of wrapping into the range. Words may carry an
  // ordinal ending, as "zweiten" and "dritter" do, but "vierzig" is not "vier" with an ending.
  const NumberCase cases[] = {
      {"+3", 3},           {" 8 ", 8},           {"0003", 3},          {"10", std::nullopt},
      {"0", std::nullopt}, {"+", std::nullopt},  {"-3", std::nullopt}, {"99999999999999999999999", std::nullopt},
      {"zweiten", 2},      {"Eins", 1},          {"dritte", 3},        {"funf", 5},
      {"fünf", 5},         {"siebte", 7},        {"acht", 8},          {"neun", std::nullopt},
      {"dritter", 3},      {"vierzig", std::nullopt}, {"einsam", std::nullopt}, {"achtzig", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_german_number(c.in), c.number) << c.in;
}

TEST(ParseFrenchNumber, DigitsWordsOrdinalsThenGerman) {
  // Digits may carry an ordinal suffix such as "ème" or "nd", but not an arbitrary letter. German
  // words come through as well, so "zwei" gives 2 in this parser too.
  const NumberCase cases[] = {
      {"12", std::nullopt},   {"9", std::nullopt},  {"une", 1},         {"unième", std::nullopt}, {"premier", 1},
      {"3ème", 3},            {"2nd", 2},           {"3x", std::nullopt}, {"seconde", 2},
      {"Première", 1},        {"troisième", 3},     {"quatrième", 4},   {"Quatrieme", 4},   {"huitième", 8},    {"numéro 4", 4},    {"n°6", 6},
      {"le numero quatre", 4}, {"zwei", 2},         {"sechste", 6},     {"dix", std::nullopt},
      {"numéro", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_french_number(c.in), c.number) << c.in;
}

TEST(ParseNumberPhrase, OneToThreeWords) {
  // Before the number mark "le" is accepted but "la" is not, so "la numéro 2" fails although its
  // last word is a valid number.
  const NumberCase cases[] = {
      {"cinq", 5},           {"numero 2", 2},           {"n° 2", 2},           {"le numéro 2", 2},
      {"le numero deux", 2}, {"la numéro 2", std::nullopt}, {"deux fois", std::nullopt},
      {"le numéro deux fois", std::nullopt}, {"", std::nullopt},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(parse_number_phrase(c.in), c.number) << c.in;
}

TEST(IsChooseVerb, WholeTextOnly) {
  // The list of verbs differs from the prefixes that parse_choose_number accepts: "choix" and
  // "wahlen" are refused here, yet "choix première" and "wahlen sechs" do pick a choice there.
  const std::pair<std::string, bool> cases[] = {
      {"Choisis ", true}, {"choisis deux", false}, {"wahlen", false}, {"nehme", true}, {"WÄHLE", true},
      {"choix", false},   {" CHOISISSEZ\t", true}, {"choisissezz", false},    {"prend", false},        {"", false},
  };
  for (const auto& [in, verb] : cases) EXPECT_EQ(is_choose_verb(in), verb) << in;
}

}  // namespace
