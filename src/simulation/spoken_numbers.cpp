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

// Tried as prefixes, in order: "un" first makes "une" and "unième" 1, and ordinals such as
// "deuxième" give their number through their cardinal; "quatrième" drops the cardinal's e.
constexpr auto kFrenchNumberWords = std::to_array<NumberWord>({{"un", 1},
                                                               {"une", 1},
                                                               {"premier", 1},
                                                               {"première", 1},
                                                               {"premiere", 1},
                                                               {"deux", 2},
                                                               {"trois", 3},
                                                               {"quatre", 4},
                                                               {"quatrième", 4},
                                                               {"quatrieme", 4},
                                                               {"cinq", 5},
                                                               {"six", 6},
                                                               {"sept", 7},
                                                               {"huit", 8}});

// Tried as prefixes, in order, ordinals first: "zweiten" gives 2.
constexpr auto kGermanNumberWords = std::to_array<NumberWord>(
    {{"eins", 1},   {"erste", 1},   {"zweite", 2}, {"dritte", 3}, {"vierte", 4}, {"fünfte", 5},
     {"funfte", 5}, {"sechste", 6}, {"siebte", 7}, {"achte", 8},  {"zwei", 2},   {"drei", 3},
     {"vier", 4},   {"fünf", 5},    {"funf", 5},   {"sechs", 6},  {"sieben", 7}, {"acht", 8}});

constexpr auto kNumberPrefixes =
    std::to_array<std::string_view>({"le numéro ", "le numero ", "numéro ", "numero ", "n° ", "n°"});

enum class Parser { french, phrase };
struct ChoosePrefix {
  std::string_view prefix;
  Parser parser;
};
// "choisi", "choisit" and "choisie" also begin ordinary dictation ("choisie deux fois"), so after
// them only a short number phrase counts.
constexpr auto kFrenchChoosePrefixes = std::to_array<ChoosePrefix>({
    {"choisir ", Parser::french},
    {"choisis ", Parser::french},
    {"choisissez ", Parser::french},
    {"choix ", Parser::french},
    {"choisi ", Parser::phrase},
    {"choisit ", Parser::phrase},
    {"choisie ", Parser::phrase},
    {"prendre ", Parser::french},
    {"prends ", Parser::french},
    {"prenez ", Parser::french},
    {"prend ", Parser::french},
    {"prendre le numéro ", Parser::french},
    {"prendre numéro ", Parser::french},
    {"prends le numéro ", Parser::french},
    {"prenez le numéro ", Parser::french},
    {"choisir le numéro ", Parser::french},
    {"choisir numéro ", Parser::french},
    {"choisir la ", Parser::french},
    {"choisir le ", Parser::french},
    {"prendre la ", Parser::french},
    {"prendre le ", Parser::french},
});
static_assert(kFrenchChoosePrefixes.size() == 21);

constexpr auto kGermanChoosePrefixes =
    std::to_array<std::string_view>({"wähle ", "wahle ", "wählen ", "wahlen ", "nimm ", "nehmen "});

constexpr auto kChooseVerbs = std::to_array<std::string_view>(
    {"choix", "choisi", "choisir", "choisis", "choisit", "choisie", "choisissez", "prends", "prenez", "prendre",
     "nimm", "nehme", "nehmen", "wahle", "wähle", "wählen"});
static_assert(kChooseVerbs.size() == 16);

constexpr auto kArticles = std::to_array<std::string_view>({"le ", "la ", "les ", "l'", "l\u2019"});

template <std::size_t N>
std::optional<unsigned> number_word_prefix(std::string_view text, const std::array<NumberWord, N>& words) {
  for (const NumberWord& entry : words) {
    if (text.starts_with(entry.word)) return entry.value;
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
  if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    // Stops as soon as the value passes 8: no overflow, however many digits.
    unsigned long long value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 8) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    return static_cast<unsigned>(value);
  }
  return number_word_prefix(lowered, kGermanNumberWords);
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
  if (!rest.empty() && rest.front() >= '1' && rest.front() <= '8') return static_cast<unsigned>(rest.front() - '0');
  if (const auto value = number_word_prefix(rest, kFrenchNumberWords)) return value;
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

namespace {

// `alone`: the number phrase must be all that follows the verb, whatever parser the prefix has.
std::optional<std::size_t> choose_number(std::string_view text, bool alone) {
  if (!detail::may_start_with(text, "cpwn")) return std::nullopt;  // every prefix's first letter
  const std::string lowered = lower(text);
  const std::string_view view = lowered;
  for (const ChoosePrefix& choose : kFrenchChoosePrefixes) {
    if (!view.starts_with(choose.prefix)) continue;
    const std::string_view rest = trim(view.substr(choose.prefix.size()));
    const auto number =
        alone || choose.parser == Parser::phrase ? parse_number_phrase(rest) : parse_french_number(rest);
    if (number) return to_index(number);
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

}  // namespace

std::optional<std::size_t> parse_choose_number(std::string_view text) { return choose_number(text, false); }

std::optional<std::size_t> parse_lone_choose_number(std::string_view text) { return choose_number(text, true); }

bool is_choose_verb(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Lower-casing never shortens a text in characters; the longest verb has 10.
  if (detail::code_point_count(trimmed) > 10) return false;
  return std::ranges::find(kChooseVerbs, lower(trimmed)) != kChooseVerbs.end();
}

}  // namespace tevra::simulation
