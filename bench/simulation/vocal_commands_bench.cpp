// Recognising one final transcript chunk against the whole phrase table: every check the
// message loop can run on it (whole command, choose and bare numbers, select target, command
// fragment, head and tail splits), for a dictated sentence and for a spoken command; then the
// two table-wide matchers alone. Target: well under 20 us per chunk.

#include <benchmark/benchmark.h>

#include <string>

#include "simulation/command_split.hpp"
#include "simulation/spoken_numbers.hpp"
#include "simulation/vocal_commands.hpp"

namespace {

using namespace tevra::simulation;

const std::string kSentence =
    "Le patient présente une douleur thoracique depuis trois jours, sans irradiation, à la ligne";
const std::string kCommand = "Sélectionnez le mot suivant.";

void recognise(const std::string& chunk) {
  const std::string normalized = normalize_command_text(chunk);
  benchmark::DoNotOptimize(match_command_phrase(normalized));
  benchmark::DoNotOptimize(parse_choose_number(chunk));
  benchmark::DoNotOptimize(parse_bare_number(chunk));
  benchmark::DoNotOptimize(is_choose_verb(chunk));
  benchmark::DoNotOptimize(parse_select_word_target(chunk));
  benchmark::DoNotOptimize(is_command_fragment(chunk));
  benchmark::DoNotOptimize(split_leading_command(chunk));
  benchmark::DoNotOptimize(split_caps_all_suffix(chunk));
  benchmark::DoNotOptimize(split_new_line_suffix(chunk));
  benchmark::DoNotOptimize(split_trailing_command_start(chunk));
}

void BM_RecogniseSentence(benchmark::State& state) {
  recognise(kSentence);  // builds the shared lookups outside the timing
  for (auto _ : state) recognise(kSentence);
}
BENCHMARK(BM_RecogniseSentence);

void BM_RecogniseCommand(benchmark::State& state) {
  recognise(kCommand);
  for (auto _ : state) recognise(kCommand);
}
BENCHMARK(BM_RecogniseCommand);

void BM_MatchCommandPhrase(benchmark::State& state) {
  const std::string normalized = normalize_command_text(kCommand);
  for (auto _ : state) benchmark::DoNotOptimize(match_command_phrase(normalized));
}
BENCHMARK(BM_MatchCommandPhrase);

void BM_IsCommandFragment(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(is_command_fragment("sélectionner le"));
}
BENCHMARK(BM_IsCommandFragment);

}  // namespace
