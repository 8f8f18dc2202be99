#include "transfer/matcher.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>
#include <utility>

#include "transfer/labels.hpp"
#include "transfer/similarity.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transfer {
namespace {

using types::MatchStatus;
using types::PageField;
using types::ReportSection;
using types::SectionMatch;

// French section names that mean the same thing; a section whose title is one of them (or very
// close) is also compared under the others.
constexpr std::string_view kGroup1[] = {"motif de consultation", "motif",
                                        "motif d'admission",     "motif de recours",
                                        "raison de la visite",   "plainte principale"};
constexpr std::string_view kGroup2[] = {"histoire de la maladie", "histoire de la maladie actuelle", "anamnèse",
                                        "histoire clinique", "HDM"};
constexpr std::string_view kGroup3[] = {"antécédents", "antécédents médicaux", "antécédents personnels", "ATCD",
                                        "passé médical"};
constexpr std::string_view kGroup4[] = {"antécédents chirurgicaux", "ATCD chirurgicaux", "chirurgies"};
constexpr std::string_view kGroup5[] = {"antécédents familiaux", "ATCD familiaux", "histoire familiale"};
constexpr std::string_view kGroup6[] = {"allergies", "allergies connues", "intolérances", "allergies et intolérances"};
constexpr std::string_view kGroup7[] = {"traitement en cours", "traitement habituel",  "traitements",
                                        "médicaments",         "traitement personnel", "TTT"};
constexpr std::string_view kGroup8[] = {"mode de vie", "habitus", "contexte social", "situation sociale",
                                        "facteurs de risque"};
constexpr std::string_view kGroup9[] = {"examen clinique", "examen physique", "clinique", "constatations"};
constexpr std::string_view kGroup10[] = {
    "examens complémentaires", "paraclinique", "bilan paraclinique", "biologie", "imagerie", "résultats"};
constexpr std::string_view kGroup11[] = {"diagnostic", "hypothèses diagnostiques", "diagnostic retenu",
                                         "diagnostic principal"};
constexpr std::string_view kGroup12[] = {"conclusion", "synthèse", "impression clinique"};
constexpr std::string_view kGroup13[] = {"conduite à tenir",     "CAT",  "plan de soins", "prise en charge",
                                         "projet thérapeutique", "suivi"};
constexpr std::array<std::span<const std::string_view>, 13> kSynonymGroups = {
    kGroup1, kGroup2, kGroup3,  kGroup4,  kGroup5,  kGroup6, kGroup7,
    kGroup8, kGroup9, kGroup10, kGroup11, kGroup12, kGroup13};

constexpr double kTitleWeight = 1.0;
constexpr double kSynonymWeight = 0.95;
constexpr double kGroupThreshold = 0.93;
constexpr double kContainmentScore = 0.88;
constexpr double kWordWeight = 0.7;
constexpr double kCharWeight = 0.3;
constexpr std::size_t kLongContentChars = 120;
constexpr double kAssignThreshold = 0.55;
constexpr double kAlternativeThreshold = 0.3;
constexpr std::size_t kMaxAlternatives = 6;
constexpr double kAmbiguityMargin = 0.06;
constexpr double kSureThreshold = 0.8;
constexpr double kCostScale = 10000.0;
constexpr std::int64_t kInfinity = (std::int64_t{1} << 61) - 1;
// Scores cached per call, in each table: at most this many entries, so a huge page cannot make the cache
// grow without bound (past it, scores are computed as needed).
constexpr std::size_t kPairCacheBudget = std::size_t{1} << 20;
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

// Words of one call, each stored once with its code points.
class Words {
 public:
  std::uint32_t id(const std::string& word) {
    const auto [it, added] = ids_.try_emplace(word, static_cast<std::uint32_t>(text_.size()));
    if (added) {
      text_.push_back(word);
      code_points_.push_back(to_code_points(word));
      counts_.push_back(count_characters(code_points_.back()));
    }
    return it->second;
  }
  std::size_t size() const { return text_.size(); }
  void reserve(std::size_t n) {
    ids_.reserve(n);
    text_.reserve(n);
    code_points_.reserve(n);
    counts_.reserve(n);
  }
  double pair_score(std::uint32_t x, std::uint32_t y) const {
    // One id per distinct word; words without a character class in common have no match at all
    // (nor is one a prefix of the other).
    if (x == y) return 1.0;
    if ((counts_[x].classes & counts_[y].classes) == 0 && !code_points_[x].empty() && !code_points_[y].empty()) {
      return 0.0;
    }
    return token_pair_score(text_[x], code_points_[x], counts_[x], text_[y], code_points_[y], counts_[y]);
  }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<std::string> text_;
  std::vector<std::u32string> code_points_;
  std::vector<CharacterCounts> counts_;
};

// A normalised text ready for comparison; every distinct text of a call is prepared once.
struct Comparable {
  std::string text;
  std::string padded;  // " text ", for the whole-word containment test
  std::u32string code_points;
  CharacterCounts counts;
  std::vector<std::uint32_t> words;
};

class Texts {
 public:
  std::uint32_t id(const std::string& text, const std::vector<std::string>& tokens, Words& words) {
    const auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(items_.size()));
    if (added) {
      Comparable& c = items_.emplace_back();
      c.text = text;
      c.padded = " " + text + " ";
      c.code_points = to_code_points(text);
      c.counts = count_characters(c.code_points);
      c.words.reserve(tokens.size());
      for (const std::string& token : tokens) c.words.push_back(words.id(token));
    }
    return it->second;
  }
  void reserve(std::size_t n) {
    ids_.reserve(n);
    items_.reserve(n);
  }
  const Comparable& operator[](std::uint32_t id) const { return items_[id]; }
  auto begin() const { return items_.begin(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<Comparable> items_;
};

// A text compared with a weight: a section's variant or a field's label.
struct Weighted {
  std::uint32_t text = 0;
  double weight = 0.0;
  std::size_t candidate = 0;  // for a label, its position among the field's candidates
};

// A phrase of the synonym groups, normalised, with its words as ids into the synonym words.
struct SynonymPhrase {
  std::string text;
  std::vector<std::string> tokens;
  std::vector<std::uint32_t> words;
};

// The synonym groups, and each distinct word of their phrases decoded once: phrases share many
// words ("antecedent", "examen", "diagnostic"), so a title's word scores against them are
// computed once per word and not once per phrase.
struct SynonymTable {
  std::vector<std::vector<SynonymPhrase>> groups;
  std::vector<std::string> words;
  std::vector<std::u32string> code_points;
  std::vector<CharacterCounts> counts;
};

// The synonym groups never change: they are normalised once per process.
const SynonymTable& synonym_table() {
  static const SynonymTable table = [] {
    SynonymTable out;
    std::unordered_map<std::string, std::uint32_t> ids;
    out.groups.reserve(kSynonymGroups.size());
    for (const auto& group : kSynonymGroups) {
      auto& phrases = out.groups.emplace_back();
      for (const std::string_view phrase : group) {
        SynonymPhrase& p = phrases.emplace_back();
        p.text = normalize_label(phrase);
        p.tokens = normalize_label_words(phrase);
        for (const std::string& token : p.tokens) {
          const auto [it, added] = ids.try_emplace(token, static_cast<std::uint32_t>(out.words.size()));
          if (added) {
            out.words.push_back(token);
            out.code_points.push_back(to_code_points(token));
            out.counts.push_back(count_characters(out.code_points.back()));
          }
          p.words.push_back(it->second);
        }
      }
    }
    return out;
  }();
  return table;
}

// The synonym groups a normalised title belongs to, bit k for group k: a group whose phrases
// include the title, or one whose soft word-list similarity (as token_set_similarity gives it)
// with the title reaches the group threshold. `memo` is scratch space for the word scores.
std::uint32_t compute_title_groups(const std::string& title, const std::vector<std::string>& title_tokens,
                                   std::vector<double>& memo) {
  const SynonymTable& table = synonym_table();
  const std::size_t t = title_tokens.size();
  std::vector<std::u32string> title32;
  title32.reserve(t);
  std::vector<CharacterCounts> counts;
  counts.reserve(t);
  for (const std::string& token : title_tokens) {
    title32.push_back(to_code_points(token));
    counts.push_back(count_characters(title32.back()));
  }
  // For synonym word w and title word j: [2 (w t + j)] scores w against j, the next j against w.
  constexpr double kUnknown = -1.0;
  memo.assign(2 * table.words.size() * t, kUnknown);
  auto score = [&](std::uint32_t w, std::size_t j, bool from_title) {
    double& slot = memo[2 * (w * t + j) + (from_title ? 1 : 0)];
    if (slot == kUnknown) {
      slot = from_title ? token_pair_score(title_tokens[j], title32[j], counts[j], table.words[w],
                                           table.code_points[w], table.counts[w])
                        : token_pair_score(table.words[w], table.code_points[w], table.counts[w], title_tokens[j],
                                           title32[j], counts[j]);
    }
    return slot;
  };
  std::uint32_t groups = 0;
  for (std::size_t g = 0; g < table.groups.size(); ++g) {
    const auto& group = table.groups[g];
    const bool belongs = std::any_of(group.begin(), group.end(), [&](const SynonymPhrase& p) {
      return p.text == title ||
             soft_f1(
                 p.words.size(), t, [&](std::size_t i, std::size_t j) { return score(p.words[i], j, false); },
                 [&](std::size_t j, std::size_t i) { return score(p.words[i], j, true); }) >= kGroupThreshold;
    });
    if (belongs) groups |= std::uint32_t{1} << g;
  }
  return groups;
}
static_assert(kSynonymGroups.size() <= 32);

// Reports reuse the same few section titles call after call: the groups of each title are kept
// for the process, for titles of reasonable length and up to a fixed number of them (past it
// the memory starts over), so no sequence of calls makes it grow without bound.
constexpr std::size_t kTitleMemoEntries = 4096;
constexpr std::size_t kTitleMemoMaxBytes = 256;

std::uint32_t title_groups(const std::string& title, const std::vector<std::string>& title_tokens,
                           std::vector<double>& memo) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::uint32_t> known;
  const bool keep = title.size() <= kTitleMemoMaxBytes;
  if (keep) {
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(title); it != known.end()) return it->second;
  }
  const std::uint32_t groups = compute_title_groups(title, title_tokens, memo);
  if (keep) {
    const std::lock_guard lock(mutex);
    if (known.size() >= kTitleMemoEntries) known.clear();
    known.emplace(title, groups);
  }
  return groups;
}

