/*
 * Checks the matching of report sections to form fields, stage by stage and then as a whole. Each
 * pair of section and field gets a score cell from labels, synonyms, weights, field kind and
 * remembered choices; an assignment then gives a section at most one field, and a field at most
 * one section; the last stage turns cells and choices into proposals with a status. Cells are
 * indexed by section, then by field, and choices are field indices, so the stages must all see the
 * same lists in the same order. A slow scoring kept in the test serves as the yardstick for the
 * fast one.
 */
#include "transfer/matcher.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "transfer/labels.hpp"
#include "transfer/similarity.hpp"
#include "types/text_helpers.hpp"

namespace tevra::transfer {
namespace {

using types::FieldAlternative;
using types::LabelCandidate;
using types::MatchStatus;
using types::PageField;
using types::ReportSection;
using types::SectionMatch;

// The id has to be built before the signature is moved out. Labels arrive by value so that their
// texts can be moved; fields made without a signature all share the id "f".
PageField field(std::string kind, std::vector<std::pair<std::string, double>> labels, std::string signature = "") {
  PageField f;
  f.field_id = "f" + signature;
  f.kind = std::move(kind);
  for (auto& [text, weight] : labels) f.labels.push_back({std::move(text), "label", weight});
  f.signature = std::move(signature);
  return f;
}

// A braced list is evaluated from left to right, so the key copies the title before the title is
// moved. The default content is short and has a single line, which brings no reduction for an
// "input" or a "textarea".
ReportSection section(std::string title, std::string content = "court") {
  return {"k-" + title, std::move(title), std::move(content)};
}

// Scores a one by one matrix with no remembered mapping, so the number depends on the title, the
// field and the content alone.
double cell(const std::string& title, const PageField& f, const std::string& content = "court") {
  return score_sections_against_fields({section(title, content)}, {f}, {})[0][0].score;
}

TEST(ScoreCells, FollowTheLabelMeasures) {
  struct Case {
    std::string title;
    std::string label;
    double weight;
    double expected;
  };
  const Case cases[] = {
      // The containment score beats the blend 0.7 x 0.8 + 0.3 x 0.938 = 0.842.
      {"Motif de consultation", "Motif de la consultation du patient", 1.0, 0.88},
      {"antécédents médicaux", "Antécédents médicaux :", 0.8, 0.8},  // equal texts: 1.0 x weight
      {"ATCD", "Passé médical", 1.0, 0.95},                            // through a synonym
      {"ATCD", "Antécédents personnels", 0.5, 0.475},
      {"ATCD", "Antécédents", 1.0, 1.0},  // the title itself
      {"Conclusion", "Conclusion", 0.0, 0.0},  // a weight of 0 never contributes
      {"Conclusion", "Conclusion", 1.5, 1.5},  // a weight above 1 raises the score
      {"Zone de texte", "Zone de texte", 1.0, 0.0},  // empty normalised title
      {"Tension", "Poids", 1.0, 0.3 * jaro_winkler("tension", "poid")},  // no word in common: JW only
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(cell(c.title, field("textarea", {{c.label, c.weight}})), c.expected, 1e-9) << c.title << " / " << c.label;
  }
}

// Rebuilds from its parts the figure that loses in the first row above: 0.7 x 0.8 = 0.56 for the
// words plus 0.3 x 0.9385 = 0.2815 for the characters, about 0.8415. The tolerance allows for
// 0.842 being rounded.
TEST(ScoreCells, BlendIsTheWordAndCharacterMixture) {
  const std::vector<std::string> v = {"motif", "consultation"};
  const std::vector<std::string> l = {"motif", "consultation", "patient"};
  const double blend = 0.7 * token_set_similarity(v, l) + 0.3 * jaro_winkler("motif consultation", "motif consultation patient");
  EXPECT_NEAR(blend, 0.842, 0.0005);
}

TEST(ScoreCells, KeepTheFirstBestLabelAndDropEmptyCandidates) {
  // The last two labels both normalise to "conclusion" and score 1.0. A later label has to be
  // strictly better to replace an earlier one, so the raw text reported is that of the first.
  const PageField f = field("textarea", {{"Champ", 1.0}, {"Conclusion", 1.0}, {"conclusion :", 1.0}});
  const ScoreCells cells = score_sections_against_fields({section("Conclusion")}, {f}, {});
  EXPECT_EQ(cells[0][0].matched_label, "Conclusion");
  EXPECT_DOUBLE_EQ(cells[0][0].score, 1.0);

  const auto prepared = prepare_field_labels({f});
  ASSERT_EQ(prepared[0].size(), 2u);  // "Champ" normalises to nothing
  EXPECT_EQ(prepared[0][0].text, "conclusion");
  EXPECT_EQ(prepared[0][0].raw, "Conclusion");
  // An entry keeps the index of its label in the field, not its place in the prepared list: with
  // label 0 dropped, the second entry still points to label 2.
  EXPECT_EQ(prepared[0][1].candidate, 2u);

  const PageField bare = field("textarea", {});
  EXPECT_EQ(score_sections_against_fields({section("Conclusion")}, {bare}, {})[0][0].score, 0.0);
}

// Content is long from 121 characters on, or as soon as it holds a line break, even if it holds
// nothing else. Kinds are compared exactly: "Input" is not "input" and so takes no factor.
TEST(ScoreCells, WeighTheFieldKindByTheContentLength) {
  const std::string short_content(120, 'a');
  const std::string long_content(121, 'a');
  std::string accented;  // 120 characters in 240 bytes: still short
  for (int i = 0; i < 120; ++i) accented += "é";
  struct Case {
    std::string kind;
    std::string content;
    double factor;
  };
  const Case cases[] = {
      {"select", short_content, 0.85}, {"select", long_content, 0.5}, {"select", "a\nb", 0.5},
      {"input", short_content, 1.0},   {"input", long_content, 0.92}, {"input", "\n", 0.92},
      {"input", accented, 1.0},        {"textarea", long_content, 1.0}, {"Input", long_content, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(cell("Conclusion", field(c.kind, {{"Conclusion", 1.0}}), c.content), c.factor)
        << c.kind << " " << c.content.size();
  }
}

// The map leads from a field signature to a normalised title, so the section title is normalised
// before the two are compared. The labels "Poids" and "Taille" do not resemble the titles, so a
// score of 1.0 can come only from the map.
TEST(ScoreCells, RememberedMappingOverridesOnlyForTheSameTitle) {
  const FieldMap remembered = {{"sig-1", "antecedent medical"}, {"sig-2", ""}};
  const std::vector<PageField> fields = {field("select", {{"Poids", 1.0}}, "sig-1"),
                                         field("input", {{"Taille", 1.0}}, "sig-2")};
  const ScoreCells cells = score_sections_against_fields(
      {section("ANTÉCÉDENTS MÉDICAUX :", std::string(300, 'x')), section("Zone"), section("Conclusion")}, fields,
      remembered);
  EXPECT_TRUE(cells[0][0].remembered);
  EXPECT_EQ(cells[0][0].score, 1.0);  // no kind factor, even for a select and a long content
  EXPECT_EQ(cells[0][0].matched_label, kRememberedLabel);
  EXPECT_FALSE(cells[0][1].remembered);  // stored for another title
  EXPECT_TRUE(cells[1][1].remembered);   // an empty title meets an empty stored title
  EXPECT_FALSE(cells[2][0].remembered);
  EXPECT_FALSE(cells[2][1].remembered);
}

// Builds the matrix by hand, one row per section and one column per field, so that the assignment
// is tested apart from the scoring.
ScoreCells cells_of(const std::vector<std::vector<double>>& scores) {
  ScoreCells cells;
  for (const auto& row : scores) {
    auto& out = cells.emplace_back();
    for (const double s : row) out.push_back({"l", s, false});
  }
  return cells;
}

TEST(Assignment, MaximisesTheTotalOverPairsReachingTheThreshold) {
  using Choices = std::vector<std::optional<std::size_t>>;
  struct Case {
    const char* what;
    std::vector<std::vector<double>> scores;
    Choices expected;
  };
  const Case cases[] = {
      {"a greedy choice would lose", {{1.0, 0.9}, {0.95, 0.0}}, {1, 0}},
      {"two sections want one field", {{0.9, 0.0}, {0.8, 0.6}}, {0, 1}},
      {"the loser takes none", {{0.9, 0.1}, {0.8, 0.549}}, {0, std::nullopt}},
      {"three sections, two fields", {{0.9, 0.7}, {0.8, 0.9}, {0.7, 0.6}}, {0, 1, std::nullopt}},
      {"0.549 is never chosen", {{0.549}}, {std::nullopt}},
      {"0.55 is", {{0.55}}, {0}},
      {"equal totals: the lowest column", {{0.7, 0.7}}, {0}},
      {"no field", {{}, {}}, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    const ScoreCells cells = cells_of(c.scores);
    // The column count is read from the first row, so every case needs at least one row; the
    // matrix without rows is checked separately below.
    EXPECT_EQ(assignment_to_choices(cells, c.scores[0].size()), c.expected) << c.what;
  }
  EXPECT_TRUE(assignment_to_choices({}, 3).empty());
}

// A better score has a lower cost: the score times 10000, negated and cut toward zero, so
// 0.623456789 gives -6234. Under 0.55, or for NaN, the cost is 0. Huge scores stop one above the
// lowest 64-bit value, which can still be negated; the sum of two such costs no longer fits in 64
// bits, and the last case has exactly that total.
TEST(Assignment, CostsAreTruncatedAndSaturated) {
  EXPECT_EQ(assignment_cost(0.54999), 0);
  EXPECT_EQ(assignment_cost(0.55), -5500);
  EXPECT_EQ(assignment_cost(0.123456789 + 0.5), -6234);
  EXPECT_EQ(assignment_cost(1.0), -10000);
  EXPECT_EQ(assignment_cost(1e300), -9223372036854775807);
  EXPECT_EQ(assignment_cost(std::numeric_limits<double>::infinity()), -9223372036854775807);
  EXPECT_EQ(assignment_cost(std::numeric_limits<double>::quiet_NaN()), 0);
  // Saturated costs must not break the assignment.
  EXPECT_EQ(assignment_to_choices(cells_of({{1e300, 1e300}, {1e300, 0.6}}), 2),
            (std::vector<std::optional<std::size_t>>{1, 0}));  // two saturated pairs beat one
}

// Runs the last stage alone for one section. The first label differs from the others, so that a
// test can tell which field an alternative came from. The remembered flag goes to the chosen cell
// and has no effect without a choice.
SectionMatch match_of(const std::vector<double>& scores, std::optional<std::size_t> chosen, bool remembered = false) {
  ScoreCells cells = cells_of({scores});
  for (std::size_t j = 0; j < scores.size(); ++j) cells[0][j].matched_label = j == 0 ? "premier" : "autre";
  if (chosen && remembered) cells[0][*chosen] = {kRememberedLabel, scores[*chosen], true};
  return build_section_matches({section("Conclusion")}, cells, {chosen})[0];
}

TEST(SectionMatches, StatusAndAmbiguityFollowTheMargins) {
  struct Case {
    const char* what;
    std::vector<double> scores;
    std::optional<std::size_t> chosen;
    bool remembered;
    MatchStatus status;
    bool ambiguous;
  };
  const Case cases[] = {
      {"close alternative", {0.90, 0.85}, 0, false, MatchStatus::review, true},
      {"clear alternative", {0.90, 0.80}, 0, false, MatchStatus::sure, false},
      {"alone but low", {0.75}, 0, false, MatchStatus::review, false},
      {"a higher alternative counts", {0.70, 0.95}, 0, false, MatchStatus::review, true},
      {"alternative under 0.3 ignored", {0.85, 0.29}, 0, false, MatchStatus::sure, false},
      {"remembered beats a close one", {1.0, 0.99}, 0, true, MatchStatus::sure, false},
      {"no choice", {0.5, 0.4}, std::nullopt, false, MatchStatus::none, false},
  };
  for (const Case& c : cases) {
    const SectionMatch m = match_of(c.scores, c.chosen, c.remembered);
    EXPECT_EQ(m.status, c.status) << c.what;
    EXPECT_EQ(m.ambiguous, c.ambiguous) << c.what;
    EXPECT_EQ(m.remembered, c.remembered) << c.what;
    EXPECT_EQ(m.chosen, c.chosen) << c.what;
    EXPECT_EQ(m.score, c.chosen ? c.scores[*c.chosen] : 0.0) << c.what;
    EXPECT_EQ(m.section, section("Conclusion")) << c.what;
  }
  // With no choice the alternatives are still filled in, best first, each with its field index,
  // score and label.
  const SectionMatch none = match_of({0.5, 0.4}, std::nullopt);
  EXPECT_EQ(none.alternatives, (std::vector<FieldAlternative>{{0, 0.5, "premier"}, {1, 0.4, "autre"}}));
}

// The order is 1 and 3 at 0.9, 6 at 0.6, 2 and 7 at 0.5, then 5 at 0.4; field 0 at 0.3 would be
// the seventh and is cut. The chosen field is in the list itself, so the ambiguity check must not
// take it for its own rival.
TEST(SectionMatches, KeepSixAlternativesHighestFirstInFieldOrderOnTies) {
  const SectionMatch m = match_of({0.3, 0.9, 0.5, 0.9, 0.2, 0.4, 0.6, 0.5}, 1);
  std::vector<std::uint64_t> order;
  for (const FieldAlternative& a : m.alternatives) order.push_back(a.field_index);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 3, 6, 2, 7, 5}));
  EXPECT_TRUE(m.ambiguous);  // field 3 scores as much as the choice
}

TEST(MatchSectionsToFields, ALabelInAnotherUnicodeFormIsTheSameLabel) {
  const std::pair<std::string, std::string> cases[] = {
      {"Antécédents médicaux", "Ante\u0301ce\u0301dents me\u0301dicaux"},
      {"Fibrose", "\uFB01brose"},
      {"Conclusion", "\uFF23\uFF4F\uFF4E\uFF43\uFF4C\uFF55\uFF53\uFF49\uFF4F\uFF4E"},
  };
  for (const auto& [title, label] : cases) {
    const auto result = match_sections_to_fields({section(title)}, {field("textarea", {{label, 1.0}})}, {}, "h");
    // Stops the test here if the list is empty, because the next lines read its first element.
    ASSERT_EQ(result.proposals.size(), 1u);
    EXPECT_DOUBLE_EQ(result.proposals[0].score, 1.0) << label;
    EXPECT_EQ(result.proposals[0].status, MatchStatus::sure) << label;
  }
}

// The sections reach their fields by different routes: equal normalised texts, an abbreviation,
// the remembered mapping and a weighted label. "Allergies" is left with field 0, "Nom du patient",
// and gets no proposal.
TEST(MatchSectionsToFields, ProposesOneFieldPerSectionAndKeepsTheFields) {
  const std::vector<PageField> fields = {
      field("input", {{"Nom du patient", 1.0}}, "s0"),
      field("textarea", {{"Motif de la consultation", 1.0}, {"motif", 0.5}}, "s1"),
      field("textarea", {{"Antécédents", 1.0}}, "s2"),
      field("select", {{"Conclusion", 1.0}}, "s3"),
      field("textarea", {{"Conduite à tenir", 0.9}}, "s4"),
  };
  const std::vector<ReportSection> sections = {section("Motif de consultation"), section("ATCD"),
                                               section("Synthèse", std::string(200, 'x')), section("CAT"),
                                               section("Allergies")};
  // The remembered entry decides for "Synthèse". By the synonym groups in reference_cells it would
  // reach 0.95 against "Conclusion", but a select with 200 characters of content cuts that to 0.95
  // x 0.5 = 0.475, under the 0.55 a pair needs.
  const types::EhrScanResult result =
      match_sections_to_fields(sections, fields, {{"s3", "synthese"}}, "dossier.example.org");
  EXPECT_EQ(result.host, "dossier.example.org");
  // The choices are indices into this list, so the fields have to come back complete and in their
  // original order.
  EXPECT_EQ(result.fields, fields);
  ASSERT_EQ(result.proposals.size(), 5u);
  const std::optional<std::uint64_t> expected[] = {1, 2, 3, 4, std::nullopt};
  const MatchStatus status[] = {MatchStatus::sure, MatchStatus::sure, MatchStatus::sure, MatchStatus::sure,
                                MatchStatus::none};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(result.proposals[i].chosen, expected[i]) << i;
    EXPECT_EQ(result.proposals[i].status, status[i]) << i;
    EXPECT_EQ(result.proposals[i].section, sections[i]) << i;
  }
  EXPECT_TRUE(result.proposals[2].remembered);
  EXPECT_DOUBLE_EQ(result.proposals[0].score, 1.0);
  EXPECT_NEAR(result.proposals[3].score, 0.9, 1e-12);  // "CAT" expands to the label's own words
  EXPECT_TRUE(match_sections_to_fields({}, fields, {}, "h").proposals.empty());
}

