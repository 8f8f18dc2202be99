#include "autocorrect/neighbors.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "autocorrect/sonnex.hpp"

namespace tevra::autocorrect {
namespace {

using Groups = std::array<std::uint8_t, 16>;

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

// The group of each byte of UTF-8 text: one of 32, or kContinuation for a continuation byte,
// which is no character of its own. Each character that codes are made of has a group of its
// own; every other character (the lead byte of an accented letter included) shares the last
// one, which only weakens the bound.
constexpr std::size_t kGroups = 32;
constexpr std::uint8_t kContinuation = kGroups;
constexpr std::array<std::uint8_t, 256> kGroupOf = [] {
  std::array<std::uint8_t, 256> group{};
  for (int b = 0; b < 256; ++b) group[static_cast<std::size_t>(b)] = (b & 0xC0) == 0x80 ? kContinuation : kGroups - 1;
  constexpr std::string_view kOwn = "riaEstelok32dmpnzubf4vgjC1ycxwh";
  static_assert(kOwn.size() == kGroups - 1);
  for (std::size_t g = 0; g < kOwn.size(); ++g) group[static_cast<unsigned char>(kOwn[g])] = static_cast<std::uint8_t>(g);
  return group;
}();

// Counts of 15 and more are kept as 15, "at least that many".
constexpr std::uint8_t kMany = 15;

// The 32 counts packed two to a byte: group g in the low half of byte g % 16 for g < 16, in its
// high half for the others.
inline Groups pack(const std::array<std::size_t, kGroups>& counts) {
  Groups packed{};
  for (std::size_t g = 0; g < 16; ++g) {
    const auto lo = static_cast<std::uint8_t>(std::min<std::size_t>(counts[g], kMany));
    const auto hi = static_cast<std::uint8_t>(std::min<std::size_t>(counts[g + 16], kMany));
    packed[g] = static_cast<std::uint8_t>(lo | (hi << 4));
  }
  return packed;
}
inline std::size_t count_at(const Groups& packed, std::size_t g) {
  return g < 16 ? packed[g] & 0x0F : packed[g - 16] >> 4;
}

// The similarity as the search writes it, so that equal distances give equal numbers; a bound
// written the same way is never below the similarity it bounds.
inline double similarity_of(std::size_t distance, std::size_t longer) {
  return longer == 0 ? 1.0 : 1.0 - static_cast<double>(distance) / static_cast<double>(longer);
}

// One item against the ordered codes. The distance is at least the number of characters of the
// longer text that are not matched in the other, and no more characters can match than the two
// share, group by group, nor more than the shorter text has: that bounds the similarity before
// the distance is computed.
class Search {
 public:
  Search(const std::string& item, const CodeList& codes, const CodeIndex& index)
      : item_(item), pattern_(to_chars(item)), codes_(codes), index_(index) {
    for (char ch : item) {
      const std::uint8_t g = kGroupOf[static_cast<unsigned char>(ch)];
      if (g < kGroups) ++counts_[g];
    }
    for (std::size_t g = 0; g < 16; ++g) {
      small_ = small_ && counts_[g] < kMany && counts_[g + 16] < kMany;
      low_[g] = static_cast<std::uint8_t>(std::min<std::size_t>(counts_[g], kMany));
      high_[g] = static_cast<std::uint8_t>(std::min<std::size_t>(counts_[g + 16], kMany));
    }
  }

  std::size_t size() const { return pattern_.size(); }