// The section's title first, then every phrase of each synonym group it belongs to.
std::vector<Weighted> section_variants(const std::string& title, const std::vector<std::string>& title_tokens,
                                       Texts& texts, Words& words, std::vector<double>& memo) {
  const SynonymTable& table = synonym_table();
  const std::uint32_t groups = title_groups(title, title_tokens, memo);
  std::vector<Weighted> variants;
  variants.push_back({texts.id(title, title_tokens, words), kTitleWeight});
  for (std::size_t g = 0; g < table.groups.size(); ++g) {
    if ((groups >> g & 1U) == 0) continue;
    for (const SynonymPhrase& p : table.groups[g]) {
      if (p.text != title) variants.push_back({texts.id(p.text, p.tokens, words), kSynonymWeight});
    }
  }
  return variants;
}

// Row numbers for the ids in `ids` (each once, in order of first appearance) over `count` ids.
template <class Ids>
std::size_t number_rows(std::vector<std::size_t>& row_of, std::size_t count, Ids&& ids) {
  row_of.assign(count, kNoRow);
  std::size_t rows = 0;
  ids([&](std::uint32_t id) {
    if (row_of[id] == kNoRow) row_of[id] = rows++;
  });
  return rows;
}

// What the comparison of a variant text with a label text gives, computed on first use: the soft
// word-list similarity and the containment first, the Jaro-Winkler similarity of the whole texts
// only when it can matter. Scores are shared by every section and field that meet the same two
// texts, and the word-pair scores by every pair of texts that share words. Past the budget
// (a huge page), nothing is kept and everything is computed as needed.
class PairScores {
 public:
  struct Pair {
    double words = 0.0;
    double jaro_winkler = 0.0;  // or, until it is known, an upper bound of it
    bool containment = false;
    std::uint8_t known = 0;  // kWordsKnown | kJaroWinklerKnown | kBoundKnown
  };