// The scoring as first written, without caches or shortcuts: the fast path must give the same
// cells on a page of many similar labels.
ScoreCells reference_cells(const std::vector<ReportSection>& sections, const std::vector<PageField>& fields);

// Scores are compared for exact equality, so both computations must multiply in the same order:
// regrouping the factors on one side can change the last bit.
TEST(ScoreCells, MatchTheDirectComputationOnABusyPage) {
  const char* words[] = {"antécédents", "médicaux", "motif", "consultation", "examen", "clinique", "traitement",
                         "habituel", "conclusion", "biologie", "allergies", "histoire", "maladie", "suivi",
                         "poids", "cardio", "cardiologie", "hta", "htap", "plan", "soins", "bilan"};
  std::vector<PageField> fields;
  // Sixty fields made from 22 words give many repeated and similar labels, and the index
  // arithmetic makes them the same on each run. Field 0 gets "antécédents consultation", "médicaux
  // de motif antécédents" and "antécédents"; every third field is a select.
  for (std::size_t i = 0; i < 60; ++i) {
    std::string a = std::string(words[i % 22]) + " " + words[(i * 7 + 3) % 22];
    std::string b = std::string(words[(i * 5 + 1) % 22]) + " de " + words[(i * 3 + 2) % 22] + " " + words[i % 5];
    fields.push_back(field(i % 3 == 0 ? "select" : "textarea", {{a, 1.0}, {b, 0.7}, {words[i % 22], 0.4}}));
  }
  std::vector<ReportSection> sections;
  for (const char* t : {"Motif de consultation", "ATCD", "Examen clinique", "TTT", "Conclusion", "Biologie",
                        "Histoire de la maladie", "Cardiologie", "HTA", "Plan de soins", "Zone"}) {
    sections.push_back(section(t));
  }
  const ScoreCells exact = score_sections_against_fields(sections, fields, {});
  const ScoreCells slow = reference_cells(sections, fields);
  for (std::size_t s = 0; s < sections.size(); ++s) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      EXPECT_EQ(exact[s][f].score, slow[s][f].score) << s << " " << f;
      EXPECT_EQ(exact[s][f].matched_label, slow[s][f].matched_label) << s << " " << f;
    }
  }
  // The whole match passes over pairs that cannot be seen; its proposals are those of the exact
  // cells.
  const auto proposals = build_section_matches(sections, exact, assignment_to_choices(exact, fields.size()));
  EXPECT_EQ(match_sections_to_fields(sections, fields, {}, "h").proposals, proposals);
}

