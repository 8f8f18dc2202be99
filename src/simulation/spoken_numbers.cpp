#include "simulation/spoken_numbers.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "simulation/command_text.hpp"
#include "types/text_helpers.hpp"

namespace tevra::simulation {
namespace {

using detail::lower;
using detail::trim;

struct NumberWord {
  std::string_view word;
  unsigned value;
};

// Whole words only, cardinals and ordinals: a word that merely begins like one ("septicémie",
// "unilatéral", "cinquantaine", "septembre") names no number.
constexpr auto kFrenchNumberWords = std::to_array<NumberWord>({
    {"un", 1},        {"une", 1},       {"premier", 1},   {"première", 1},  {"premiere", 1},
    {"deux", 2},      {"deuxième", 2},  {"deuxieme", 2},  {"second", 2},    {"seconde", 2},
    {"trois", 3},     {"troisième", 3}, {"troisieme", 3}, {"quatre", 4},    {"quatrième", 4},
    {"quatrieme", 4}, {"cinq", 5},      {"cinquième", 5}, {"cinquieme", 5}, {"six", 6},
    {"sixième", 6},   {"sixieme", 6},   {"sept", 7},      {"septième", 7},  {"septieme", 7},
    {"huit", 8},      {"huitième", 8},  {"huitieme", 8},
});

// The endings of a written ordinal after its digits: "1er", "1re", "2e", "3ème", "2nd".
constexpr auto kOrdinalDigitEndings =
    std::to_array<std::string_view>({"er", "re", "ère", "ere", "e", "ème", "eme", "nd", "nde"});

constexpr auto kGermanCardinals = std::to_array<NumberWord>({{"eins", 1},
                                                             {"zwei", 2},
                                                             {"drei", 3},
                                                             {"vier", 4},
                                                             {"fünf", 5},
                                                             {"funf", 5},
                                                             {"sechs", 6},
                                                             {"sieben", 7},
                                                             {"acht", 8}});
// Ordinal stems, taken alone or with a declension ending ("zweiten", "dritter"); "vierzig" is none.
constexpr auto kGermanOrdinalStems = std::to_array<NumberWord>({{"erste", 1},
                                                                {"zweite", 2},
                                                                {"dritte", 3},
                                                                {"vierte", 4},
                                                                {"fünfte", 5},
                                                                {"funfte", 5},
                                                                {"sechste", 6},
                                                                {"siebte", 7},
                                                                {"achte", 8}});
constexpr auto kGermanOrdinalEndings = std::to_array<std::string_view>({"", "n", "r", "s", "m"});

constexpr auto kNumberPrefixes =
    std::to_array<std::string_view>({"le numéro ", "le numero ", "numéro ", "numero ", "n° ", "n°"});

// Each is followed by a number phrase and nothing else: "prendre 1 comprimé le matin" or "choix
// unique" is dictation, whatever the popup shows.
constexpr auto kFrenchChoosePrefixes = std::to_array<std::string_view>({
    "choisir ", "choisis ", "choisissez ", "choix ", "choisi ", "choisit ", "choisie ",
    "prendre ", "prends ", "prenez ", "prend ", "prendre le numéro ", "prendre numéro ",
    "prends le numéro ", "prenez le numéro ", "choisir le numéro ", "choisir numéro ",
    "choisir la ", "choisir le ", "prendre la ", "prendre le ",
});
static_assert(kFrenchChoosePrefixes.size() == 21);

constexpr auto kGermanChoosePrefixes =
    std::to_array<std::string_view>({"wähle ", "wahle ", "wählen ", "wahlen ", "nimm ", "nehmen "});

// Verbs only: a lone "choix." is the noun ending a dictated sentence ("Traitement de premier" |
// "choix."), never an order to choose.
constexpr auto kChooseVerbs = std::to_array<std::string_view>(
    {"choisi", "choisir", "choisis", "choisit", "choisie", "choisissez", "prends", "prenez", "prendre",
     "nimm", "nehme", "nehmen", "wahle", "wähle", "wählen"});
static_assert(kChooseVerbs.size() == 15);

constexpr auto kArticles = std::to_array<std::string_view>({"le ", "la ", "les ", "l'", "l\u2019"});

// The suggestions are numbered from 1 to this.
constexpr unsigned kHighestChoice = 8;

template <std::size_t N>
std::optional<unsigned> number_word(std::string_view word, const std::array<NumberWord, N>& words) {
  for (const NumberWord& entry : words) {
    if (word == entry.word) return entry.value;
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a run of ASCII digits read whole ("12" is twelve, not one), when it is a choice.
std::optional<unsigned> choice_of_digits(std::string_view digits) {
  // Stops as soon as the value passes the highest choice: no overflow, however many digits.
  unsigned long long value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > kHighestChoice) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return static_cast<unsigned>(value);
}

// Digits followed by nothing or by a written ordinal's ending ("3e", "1er").
std::optional<unsigned> french_digits(std::string_view text) {
  const auto first_other = std::ranges::find_if_not(text, is_digit);
  const auto count = static_cast<std::size_t>(first_other - text.begin());
  if (count == 0) return std::nullopt;
  const std::string_view ending = text.substr(count);
  if (!ending.empty() && std::ranges::find(kOrdinalDigitEndings, ending) == kOrdinalDigitEndings.end())
    return std::nullopt;
  return choice_of_digits(text.substr(0, count));
}

std::optional<unsigned> german_ordinal(std::string_view word) {
  for (const NumberWord& stem : kGermanOrdinalStems) {
    if (!word.starts_with(stem.word)) continue;
    if (std::ranges::find(kGermanOrdinalEndings, word.substr(stem.word.size())) != kGermanOrdinalEndings.end())
      return stem.value;
  }
  return std::nullopt;
}

bool is_number_word(std::string_view word) { return word == "numero" || word == "numéro"; }

std::optional<std::size_t> to_index(std::optional<unsigned> number) {
  if (!number) return std::nullopt;
  return static_cast<std::size_t>(*number - 1);
}

}  // namespace

std::optional<unsigned> parse_german_number(std::string_view text) {
  const std::string lowered = lower(trim(text));
  std::string_view digits = lowered;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!digits.empty() && std::ranges::all_of(digits, is_digit)) return choice_of_digits(digits);
  if (const auto cardinal = number_word(lowered, kGermanCardinals)) return cardinal;
  return german_ordinal(lowered);
}

std::optional<unsigned> parse_french_number(std::string_view text) {
  const std::string lowered = lower(trim(text));
  std::string_view rest = lowered;
  for (std::string_view prefix : kNumberPrefixes) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (!rest.empty() && is_digit(rest.front())) return french_digits(rest);
  if (const auto value = number_word(rest, kFrenchNumberWords)) return value;
  return parse_german_number(rest);
}

std::optional<unsigned> parse_number_phrase(std::string_view text) {
  if (detail::word_count(text) > 3) return std::nullopt;
  const std::vector<std::string_view> words = types::split_unicode_whitespace(text);
  switch (words.size()) {
    case 1:
      return parse_french_number(words[0]);
    case 2:
      if (words[0] == "n°" || is_number_word(words[0])) return parse_french_number(words[1]);
      return std::nullopt;
    case 3:
      if (words[0] == "le" && is_number_word(words[1])) return parse_french_number(words[2]);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<unsigned> parse_bare_number(std::string_view text) {
  // An article and at most three words: case mapping never joins or splits words.
  if (detail::word_count(text) > 4) return std::nullopt;
  const std::string lowered = lower(trim(text));
  std::string_view rest = lowered;
  for (std::string_view article : kArticles) {
    if (rest.starts_with(article)) {
      rest = detail::trim_start(rest.substr(article.size()));
      break;
    }
  }
  return parse_number_phrase(rest);
}

std::optional<std::size_t> parse_choose_number(std::string_view text) {
  if (!detail::may_start_with(text, "cpwn")) return std::nullopt;  // every prefix's first letter
  const std::string lowered = lower(text);
  const std::string_view view = lowered;
  for (std::string_view prefix : kFrenchChoosePrefixes) {
    if (!view.starts_with(prefix)) continue;
    if (const auto number = parse_number_phrase(trim(view.substr(prefix.size())))) return to_index(number);
  }
  for (std::string_view prefix : kGermanChoosePrefixes) {
    if (!view.starts_with(prefix)) continue;
    const std::vector<std::string_view> words =
        types::split_unicode_whitespace(trim(view.substr(prefix.size())));
    std::optional<unsigned> number;
    if (words.size() == 1) number = parse_german_number(words[0]);
    if (words.size() == 2 && words[0] == "nummer") number = parse_german_number(words[1]);
    if (number) return to_index(number);
  }
  return std::nullopt;
}

bool is_choose_verb(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Lower-casing never shortens a text in characters; the longest verb has 10.
  if (detail::code_point_count(trimmed) > 10) return false;
  return std::ranges::find(kChooseVerbs, lower(trimmed)) != kChooseVerbs.end();
}

}  // namespace tevra::simulation
