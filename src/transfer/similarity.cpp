/*
 * Scores how alike two labels are, from single characters up to whole word lists. The list measure
 * decodes the words of both lists once, then hands soft_f1 two callbacks that score word pairs in
 * each direction. A word pair goes through cheap tests first: equality, then a shared prefix, then
 * an upper bound built from lengths or character counts. Only pairs that the bound cannot rule out
 * reach the quadratic character matching. The bounds must therefore never fall below the real
 * similarity, or a good pair would silently score 0.
 */
#include "transfer/similarity.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tevra::transfer {
namespace {

// Matched-position flags of one comparison: on the stack for the short texts of labels, on the heap
// for longer ones.
class Flags {
 public:
  // data_ may point into small_ of the same object, so an instance has to stay where it was built.
  explicit Flags(std::size_t n) {
    if (n <= kSmall) {
      data_ = small_;
    } else {
      large_ = std::make_unique<bool[]>(n);
      data_ = large_.get();
    }
    // small_ starts uninitialised, so the n flags in use are cleared here.
    std::fill_n(data_, n, false);
  }
  bool& operator[](std::size_t i) { return data_[i]; }

 private:
  static constexpr std::size_t kSmall = 256;
  bool small_[kSmall];
  std::unique_ptr<bool[]> large_;
  bool* data_ = nullptr;
};

double jaro(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longer = std::max(a.size(), b.size());
  // Lengths are unsigned: for a longer text of 1, 1 / 2 - 1 would wrap round, hence the test.
  // Lengths 1 to 3 give window 0, length 6 gives 2.
  const std::size_t window = longer / 2 >= 1 ? longer / 2 - 1 : 0;

  // One buffer serves both texts: the flags of a come first, those of b start at b_base.
  Flags flags(a.size() + b.size());
  const std::size_t b_base = a.size();
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      // Greedy: a[i] takes the first free equal character in its window, and the flag keeps a
      // character of b from being matched twice.
      if (!flags[b_base + j] && b[j] == a[i]) {
        flags[i] = true;
        flags[b_base + j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;

  std::size_t out_of_order = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!flags[i]) continue;
    while (!flags[b_base + j]) ++j;
    // Compares the k-th matched character of a with the k-th of b. Both sides hold the same number
    // of flags, so j stays inside b.
    if (a[i] != b[j]) ++out_of_order;
    ++j;
  }
  const double m = static_cast<double>(matches);
  // The halving is done on integers. "martha" and "marhta" have 6 matches, 2 of them out of order,
  // so t = 1 and the result is (1 + 1 + 5/6) / 3 = 0.944.
  const double t = static_cast<double>(out_of_order / 2);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

std::size_t common_prefix(std::u32string_view a, std::u32string_view b, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

constexpr double kPrefixScale = 0.1;
constexpr std::size_t kPrefixLimit = 4;
constexpr double kBonusThreshold = 0.7;
constexpr double kPairThreshold = 0.88;
constexpr double kPrefixPairScore = 0.9;
constexpr std::size_t kPrefixPairMinBytes = 4;

}  // namespace

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  const double j = jaro(a, b);
  if (j <= kBonusThreshold) return j;
  const auto l = static_cast<double>(common_prefix(a, b, kPrefixLimit));
  return j + l * kPrefixScale * (1.0 - j);
}

double jaro_winkler(std::string_view a, std::string_view b) {
  return jaro_winkler(to_code_points(a), to_code_points(b));
}

CharacterCounts count_characters(std::u32string_view text) {
  CharacterCounts c;
  // Below 255 code points, no 8-bit counter can overflow.
  c.usable = text.size() < 255;
  for (const char32_t ch : text) {
    std::size_t k = 27;
    if (ch >= U'a' && ch <= U'z') {
      k = ch - U'a';
    } else if (ch >= U'0' && ch <= U'9') {
      k = 26;
    }
    // Classes are recorded even when the counts are unusable, so the test for no common class
    // holds for long texts too.
    c.classes |= std::uint32_t{1} << k;
    if (c.usable) ++c.counts[k];
  }
  return c;
}

namespace {

// At most min(|a|, |b|) characters match, and at most the common characters by class.
std::size_t match_bound(std::u32string_view a, const CharacterCounts& ca, std::u32string_view b,
                        const CharacterCounts& cb) {
  const std::size_t shorter = std::min(a.size(), b.size());
  if ((ca.classes & cb.classes) == 0) return 0;  // not one character in common
  if (!ca.usable || !cb.usable) return shorter;
  unsigned common = 0;
  for (std::size_t k = 0; k < ca.counts.size(); ++k) common += std::min(ca.counts[k], cb.counts[k]);
  return std::min<std::size_t>(shorter, common);
}

// The Jaro-Winkler similarity of texts of these lengths with `matches` matching characters at
// most, none transposed, and their common prefix: an upper bound of the similarity.
double similarity_bound(std::u32string_view a, std::u32string_view b, std::size_t matches) {
  const auto m = static_cast<double>(matches);
  // With 0 matches this still gives 1/3, which is why pair_score tests that case separately.
  const double bound = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + 1.0) / 3.0;
  const auto l = static_cast<double>(common_prefix(a, b, kPrefixLimit));
  return bound + l * kPrefixScale * (1.0 - bound);
}

double pair_score(std::string_view x, std::u32string_view x32, std::string_view y, std::u32string_view y32,
                  std::size_t matches) {
  if (x == y) return 1.0;
  // Must precede the bound test: "card" and "cardiovasculaire" reach only 0.85 by Jaro-Winkler and
  // would otherwise score 0.
  if (x.size() >= kPrefixPairMinBytes && y.size() >= kPrefixPairMinBytes && (x.starts_with(y) || y.starts_with(x))) {
    return kPrefixPairScore;
  }
  // Pairs that cannot reach the threshold (with a margin against rounding) skip the comparison;
  // without a matching character, the similarity is 0.
  if (!x32.empty() && !y32.empty() && (matches == 0 || similarity_bound(x32, y32, matches) < kPairThreshold - 0.01)) return 0.0;
  const double s = jaro_winkler(x32, y32);
  return s >= kPairThreshold ? s : 0.0;
}

}  // namespace