  PairScores(const Words& words, const Texts& texts, const std::vector<std::vector<Weighted>>& variants,
             std::size_t label_words, std::size_t label_texts)
      : words_(words), texts_(texts), word_columns_(label_words), text_columns_(label_texts) {
    const std::size_t word_rows = number_rows(word_row_, words.size(), [&](auto&& add) {
      for (const auto& section : variants) {
        for (const Weighted& v : section) {
          for (const std::uint32_t w : texts[v.text].words) add(w);
        }
      }
    });
    if (word_rows * word_columns_ <= kPairCacheBudget) {
      forward_.assign(word_rows * word_columns_, kUnknown);
      backward_.assign(word_rows * word_columns_, kUnknown);
    } else {
      std::fill(word_row_.begin(), word_row_.end(), kNoRow);
    }
    const std::size_t text_rows = number_rows(text_row_, texts.size(), [&](auto&& add) {
      for (const auto& section : variants) {
        for (const Weighted& v : section) add(v.text);
      }
    });
    if (text_rows * text_columns_ <= kPairCacheBudget) {
      pairs_.assign(text_rows * text_columns_, Pair{});
      const bool labels_have_words = std::all_of(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(text_columns_),
                                                 [](const Comparable& c) { return !c.words.empty(); });
      if (!forward_.empty() && labels_have_words) {
        // The label texts each label word appears in, for the reach of each variant text.
        texts_of_word_.resize(word_columns_);
        for (std::uint32_t l = 0; l < text_columns_; ++l) {
          for (const std::uint32_t w : texts[l].words) {
            if (w < word_columns_ && (texts_of_word_[w].empty() || texts_of_word_[w].back() != l)) {
              texts_of_word_[w].push_back(l);
            }
          }
        }
        reach_.assign(text_rows * text_columns_, 0);
        scoring_.resize(word_rows);
        scoring_known_.assign(word_rows, 0);
        reach_known_.assign(text_rows, 0);
      }
    } else {
      std::fill(text_row_.begin(), text_row_.end(), kNoRow);
    }
  }

