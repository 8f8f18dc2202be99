#include "autocorrect/neighbors.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "autocorrect/sonnex.hpp"

namespace tevra::autocorrect {
namespace {

// Codes per task of the pool: large enough that scheduling costs nothing next to the work.
constexpr std::size_t kCodesPerTask = 4096;
// Codes compared before the parallel pass to learn how similar the k-th best will at least be.
constexpr std::size_t kSeedCodes = 2048;

// Decodes the next character of well-formed UTF-8 (the dictionary's codes and the items are
// text the program made); a stray byte stands for itself.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) {
    ++i;
    return b;
  }
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// The distance of one pattern to many texts: bit-parallel (Hyyrö 2003) for patterns of up to 64
// characters, one machine word per text character; the plain dynamic programme beyond.
class Pattern {
 public:
  explicit Pattern(std::u32string chars) : chars_(std::move(chars)) {
    if (chars_.size() > 64) return;
    for (std::size_t i = 0; i < chars_.size(); ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      const char32_t c = chars_[i];
      if (c < ascii_.size()) {
        ascii_[c] |= bit;
      } else {
        auto it = std::find_if(other_.begin(), other_.end(), [c](const auto& e) { return e.first == c; });
        if (it == other_.end()) {
          other_.emplace_back(c, bit);
        } else {
          it->second |= bit;
        }
      }
    }
  }

  // (distance, length of `text` in characters).
  std::pair<std::size_t, std::size_t> distance_to(std::string_view text) const {
    const std::size_t m = chars_.size();
    if (m > 64) {
      const std::u32string other = to_chars(text);
      return {levenshtein_distance(chars_, other), other.size()};
    }
    std::size_t n = 0;
    if (m == 0) {
      for (std::size_t i = 0; i < text.size(); ++n) next_char(text, i);
      return {n, n};
    }
    std::uint64_t vp = ~std::uint64_t{0};
    std::uint64_t vn = 0;
    const std::uint64_t last = std::uint64_t{1} << (m - 1);
    std::size_t dist = m;
    for (std::size_t i = 0; i < text.size(); ++n) {
      const std::uint64_t x = mask(next_char(text, i));
      const std::uint64_t d0 = (((x & vp) + vp) ^ vp) | x | vn;
      std::uint64_t hp = vn | ~(d0 | vp);
      std::uint64_t hn = d0 & vp;
      if (hp & last) ++dist;
      if (hn & last) --dist;
      hp = (hp << 1) | 1;
      hn = hn << 1;
      vp = hn | ~(d0 | hp);
      vn = hp & d0;
    }
    return {dist, n};
  }

  std::size_t size() const { return chars_.size(); }

 private:
  std::uint64_t mask(char32_t c) const {
    if (c < ascii_.size()) return ascii_[c];
    for (const auto& [ch, bits] : other_) {
      if (ch == c) return bits;
    }
    return 0;
  }

  std::u32string chars_;
  std::array<std::uint64_t, 128> ascii_{};
  std::vector<std::pair<char32_t, std::uint64_t>> other_;
};

struct Scored {
  double similarity;
  std::size_t position;
};
// Higher similarity first; equal ones in the order of the code list.
bool better(const Scored& a, const Scored& b) {
  return a.similarity > b.similarity || (a.similarity == b.similarity && a.position < b.position);
}

// The best `k` pairs seen so far, as a heap whose top is the worst of them.
struct TopK {
  std::size_t k = 0;
  std::vector<Scored> heap;

  bool full() const { return k > 0 && heap.size() == k; }
  double worst() const { return heap.front().similarity; }

