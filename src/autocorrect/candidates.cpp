#include "autocorrect/candidates.hpp"

#include <algorithm>

#include "autocorrect/neighbors.hpp"
#include "autocorrect/sonnex.hpp"
#include "types/text_helpers.hpp"

namespace tevra::autocorrect {
namespace {

struct Candidate {
  double score;
  std::string_view word;  // as written in the dictionary
  std::string lower;
};

}  // namespace

std::vector<std::string> suggest_corrections(std::string_view word, const SonnexState& state) {
  const std::string w = types::to_lower_full(types::trim_unicode_whitespace(word));
  if (w.size() < kMinWordBytes) return {};
  const std::string code = correction_code(w);
  const NeighborMap neighbors = compute_neighbors(std::span(&code, 1), state.codes, state.search(), kNeighborCount);
  const auto found = neighbors.find(code);
  if (found == neighbors.end()) return {};

  const std::u32string w_chars = to_chars(w);
  std::vector<Candidate> candidates;
  for (const std::string& neighbor : found->second) {
    for (const std::string_view entry : state.words_by_code.find(neighbor)) {
      std::string lower = types::to_lower_full(entry);
      if (lower == w) continue;
      // Case variants of one word are proposed once, written as the first one met.
      if (std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.lower == lower; })) {
        continue;
      }
      const double score = normalized_levenshtein(w_chars, to_chars(lower));
      candidates.push_back({score, entry, std::move(lower)});
    }
  }
  // Equal scores keep the order in which they were gathered (closest code first).
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<std::string> words;
  for (std::size_t i = 0; i < candidates.size() && i < kMaxCandidates; ++i) words.emplace_back(candidates[i].word);
  return words;
}

}  // namespace tevra::autocorrect