  // For variant text `v`, by label text: 0 only when no word of `v` scores above 0 against a
  // word of that label (there is an index only when every label has words), whose word similarity is then 0 and neither text
  // contains the other, so the pair need not be looked at. Found for all labels at once, from the
  // label words each variant word scores against; nothing when there is no index.
  const char* reach(std::uint32_t v) {
    const std::size_t row = text_row_[v];
    if (reach_known_.empty() || row == kNoRow || texts_[v].words.empty()) return nullptr;
    char* reach = reach_.data() + row * text_columns_;
    if (!reach_known_[row]) {
      for (const std::uint32_t w : texts_[v].words) {
        for (const std::uint32_t lw : scoring_label_words(w)) {
          for (const std::uint32_t t : texts_of_word_[lw]) reach[t] = 1;
        }
      }
      reach_known_[row] = 1;
    }
    return reach;
  }
  // The label words variant word `w` scores above 0 against, found once per word (variant texts
  // share words).
  const std::vector<std::uint32_t>& scoring_label_words(std::uint32_t w) {
    const std::size_t row = word_row_[w];
    std::vector<std::uint32_t>& out = scoring_[row];
    if (!scoring_known_[row]) {
      for (std::uint32_t lw = 0; lw < word_columns_; ++lw) {
        if (!texts_of_word_[lw].empty() && forward(w, lw) > 0.0) out.push_back(lw);
      }
      scoring_known_[row] = 1;
    }
    return out;
  }
  // The label texts `reach` covers.
  std::size_t reach_columns() const { return text_columns_; }