  // How many characters the item and a code of these groups can share at most, before the
  // lengths are taken into account. (A count of 15 means at least that many: when the item has
  // fewer, the minimum is the item's own count either way.)
  std::size_t shared(const Groups& groups) const {
    if (small_) {
#if defined(__SSE2__)
      const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(groups.data()));
      const __m128i nibble = _mm_set1_epi8(0x0F);
      const __m128i lo = _mm_and_si128(packed, nibble);
      const __m128i hi = _mm_and_si128(_mm_srli_epi16(packed, 4), nibble);
      const __m128i mine_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(low_.data()));
      const __m128i mine_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(high_.data()));
      const __m128i sums = _mm_add_epi64(_mm_sad_epu8(_mm_min_epu8(lo, mine_lo), _mm_setzero_si128()),
                                         _mm_sad_epu8(_mm_min_epu8(hi, mine_hi), _mm_setzero_si128()));
      return static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
      std::size_t total = 0;
      for (std::size_t g = 0; g < 16; ++g) {
        total += std::min<std::size_t>(low_[g], groups[g] & 0x0F) + std::min<std::size_t>(high_[g], groups[g] >> 4);
      }
      return total;
#endif
    }
    std::size_t total = 0;
    for (std::size_t g = 0; g < kGroups; ++g) {
      const std::size_t stored = count_at(groups, g);
      const std::size_t theirs = stored == kMany ? counts_[g] : stored;
      total += std::min(counts_[g], theirs);
    }
    return total;
  }

  // Offers the code at `position`, of `n` characters and these groups, to `top` unless a bound
  // rules it out. `floor` is a similarity that the k-th best of the whole list is known to
  // reach: a code that cannot reach it is dropped; one that cannot beat the worst pair held
  // (higher similarity, or equal similarity and an earlier position) is dropped too.
  // Returns whether `top` changed.
  bool consider(std::size_t position, std::size_t n, std::size_t shared, double floor, TopK& top) const {
    const std::size_t m = pattern_.size();
    const std::size_t matchable = std::min({shared, m, n});
    const std::size_t longer = std::max(m, n);
    const double bound = similarity_of(longer - matchable, longer);
    if (bound < floor || (top.full() && !better({bound, position}, top.heap.front()))) return false;
    // A code is never its own neighbour; pairs of similarity 0 never make the list.
    const std::string_view code = codes_[position];
    if (code == item_) return false;
    const double similarity = similarity_of(pattern_.distance_to(code).first, longer);
    if (similarity <= 0.0) return false;
    const bool changed = !top.full() || better({similarity, position}, top.heap.front());
    top.offer({similarity, position});
    return changed;
  }

  // The codes of the index from `begin` to `end` (positions in its order), `floor` as above.
  void scan(std::size_t begin, std::size_t end, double floor, TopK& top) const {
    const std::size_t m = pattern_.size();
    const auto& starts = index_.length_start;
    for (std::size_t n = length_at(begin); begin < end; ++n) {
      const std::size_t stop = std::min<std::size_t>(end, starts[n + 1]);
      const std::size_t longer = std::max(m, n);
      const std::size_t most = std::min(m, n);
      // The fewest shared characters that can still reach the floor or beat the worst held:
      // the bound only grows with them.
      auto needed = [&] {
        const double reach = top.full() ? std::max(floor, top.worst()) : floor;
        std::size_t need = 0;
        while (need <= most && similarity_of(longer - need, longer) < reach) ++need;
        return need;
      };
      std::size_t need = needed();
      if (need > most) {
        begin = stop;
        continue;
      }
      for (std::size_t j = begin; j < stop; ++j) {
        const std::size_t sh = shared(index_.groups[j]);
        if (std::min(sh, most) < need) continue;
        if (consider(index_.order[j], n, sh, floor, top)) {
          need = needed();
          if (need > most) break;
        }
      }
      begin = stop;
    }
  }

  // The lengths whose codes can reach `floor`, as [first, end): one run around the item's own
  // length, since the bound of the lengths alone falls on both sides of it.
  std::pair<std::size_t, std::size_t> lengths_reaching(double floor) const {
    const std::size_t m = pattern_.size();
    const std::size_t count = index_.length_start.size() - 1;
    auto reaches = [&](std::size_t n) {
      const std::size_t longer = std::max(m, n);
      return similarity_of(longer - std::min(m, n), longer) >= floor;
    };
    std::size_t lo = std::min(m, count);
    std::size_t hi = m < count ? m + 1 : count;
    while (lo > 0 && reaches(lo - 1)) --lo;
    while (hi < count && reaches(hi)) ++hi;
    return {lo, hi};
  }

  // The length of the code at `j` of the order.
  std::size_t length_at(std::size_t j) const {
    const auto& starts = index_.length_start;
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), j) - starts.begin()) - 1;
  }

 private:
  std::string_view item_;
  Pattern pattern_;
  CodeList codes_;
  const CodeIndex& index_;
  std::array<std::size_t, kGroups> counts_{};
  alignas(16) Groups low_{};   // the item's counts of groups 0 to 15, one a byte
  alignas(16) Groups high_{};  // of groups 16 to 31
  bool small_ = true;
};

