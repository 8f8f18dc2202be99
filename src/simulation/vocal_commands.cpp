#include "simulation/vocal_commands.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "simulation/command_text.hpp"
#include "simulation/spoken_numbers.hpp"

namespace tevra::simulation {
namespace {

using detail::lower;
using detail::phrase_index;
using detail::strip_trailing_punctuation;
using detail::trim_start;
using types::strip_french_accents;
using detail::trim;

// Compared folded: "ça" and "voilà" are fillers too.
constexpr auto kFillerWords = std::to_array<std::string_view>({"ca",  "et",  "donc", "bon", "ben",   "bah",   "heu",
                                                           "euh", "hum", "alors", "voila", "ah", "oh", "eh"});
static_assert(kFillerWords.size() == 14);

constexpr auto kSelectVerbForms = std::to_array<std::string_view>({"selectionne",  "selectionner", "selectionnez",
                                                              "selectionnes", "selectionnee", "selectionnees"});
constexpr std::string_view kCanonicalSelectVerb = "sélectionner";

struct InsertPrefix {
  std::string_view prefix;
  std::string_view id;
};
constexpr auto kInsertPrefixes = std::to_array<InsertPrefix>({{"insérer avant ", "insert_before"},
                                                          {"insérer après ", "insert_after"},
                                                          {"einfügen vor ", "insert_before"},
                                                          {"einfügen nach ", "insert_after"}});

struct SelectPrefix {
  std::string_view spoken;
  std::string_view folded;
};
constexpr auto kSelectWordPrefixes = std::to_array<SelectPrefix>({
    {"sélectionner ", "selectionner "},
    {"sélectionnez ", "selectionnez "},
    {"sélectionné ", "selectionne "},
    {"sélectionnée ", "selectionnee "},
    {"sélectionnés ", "selectionnes "},
    {"sélectionnées ", "selectionnees "},
    {"sélectionne ", "selectionne "},
    {"markiere das wort ", "markiere das wort "},
    {"markiere wort ", "markiere wort "},
    {"markiere ", "markiere "},
    {"markieren das wort ", "markieren das wort "},
    {"markieren wort ", "markieren wort "},
    {"markieren ", "markieren "},
    {"wähle das wort ", "wahle das wort "},
    {"wähle ", "wahle "},
});
static_assert(kSelectWordPrefixes.size() == 15);

// The elided articles come with the straight and the typographic apostrophe alike.
constexpr auto kDeterminers = std::to_array<std::string_view>({
    "le mot ", "ce mot ", "la mot ", "de la ", "du ", "des ", "de ", "d'", "d\u2019", "cette ", "ce ", "la ",
    "le ", "les ", "l'", "l\u2019", "un ", "une ", "das wort ", "dieses wort ", "das ", "den ", "dem ", "die "});
static_assert(kDeterminers.size() == 24);

// Words that name no particular word: "sélectionner la phrase" is not a request to select "phrase".
constexpr auto kRejectedSelectTargets = std::to_array<std::string_view>({
    "le",       "la",        "l'",        "un",         "du",         "de",         "ce",         "les",
    "une",      "des",       "cet",       "mot",        "tout",       "tous",       "wort",       "cette",
    "ligne",    "toute",     "le mot",    "ce mot",     "la mot",     "phrase",     "toutes",     "cet mot",
    "suivant",  "nouveau",   "suivante",  "suivants",   "nouvelle",   "das wort",   "nächste",    "suivantes",
    "precedent", "nächsten", "vorherige", "precedente", "paragraphe", "à nouveau",  "vorherigen", "précédent",
    "dieses wort", "précédente", "précédents"});
static_assert(kRejectedSelectTargets.size() == 43);

// The past participles of "sélectionner" as spelled: they open dictation ("Sélectionnés pour
// l'étude…", "Sélectionné le 3 mars…"), and name a word to select only with "le mot" or "ce mot"
// ("sélectionné le mot patient", the imperative as the service sometimes spells it).
constexpr auto kSelectParticiples =
    std::to_array<std::string_view>({"sélectionné ", "sélectionnée ", "sélectionnés ", "sélectionnées "});

constexpr auto kWordDeterminers = std::to_array<std::string_view>({"le mot ", "ce mot ", "la mot "});

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::ranges::find(list, text) != list.end();
}

}  // namespace

std::string normalize_command_text(std::string_view text) {
  const std::string lowered = lower(trim(text));
  return detail::collapse(trim(strip_trailing_punctuation(lowered)));
}

std::string_view strip_leading_fillers(std::string_view text) {
  text = trim_start(text);
  for (;;) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return text;
    const std::string word = strip_french_accents(lower(strip_trailing_punctuation(text.substr(0, space))));
    if (!is_one_of(word, kFillerWords)) return text;
    text = trim_start(text.substr(space + 1));
  }
}