  // The comparison of variant text `v` with label text `l`, its words and containment known.
  Pair& words(std::uint32_t v, std::uint32_t l) {
    Pair& p = slot(v, l);
    if (!(p.known & kWordsKnown)) {
      const Comparable& a = texts_[v];
      const Comparable& b = texts_[l];
      // Most pairs have no word in common: when no word of the variant scores against the label,
      // the soft F1 is 0 whatever the other direction gives, and that direction is not looked at.
      bool any = false;
      for (std::size_t i = 0; i < a.words.size() && !any; ++i) {
        for (std::size_t j = 0; j < b.words.size() && !any; ++j) any = forward(a.words[i], b.words[j]) > 0.0;
      }
      p.words = !any ? 0.0
                     : soft_f1(
                           a.words.size(), b.words.size(),
                           [&](std::size_t i, std::size_t j) { return forward(a.words[i], b.words[j]); },
                           [&](std::size_t j, std::size_t i) { return backward(b.words[j], a.words[i]); });
      // A text found whole-word inside the other shares all its words with it, so the word
      // similarity is then above 0: without it, the search is skipped.
      p.containment = (p.words != 0.0 || a.words.empty() || b.words.empty()) && b.padded.find(a.padded) != std::string::npos;
      p.known |= kWordsKnown;
    }
    return p;
  }
  // At least the Jaro-Winkler similarity of the two texts.
  double jaro_winkler_upper(std::uint32_t v, std::uint32_t l, Pair& p) {
    if (!(p.known & (kJaroWinklerKnown | kBoundKnown))) {
      const Comparable& a = texts_[v];
      const Comparable& b = texts_[l];
      p.jaro_winkler = jaro_winkler_bound(a.code_points, a.counts, b.code_points, b.counts);
      p.known |= kBoundKnown;
    }
    return p.jaro_winkler;
  }
  double jaro_winkler_of(std::uint32_t v, std::uint32_t l, Pair& p) {
    if (!(p.known & kJaroWinklerKnown)) {
      p.jaro_winkler = jaro_winkler(texts_[v].code_points, texts_[l].code_points);
      p.known |= kJaroWinklerKnown;
    }
    return p.jaro_winkler;
  }

 private:
  static constexpr double kUnknown = -1.0;
  static constexpr std::uint8_t kWordsKnown = 1;
  static constexpr std::uint8_t kJaroWinklerKnown = 2;
  static constexpr std::uint8_t kBoundKnown = 4;

  Pair& slot(std::uint32_t v, std::uint32_t l) {
    const std::size_t row = text_row_[v];
    if (row == kNoRow || l >= text_columns_) {
      scratch_ = Pair{};
      return scratch_;
    }
    return pairs_[row * text_columns_ + l];
  }
  // The score of variant word `v` against label word `l`, and of `l` against `v`.
  double forward(std::uint32_t v, std::uint32_t l) { return lookup(forward_, v, l, v, l); }
  double backward(std::uint32_t l, std::uint32_t v) { return lookup(backward_, v, l, l, v); }
  double lookup(std::vector<double>& cache, std::uint32_t v, std::uint32_t l, std::uint32_t x, std::uint32_t y) {
    const std::size_t row = word_row_[v];
    if (row == kNoRow || l >= word_columns_) return words_.pair_score(x, y);
    double& slot = cache[row * word_columns_ + l];
    if (slot == kUnknown) slot = words_.pair_score(x, y);
    return slot;
  }

  const Words& words_;
  const Texts& texts_;
  std::vector<std::size_t> word_row_;  // by word id
  std::size_t word_columns_ = 0;
  std::vector<double> forward_;
  std::vector<double> backward_;
  std::vector<std::size_t> text_row_;  // by text id
  std::size_t text_columns_ = 0;
  std::vector<Pair> pairs_;
  std::vector<std::vector<std::uint32_t>> texts_of_word_;  // by label word id
  std::vector<char> reach_;        // by variant text row, then label text
  std::vector<char> reach_known_;  // by variant text row
  std::vector<std::vector<std::uint32_t>> scoring_;  // by variant word row: scoring_label_words
  std::vector<char> scoring_known_;                  // by variant word row
  Pair scratch_;
};

std::size_t count_code_points(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  std::size_t count = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    ++count;
  }
  return count;
}

double kind_factor(const std::string& kind, bool long_content) {
  if (kind == "input") return long_content ? 0.92 : 1.0;
  if (kind == "select") return long_content ? 0.5 : 0.85;
  return 1.0;
}

// The best candidate of one (section, field) pair over every variant and label.
struct Best {
  double score = 0.0;
  std::size_t label = 0;  // index into the field's labels
  bool found = false;
};

