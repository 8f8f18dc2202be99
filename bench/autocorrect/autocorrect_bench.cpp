// The correction candidates on the full generated dictionary against Hunspell's suggestions
// (French dictionary of hunspell-fr) for the same misspelled words, one thread against one: the
// data-parallel pool limited to 1 worker, and one Hunspell instance on the benchmark's thread.
// (Hunspell's suggestion time limits count the CPU time of the whole process, so instances side
// by side cut each other short: they come out faster and suggest less.) The candidates are also
// run on 2 workers. Also the dictionary's load time, from the archive and from its derived form,
// and the resident memory it adds.
//
// At the end the program prints the ratio of the two one-thread times per word (of the medians
// when repetitions are asked for). The neighbour search writes two lines per request to the
// standard error stream: run with 2>/dev/null for a clean table.
#include <benchmark/benchmark.h>
#include <hunspell/hunspell.hxx>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autocorrect/candidates.hpp"
#include "autocorrect/neighbors.hpp"
#include "autocorrect/sonnex_index.hpp"

namespace {

using namespace tevra::autocorrect;

constexpr int kThreads = 2;

// Words as a transcription gets them wrong: sound-alike spellings of common and medical words.
const std::vector<std::string> kMisspelled = {
    "cervo",      "téléfone",   "anbulance", "ospital",   "medecin",    "sirurgie",    "kardiaque",
    "poumont",    "estomak",    "diabette",  "tansion",   "fievre",     "douleure",    "infekcion",
    "antibiotik", "radiografi", "ekografie", "pacien",    "ordonanse",  "consultassion",
};

// Resident memory of the process in kilobytes (Linux).
long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Page faults the process has taken so far, minor and major (Linux: fields 10 and 12 of
// /proc/self/stat, after the command name in parentheses).
long page_faults() {
  std::ifstream stat("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t at = text.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(text.substr(at + 2));
  std::string field;
  long minor = 0, major = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 10) minor = std::stol(field);
    if (i == 12) {
      major = std::stol(field);
      break;
    }
  }
  return minor + major;
}

const SonnexState& dictionary() {
  static const SonnexState state = [] {
    auto loaded = load_sonnex_index(TEVRA_SONNEX_ARCHIVE);
    if (!loaded) {
      std::fprintf(stderr, "cannot load %s: %s\n", TEVRA_SONNEX_ARCHIVE, loaded.error().c_str());
      std::exit(1);
    }
    return make_sonnex_state(std::move(*loaded));
  }();
  return state;
}

// The time start-up waits for: reading the archive and making the state. The neighbour
// search's index is built in the background meanwhile; "index_ready_ms" is when it is ready,
// counted from the same start. The first load shows the resident memory the dictionary adds,
// index included; later ones reuse freed pages.
// Arg 0: the archive alone; 1: through the derived form (the way start-up loads it).
void BM_LoadSonnexIndex(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bool derived = state.range(0) == 1;
  if (derived && !load_derived_index(TEVRA_SONNEX_DERIVED, TEVRA_SONNEX_ARCHIVE)) {
    state.SkipWithError("the derived form does not match the archive");
    return;
  }
  long added_kb = -1;
  long faults = 0;
  std::size_t codes = 0;
  double ready_ms = 0;
  for (auto _ : state) {
    const long before = resident_kb();
    const long faults_before = page_faults();
    const auto start = Clock::now();
    auto loaded = derived ? load_sonnex_index(TEVRA_SONNEX_ARCHIVE, TEVRA_SONNEX_DERIVED) : load_sonnex_index(TEVRA_SONNEX_ARCHIVE);
    if (!loaded) {
      state.SkipWithError(loaded.error().c_str());
      return;
    }
    auto sonnex = make_sonnex_state(std::move(*loaded));
    const auto made = Clock::now();
    faults += page_faults() - faults_before;
    benchmark::DoNotOptimize(sonnex.search());
    const auto ready = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(made - start).count());
    ready_ms += std::chrono::duration<double, std::milli>(ready - start).count();
    if (added_kb < 0) added_kb = resident_kb() - before;
    codes = sonnex.codes.size();
    benchmark::DoNotOptimize(sonnex);
  }
  state.counters["codes"] = static_cast<double>(codes);
  state.counters["rss_added_MB"] = static_cast<double>(added_kb) / 1024.0;
  // Taken by the time the state is made (the index's building goes on behind, as at start-up).
  state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.counters["index_ready_ms"] = ready_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadSonnexIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// Arg: the data-parallel pool's workers.
void BM_SuggestCorrections(benchmark::State& state) {
  tbb::global_control workers(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  const SonnexState& sonnex = dictionary();
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& word : kMisspelled) found += suggest_corrections(word, sonnex).size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMisspelled.size()));
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SuggestCorrections)->Arg(1)->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The neighbour search alone, for the code of one word.
void BM_ComputeNeighbors(benchmark::State& state) {
  tbb::global_control workers(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  const SonnexState& sonnex = dictionary();
  const std::string code = correction_code("consultassion");
  for (auto _ : state) benchmark::DoNotOptimize(compute_neighbors(std::span(&code, 1), sonnex.codes, sonnex.search(), kNeighborCount));
}
BENCHMARK(BM_ComputeNeighbors)->Arg(1)->Arg(kThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HunspellSuggest(benchmark::State& state) {
  const std::string base = TEVRA_HUNSPELL_DIC;
  Hunspell speller((base + ".aff").c_str(), (base + ".dic").c_str());
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& word : kMisspelled) found += speller.suggest(word).size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMisspelled.size()));
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HunspellSuggest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bounded search must give exactly the exhaustive search's lists: for the misspelled words
// and a sample of dictionary codes, every code is compared by the plain definition, sorted by
// similarity then list position, cut at k and stripped of similarity 0. Returns the mismatches.
int check_against_exhaustive_search() {
  const SonnexState& sonnex = dictionary();
  std::vector<std::string> items;
  for (const auto& word : kMisspelled) items.push_back(correction_code(word));
  for (std::size_t i = 0; i < sonnex.codes.size(); i += sonnex.codes.size() / 40 + 1) items.emplace_back(sonnex.codes[i]);
  int mismatches = 0;
  for (const std::string& item : items) {
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t i = 0; i < sonnex.codes.size(); ++i) {
      const double s = sonnex.codes[i] == item ? 0.0 : normalized_levenshtein(item, sonnex.codes[i]);
      scored.emplace_back(-s, i);
    }
    std::sort(scored.begin(), scored.end());
    std::vector<std::string> want;
    for (std::size_t i = 0; i < scored.size() && i < kNeighborCount; ++i) {
      if (scored[i].first < 0) want.emplace_back(sonnex.codes[scored[i].second]);
    }
    const auto got = compute_neighbors(std::span(&item, 1), sonnex.codes, sonnex.search(), kNeighborCount);
    if (got.at(item) != want) {
      ++mismatches;
      std::printf("neighbour search differs from the exhaustive search for \"%s\"\n", item.c_str());
    }
  }
  std::printf("Neighbour search checked against the exhaustive search for %zu codes: %d differ\n", items.size(), mismatches);
  return mismatches;
}

// Keeps the real time of each run to print the ratio at the end: of the median when the runs
// are repeated (the other aggregates, the spread above all, are no times), of the run otherwise.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      if (run.run_type == Run::RT_Iteration) {
        times_.try_emplace(name, run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::optional<double> time_of(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    auto it = times_.find(name);
    return it == times_.end() ? std::nullopt : std::optional<double>(it->second);
  }

 private:
  std::map<std::string, double> times_;  // of the first run
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // --no_check leaves the check against the exhaustive search out (when profiling one benchmark).
  bool check = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no_check") {
      check = false;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (check && check_against_exhaustive_search() != 0) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.time_of("BM_SuggestCorrections/1");
  const auto hunspell = reporter.time_of("BM_HunspellSuggest/");
  if (ours && hunspell && *ours > 0) {
    const double words = static_cast<double>(kMisspelled.size());
    std::printf("Per word, one thread each: suggest_corrections %.2f ms, Hunspell %.2f ms; Hunspell / suggest_corrections: %.1f times\n",
                *ours / words, *hunspell / words, *hunspell / *ours);
  }
  benchmark::Shutdown();
  return 0;
}
