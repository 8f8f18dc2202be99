#pragma once
// String similarity of labels: Jaro-Winkler and normalised Levenshtein over Unicode code points,
// and the soft word-list measure the matcher compares normalised labels with. Pure functions, safe
// on any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vocabulary/utf8.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transfer {

// The code points of UTF-8 `text`; an ill-formed sequence stands as U+FFFD.
inline std::u32string to_code_points(std::string_view text) { return utf8::decode(text); }

// Jaro-Winkler similarity in [0, 1], case-sensitive: match window max(0, max(|a|,|b|)/2 - 1), half
// the out-of-order matches as transpositions, and the prefix bonus (up to 4 characters, factor 0.1)
// only above a Jaro similarity of 0.7. Two empty strings give 1, one empty string 0.
double jaro_winkler(std::u32string_view a, std::u32string_view b);
double jaro_winkler(std::string_view a, std::string_view b);

// 1 - edit distance / length of the longer text, in code points; two empty texts give 1.
using types::normalized_levenshtein;

// The similarity of two words inside a word list: 1 when equal, 0.9 when one is a prefix of the
// other and both have at least 4 bytes, otherwise their Jaro-Winkler similarity when it reaches
// 0.88, else 0.
double token_pair_score(std::string_view x, std::string_view y);
// The same on words already decoded to code points (`x` and `x32` are one word).
double token_pair_score(std::string_view x, std::u32string_view x32, std::string_view y, std::u32string_view y32);

// The code points of a text counted by class (each of a..z, the digits, everything else): two
// texts can have at most the sum over classes of the smaller count in common, which bounds their
// Jaro-Winkler similarity without comparing them. Counts that do not fit (texts of 255 code
// points or more) give no bound.
struct CharacterCounts {
  std::array<std::uint8_t, 32> counts{};
  std::uint32_t classes = 0;  // bit k: some code point of class k
  bool usable = true;
};
CharacterCounts count_characters(std::u32string_view text);

// An upper bound of jaro_winkler(a, b) from the lengths, the counts and the common prefix.
double jaro_winkler_bound(std::u32string_view a, const CharacterCounts& ca, std::u32string_view b,
                          const CharacterCounts& cb);

// token_pair_score again, the same score, with the counts of both words to skip hopeless pairs.
double token_pair_score(std::string_view x, std::u32string_view x32, const CharacterCounts& cx, std::string_view y,
                        std::u32string_view y32, const CharacterCounts& cy);

// The soft F1 of two word lists: the mean best pair score from A to B and from B to A, combined as
// 2ab / (a + b); 0 when either list is empty. Duplicates count.
double token_set_similarity(std::span<const std::string> a, std::span<const std::string> b);

// The soft F1 from pair scores: `a_to_b(i, j)` scores A[i] against B[j], `b_to_a(j, i)` B[j]
// against A[i]. The matcher passes cached scores here.
template <class AToB, class BToA>
double soft_f1(std::size_t size_a, std::size_t size_b, AToB&& a_to_b, BToA&& b_to_a) {
  if (size_a == 0 || size_b == 0) return 0.0;
  double sum_a = 0.0;
  for (std::size_t i = 0; i < size_a; ++i) {
    double best = 0.0;
    for (std::size_t j = 0; j < size_b; ++j) {
      const double s = a_to_b(i, j);
      if (s > best) best = s;
    }
    sum_a += best;
  }
  double sum_b = 0.0;
  for (std::size_t j = 0; j < size_b; ++j) {
    double best = 0.0;
    for (std::size_t i = 0; i < size_a; ++i) {
      const double s = b_to_a(j, i);
      if (s > best) best = s;
    }
    sum_b += best;
  }
  const double a = sum_a / static_cast<double>(size_a);
  const double b = sum_b / static_cast<double>(size_b);
  if (a + b == 0.0) return 0.0;
  return 2.0 * a * b / (a + b);
}

}  // namespace tevra::transfer