// With `visible_only`, candidates that cannot bring the cell (after the kind factor `factor`) to
// the alternatives' threshold are passed over: the cell then differs from the exact one only when
// both stay under that threshold, where no proposal can see it (it is neither listed, nor chosen,
// nor costed).
// `reaches` holds, for each variant, its word index (PairScores::reach) or nothing.
Best best_candidate(const std::vector<Weighted>& variants, std::span<const char* const> reaches,
                    const std::vector<Weighted>& labels, const Texts& texts, PairScores& scores, bool visible_only,
                    double factor) {
  const double floor = visible_only ? kAlternativeThreshold / factor * (1.0 - 1e-9) : 0.0;
  Best best;
  const auto unit = [](double weight) { return weight >= 0.0 && weight <= 1.0; };
  const std::size_t reach_columns = scores.reach_columns();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Weighted& v = variants[i];
    const bool v_empty = texts[v.text].text.empty();
    // Pairs without a scoring word in common are passed over below all the same (words and
    // containment are then 0): the index spares even looking them up.
    const char* reach = reaches[i];
    for (std::size_t k = 0; k < labels.size(); ++k) {
      const Weighted& l = labels[k];
      if (reach != nullptr && l.text < reach_columns && reach[l.text] == 0 && unit(l.weight)) continue;
      double candidate = 0.0;
      if (!v_empty && !texts[l.text].text.empty()) {
        double base = 0.0;
        if (l.text == v.text) {  // one id per distinct text
          base = 1.0;
        } else {
          PairScores::Pair& pair = scores.words(v.text, l.text);
          const double containment = pair.containment ? kContainmentScore : 0.0;
          const double words = pair.words;
          // Without a common word and without containment, the blend is 0.3 x a Jaro-Winkler
          // similarity under 1 (the texts differ): under 0.3 for weights up to 1, and the kind
          // factor is at most 1.
          if (visible_only && words == 0.0 && containment == 0.0 && unit(v.weight) && unit(l.weight)) {
            continue;
          }
          // The character similarity has an upper bound: when even that cannot beat the best so
          // far, the comparison of the whole texts is skipped (only for non-negative weights, under
          // which the candidate grows with the base score).
          if (v.weight >= 0.0 && l.weight >= 0.0) {
            const double characters = std::min(1.0, scores.jaro_winkler_upper(v.text, l.text, pair));
            const double bound = std::max(containment, kWordWeight * words + kCharWeight * characters + 1e-9);
            const double reachable = bound * v.weight * l.weight;
            if (!(reachable > best.score) || reachable < floor) continue;
          }
          const double blend = kWordWeight * words + kCharWeight * scores.jaro_winkler_of(v.text, l.text, pair);
          base = std::isnan(blend) ? containment : std::max(containment, blend);
        }
        candidate = base * v.weight * l.weight;
      }
      if (candidate > best.score) best = {candidate, k, true};
    }
  }
  return best;
}

}  // namespace

std::vector<std::vector<PreparedLabel>> prepare_field_labels(const std::vector<PageField>& fields) {
  std::vector<std::vector<PreparedLabel>> prepared;
  prepared.reserve(fields.size());
  for (const PageField& field : fields) {
    auto& labels = prepared.emplace_back();
    for (const types::LabelCandidate& candidate : field.labels) {
      std::vector<std::string> tokens = normalize_label_words(candidate.text);
      if (tokens.empty()) continue;
      std::string text;
      for (const std::string& token : tokens) {
        if (!text.empty()) text.push_back(' ');
        text.append(token);
      }
      labels.push_back({std::move(text), std::move(tokens), candidate.weight, candidate.text,
                        static_cast<std::size_t>(&candidate - field.labels.data())});
    }
  }
  return prepared;
}