// Copies each word into a string of its own, so the result does not depend on the lifetime of the
// text passed in.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  for (const auto w : types::split_unicode_whitespace(text)) out.emplace_back(w);
  return out;
}

// The title is joined by the phrases of each synonym group it belongs to, and every such variant
// is tried against every label of every field. Labels and phrases are normalised again each time,
// which is slow but leaves no stored result to go stale. The groups and constants must agree with
// those of the tested scoring, so a change there has to be repeated here.
ScoreCells reference_cells(const std::vector<ReportSection>& sections, const std::vector<PageField>& fields) {
  const std::vector<std::vector<std::string_view>> groups = {
      {"motif de consultation", "motif", "motif d'admission", "motif de recours", "raison de la visite",
       "plainte principale"},
      {"histoire de la maladie", "histoire de la maladie actuelle", "anamnèse", "histoire clinique", "HDM"},
      {"antécédents", "antécédents médicaux", "antécédents personnels", "ATCD", "passé médical"},
      {"antécédents chirurgicaux", "ATCD chirurgicaux", "chirurgies"},
      {"antécédents familiaux", "ATCD familiaux", "histoire familiale"},
      {"allergies", "allergies connues", "intolérances", "allergies et intolérances"},
      {"traitement en cours", "traitement habituel", "traitements", "médicaments", "traitement personnel", "TTT"},
      {"mode de vie", "habitus", "contexte social", "situation sociale", "facteurs de risque"},
      {"examen clinique", "examen physique", "clinique", "constatations"},
      {"examens complémentaires", "paraclinique", "bilan paraclinique", "biologie", "imagerie", "résultats"},
      {"diagnostic", "hypothèses diagnostiques", "diagnostic retenu", "diagnostic principal"},
      {"conclusion", "synthèse", "impression clinique"},
      {"conduite à tenir", "CAT", "plan de soins", "prise en charge", "projet thérapeutique", "suivi"},
  };
  ScoreCells cells(sections.size(), std::vector<ScoreCell>(fields.size()));
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const std::string t = normalize_label(sections[s].title);
    std::vector<std::pair<std::string, double>> variants = {{t, 1.0}};
    for (const auto& group : groups) {
      bool belongs = false;
      for (const auto p : group) {
        const std::string n = normalize_label(p);
        // One phrase is enough to join a group, and it may be a near match: the title "traitment"
        // scores 0.958 against "traitement" and enters, while sharing one word out of two gives
        // 0.667 and does not. A title may join several groups.
        if (n == t || token_set_similarity(split(n), split(t)) >= 0.93) belongs = true;
      }
      if (!belongs) continue;
      for (const auto p : group) {
        // The title is already in the list at full weight. Phrases that normalise alike, such as
        // "HDM" and "histoire de la maladie", are added twice, which changes nothing because a tie
        // does not replace the best.
        if (normalize_label(p) != t) variants.emplace_back(normalize_label(p), 0.95);
      }
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // Stays at 0, with an empty label, when no candidate rises above it, as for the title
      // "Zone", which normalises to nothing.
      double best = 0.0;
      std::string_view label;
      // This order, with the strict comparison below, settles which label is named on a tie: the
      // title comes before its synonyms, and an earlier label before a later one.
      for (const auto& [v, vw] : variants) {
        for (const LabelCandidate& c : fields[f].labels) {
          const std::string l = normalize_label(c.text);
          if (l.empty()) continue;
          double candidate = 0.0;
          if (!v.empty()) {
            double base = 1.0;
            if (l != v) {
              // The added spaces make this a search for whole words: " hta " is not found in "
              // htap ". It works one way only, the variant inside the label, so a label shorter
              // than the title gains nothing from it.
              const double containment = (" " + l + " ").find(" " + v + " ") != std::string::npos ? 0.88 : 0.0;
              base = std::max(containment, 0.7 * token_set_similarity(split(v), split(l)) + 0.3 * jaro_winkler(v, l));
            }
            candidate = base * vw * c.weight;
          }
          if (candidate > best) {
            best = candidate;
            label = c.text;
          }
        }
      }
      // Valid only for short content on one line, which is what section() gives by default. Longer
      // content would need 0.5 for a select and 0.92 for an input.
      const double factor = fields[f].kind == "select" ? 0.85 : 1.0;
      cells[s][f] = {label, best * factor, false};
    }
  }
  return cells;
}

}  // namespace
}  // namespace tevra::transfer
