#pragma once
// Closest dictionary codes of a phonetic code, by normalised Levenshtein similarity.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "autocorrect/code_list.hpp"
#include "types/text_helpers.hpp"

namespace tevra::autocorrect {

// The cut-off of the correction requests.
inline constexpr std::size_t kNeighborCount = 30;

using types::levenshtein_distance;
using types::normalized_levenshtein;

// What the search knows of a code before comparing it: its length in characters and how many
// of its characters fall in each of 32 groups of characters, packed two counts to a byte (15:
// at least that many).
struct CodeShape {
  std::array<std::uint8_t, 16> groups{};
  std::uint32_t length = 0;
};
CodeShape code_shape(std::string_view code);

// The shapes of a code list, built once with the dictionary: the codes' positions ordered by
// length (then position), with their letter groups side by side in that order, so that the
// search reads only the lengths that can still reach the best and bounds each code with a few
// vector instructions. The search builds one itself when not given.
struct CodeIndex {
  std::vector<std::uint32_t> order;                       // positions in the code list, by length
  std::vector<std::array<std::uint8_t, 16>> groups;       // of order[j], at j
  std::vector<std::uint32_t> length_start;                // codes of length n: [length_start[n], length_start[n + 1])
  std::vector<std::uint32_t> place;                       // where each position of the code list is in `order`
};
CodeIndex code_index(const CodeList& codes);

using NeighborMap = std::unordered_map<std::string, std::vector<std::string>>;

// For each distinct item, the at most `k` codes of `codes` most similar to it, best first,
// those of similarity 0 left out; an item is never its own neighbour. Equally similar codes
// come in the order of `codes`. The comparison with every code runs on the data-parallel pool.
// Writes the job's size and its duration to the standard error stream.
NeighborMap compute_neighbors(std::span<const std::string> items, const CodeList& codes,
                              std::size_t k);
// The same with the code list's index given (`code_index(codes)`).
NeighborMap compute_neighbors(std::span<const std::string> items, const CodeList& codes,
                              const CodeIndex& index, std::size_t k);

}  // namespace tevra::autocorrect
