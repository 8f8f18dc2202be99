#pragma once
// The word the user wants corrected in whatever application has the keyboard focus, read through
// UI Automation without touching that application's selection or clipboard. Every failure on
// the way (no client, no focused element, no Text pattern, nothing selected, no rectangle, a
// word too short) gives no result; the caller decides what to say.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/uia/automation.hpp"

namespace tevra::word_suggest {

struct WordAtCursor {
  std::string word;  // cleaned: letters and digits of the first word
  std::int32_t x = 0;  // the range's first rectangle, in screen pixels
  std::int32_t y = 0;
  std::int32_t height = 0;
  bool ends_with_space = false;  // the range's raw text ends with white space
  bool operator==(const WordAtCursor&) const = default;
};

struct WordBeforeCaret {
  std::string word;
  std::size_t erase_count = 0;  // characters from the word's start to the end of the text
  bool operator==(const WordBeforeCaret&) const = default;
};

struct RangeRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const RangeRect&) const = default;
};

// The first white-space separated word of the text, letters and digits only ("" when none).
std::string clean_first_word(std::string_view text);
// Rounded half away from zero, saturated to 32 bits, NaN as 0.
std::int32_t to_pixel(double value);

// The selected word, or the word around the caret when nothing is selected.
std::optional<WordAtCursor> word_under_cursor(platform::uia::AutomationSource& automation);
// The last word of the focused element's text, and how many characters erase it with the blanks
// after it.
std::optional<WordBeforeCaret> word_before_caret(platform::uia::AutomationSource& automation);
std::optional<RangeRect> first_bounding_rectangle(const platform::uia::TextRange& range);

}  // namespace tevra::word_suggest
