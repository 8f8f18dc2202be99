/*
 * Text helpers built on one walk over code points, which gives each callback the code point, its
 * byte offset and its byte length, with a negative code point for ill-formed bytes. Splitting and
 * trimming return views into the caller's text, while case mapping, folding and filtering build
 * new strings. Phrase normalisation chains lower-casing and space collapsing, and the list helpers
 * apply these steps item by item. The edit distance works on decoded text, so an accented letter
 * counts as one unit and not as its bytes.
 */
#include "types/text_helpers.hpp"
#include "vocabulary/hex.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

namespace tevra::types {
namespace {

using utf8::for_each_code_point;

// Only lower-case precomposed letters are listed. 'É' comes back unchanged, and so does an 'e'
// followed by a combining accent, so callers who want capitals folded lower-case the text first.
char32_t french_accent_fold(char32_t c) {
  switch (c) {
    case U'à': case U'â': case U'ä': return U'a';
    case U'ç': return U'c';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'î': case U'ï': return U'i';
    case U'ñ': return U'n';
    case U'ô': case U'ö': return U'o';
    case U'ù': case U'û': case U'ü': return U'u';
    default: return c;
  }
}

constexpr std::array<std::string_view, 4> kFormattingCommands = {"format_bold", "format_italic",
                                                                 "format_normal", "format_underline"};

}  // namespace

// The views point into `text` and are valid only as long as its bytes are.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for_each_code_point(text, [&](UChar32 c, std::size_t at, std::size_t) {
    // Ill-formed bytes have a negative code point, which must not reach the ICU test; they count
    // as part of a word.
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && in_word) {
      words.push_back(text.substr(word_start, at - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = at;
      in_word = true;
    }
  });
  // A word that runs to the end of the text has no white space after it to close it.
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::string collapse_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view word : split_unicode_whitespace(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // `text.size()` stands for "nothing found yet", since no code point starts there. For " ab " the
  // walk sets `first` to 1 and `end` to 3, giving two bytes from offset 1; for white space alone
  // `first` never changes and the result is empty.
  std::size_t first = text.size();
  std::size_t end = 0;
  for_each_code_point(text, [&](UChar32 c, std::size_t at, std::size_t len) {
    if (c >= 0 && u_isUWhiteSpace(c)) return;
    if (first == text.size()) first = at;
    end = at + len;
  });
  if (first == text.size()) return {};
  return text.substr(first, end - first);
}

namespace {

enum class Case { Lower, Upper };

// Ill-formed bytes are copied through unchanged by the mapping itself.
std::string map_case(std::string_view text, Case to) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules (Turkish dotless i and the like).
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  const auto apply = to == Case::Lower ? &ucasemap_utf8ToLower : &ucasemap_utf8ToUpper;
  // The mapping can lengthen the text, so there is some spare room to spare a second pass in
  // ordinary cases.
  std::string out(text.size() + 16, '\0');
  // On overflow ICU reports the full length needed, so the second attempt fits exactly. Ten "ΐ"
  // are 20 bytes and get a buffer of 36, but upper-case to 60: the first attempt fails and the
  // second has 60.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const std::int32_t len = apply(map.get(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                                   static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(len), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    // Cuts off the unused part of the buffer, which would otherwise stay in the result as zero
    // bytes.
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  // As with the other failures above, the caller gets the text back unmapped and is not told.
  return std::string(text);
}

std::string map_case(std::string_view text, Case to, IllFormedUtf8 ill_formed) {
  if (ill_formed == IllFormedUtf8::Replace && !is_valid_utf8(text)) {
    return map_case(replace_invalid_utf8(text), to);
  }
  return map_case(text, to);
}

}  // namespace

std::string to_lower_full(std::string_view text, IllFormedUtf8 ill_formed) {
  return map_case(text, Case::Lower, ill_formed);
}

std::string to_upper_full(std::string_view text, IllFormedUtf8 ill_formed) {
  return map_case(text, Case::Upper, ill_formed);
}

std::string to_upper_full(char32_t c) {
  // Surrogates lie within the numeric range but are not characters, and UTF-8 has no form for
  // them: 0xD800 is replaced just as 0x110000 is.
  const bool scalar = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
  std::string one;
  utf8::append(one, scalar ? static_cast<std::uint32_t>(c) : 0xFFFDu);
  return map_case(one, Case::Upper);
}

// " Nouvelle  LIGNE " becomes "nouvelle ligne", so phrases that differ only in case or spacing
// compare equal.
std::string normalize_phrase(std::string_view phrase) { return collapse_spaces(to_lower_full(phrase)); }

std::string strip_french_accents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c, std::size_t at, std::size_t len) {
    const char32_t folded = c >= 0 ? french_accent_fold(static_cast<char32_t>(c)) : 0;
    if (c >= 0 && folded != static_cast<char32_t>(c)) {
      // One byte is enough: whenever folding changes a letter, the result is plain ASCII. "été"
      // goes from five bytes to three.
      out.push_back(static_cast<char>(folded));
    } else {
      out.append(text.substr(at, len));  // unchanged, invalid bytes included
    }
  });
  return out;
}

