#pragma once
// Small text and list transformations shared by the voice-command matchers, the word readers,
// the label matcher, the transcription session and a few log lines. Texts are UTF-8 and are
// processed by code point. Every helper keeps input order and returns new data.
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vocabulary/utf8.hpp"

namespace tevra::types {

// A spoken phrase and the voice-command identifier it stands for.
using PhrasePair = std::pair<std::string, std::string>;
using PhraseEntry = std::pair<std::string_view, std::string_view>;

// Words split on runs of Unicode white space (U+00A0, U+2003 ... included), joined with one
// space; "" for a text of white space only.
std::string collapse_spaces(std::string_view text);
// The words of `text`, split on runs of Unicode white space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);
// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);
// What case mapping does with bytes that are not UTF-8.
enum class IllFormedUtf8 {
  Keep,     // copied through unchanged
  Replace,  // each maximal ill-formed subpart becomes one U+FFFD
};
// Full Unicode case mapping in the root locale (no language's own rules: "I" lowers to "i", not
// to the Turkish dotless one); the result may be longer than the input ("ß" upper-cases to "SS").
std::string to_lower_full(std::string_view text, IllFormedUtf8 ill_formed = IllFormedUtf8::Keep);
std::string to_upper_full(std::string_view text, IllFormedUtf8 ill_formed = IllFormedUtf8::Keep);
// One code point upper-cased on its own, as by `to_upper_full` ("ß" gives "SS"); a value that is
// not a code point gives U+FFFD.
std::string to_upper_full(char32_t c);
// Edit distance over code points (insertions, deletions, substitutions, cost 1 each).
std::size_t levenshtein_distance(std::u32string_view a, std::u32string_view b);
// 1 - distance / length of the longer text, in code points; 1 for two empty texts. The UTF-8
// form decodes first (an ill-formed subpart counts as one U+FFFD).
double normalized_levenshtein(std::u32string_view a, std::u32string_view b);
double normalized_levenshtein(std::string_view a, std::string_view b);

// Lower-cased, then `collapse_spaces`.
std::string normalize_phrase(std::string_view phrase);

// Folds only à â ä ç è é ê ë î ï ñ ô ö ù û ü to their plain letter.
std::string strip_french_accents(std::string_view text);
// Keeps Alphabetic and general-category-N characters, '-' and '\''; drops the rest (U+2019 too).
std::string keep_word_chars(std::string_view word);

std::vector<PhrasePair> strip_accents_of_entries(std::vector<std::string>&& texts);
// Appends the normalised form of each phrase; nothing already in `list` changes.
void extend_normalized_phrases(std::vector<std::string>& list, std::span<const std::string_view> phrases);
std::vector<std::string> normalize_phrase_pairs(std::vector<PhrasePair>&& pairs);
// The pairs of the four formatting commands, phrase normalised.
std::vector<PhrasePair> formatting_command_phrases(std::vector<PhrasePair>&& pairs);
std::vector<PhrasePair> clone_phrase_range(std::span<const PhraseEntry> table);

// The string "content" of every object element that has one ("" included); copies.
std::vector<std::string> collect_content_strings(const std::vector<nlohmann::ordered_json>& values);
std::vector<std::string> collect_second_strings(std::span<const PhrasePair> pairs);
// Each string item trimmed of Unicode white space, kept when something remains.
std::vector<std::string> trimmed_string_items(const std::vector<nlohmann::ordered_json>& values);

// Each byte as two upper-case hex digits; `hex_preview` stops after `n` bytes.
std::vector<std::string> hex_preview(std::span<const std::uint8_t> bytes, std::size_t n);
std::vector<std::string> hex_bytes(std::span<const std::uint8_t> bytes);

// Drains a label-token source (anything called until it gives nothing) into a list.
template <class Source>
  requires std::invocable<Source&> &&
           std::convertible_to<std::invoke_result_t<Source&>, std::optional<std::string>>
std::vector<std::string> collect_label_variants(Source&& next_token) {
  std::vector<std::string> tokens;
  while (std::optional<std::string> token = next_token()) tokens.push_back(std::move(*token));
  return tokens;
}

}  // namespace tevra::types
