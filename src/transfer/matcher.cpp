#include "transfer/matcher.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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
// Pair scores cached per section: at most this many entries, so a huge page cannot make the cache
// grow without bound (past it, scores are computed as needed).
constexpr std::size_t kPairCacheBudget = std::size_t{1} << 20;

// Words of one call, each stored once with its code points.
class Words {
 public:
  std::uint32_t id(const std::string& word) {
    const auto [it, added] = ids_.try_emplace(word, static_cast<std::uint32_t>(text_.size()));
    if (added) {
      text_.push_back(word);
      code_points_.push_back(to_code_points(word));
    }
    return it->second;
  }
  std::size_t size() const { return text_.size(); }
  double pair_score(std::uint32_t x, std::uint32_t y) const {
    return token_pair_score(text_[x], code_points_[x], text_[y], code_points_[y]);
  }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<std::string> text_;
  std::vector<std::u32string> code_points_;
};

// A normalised text ready for comparison.
struct Comparable {
  std::string text;
  std::string padded;  // " text ", for the whole-word containment test
  std::u32string code_points;
  std::vector<std::uint32_t> words;
  double weight = 0.0;
};

Comparable comparable(std::string text, const std::vector<std::string>& tokens, double weight, Words& words) {
  Comparable c;
  c.padded = " " + text + " ";
  c.code_points = to_code_points(text);
  c.text = std::move(text);
  c.words.reserve(tokens.size());
  for (const std::string& token : tokens) c.words.push_back(words.id(token));
  c.weight = weight;
  return c;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view word : types::split_unicode_whitespace(text)) out.emplace_back(word);
  return out;
}

struct SynonymPhrase {
  std::string text;
  std::vector<std::string> tokens;
};

std::vector<std::vector<SynonymPhrase>> normalized_synonym_groups() {
  std::vector<std::vector<SynonymPhrase>> groups;
  groups.reserve(kSynonymGroups.size());
  for (const auto& group : kSynonymGroups) {
    auto& phrases = groups.emplace_back();
    for (const std::string_view phrase : group) {
      std::string text = normalize_label(phrase);
      std::vector<std::string> tokens = split_words(text);
      phrases.push_back({std::move(text), std::move(tokens)});
    }
  }
  return groups;
}

// The section's title first, then every phrase of each synonym group it belongs to.
std::vector<Comparable> section_variants(const std::string& title, const std::vector<std::string>& title_tokens,
                                         const std::vector<std::vector<SynonymPhrase>>& groups, Words& words) {
  std::vector<Comparable> variants;
  variants.push_back(comparable(title, title_tokens, kTitleWeight, words));
  for (const auto& group : groups) {
    const bool belongs = std::any_of(group.begin(), group.end(), [&](const SynonymPhrase& p) {
      return p.text == title || token_set_similarity(p.tokens, title_tokens) >= kGroupThreshold;
    });
    if (!belongs) continue;
    for (const SynonymPhrase& p : group) {
      if (p.text != title) variants.push_back(comparable(p.text, p.tokens, kSynonymWeight, words));
    }
  }
  return variants;
}

// Pair scores between the words of one section's variants (rows) and every label word (columns),
// computed on first use, in both directions.
class PairCache {
 public:
  PairCache(const Words& words, const std::vector<Comparable>& variants, std::size_t columns)
      : words_(words), row_of_(words.size(), kNoRow), columns_(columns) {
    std::size_t rows = 0;
    for (const Comparable& v : variants) {
      for (const std::uint32_t w : v.words) {
        if (row_of_[w] == kNoRow) row_of_[w] = rows++;
      }
    }
    if (rows * columns_ <= kPairCacheBudget) {
      forward_.assign(rows * columns_, kUnknown);
      backward_.assign(rows * columns_, kUnknown);
    } else {
      std::fill(row_of_.begin(), row_of_.end(), kNoRow);
    }
  }
  // The score of variant word `v` against label word `l`, and of `l` against `v`.
  double forward(std::uint32_t v, std::uint32_t l) { return lookup(forward_, v, l, v, l); }
  double backward(std::uint32_t l, std::uint32_t v) { return lookup(backward_, v, l, l, v); }