std::string canonicalize_select_verb(std::string_view text) {
  const std::size_t space = text.find(' ');
  const std::string_view first = space == std::string_view::npos ? text : text.substr(0, space);
  if (!is_one_of(strip_french_accents(lower(first)), kSelectVerbForms)) return std::string(text);
  std::string out(kCanonicalSelectVerb);
  if (space != std::string_view::npos) out.append(text.substr(space));
  return out;
}

std::optional<std::string_view> match_command_phrase(std::string_view text) {
  const std::string candidate = canonicalize_select_verb(
      detail::collapse(strip_leading_fillers(trim(strip_trailing_punctuation(text)))));
  const detail::PhraseIndex& index = phrase_index();
  // Folding keeps the character count: a longer candidate cannot equal a phrase.
  if (detail::code_point_count(candidate) <= index.max_phrase_chars) {
    const auto it = index.id_by_folded.find(strip_french_accents(candidate));
    if (it != index.id_by_folded.end()) return it->second;
  }
  for (const InsertPrefix& insert : kInsertPrefixes) {
    if (candidate.size() > insert.prefix.size() && candidate.starts_with(insert.prefix) &&
        parse_insert_target(candidate)) {
      return insert.id;
    }
  }
  return std::nullopt;
}

std::optional<std::string> parse_insert_target(std::string_view text) {
  const std::string lowered = lower(text);
  const std::string_view view = lowered;
  for (const InsertPrefix& insert : kInsertPrefixes) {
    if (!view.starts_with(insert.prefix)) continue;
    const std::string_view target = trim(view.substr(insert.prefix.size()));
    if (!target.empty()) return std::string(target);
  }
  return std::nullopt;
}

std::optional<std::string> parse_select_word_target(std::string_view text) {
  const std::string_view spoken = strip_leading_fillers(text);
  if (!detail::may_start_with(spoken, "smw")) return std::nullopt;  // every prefix's first letter
  const std::string lowered = lower(spoken);
  // Only the start is compared folded: the longest prefix has 19 characters.
  const std::string folded = strip_french_accents(detail::head(lowered, 24));
  const bool participle = std::ranges::any_of(
      kSelectParticiples, [&](std::string_view form) { return std::string_view(lowered).starts_with(form); });
  for (const SelectPrefix& prefix : kSelectWordPrefixes) {
    if (!std::string_view(folded).starts_with(prefix.folded)) continue;
    // Folding keeps the character count, so the spoken prefix's length cuts the spoken text.
    std::string_view rest =
        trim(detail::drop_code_points(lowered, detail::code_point_count(prefix.spoken)));
    const bool names_the_word = std::ranges::any_of(
        kWordDeterminers, [&](std::string_view determiner) { return rest.starts_with(determiner); });
    for (bool cut = true; cut;) {
      cut = false;
      for (std::string_view determiner : kDeterminers) {
        if (rest.starts_with(determiner)) {
          rest.remove_prefix(determiner.size());
          cut = true;
        }
      }
    }
    // A participle names a word only through "le mot", "ce mot": before any other article it
    // opens a dictated sentence ("Sélectionnée la semaine dernière pour l'essai.").
    if (participle && !names_the_word) continue;
    if (rest.empty() || is_one_of(rest, kRejectedSelectTargets) || detail::code_point_count(rest) < 2) continue;
    return std::string(rest);
  }
  return std::nullopt;
}

bool is_command_fragment(std::string_view text) {
  // A finished sentence ("Normal.") is dictation, not a command waiting for its end.
  if (detail::ends_sentence(text)) return false;
  const std::string normalized = normalize_command_text(text);
  const std::string_view candidate = strip_leading_fillers(normalized);
  if (candidate.empty()) return false;
  const detail::PhraseIndex& index = phrase_index();
  if (static_cast<std::size_t>(std::ranges::count(candidate, ' ')) >= index.max_phrase_words) return false;
  // Only what opens a phrase can be completed by the chunk that follows: words from its middle
  // or its end ("deux", "ligne suivante") are dictation. Folding maps each character on its own,
  // so the folded lookup covers the comparison as spoken too.
  const auto& starts = index.folded_open_starts;
  const bool opens_a_phrase = starts.contains(strip_french_accents(candidate)) ||
                              starts.contains(strip_french_accents(canonicalize_select_verb(candidate)));
  // A whole command is no fragment: it is executed, not held back.
  return opens_a_phrase && !match_command_phrase(candidate) && !is_choose_verb(candidate) &&
         !parse_select_word_target(candidate);
}

std::string merge_command_fragment(std::string_view fragment, std::string_view chunk) {
  const std::string f = normalize_command_text(fragment);
  const std::string c = normalize_command_text(chunk);
  if (!f.empty()) {
    // Equal, leading, trailing or inside: each is a run of whole words of the normalised chunk.
    if (detail::contains_words(c, f)) return std::string(chunk);
  }
  std::string out(detail::trim_end(fragment));
  out.push_back(' ');
  out.append(trim_start(chunk));
  return out;
}

}  // namespace tevra::simulation
