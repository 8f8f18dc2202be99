// The matcher on a busy health-record page: 20 report sections against 300 fields with 2 to 3
// label candidates each, and with 1 to 5 (pages that label a field by its label, placeholder,
// aria-label, title and nearby text). A fill waits on this, so it should stay under 5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "transfer/labels.hpp"
#include "transfer/matcher.hpp"

namespace {

using tevra::types::PageField;
using tevra::types::ReportSection;

const char* const kWords[] = {
    "antécédents", "médicaux", "motif",     "consultation", "examen",    "clinique",  "traitement", "habituel",
    "conclusion",  "biologie", "allergies", "histoire",     "maladie",   "suivi",     "poids",      "taille",
    "tension",     "artérielle", "fréquence", "cardiaque",  "imagerie",  "résultat",  "bilan",      "plan",
    "soins",       "vaccins",  "contact",   "adresse",      "téléphone", "médecin",   "traitant",   "date",
    "naissance",   "dossier",  "observation", "notes",      "commentaire", "prescription", "ordonnance", "dose"};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

std::vector<PageField> page_fields(std::size_t count) {
  std::vector<PageField> fields;
  for (std::size_t i = 0; i < count; ++i) {
    PageField f;
    f.frame_id = static_cast<std::int64_t>(i % 3);
    f.field_id = "champ-" + std::to_string(i);
    f.kind = i % 4 == 0 ? "select" : (i % 4 == 1 ? "input" : "textarea");
    f.signature = "sig-" + std::to_string(i);
    const std::string a = std::string(kWords[i % kWordCount]) + " " + kWords[(i * 7 + 3) % kWordCount];
    const std::string b = std::string(kWords[(i * 5 + 1) % kWordCount]) + " de la " +
                          kWords[(i * 3 + 2) % kWordCount] + " (" + std::to_string(i) + ") :";
    f.labels.push_back({a, "label", 1.0});
    f.labels.push_back({b, "placeholder", 0.7});
    if (i % 2 == 0) f.labels.push_back({kWords[(i * 11) % kWordCount], "aria-label", 0.5});
    fields.push_back(std::move(f));
  }
  return fields;
}

std::vector<ReportSection> report_sections() {
  const char* const titles[] = {"Motif de consultation", "Histoire de la maladie", "ATCD", "Antécédents chirurgicaux",
                                "Antécédents familiaux", "Allergies", "TTT", "Mode de vie", "Examen clinique",
                                "Examens complémentaires", "Biologie", "Imagerie", "Diagnostic", "Conclusion",
                                "Conduite à tenir", "Suivi", "Poids", "Tension artérielle", "Ordonnance",
                                "Commentaire du médecin"};
  std::vector<ReportSection> sections;
  for (std::size_t i = 0; i < 20; ++i) {
    sections.push_back({"s" + std::to_string(i), titles[i],
                        i % 2 == 0 ? std::string(200, 'x') : std::string("Contenu court de la section.")});
  }
  return sections;
}

// A word of a page's own vocabulary, most of them unlike any section word: the head of one word
// joined to the tail of another ("antéc" + "logie"), some 1,600 in all.
std::string page_word(std::size_t n) {
  const std::string head = kWords[n % kWordCount];
  const std::string tail = kWords[(n / kWordCount) % kWordCount];
  return head.substr(0, 5) + tail.substr(tail.size() / 2);
}

// 1 to 5 label candidates a field, in turn: the first three as above (or, `own_words`, in the
// page's own words, so that nearly every label is a text of its own), then a title and a nearby
// text in the page's own words.
std::vector<PageField> page_fields_up_to_five_labels(std::size_t count, bool own_words) {
  std::vector<PageField> fields = page_fields(count);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto& labels = fields[i].labels;
    if (own_words) {
      labels.clear();
      labels.push_back({page_word(i * 3 + 1) + " " + page_word(i * 5 + 2), "label", 1.0});
      labels.push_back({page_word(i * 29 + 4) + " de la " + page_word(i * 31 + 6) + " :", "placeholder", 0.7});
      labels.push_back({page_word(i * 11), "aria-label", 0.5});
    } else {
      labels.resize(2);
      labels.push_back({kWords[(i * 11) % kWordCount], "aria-label", 0.5});
    }
    labels.push_back({"Saisir " + page_word(i * 13 + 5) + " du patient " + page_word(i * 7 + 1), "title", 0.6});
    labels.push_back({page_word(i * 17 + 7) + " / " + page_word(i * 19 + 11) + " " + page_word(i * 23 + 3), "nearby", 0.4});
    labels.resize(1 + i % 5);
  }
  return fields;
}

void BM_MatchSectionsToFields(benchmark::State& state) {
  const std::vector<ReportSection> sections = report_sections();
  const std::vector<PageField> fields = page_fields(static_cast<std::size_t>(state.range(0)));
  const tevra::transfer::FieldMap remembered = {{"sig-5", "motif consultation"}, {"sig-17", "conclusion"}};
  for (auto _ : state) {
    auto result = tevra::transfer::match_sections_to_fields(sections, fields, remembered, "dossier.example.org");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_MatchSectionsToFields)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_MatchSectionsToFieldsUpToFiveLabels(benchmark::State& state) {
  const std::vector<ReportSection> sections = report_sections();
  const std::vector<PageField> fields =
      page_fields_up_to_five_labels(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  const tevra::transfer::FieldMap remembered = {{"sig-5", "motif consultation"}, {"sig-17", "conclusion"}};
  for (auto _ : state) {
    auto result = tevra::transfer::match_sections_to_fields(sections, fields, remembered, "dossier.example.org");
    benchmark::DoNotOptimize(result);
  }
}
// Arguments: the number of fields; 1 when the labels are in the page's own words.
BENCHMARK(BM_MatchSectionsToFieldsUpToFiveLabels)->Args({300, 0})->Args({300, 1})->Unit(benchmark::kMillisecond);

void BM_NormalizeLabel(benchmark::State& state) {
  for (auto _ : state) {
    auto text = tevra::transfer::normalize_label("Antécédents médicaux et chirurgicaux (ATCD) :");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NormalizeLabel);

}  // namespace