 private:
  static constexpr double kUnknown = -1.0;
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
  double lookup(std::vector<double>& cache, std::uint32_t v, std::uint32_t l, std::uint32_t x, std::uint32_t y) {
    const std::size_t row = v < row_of_.size() ? row_of_[v] : kNoRow;
    if (row == kNoRow || l >= columns_) return words_.pair_score(x, y);
    double& slot = cache[row * columns_ + l];
    if (slot == kUnknown) slot = words_.pair_score(x, y);
    return slot;
  }
  const Words& words_;
  std::vector<std::size_t> row_of_;  // by word id
  std::size_t columns_ = 0;
  std::vector<double> forward_;
  std::vector<double> backward_;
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
Best best_candidate(const std::vector<Comparable>& variants, const std::vector<Comparable>& labels, PairCache& cache,
                    bool visible_only, double factor) {
  const double floor = visible_only ? kAlternativeThreshold / factor * (1.0 - 1e-9) : 0.0;
  Best best;
  for (const Comparable& v : variants) {
    for (std::size_t k = 0; k < labels.size(); ++k) {
      const Comparable& l = labels[k];
      double candidate = 0.0;
      if (!v.text.empty() && !l.text.empty()) {
        double base = 0.0;
        if (l.text == v.text) {
          base = 1.0;
        } else {
          const double containment = l.padded.find(v.padded) != std::string::npos ? kContainmentScore : 0.0;
          const double words = soft_f1(
              v.words.size(), l.words.size(),
              [&](std::size_t i, std::size_t j) { return cache.forward(v.words[i], l.words[j]); },
              [&](std::size_t j, std::size_t i) { return cache.backward(l.words[j], v.words[i]); });
          // Without a common word and without containment, the blend is 0.3 x a Jaro-Winkler
          // similarity under 1 (the texts differ): under 0.3 for weights up to 1, and the kind
          // factor is at most 1.
          if (visible_only && words == 0.0 && containment == 0.0 && v.weight >= 0.0 && v.weight <= 1.0 &&
              l.weight >= 0.0 && l.weight <= 1.0) {
            continue;
          }
          // The character similarity is at most 1: when even that cannot beat the best so far, the
          // comparison of the whole texts is skipped (only for non-negative weights, under which
          // the candidate grows with the base score).
          if (v.weight >= 0.0 && l.weight >= 0.0) {
            const double bound = std::max(containment, kWordWeight * words + kCharWeight + 1e-9);
            const double reachable = bound * v.weight * l.weight;
            if (!(reachable > best.score) || reachable < floor) continue;
          }
          const double blend = kWordWeight * words + kCharWeight * jaro_winkler(v.code_points, l.code_points);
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
      std::string text = normalize_label(candidate.text);
      if (text.empty()) continue;
      std::vector<std::string> tokens = split_words(text);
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
  // The labels of every field, with the position of each one's candidate (for its raw text).
  std::vector<std::vector<PreparedLabel>> prepared = prepare_field_labels(fields);
  std::vector<std::vector<Comparable>> labels(fields.size());
  for (std::size_t f = 0; f < fields.size(); ++f) {
    labels[f].reserve(prepared[f].size());
    for (PreparedLabel& l : prepared[f]) labels[f].push_back(comparable(std::move(l.text), l.tokens, l.weight, words));
  }
  const std::size_t label_words = words.size();
  const auto groups = normalized_synonym_groups();

  ScoreCells cells(sections.size(), std::vector<ScoreCell>(fields.size()));
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const ReportSection& section = sections[s];
    const std::string title = normalize_label(section.title);
    const std::vector<std::string> title_tokens = split_words(title);
    const std::vector<Comparable> variants = section_variants(title, title_tokens, groups, words);
    PairCache cache(words, variants, label_words);
    const bool long_content =
        section.content.find('\n') != std::string::npos || count_code_points(section.content) > kLongContentChars;

    for (std::size_t f = 0; f < fields.size(); ++f) {
      const PageField& field = fields[f];
      if (!remembered.empty()) {
        const auto stored = remembered.find(field.signature);
        if (stored != remembered.end() && stored->second == title) {
          cells[s][f] = {kRememberedLabel, 1.0, true};
          continue;
        }
      }
      const double factor = kind_factor(field.kind, long_content);
      const Best best = best_candidate(variants, labels[f], cache, visible_only, factor);
      const std::string_view label =
          best.found ? std::string_view(field.labels[prepared[f][best.label].candidate].text) : std::string_view();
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
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::vector<ScoreCell>& row = cells[i];
    SectionMatch match;
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (row[j].score >= kAlternativeThreshold) {
        match.alternatives.push_back({j, row[j].score, std::string(row[j].matched_label)});
      }
    }
    // The scores kept are at least the threshold, never NaN: ">" is the total order on them.
    std::stable_sort(
        match.alternatives.begin(), match.alternatives.end(),
        [](const types::FieldAlternative& a, const types::FieldAlternative& b) { return a.score > b.score; });
    if (match.alternatives.size() > kMaxAlternatives) match.alternatives.resize(kMaxAlternatives);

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
