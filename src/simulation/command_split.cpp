#include "simulation/command_split.hpp"

#include <array>
#include <cstdint>
#include <ranges>

#include <unicode/utf8.h>

#include "simulation/command_text.hpp"
#include "simulation/vocal_commands.hpp"
#include "types/text_helpers.hpp"

namespace tevra::simulation {
namespace {

using detail::phrase_index;
using detail::trim_end;
using detail::trim_start;
using types::strip_french_accents;

struct CapitalsPhrase {
  std::string_view phrase;
  std::size_t words;
};
constexpr auto kCapitalsPhrases = std::to_array<CapitalsPhrase>(
    {{"tout en majuscules", 3}, {"tout en majuscule", 3}, {"tout en maj", 3}});

// Folded already: compared with folded suffixes only.
constexpr auto kFoldedLineBreakPhrases = std::to_array<std::string_view>({"a la ligne", "a la ligne suivante"});
constexpr std::string_view kNewLine = "new_line";

bool starts_with_words(std::string_view text, std::string_view phrase) {
  return text.size() > phrase.size() && text.starts_with(phrase) && text[phrase.size()] == ' ';
}

// Whether `normalize_command_text` would give nothing: case and inner spacing cannot change that.
bool is_empty_command_text(std::string_view text) {
  return detail::trim(detail::strip_trailing_punctuation(detail::trim(text))).empty();
}

// Head commands are compared on the start of the chunk only, folded; one character more than the
// longest phrase covers the space after it.
std::string folded_head(std::string_view normalized, std::size_t longest_phrase) {
  return strip_french_accents(detail::head(normalized, longest_phrase + 1));
}

// The chunk after the command's words. The command is cut by words of the chunk as received, not
// by the length of its normal form: wider spacing must not leave letters of it in the dictation.
std::optional<std::string> rest_after_words(std::string_view chunk, std::size_t words) {
  const std::string_view rest = detail::drop_words(trim_start(chunk), words);
  if (is_empty_command_text(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace

std::vector<std::size_t> word_starts_from_end(std::string_view text, std::size_t n) {
  std::vector<std::size_t> starts;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = static_cast<std::int32_t>(text.size());
  bool in_word = false;
  while (i > 0 && starts.size() < n) {
    const std::int32_t end = i;
    UChar32 c;
    U8_PREV(bytes, 0, i, c);
    const bool space = detail::is_white_space(c);
    if (!space) {
      in_word = true;
    } else if (in_word) {
      starts.push_back(static_cast<std::size_t>(end));
      in_word = false;
    }
  }
  if (in_word && i == 0 && starts.size() < n) starts.push_back(0);
  return starts;
}

std::optional<LeadingCommand> split_leading_command(std::string_view chunk) {
  // A finished sentence that opens with a formatting phrase is dictation: "Souligner l'importance
  // du suivi." underlines nothing.
  if (detail::ends_sentence(chunk)) return std::nullopt;
  if (!detail::may_start_with(trim_start(chunk), phrase_index().formatting_first_letters)) return std::nullopt;
  const std::string normalized = normalize_command_text(chunk);
  if (normalized.empty()) return std::nullopt;
  const auto& formatting_phrases = phrase_index().formatting_longest_first;
  const std::string folded =
      folded_head(normalized, detail::code_point_count(formatting_phrases.front().phrase));
  for (const auto& formatting : formatting_phrases) {
    if (!starts_with_words(normalized, formatting.phrase) && !starts_with_words(folded, formatting.folded)) continue;
    if (auto rest = rest_after_words(chunk, formatting.words)) {
      return LeadingCommand{formatting.id, std::move(*rest)};
    }
  }
  return std::nullopt;
}

std::optional<std::string> split_caps_all_suffix(std::string_view chunk) {
  if (detail::ends_sentence(chunk)) return std::nullopt;  // "Tout en majuscules sur la fiche."
  if (!detail::may_start_with(trim_start(chunk), "t")) return std::nullopt;
  const std::string normalized = normalize_command_text(chunk);
  if (normalized.empty()) return std::nullopt;
  // The capitals phrases have no accent: the folded comparison adds nothing but the folded chunk.
  const std::string folded = folded_head(normalized, kCapitalsPhrases.front().phrase.size());
  for (const CapitalsPhrase& capitals : kCapitalsPhrases) {
    if (!starts_with_words(normalized, capitals.phrase) && !starts_with_words(folded, capitals.phrase)) continue;
    if (auto rest = rest_after_words(chunk, capitals.words)) return rest;
  }
  return std::nullopt;
}

std::optional<TrailingLineBreak> split_new_line_suffix(std::string_view chunk) {
  const std::string_view text = trim_end(chunk);
  if (trim_start(text).empty()) return std::nullopt;
  for (const std::size_t start : word_starts_from_end(text, 4) | std::views::reverse) {
    const std::string suffix = strip_french_accents(normalize_command_text(text.substr(start)));
    if (std::ranges::find(kFoldedLineBreakPhrases, suffix) == kFoldedLineBreakPhrases.end()) continue;
    const std::string_view dictated = text.substr(0, start);
    if (is_empty_command_text(dictated)) return std::nullopt;
    // A sentence that ends with the words ("Reprendre à la ligne suivante.") is dictation; the
    // phrase said after a finished sentence ("Bonjour. À la ligne.") is the command.
    if (detail::ends_sentence(text) && !detail::ends_sentence(dictated)) return std::nullopt;
    return TrailingLineBreak{std::string(dictated), kNewLine};
  }
  return std::nullopt;
}

std::optional<TrailingCommandStart> split_trailing_command_start(std::string_view chunk) {
  const std::string_view text = trim_end(chunk);
  // "la semaine dernière." is a finished sentence, not dictation followed by "dernière variable".
  if (trim_start(text).empty() || detail::ends_sentence(text)) return std::nullopt;
  const auto& open_starts = phrase_index().folded_open_starts;
  for (const std::size_t start : word_starts_from_end(text, 3) | std::views::reverse) {
    const std::string suffix = normalize_command_text(text.substr(start));
    if (suffix.empty()) continue;
    // A phrase that begins with the suffix and a space, compared folded (which covers the
    // comparison as spoken: folding maps each character on its own).
    if (!open_starts.contains(strip_french_accents(suffix))) continue;
    const std::string_view dictated = text.substr(0, start);
    if (is_empty_command_text(dictated)) return std::nullopt;
    return TrailingCommandStart{std::string(dictated), std::string(text.substr(start))};
  }
  return std::nullopt;
}

}  // namespace tevra::simulation