namespace {

ScoreCells score_cells(const std::vector<ReportSection>& sections, const std::vector<PageField>& fields,
                       const FieldMap& remembered, bool visible_only) {
  Words words;
  Texts texts;
  {
    // At most one text per label candidate and a few per section (its title and synonyms); the
    // words a little more: grown once, not step by step.
    std::size_t candidates = 0;
    for (const PageField& field : fields) candidates += field.labels.size();
    texts.reserve(candidates + 8 * sections.size());
    words.reserve(2 * candidates + 16 * sections.size());
  }
  // The labels of every field, with the position of each one's candidate (for its raw text). The
  // label texts come first among the texts, and their words first among the words.
  std::vector<std::vector<Weighted>> labels(fields.size());
  {
    // Pages repeat labels ("Commentaire", "Date"): each distinct raw text is normalised once.
    std::unordered_map<std::string_view, std::optional<std::uint32_t>> normalised;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const auto& candidates = fields[f].labels;
      labels[f].reserve(candidates.size());
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        const auto [it, added] = normalised.try_emplace(candidates[c].text);
        if (added) {
          const std::vector<std::string> tokens = normalize_label_words(candidates[c].text);
          if (!tokens.empty()) {
            std::string text;
            for (const std::string& token : tokens) {
              if (!text.empty()) text.push_back(' ');
              text.append(token);
            }
            it->second = texts.id(text, tokens, words);
          }
        }
        if (it->second) labels[f].push_back({*it->second, candidates[c].weight, c});
      }
    }
  }
  const std::size_t label_words = words.size();
  const std::size_t label_texts = texts.size();

  std::vector<std::string> titles(sections.size());
  std::vector<std::vector<Weighted>> variants(sections.size());
  std::vector<double> synonym_memo;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const std::vector<std::string> title_tokens = normalize_label_words(sections[s].title);
    for (const std::string& token : title_tokens) {
      if (!titles[s].empty()) titles[s].push_back(' ');
      titles[s].append(token);
    }
    variants[s] = section_variants(titles[s], title_tokens, texts, words, synonym_memo);
  }
  PairScores scores(words, texts, variants, label_words, label_texts);

  // Per field: the title remembered for it, and its kind factors for short and long content.
  std::vector<const std::string*> stored(fields.size(), nullptr);
  std::vector<std::array<double, 2>> factors(fields.size());
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (!remembered.empty()) {
      const auto it = remembered.find(fields[f].signature);
      if (it != remembered.end()) stored[f] = &it->second;
    }
    factors[f] = {kind_factor(fields[f].kind, false), kind_factor(fields[f].kind, true)};
  }

  ScoreCells cells(sections.size(), std::vector<ScoreCell>(fields.size()));
  std::vector<const char*> reaches;  // of the current section's variants
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const ReportSection& section = sections[s];
    const std::string& title = titles[s];
    const bool long_content =
        section.content.find('\n') != std::string::npos || count_code_points(section.content) > kLongContentChars;

    reaches.clear();
    for (const Weighted& v : variants[s]) {
      const bool unit = v.weight >= 0.0 && v.weight <= 1.0;
      reaches.push_back(visible_only && unit ? scores.reach(v.text) : nullptr);
    }

    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (stored[f] != nullptr && *stored[f] == title) {
        cells[s][f] = {kRememberedLabel, 1.0, true};
        continue;
      }
      const double factor = factors[f][long_content ? 1 : 0];
      const Best best = best_candidate(variants[s], reaches, labels[f], texts, scores, visible_only, factor);
      const std::string_view label =
          best.found ? std::string_view(fields[f].labels[labels[f][best.label].candidate].text) : std::string_view();
      cells[s][f] = {label, best.score * factor, false};
    }
  }
  return cells;
}

}  // namespace

ScoreCells score_sections_against_fields(const std::vector<ReportSection>& sections,
                                         const std::vector<PageField>& fields, const FieldMap& remembered) {
  return score_cells(sections, fields, remembered, false);
}

std::int64_t assignment_cost(double score) {
  if (!(score >= kAssignThreshold)) return 0;
  const double scaled = std::trunc(score * kCostScale);
  if (std::isnan(scaled)) return 0;
  // 2^63 is exactly representable; anything from there up saturates.
  if (scaled >= 9223372036854775808.0) return -std::numeric_limits<std::int64_t>::max();
  return -static_cast<std::int64_t>(scaled);
}