double jaro_winkler_bound(std::u32string_view a, const CharacterCounts& ca, std::u32string_view b,
                          const CharacterCounts& cb) {
  // Avoids dividing by a zero length; 1 also covers two empty texts, whose similarity is 1.
  if (a.empty() || b.empty()) return 1.0;
  return similarity_bound(a, b, match_bound(a, ca, b, cb));
}

double token_pair_score(std::string_view x, std::u32string_view x32, std::string_view y, std::u32string_view y32) {
  // The lengths alone bound the similarity: at most min(|x|,|y|) matches and no transposition.
  return pair_score(x, x32, y, y32, std::min(x32.size(), y32.size()));
}

double token_pair_score(std::string_view x, std::u32string_view x32, const CharacterCounts& cx, std::string_view y,
                        std::u32string_view y32, const CharacterCounts& cy) {
  return pair_score(x, x32, y, y32, match_bound(x32, cx, y32, cy));
}

double token_pair_score(std::string_view x, std::string_view y) {
  return token_pair_score(x, to_code_points(x), y, to_code_points(y));
}

double token_set_similarity(std::span<const std::string> a, std::span<const std::string> b) {
  if (a.empty() || b.empty()) return 0.0;
  std::vector<std::u32string> a32;
  std::vector<std::u32string> b32;
  a32.reserve(a.size());
  b32.reserve(b.size());
  for (const std::string& x : a) a32.push_back(to_code_points(x));
  for (const std::string& y : b) b32.push_back(to_code_points(y));
  // Both directions are scored because greedy matching can depend on which text comes first.
  // {"foie", "rate"} against {"foie"} gives means 0.5 and 1, so 2 x 0.5 x 1 / 1.5 = 0.667.
  return soft_f1(
      a.size(), b.size(), [&](std::size_t i, std::size_t j) { return token_pair_score(a[i], a32[i], b[j], b32[j]); },
      [&](std::size_t j, std::size_t i) { return token_pair_score(b[j], b32[j], a[i], a32[i]); });
}

}  // namespace tevra::transfer
