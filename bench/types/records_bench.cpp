// The record engine against the fastest peers on the machine, each peer in a unit of its own
// (peers.hpp): reading a 1 MiB list of records (simdjson On-Demand, lenient and as strict as the
// engine about repeated and missing keys; nlohmann's DOM and SAX paths), writing the same list
// (RapidJSON's Writer), the generic JSON value of an object of 4,096 keys (nlohmann's parses),
// and the four readings a socket frame goes through (simdjson On-Demand). Every peer is checked to
// give the engine's records, or its text's records, before it is timed.
//
// Times: run with interleaved repetitions, which give each figure's min, median and max:
//   bench_types --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// Instructions per operation, beside them: bash bench/types/instructions.sh BUILD_DIR (callgrind;
// the machine offers no hardware counters).

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/types/peers.hpp"

namespace {

using namespace tevra::bench_records;

const Items& engine_items() {
  static const Items items = engine_read_list(list_text()).value();
  return items;
}

// Stops the benchmark with an error when a peer reads other records than the engine.
bool same_records(benchmark::State& state, const std::optional<Items>& items, const char* peer) {
  if (items && *items == engine_items()) return true;
  state.SkipWithError((std::string(peer) + " read other records than the engine").c_str());
  return false;
}

template <class Read>
void time_list_reading(benchmark::State& state, const char* peer, Read read) {
  if (!same_records(state, read(), peer)) return;
  for (auto _ : state) {
    auto items = read();
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list_text().size()));
}

void BM_ReadListEngine(benchmark::State& state) {
  time_list_reading(state, "the engine", [] { return engine_read_list(list_text()); });
}

struct Simdjson {
  simdjson::padded_string text{list_text()};  // the padded copy it needs, made outside the timing
  simdjson::ondemand::parser parser;
};

void BM_ReadListSimdjson(benchmark::State& state) {
  Simdjson s;
  state.SetLabel(simdjson_implementation());
  time_list_reading(state, "simdjson On-Demand", [&] { return simdjson_read_list(s.parser, s.text); });
}

void BM_ReadListSimdjsonStrict(benchmark::State& state) {
  Simdjson s;
  state.SetLabel(simdjson_implementation());
  time_list_reading(state, "simdjson On-Demand (strict)", [&] { return simdjson_read_list_strict(s.parser, s.text); });
}

void BM_ReadListNlohmannDom(benchmark::State& state) {
  time_list_reading(state, "nlohmann's DOM path", [] { return nlohmann_dom_read_list(list_text()); });
}

void BM_ReadListNlohmannSax(benchmark::State& state) {
  time_list_reading(state, "nlohmann's SAX reader", [] { return nlohmann_sax_read_list(list_text()); });
}

// The peer writes other text than the engine (its reals have other forms): what it writes must
// read back as the same records.
void BM_WriteListEngine(benchmark::State& state) {
  if (engine_write_list(list_items()) != list_text()) state.SkipWithError("the engine wrote another text");
  for (auto _ : state) {
    auto text = engine_write_list(list_items());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list_text().size()));
}