std::vector<std::size_t> hungarian_assignment(const std::vector<std::vector<std::int64_t>>& cost, std::size_t columns) {
  // The potentials are kept wider than the costs: saturated costs of a hostile page must not
  // overflow the sums.
  __extension__ using Wide = __int128;
  const std::size_t n = cost.size();
  const std::size_t m = columns;
  std::vector<Wide> u(n + 1, 0), v(m + 1, 0), minv(m + 1);
  std::vector<std::size_t> p(m + 1, 0), way(m + 1, 0);
  std::vector<char> used(m + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), Wide{kInfinity});
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      Wide delta = kInfinity;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= m; ++j) {
        if (used[j]) continue;
        const Wide cur = Wide{cost[i0 - 1][j - 1]} - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      for (std::size_t j = 0; j <= m; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::size_t> column_of(n, 0);
  for (std::size_t j = 1; j <= m; ++j) {
    if (p[j] != 0) column_of[p[j] - 1] = j - 1;
  }
  return column_of;
}

std::vector<std::optional<std::size_t>> assignment_to_choices(const ScoreCells& cells, std::size_t field_count) {
  std::vector<std::optional<std::size_t>> choices(cells.size());
  if (cells.empty() || field_count == 0) return choices;
  const std::size_t columns = std::max(field_count, cells.size());
  std::vector<std::vector<std::int64_t>> cost(cells.size(), std::vector<std::int64_t>(columns, 0));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    for (std::size_t j = 0; j < field_count; ++j) cost[i][j] = assignment_cost(cells[i][j].score);
  }
  const std::vector<std::size_t> column_of = hungarian_assignment(cost, columns);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t j = column_of[i];
    if (j < field_count && cells[i][j].score >= kAssignThreshold) choices[i] = j;
  }
  return choices;
}

std::vector<SectionMatch> build_section_matches(const std::vector<ReportSection>& sections, const ScoreCells& cells,
                                                const std::vector<std::optional<std::size_t>>& choices) {
  std::vector<SectionMatch> matches;
  matches.reserve(sections.size());
  std::vector<std::size_t> top;  // the fields of a row's alternatives
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::vector<ScoreCell>& row = cells[i];
    SectionMatch match;
    // The best alternatives by score, ties in field order. The scores kept are at least the
    // threshold, never NaN: with the field as tie-break the order is total, so the first ones
    // can be picked without sorting the rest, and only they get their label copied.
    top.clear();
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (row[j].score >= kAlternativeThreshold) top.push_back(j);
    }
    const auto before = [&](std::size_t a, std::size_t b) {
      return row[a].score > row[b].score || (row[a].score == row[b].score && a < b);
    };
    const std::size_t kept = std::min(top.size(), kMaxAlternatives);
    std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(kept), top.end(), before);
    match.alternatives.reserve(kept);
    for (std::size_t k = 0; k < kept; ++k) {
      match.alternatives.push_back({top[k], row[top[k]].score, std::string(row[top[k]].matched_label)});
    }

    if (const std::optional<std::size_t> chosen = choices[i]) {
      const ScoreCell& cell = row[*chosen];
      match.chosen = *chosen;
      match.score = cell.score;
      if (cell.remembered) {
        match.status = MatchStatus::sure;
        match.remembered = true;
      } else {
        match.ambiguous = std::any_of(match.alternatives.begin(), match.alternatives.end(), [&](const auto& alt) {
          return alt.field_index != *chosen && cell.score - alt.score < kAmbiguityMargin;
        });
        match.status = !match.ambiguous && cell.score >= kSureThreshold ? MatchStatus::sure : MatchStatus::review;
      }
    } else {
      match.score = 0.0;
      match.status = MatchStatus::none;
    }
    match.section = sections[i];
    matches.push_back(std::move(match));
  }
  return matches;
}

types::EhrScanResult match_sections_to_fields(const std::vector<ReportSection>& sections, std::vector<PageField> fields,
                                              const FieldMap& remembered, std::string host) {
  types::EhrScanResult result;
  {
    const ScoreCells cells = score_cells(sections, fields, remembered, true);
    const auto choices = assignment_to_choices(cells, fields.size());
    result.proposals = build_section_matches(sections, cells, choices);
  }
  result.host = std::move(host);
  result.fields = std::move(fields);
  return result;
}

}  // namespace tevra::transfer