  void offer(const Scored& s) {
    if (heap.size() < k) {
      heap.push_back(s);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (k > 0 && better(s, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = s;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  }
};

void raise(std::atomic<double>& floor, double value) {
  double seen = floor.load(std::memory_order_relaxed);
  while (value > seen && !floor.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Offers the code at `i` to `top` unless a bound rules it out. `floor` is a similarity that the
// k-th best of the whole list is known to reach: a code that cannot exceed it is dropped; one
// that cannot beat the worst pair held is dropped too (a later code of equal similarity never
// displaces an earlier one).
// The group of each byte of UTF-8 text (16 for a continuation byte, which is no character of
// its own). Letters that sound close share a group; merging groups only weakens the bound.
constexpr std::array<std::uint8_t, 256> kGroupOf = [] {
  std::array<std::uint8_t, 256> group{};
  for (int b = 0; b < 256; ++b) group[static_cast<std::size_t>(b)] = (b & 0xC0) == 0x80 ? 16 : 15;
  constexpr std::pair<std::string_view, std::uint8_t> kLetters[] = {
      {"aA", 0}, {"eé", 1}, {"iI", 2}, {"oO", 3}, {"uyUY", 4}, {"E", 5}, {"12", 6}, {"34", 7},
      {"kCqcK", 8}, {"szxSZX", 9}, {"tdTD", 10}, {"rlRL", 11}, {"mnMN", 12}, {"pbfvPBFV", 13}, {"jgwhJGWH", 14}};
  for (const auto& [letters, g] : kLetters) {
    for (char c : letters) {
      if (static_cast<unsigned char>(c) < 0x80) group[static_cast<unsigned char>(c)] = g;
    }
  }
  return group;
}();

// Offers the code at `i` to `top` unless a bound rules it out. `floor` is a similarity that the
// k-th best of the whole list is known to reach: a code that cannot exceed it is dropped; one
// that cannot beat the worst pair held is dropped too (a later code of equal similarity never
// displaces an earlier one).
using ItemCounts = std::array<std::size_t, 16>;

void consider(const Pattern& pattern, const ItemCounts& item_counts, std::string_view item,
              std::span<const std::string_view> codes, const CodeShape& shape, std::size_t i, double floor, TopK& top) {
  // The distance is at least the number of characters of the longer text that are not matched
  // in the other, and no more can match than the two share, group by group.
  std::size_t matchable = 0;
  for (std::size_t g = 0; g < 16; ++g) {
    const std::size_t mine = item_counts[g];
    const std::size_t theirs = shape.groups[g] == 255 ? mine : shape.groups[g];
    matchable += std::min(mine, theirs);
  }
  const std::size_t m = pattern.size();
  const std::size_t n = shape.length;
  matchable = std::min({matchable, m, n});
  const std::size_t longer = std::max(m, n);
  // Written like the similarity itself, so that equal distances give equal numbers.
  const double bound = longer == 0 ? 1.0 : 1.0 - static_cast<double>(longer - matchable) / static_cast<double>(longer);
  if (bound < floor || (top.full() && bound <= top.worst())) return;
  // A code is never its own neighbour; pairs of similarity 0 never make the list.
  const std::string_view code = codes[i];
  if (code == item) return;
  const std::size_t distance = pattern.distance_to(code).first;
  const double similarity = longer == 0 ? 1.0 : 1.0 - static_cast<double>(distance) / static_cast<double>(longer);
  if (similarity > 0.0) top.offer({similarity, i});
}

std::vector<std::string> neighbors_of(const std::string& item, std::span<const std::string_view> codes,
                                      std::span<const CodeShape> shapes, std::size_t k) {
  const Pattern pattern(to_chars(item));
  ItemCounts item_counts{};
  for (char ch : item) {
    const std::uint8_t g = kGroupOf[static_cast<unsigned char>(ch)];
    if (g < 16) ++item_counts[g];
  }
  std::atomic<double> floor{0.0};
  {
    // A first floor from the codes beside the item in the list's order (in a sorted list, those
    // that share its beginning): the k-th best of any k codes bounds the final k-th best from
    // below whatever the order, so a poor guess only costs time.
    std::size_t lo = 0;
    std::size_t hi = codes.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (codes[mid] < std::string_view(item)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    const std::size_t first = lo - std::min(lo, kSeedCodes / 2);
    const std::size_t last = std::min(codes.size(), first + kSeedCodes);
    TopK seed{k, {}};
    for (std::size_t i = first; i < last; ++i) consider(pattern, item_counts, item, codes, shapes[i], i, 0.0, seed);
    if (seed.full()) floor.store(seed.worst());
  }
  TopK best = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, codes.size(), kCodesPerTask), TopK{k, {}},
      [&](const tbb::blocked_range<std::size_t>& range, TopK top) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          consider(pattern, item_counts, item, codes, shapes[i], i, floor.load(std::memory_order_relaxed), top);
        }
        // What this run holds is a floor for the others.
        if (top.full()) raise(floor, top.worst());
        return top;
      },
      [](TopK a, const TopK& b) {
        for (const auto& s : b.heap) a.offer(s);
        return a;
      });
  std::sort_heap(best.heap.begin(), best.heap.end(), better);
  std::vector<std::string> out;
  out.reserve(best.heap.size());
  for (const auto& s : best.heap) out.emplace_back(codes[s.position]);
  return out;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const double ns = static_cast<double>(elapsed.count());
  if (ns >= 1e9) return fmt::format("{:.3f}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{:.3f}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{:.3f}µs", ns / 1e3);
  return fmt::format("{}ns", elapsed.count());
}

}  // namespace

CodeShape code_shape(std::string_view code) {
  CodeShape shape;
  std::array<std::size_t, 17> counts{};
  for (char ch : code) ++counts[kGroupOf[static_cast<unsigned char>(ch)]];
  for (std::size_t g = 0; g < 16; ++g) shape.groups[g] = static_cast<std::uint8_t>(std::min<std::size_t>(counts[g], 255));
  shape.length = static_cast<std::uint32_t>(code.size() - counts[16]);
  return shape;
}

std::vector<CodeShape> code_shapes(std::span<const std::string_view> codes) {
  std::vector<CodeShape> shapes(codes.size());
  tbb::parallel_for(std::size_t{0}, codes.size(), [&](std::size_t i) { shapes[i] = code_shape(codes[i]); });
  return shapes;
}

NeighborMap compute_neighbors(std::span<const std::string> items, std::span<const std::string_view> codes,
                              std::size_t k) {
  return compute_neighbors(items, codes, code_shapes(codes), k);
}

NeighborMap compute_neighbors(std::span<const std::string> items, std::span<const std::string_view> codes,
                              std::span<const CodeShape> shapes, std::size_t k) {
  std::fprintf(stderr, "Computing neighbors for %zu items against %zu total (top_k=%zu)...\n", items.size(),
               codes.size(), k);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> distinct(items.begin(), items.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::vector<std::string>> lists(distinct.size());
  tbb::parallel_for(std::size_t{0}, distinct.size(),
                    [&](std::size_t i) { lists[i] = neighbors_of(distinct[i], codes, shapes, k); });
  NeighborMap result;
  result.reserve(distinct.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) result.emplace(std::move(distinct[i]), std::move(lists[i]));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "Neighbors computed in %s\n", format_elapsed(elapsed).c_str());
  return result;
}

}  // namespace tevra::autocorrect