std::vector<std::string> neighbors_of(const std::string& item, const CodeList& codes,
                                      const CodeIndex& index, std::size_t k) {
  if (codes.empty() || k == 0) return {};
  const Search search(item, codes, index);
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
    for (std::size_t i = first; i < last; ++i) {
      const std::size_t j = index.place[i];
      search.consider(i, search.length_at(j), search.shared(index.groups[j]), 0.0, seed);
    }
    if (seed.full()) floor.store(seed.worst());
  }
  // Only the lengths whose codes can reach the floor are read: they are one run of the order.
  const auto [lo, hi] = search.lengths_reaching(floor.load());
  const std::size_t begin = index.length_start[lo];
  const std::size_t end = index.length_start[hi];
  TopK best = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(begin, end, kCodesPerTask), TopK{k, {}},
      [&](const tbb::blocked_range<std::size_t>& range, TopK top) {
        search.scan(range.begin(), range.end(), floor.load(std::memory_order_relaxed), top);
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
  std::array<std::size_t, kGroups + 1> counts{};
  for (char ch : code) ++counts[kGroupOf[static_cast<unsigned char>(ch)]];
  std::array<std::size_t, kGroups> own{};
  std::copy_n(counts.begin(), kGroups, own.begin());
  shape.groups = pack(own);
  shape.length = static_cast<std::uint32_t>(code.size() - counts[kContinuation]);
  return shape;
}

CodeIndex code_index(const CodeList& codes) {
  CodeIndex index;
  // The lengths first, for a counting sort by length that keeps the list's order within each
  // length; then each code's groups, straight into its place.
  std::vector<std::uint32_t> lengths(codes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) lengths[i] = code_shape(codes[i]).length;
  });
  std::size_t longest = 0;
  for (const std::uint32_t length : lengths) longest = std::max<std::size_t>(longest, length);
  index.length_start.assign(codes.empty() ? 1 : longest + 2, 0);
  for (const std::uint32_t length : lengths) ++index.length_start[length + 1];
  for (std::size_t n = 1; n < index.length_start.size(); ++n) index.length_start[n] += index.length_start[n - 1];
  std::vector<std::uint32_t> next(index.length_start.begin(), index.length_start.end() - 1);
  index.order.resize(codes.size());
  index.place.resize(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint32_t j = next[lengths[i]]++;
    index.order[j] = static_cast<std::uint32_t>(i);
    index.place[i] = j;
  }
  lengths = {};
  index.groups.resize(codes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) index.groups[index.place[i]] = code_shape(codes[i]).groups;
  });
  return index;
}

NeighborMap compute_neighbors(std::span<const std::string> items, const CodeList& codes,
                              std::size_t k) {
  return compute_neighbors(items, codes, code_index(codes), k);
}

NeighborMap compute_neighbors(std::span<const std::string> items, const CodeList& codes,
                              const CodeIndex& index, std::size_t k) {
  std::fprintf(stderr, "Computing neighbors for %zu items against %zu total (top_k=%zu)...\n", items.size(),
               codes.size(), k);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> distinct(items.begin(), items.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::vector<std::string>> lists(distinct.size());
  tbb::parallel_for(std::size_t{0}, distinct.size(),
                    [&](std::size_t i) { lists[i] = neighbors_of(distinct[i], codes, index, k); });
  NeighborMap result;
  result.reserve(distinct.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) result.emplace(std::move(distinct[i]), std::move(lists[i]));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "Neighbors computed in %s\n", format_elapsed(elapsed).c_str());
  return result;
}

}  // namespace tevra::autocorrect
