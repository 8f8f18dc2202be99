/*
 * Walks UTF-8 text by code point with ICU's macros and turns the vocal command table into lookups.
 * The trimming and cutting helpers return views into the caller's text, which has to outlive them,
 * while collapse and lower return strings of their own. phrase_index builds one index on its first
 * call and hands out the same one afterwards: phrases are normalised, extended with the fragment
 * phrases, stripped of accents, then split into ids, unfinished starts, size limits and formatting
 * entries.
 */
#include "simulation/command_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/utf8.h>

#include "simulation/vocal_commands.hpp"
#include "types/text_helpers.hpp"

namespace tevra::simulation::detail {
namespace {

// Not commands, but what a user says on the way to one: they widen what is held back as the
// start of a command.
constexpr std::array<std::string_view, 4> kExtraFragmentPhrases = {"champs suivant", "champs précédent",
                                                                    "signet suivant", "signet précédent"};

constexpr auto kSentenceEnds = std::to_array<std::string_view>({".", "!", "?", "\u2026"});

const std::uint8_t* bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The views point into `phrase`, which must outlive them. Runs of spaces give no empty words, and
// the last word sets `start` to size + 1, which ends the loop.
std::vector<std::string_view> space_separated(std::string_view phrase) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= phrase.size()) {
    const std::size_t space = phrase.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? phrase.size() : space;
    if (end > start) words.push_back(phrase.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string joined(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

PhraseIndex build_index() {
  PhraseIndex index;
  const std::span<const types::PhraseEntry> table = vocal_command_table();
  std::vector<std::string> phrases = types::normalize_phrase_pairs(vocal_command_phrases());
  // Taken before the extra phrases are appended: below this index a folded phrase still lines up
  // with its row in `table`, so normalising must keep one phrase per row, in order.
  const std::size_t table_size = phrases.size();
  types::extend_normalized_phrases(phrases, kExtraFragmentPhrases);
  const std::vector<types::PhrasePair> folded = types::strip_accents_of_entries(std::move(phrases));

  for (std::size_t i = 0; i < folded.size(); ++i) {
    const std::string& phrase = folded[i].second;
    if (i < table_size) {
      // emplace keeps the first id when two rows fold alike. The id is a view, not a copy, so the
      // table's text has to outlive the index.
      index.id_by_folded.emplace(phrase, table[i].second);
      index.max_phrase_chars = std::max(index.max_phrase_chars, code_point_count(phrase));
    }
    const std::vector<std::string_view> words = space_separated(phrase);
    index.max_phrase_words = std::max(index.max_phrase_words, words.size());
    const std::span<const std::string_view> all(words);
    // Stops one short of the full phrase: "champs suivant" adds "champs", and a one-word phrase
    // adds nothing.
    for (std::size_t count = 1; count < words.size(); ++count) {
      index.folded_open_starts.insert(joined(all.first(count)));
    }
  }

  for (types::PhrasePair& pair : types::formatting_command_phrases(vocal_command_phrases())) {
    PhraseIndex::Formatting entry;
    entry.folded = types::strip_french_accents(pair.first);
    if (index.formatting_first_letters.find(entry.folded.front()) == std::string::npos) {
      index.formatting_first_letters.push_back(entry.folded.front());
    }
    entry.words = space_separated(pair.first).size();
    entry.phrase = std::move(pair.first);
    entry.id = std::move(pair.second);
    index.formatting_longest_first.push_back(std::move(entry));
  }
  std::ranges::stable_sort(index.formatting_longest_first, std::ranges::greater{},
                           [](const PhraseIndex::Formatting& f) { return code_point_count(f.phrase); });
  return index;
}

}  // namespace

bool is_white_space(std::int32_t c) {
  // An invalid sequence arrives as a negative value, passes this test and matches neither part, so
  // it is reported as no white space.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view text) { return trim_start(trim_end(text)); }

bool ends_sentence(std::string_view text) {
  // A closing quote or bracket after the mark hides it: "fini. " ends a sentence, "fini.)" does
  // not.
  const std::string_view end = trim_end(text);
  return std::ranges::any_of(kSentenceEnds, [&](std::string_view mark) { return end.ends_with(mark); });
}

std::string_view trim_start(std::string_view text) {
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    // U8_NEXT moves `i` past the character it reads, so the start is kept to cut in front of the
    // first one that stays.
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes(text), i, n, c);
    if (!is_white_space(c)) return text.substr(static_cast<std::size_t>(at));
  }
  return text.substr(text.size());
}

std::string_view trim_end(std::string_view text) {
  std::int32_t i = static_cast<std::int32_t>(text.size());
  while (i > 0) {
    const std::int32_t end = i;
    UChar32 c;
    U8_PREV(bytes(text), 0, i, c);
    if (!is_white_space(c)) return text.substr(0, static_cast<std::size_t>(end));
  }
  return text.substr(0, 0);
}

std::string_view strip_trailing_punctuation(std::string_view text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    // Bytes of a multi-byte character are 128 or more and match no range, so none is cut in half
    // here. An ordinary space is no punctuation either: "ok. !" becomes "ok. ".
    const bool ascii_punct = (last >= 33 && last <= 47) || (last >= 58 && last <= 64) ||
                             (last >= 91 && last <= 96) || (last >= 123 && last <= 126);
    if (ascii_punct) {
      text.remove_suffix(1);
    } else if (text.ends_with("\xC2\xA0")) {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  return text;
}

std::size_t code_point_count(std::string_view text) {
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  std::size_t count = 0;
  while (i < n) {
    // A malformed sequence is counted as well and still moves `i` forward. "été" is five bytes and
    // counts 3.
    U8_FWD_1(bytes(text), i, n);
    ++count;
  }
  return count;
}

std::string_view drop_code_points(std::string_view text, std::size_t n) {
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (std::size_t k = 0; k < n && i < size; ++k) U8_FWD_1(bytes(text), i, size);
  return text.substr(static_cast<std::size_t>(i));
}

std::string_view head(std::string_view text, std::size_t n) {
  // For "été" and 1, dropping leaves three of the five bytes, so the first two, "é", are returned.
  return text.substr(0, text.size() - drop_code_points(text, n).size());
}

std::string_view drop_words(std::string_view text, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    text = trim_start(text);
    const auto size = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < size) {
      const std::int32_t at = i;
      UChar32 c;
      U8_NEXT(bytes(text), i, size, c);
      if (is_white_space(c)) {
        // Back to the start of the white space, which the next trim_start removes: " a b c"
        // without one word becomes " b c", then "b c".
        i = at;
        break;
      }
    }
    text = text.substr(static_cast<std::size_t>(i));
  }
  return trim_start(text);
}

std::string collapse(std::string_view text) {
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  bool after_space = true;  // also refuses a leading space
  bool collapsed = true;
  while (i < size && collapsed) {
    UChar32 c;
    U8_NEXT(bytes(text), i, size, c);
    if (c == ' ') {
      collapsed = !after_space;
      after_space = true;
    } else {
      collapsed = !is_white_space(c);
      after_space = false;
    }
  }
  // `after_space` still set here means a trailing space or an empty text, and neither takes the
  // shortcut.
  if (collapsed && !after_space) return std::string(text);
  if (text.empty()) return {};
  return types::collapse_spaces(text);
}

std::size_t word_count(std::string_view text) {
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  std::size_t count = 0;
  bool in_word = false;
  while (i < size) {
    UChar32 c;
    U8_NEXT(bytes(text), i, size, c);
    const bool space = is_white_space(c);
    if (!space && !in_word) ++count;
    in_word = !space;
  }
  return count;
}

bool may_start_with(std::string_view text, std::string_view letters) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  if (first >= 0x80) return true;
  const char lowered = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : static_cast<char>(first);
  return letters.find(lowered) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return types::to_lower_full(text);
}

// The padding lets a word at either end match, while "gra" is not found in "gras". Plain spaces
// are the borders, so a tab or punctuation mark beside a word prevents a match.
bool contains_words(std::string_view text, std::string_view inner) {
  std::string padded_text;
  padded_text.reserve(text.size() + 2);
  padded_text.append(" ").append(text).append(" ");
  std::string padded_inner;
  padded_inner.reserve(inner.size() + 2);
  padded_inner.append(" ").append(inner).append(" ");
  return padded_text.find(padded_inner) != std::string::npos;
}

const PhraseIndex& phrase_index() {
  // A function-local static is built once even when threads arrive together; the others wait until
  // it is ready.
  static const PhraseIndex index = build_index();
  return index;
}

}  // namespace tevra::simulation::detail
