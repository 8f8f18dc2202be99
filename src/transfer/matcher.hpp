#pragma once
// The section-to-field matcher: proposes, for every section of a dictated report, the field of a
// health-record page that should receive it, with a score, a status ("sure", "review", "none"), an
// ambiguity flag and up to six alternatives. Deterministic and stateless; its work grows with
// sections x fields x labels, so callers run it on the blocking pool.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/ehr_records.hpp"

namespace tevra::transfer {

// The remembered mappings of one host: field signature -> normalised section title.
using FieldMap = std::unordered_map<std::string, std::string>;

// What "matchedLabel" says of a cell given by a remembered mapping.
inline constexpr std::string_view kRememberedLabel = "mémorisé";

// A label candidate that normalised to something.
struct PreparedLabel {
  std::string text;                 // normalised
  std::vector<std::string> tokens;  // its words
  double weight = 0.0;
  std::string raw;            // the candidate's text as received
  std::size_t candidate = 0;  // its position among the field's candidates
};

// For each field, its prepared labels in candidate order; candidates that normalise to "" are
// dropped.
std::vector<std::vector<PreparedLabel>> prepare_field_labels(const std::vector<types::PageField>& fields);

// The score of one (section, field) pair. `matched_label` views the raw text of the label that gave
// the score (inside the scored fields, which must outlive the cell), kRememberedLabel, or nothing.
struct ScoreCell {
  std::string_view matched_label;
  double score = 0.0;
  bool remembered = false;
};
// One row per section, one cell per field.
using ScoreCells = std::vector<std::vector<ScoreCell>>;

// Every (section, field) pair scored from the labels, the section's title and its synonyms, the
// field's kind and the host's remembered mappings.
ScoreCells score_sections_against_fields(const std::vector<types::ReportSection>& sections,
                                         const std::vector<types::PageField>& fields, const FieldMap& remembered);

// The assignment cost of a cell: minus its score x 10000, truncated toward zero and saturated, when
// the score reaches the assignment threshold; 0 otherwise.
std::int64_t assignment_cost(double score);

// Minimum-cost assignment of rows to columns (Hungarian method with potentials); needs at least as
// many columns as rows. Gives each row's column.
std::vector<std::size_t> hungarian_assignment(const std::vector<std::vector<std::int64_t>>& cost, std::size_t columns);

// The field chosen for each section: a one-to-one assignment maximising the total truncated score
// over the pairs that reach the threshold; none for a section left to a dummy column or to a pair
// under the threshold.
std::vector<std::optional<std::size_t>> assignment_to_choices(const ScoreCells& cells, std::size_t field_count);

// One proposal per section, in order.
std::vector<types::SectionMatch> build_section_matches(const std::vector<types::ReportSection>& sections,
                                                       const ScoreCells& cells,
                                                       const std::vector<std::optional<std::size_t>>& choices);

// The whole match; the fields and the host are moved into the result unchanged.
types::EhrScanResult match_sections_to_fields(const std::vector<types::ReportSection>& sections,
                                              std::vector<types::PageField> fields, const FieldMap& remembered,
                                              std::string host);

}  // namespace tevra::transfer