std::string keep_word_chars(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for_each_code_point(word, [&](UChar32 c, std::size_t at, std::size_t len) {
    // Ill-formed bytes are dropped here, whereas `strip_french_accents` keeps them.
    if (c < 0) return;
    const bool keep = c == '-' || c == '\'' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                      (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
    if (keep) out.append(word.substr(at, len));
  });
  return out;
}

std::vector<PhrasePair> strip_accents_of_entries(std::vector<std::string>&& texts) {
  std::vector<PhrasePair> out;
  out.reserve(texts.size());
  for (std::string& text : texts) {
    // Folded before the move on the next line, which takes the original's contents.
    std::string folded = strip_french_accents(text);
    out.emplace_back(std::move(text), std::move(folded));
  }
  // Leaves the caller's list empty rather than full of moved-from strings.
  texts.clear();
  return out;
}

void extend_normalized_phrases(std::vector<std::string>& list, std::span<const std::string_view> phrases) {
  list.reserve(list.size() + phrases.size());
  for (std::string_view phrase : phrases) list.push_back(normalize_phrase(phrase));
}

// Keeps the first half of each pair and discards the identifier; duplicates stay.
std::vector<std::string> normalize_phrase_pairs(std::vector<PhrasePair>&& pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const PhrasePair& pair : pairs) out.push_back(normalize_phrase(pair.first));
  pairs.clear();
  return out;
}

std::vector<PhrasePair> formatting_command_phrases(std::vector<PhrasePair>&& pairs) {
  std::vector<PhrasePair> out;
  for (PhrasePair& pair : pairs) {
    bool formatting = false;
    for (std::string_view id : kFormattingCommands) formatting = formatting || pair.second == id;
    // The identifier has been compared by now, so it can be moved out; the phrase is read only to
    // build its normalised copy.
    if (formatting) out.emplace_back(normalize_phrase(pair.first), std::move(pair.second));
  }
  pairs.clear();
  return out;
}

// Turns a table of views into strings of its own, which the helpers that consume their pairs can
// then move from.
std::vector<PhrasePair> clone_phrase_range(std::span<const PhraseEntry> table) {
  std::vector<PhrasePair> out;
  out.reserve(table.size());
  for (const PhraseEntry& entry : table) out.emplace_back(std::string(entry.first), std::string(entry.second));
  return out;
}

std::vector<std::string> collect_content_strings(const std::vector<nlohmann::ordered_json>& values) {
  std::vector<std::string> out;
  for (const nlohmann::ordered_json& value : values) {
    // Values without a string "content" are skipped, so positions in the result need not match
    // those in `values`.
    if (!value.is_object()) continue;
    const auto it = value.find("content");
    if (it != value.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

std::vector<std::string> collect_second_strings(std::span<const PhrasePair> pairs) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const PhrasePair& pair : pairs) out.push_back(pair.second);
  return out;
}

std::vector<std::string> trimmed_string_items(const std::vector<nlohmann::ordered_json>& values) {
  std::vector<std::string> out;
  for (const nlohmann::ordered_json& value : values) {
    if (!value.is_string()) continue;
    // A view into the JSON value's own string; the list gets its copy when the item is added.
    const std::string_view trimmed = trim_unicode_whitespace(value.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> hex_preview(std::span<const std::uint8_t> bytes, std::size_t n) {
  constexpr const char* kDigits = hex::kUpperDigits;
  // Limited to the bytes present, so an `n` beyond the end is allowed.
  const std::size_t count = std::min(n, bytes.size());
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The high four bits come first: 0x3F gives "3F", and 0x05 keeps its leading zero.
    out.push_back(std::string{kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]});
  }
  return out;
}

std::vector<std::string> hex_bytes(std::span<const std::uint8_t> bytes) { return hex_preview(bytes, bytes.size()); }

std::size_t levenshtein_distance(std::u32string_view a, std::u32string_view b) {
  // One row of the table, over the shorter text.
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<std::size_t> row(b.size() + 1);
  // Against an empty prefix of `a`, the first j characters of `b` cost j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` holds the previous row's cell to the left, which the row would otherwise have
    // overwritten by the time it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The cheapest of a deletion, an insertion, and a match or substitution. For "ab" against
      // "b" the row goes from 0 1 to 1 1 and then 2 1, so the distance is 1.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

double normalized_levenshtein(std::u32string_view a, std::u32string_view b) {
  const std::size_t longer = std::max(a.size(), b.size());
  // Avoids dividing zero by zero.
  if (longer == 0) return 1.0;
  // The distance is at most the longer length, so the result stays within 0 and 1: "chat" and
  // "chats" differ by one in five, giving 0.8.
  return 1.0 - static_cast<double>(levenshtein_distance(a, b)) / static_cast<double>(longer);
}

double normalized_levenshtein(std::string_view a, std::string_view b) {
  return normalized_levenshtein(utf8::decode(a), utf8::decode(b));
}

}  // namespace tevra::types
