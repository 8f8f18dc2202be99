// The benchmarks alone include their harness, the instruction counter and the peers they measure.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
