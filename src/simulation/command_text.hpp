#pragma once
// Text primitives and the precomputed phrase lookups shared by the voice-command recognisers
// (internal to this folder).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tevra::simulation::detail {

// The Unicode White_Space characters (an invalid sequence, given as a negative value, is none).
bool is_white_space(std::int32_t code_point);
// Trimming looks at the ends only, however long the text.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Whether the text, its trailing white space aside, ends with a sentence-final mark (". ! ? …"):
// a finished sentence, never the unfinished start of a command.
bool ends_sentence(std::string_view text);
// Drops ASCII punctuation and U+00A0 from the end, stopping at the first other character.
std::string_view strip_trailing_punctuation(std::string_view text);
std::size_t code_point_count(std::string_view text);
// `text` without its first `n` code points.
std::string_view drop_code_points(std::string_view text, std::size_t n);
// The first `n` code points of `text` (all of it when shorter).
std::string_view head(std::string_view text, std::size_t n);
// `text` without its first `n` words and the white space after each.
std::string_view drop_words(std::string_view text, std::size_t n);
// `types::collapse_spaces`, skipped for a text that is already in that form (the common case).
std::string collapse(std::string_view text);
// Number of words, split at runs of white space.
std::size_t word_count(std::string_view text);
// False when the text's first character, lower-cased and folded, cannot be one of `letters`
// (ASCII lower case): a cheap early refusal. A non-ASCII start is always let through, since it may
// lower-case or fold to an ASCII letter (Kelvin's sign to "k", "É" to "e").
bool may_start_with(std::string_view text, std::string_view letters);
// Lower-cased; ASCII texts skip the Unicode case map (same result, much cheaper).
std::string lower(std::string_view text);
// `text` and `inner` each padded with one space: is `inner` a run of whole words of `text`?
bool contains_words(std::string_view text, std::string_view inner);

// The phrase table normalised and folded once for the whole run; read-only after start.
struct PhraseIndex {
  // Folded normalised phrase -> command id. Phrases that fold alike share their id, so a
  // folded lookup answers both the exact and the folded comparison.
  std::unordered_map<std::string, std::string_view> id_by_folded;
  // Every leading run of words of a folded phrase that stops before its last word (extra
  // fragment phrases included): what a later chunk can complete.
  std::unordered_set<std::string> folded_open_starts;
  struct Formatting {
    std::string phrase;
    std::string folded;
    std::size_t words = 0;
    std::string id;
  };
  // Longest table phrase in code points, and most words of any phrase (extra ones included):
  // longer texts are neither a command nor a fragment of one.
  std::size_t max_phrase_chars = 0;
  std::size_t max_phrase_words = 0;
  // The formatting pairs, longest phrase first (equal lengths in table order).
  std::vector<Formatting> formatting_longest_first;
  // The first letters of the folded formatting phrases.
  std::string formatting_first_letters;
};

const PhraseIndex& phrase_index();

}  // namespace tevra::simulation::detail
