#pragma once
// The Sonnex phonetic code of French words: words that sound alike get the same or a similar
// code. The code's alphabet is lower-case letters, "E" (open e), "C" (the sound of ch) and the
// vowel sounds "1" (in), "2" (an), "3" (on), "4" (ou); characters without a rule are copied.
//
// The encoder works on Unicode scalar values, does not fold case and does not remove accents:
// callers pass lower-case text.
#include <cstddef>
#include <string>
#include <string_view>

namespace tevra::autocorrect {

// The characters of UTF-8 text; an ill-formed sequence becomes U+FFFD.
std::u32string to_chars(std::string_view utf8);
// UTF-8 text of characters.
std::string to_utf8(std::u32string_view chars);

// Whether `chars` from `pos` begin with `pattern` (exact, character by character; false when
// fewer characters than the pattern's remain).
bool matches_at(std::u32string_view chars, std::size_t pos, std::string_view pattern);
bool matches_at(std::u32string_view chars, std::size_t pos, std::u32string_view pattern);

// The code of the characters from `pos` to the end; "" at or past the end. Pure, linear in the
// length, no recursion (any length of input is safe).
std::string sonnex_code(std::u32string_view chars, std::size_t pos = 0);
// The code of a whole UTF-8 word.
std::string sonnex_code(std::string_view word);

// The character sets the rules test.
bool is_sonnex_vowel(char32_t c);
bool is_sonnex_consonant(char32_t c);

}  // namespace tevra::autocorrect
