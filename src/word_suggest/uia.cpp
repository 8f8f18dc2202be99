/*
 * Reads a word from the focused element through UI Automation. One reader takes the selection,
 * widened to a word when blank, and adds the screen position that anchors the popup; the other
 * takes the last word of the element's document text. Both give nullopt when a step they depend on
 * yields nothing, without saying which.
 */
#include "word_suggest/uia.hpp"

#include <unicode/uchar.h>

#include <cmath>
#include <limits>

#include "autocorrect/candidates.hpp"
#include "vocabulary/utf8.hpp"

namespace tevra::word_suggest {
namespace {

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The result points into the caller's string, which must outlive it.
std::u32string_view trimmed(std::u32string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Stops at the first space inside the trimmed text and drops what is neither letter nor digit
// before it: "(don't) stop" gives "dont", and "« mot »" gives an empty word.
std::string clean_first_word(std::string_view text) {
  const std::u32string chars = utf8::decode(text);
  std::u32string_view rest = trimmed(chars);
  std::string out;
  for (char32_t c : rest) {
    if (is_space(c)) break;
    if (u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c))) utf8::append(out, c);
  }
  return out;
}

std::int32_t to_pixel(double value) {
  // NaN would slip past both range tests below and reach a cast that is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(rounded);
}

std::optional<RangeRect> first_bounding_rectangle(const platform::uia::TextRange& range) {
  auto rects = range.bounding_rectangles();
  if (!rects || rects->size() < 4) return std::nullopt;
  const auto& r = *rects;
  return RangeRect{to_pixel(r[0]), to_pixel(r[1]), to_pixel(r[2]), to_pixel(r[3])};
}

std::optional<WordAtCursor> word_under_cursor(platform::uia::AutomationSource& automation) {
  auto client = automation.create();
  if (!client) return std::nullopt;
  auto focused = (*client)->focused_element();
  if (!focused || !*focused) return std::nullopt;
  auto selection = (*focused)->text_selection();
  if (!selection || selection->empty() || !selection->front()) return std::nullopt;
  auto& range = *selection->front();
  std::string text = range.text().value_or("");
  // A bare caret selects no text, so the range itself is widened; the rectangle read from it later
  // then follows the word.
  if (trimmed(utf8::decode(text)).empty()) {
    (void)range.expand_to_word();
    text = range.text().value_or("");
  }
  std::string word = clean_first_word(text);
  // Counted in UTF-8 bytes, so "é" weighs two.
  if (word.size() < autocorrect::kMinWordBytes) return std::nullopt;
  // Looks at the raw text, since clean_first_word has dropped the spaces.
  const std::u32string chars = utf8::decode(text);
  const bool ends_with_space = !chars.empty() && is_space(chars.back());
  auto anchor = first_bounding_rectangle(range);
  if (!anchor) return std::nullopt;
  return WordAtCursor{std::move(word), anchor->left, anchor->top, anchor->height, ends_with_space};
}

std::optional<WordBeforeCaret> word_before_caret(platform::uia::AutomationSource& automation) {
  auto client = automation.create();
  if (!client) return std::nullopt;
  auto focused = (*client)->focused_element();
  if (!focused || !*focused) return std::nullopt;
  auto document = (*focused)->text_document_range();
  if (!document || !*document) return std::nullopt;
  auto text = (*document)->text();
  if (!text) return std::nullopt;
  const std::u32string chars = utf8::decode(*text);
  if (trimmed(chars).empty()) return std::nullopt;
  std::size_t end = chars.size();
  while (end > 0 && is_space(chars[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_space(chars[start - 1])) --start;
  // The second value counts code points from the word's start to the text's end, trailing spaces
  // included: "un mot  " gives "mot" and 5.
  return WordBeforeCaret{utf8::encode(std::u32string_view(chars).substr(start, end - start)), chars.size() - start};
}

}  // namespace tevra::word_suggest