void BM_WriteListRapidjson(benchmark::State& state) {
  std::string text;
  rapidjson_write_list(list_items(), &text);
  if (!same_records(state, engine_read_list(text), "RapidJSON's Writer")) return;
  for (auto _ : state) benchmark::DoNotOptimize(rapidjson_write_list(list_items()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// An object of `keys` keys, as a reply or a command body may carry.
std::string wide_object_text(std::int64_t keys) {
  std::string text = "{";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i > 0) text.push_back(',');
    text += "\"champ_" + std::to_string(i * 7919 % 100003) + "_" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

template <class Read>
void time_wide_object(benchmark::State& state, Read read) {
  const std::string text = wide_object_text(state.range(0));
  if (!engine_value_is_nlohmanns(text)) {
    state.SkipWithError("the engine read another object than nlohmann");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(read(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The generic value of replies and command bodies: the engine's reader into ordered_json.
void BM_WideObjectEngine(benchmark::State& state) { time_wide_object(state, engine_read_value); }
void BM_WideObjectNlohmannOrdered(benchmark::State& state) { time_wide_object(state, nlohmann_parse_ordered); }
void BM_WideObjectNlohmannMap(benchmark::State& state) { time_wide_object(state, nlohmann_parse_map); }

void BM_ClassifySocketMessage(benchmark::State& state) {
  for (auto _ : state) {
    auto readings = engine_frame_readings(kTranscriptFrame);
    benchmark::DoNotOptimize(readings);
  }
}

void BM_ClassifySocketMessageSimdjson(benchmark::State& state) {
  const simdjson::padded_string frame(kTranscriptFrame);
  simdjson::ondemand::parser parser;
  if (!same_readings(simdjson_frame_readings(parser, frame), engine_frame_readings(kTranscriptFrame))) {
    state.SkipWithError("simdjson On-Demand read the frame otherwise than the engine");
    return;
  }
  state.SetLabel(simdjson_implementation());
  for (auto _ : state) {
    auto readings = simdjson_frame_readings(parser, frame);
    benchmark::DoNotOptimize(readings);
  }
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Every figure with its min and max over the repetitions, beside the median.
benchmark::internal::Benchmark* spread(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", smallest)->ComputeStatistics("max", largest);
}

void register_benchmarks() {
  for (auto [name, run] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_ReadListEngine", BM_ReadListEngine},
           {"BM_ReadListSimdjson", BM_ReadListSimdjson},
           {"BM_ReadListSimdjsonStrict", BM_ReadListSimdjsonStrict},
           {"BM_ReadListNlohmannDom", BM_ReadListNlohmannDom},
           {"BM_ReadListNlohmannSax", BM_ReadListNlohmannSax},
           {"BM_WriteListEngine", BM_WriteListEngine},
           {"BM_WriteListRapidjson", BM_WriteListRapidjson},
       }) {
    spread(benchmark::RegisterBenchmark(name, run))->Unit(benchmark::kMillisecond);
  }
  for (auto [name, run] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
           {"BM_WideObjectEngine", BM_WideObjectEngine},
           {"BM_WideObjectNlohmannOrdered", BM_WideObjectNlohmannOrdered},
           {"BM_WideObjectNlohmannMap", BM_WideObjectNlohmannMap},
       }) {
    spread(benchmark::RegisterBenchmark(name, run))->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);
  }
  spread(benchmark::RegisterBenchmark("BM_ClassifySocketMessage", BM_ClassifySocketMessage));
  spread(benchmark::RegisterBenchmark("BM_ClassifySocketMessageSimdjson", BM_ClassifySocketMessageSimdjson));
}

// Under callgrind, each operation run `rounds` times between a reset of the counts and a dump
// named after it: instructions.sh divides each dump's total by the rounds.
int count_instructions(int rounds) {
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "--instructions counts under callgrind: bash bench/types/instructions.sh BUILD_DIR\n");
    return 2;
  }
  Simdjson s;
  const simdjson::padded_string frame(kTranscriptFrame);
  const std::string wide = wide_object_text(4096);
  // Warm every path (first allocations, the parsers' buffers) before counting.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"read_list_engine", [] { benchmark::DoNotOptimize(engine_read_list(list_text())); }},
      {"read_list_simdjson", [&] { benchmark::DoNotOptimize(simdjson_read_list(s.parser, s.text)); }},
      {"read_list_simdjson_strict", [&] { benchmark::DoNotOptimize(simdjson_read_list_strict(s.parser, s.text)); }},
      {"write_list_engine", [] { benchmark::DoNotOptimize(engine_write_list(list_items())); }},
      {"write_list_rapidjson", [] { benchmark::DoNotOptimize(rapidjson_write_list(list_items())); }},
      {"wide_object_4096_engine", [&] { benchmark::DoNotOptimize(engine_read_value(wide)); }},
      {"wide_object_4096_nlohmann_ordered", [&] { benchmark::DoNotOptimize(nlohmann_parse_ordered(wide)); }},
      {"frame_readings_engine", [] { benchmark::DoNotOptimize(engine_frame_readings(kTranscriptFrame)); }},
      {"frame_readings_simdjson", [&] { benchmark::DoNotOptimize(simdjson_frame_readings(s.parser, frame)); }},
  };
  (void)engine_items();
  for (const auto& [name, run] : operations) {
    const bool small = std::string_view(name).starts_with("frame");
    const int n = small ? rounds * 100 : rounds;
    run();
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < n; ++i) run();
    // Named before the request: a temporary would be gone by the time callgrind reads it.
    const std::string dump = std::string(name) + " " + std::to_string(n);
    CALLGRIND_DUMP_STATS_AT(dump.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--instructions") {
    return count_instructions(argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5);
  }
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
