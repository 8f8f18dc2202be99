#pragma once
// Correction candidates: dictionary words that sound like a given word, best first.
#include <string>
#include <string_view>
#include <vector>

#include "autocorrect/sonnex_index.hpp"

namespace tevra::autocorrect {

inline constexpr std::size_t kMaxCandidates = 8;
// Words shorter than this in UTF-8 bytes ("le", "de", "à") get no candidates.
inline constexpr std::size_t kMinWordBytes = 3;

// The phonetic code under which a word is looked up (and filed in the dictionary): the fixed
// code of the exception table, or "t" + the code of the rest for words in "tien", or the code of
// "^" + the word with every s between two vowels made a z. `word` is trimmed and lower-case.
std::string correction_code(std::string_view word);

// Up to 8 words of the dictionary filed under codes close to the word's, ranked by their
// written similarity to the word. The word itself, its case variants and the words under its
// own code are never proposed. The caller holds the dictionary's lock.
std::vector<std::string> suggest_corrections(std::string_view word, const SonnexState& state);

}  // namespace tevra::autocorrect
