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

#include "types/text_helpers.hpp"

namespace tevra::autocorrect {

// The cut-off of the correction requests.
inline constexpr std::size_t kNeighborCount = 30;

using types::levenshtein_distance;
using types::normalized_levenshtein;

// What the search knows of a code before comparing it: its length in characters and how many
// of its characters fall in each of 16 groups of letters (255: at least that many). Built once
// with the dictionary; the search computes them itself when not given.
struct CodeShape {
  std::array<std::uint8_t, 16> groups{};
  std::uint32_t length = 0;
};
CodeShape code_shape(std::string_view code);
std::vector<CodeShape> code_shapes(std::span<const std::string_view> codes);

using NeighborMap = std::unordered_map<std::string, std::vector<std::string>>;

// For each distinct item, the at most `k` codes of `codes` most similar to it, best first,
// those of similarity 0 left out; an item is never its own neighbour. Equally similar codes
// come in the order of `codes`. The comparison with every code runs on the data-parallel pool.
// Writes the job's size and its duration to the standard error stream.
NeighborMap compute_neighbors(std::span<const std::string> items, std::span<const std::string_view> codes,
                              std::size_t k);
// The same with the codes' shapes given, one per code in the same order.
NeighborMap compute_neighbors(std::span<const std::string> items, std::span<const std::string_view> codes,
                              std::span<const CodeShape> shapes, std::size_t k);

}  // namespace tevra::autocorrect
