// `AssetStore::get` of the largest embedded file, and of a file the size of the real front end's
// named-entity model (about 36 MB stored), which the stand-in front end does not embed.
// Reports throughput (decompressed bytes per second) and the peak of heap memory one call holds.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <new>
#include <random>

#include "app_config/context.hpp"

namespace {
std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};

// Each block carries its size ahead of what the caller gets, so that the count needs nothing of
// the C library's allocator; the header keeps the block's alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void note_alloc(std::size_t n) {
  long long now = g_current.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + n));
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &n, sizeof n);
  note_alloc(n);
  return block + kHeader;
}
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // our operator new is malloc
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  std::size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  g_current.fetch_sub(static_cast<long long>(n));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {
using tevra::platform::shell::AssetEntry;
using tevra::platform::shell::AssetStore;

void measure(benchmark::State& state, const AssetStore& store, std::string_view path, std::size_t size) {
  long long peak_above = 0;
  for (auto _ : state) {
    const long long base = g_current.load();
    g_peak.store(base);
    auto bytes = store.get(path);
    benchmark::DoNotOptimize(bytes);
    if (!bytes) state.SkipWithError("get failed");
    peak_above = std::max(peak_above, g_peak.load() - base);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["decompressed_bytes"] = static_cast<double>(size);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak_above);
}

void BM_GetLargestEmbeddedFile(benchmark::State& state) {
  const AssetStore store = tevra::app_config::embedded_asset_store();
  const AssetEntry* largest = nullptr;
  for (const auto& e : store.iterate())
    if (!largest || e.stored.size() > largest->stored.size()) largest = &e;
  state.SetLabel(std::string(largest->path));
  measure(state, store, largest->path, store.get(largest->path)->size());
}
BENCHMARK(BM_GetLargestEmbeddedFile);

// Model-like content: float weights with little redundancy, as an ONNX file holds.
struct ModelSized {
  std::string stored;
  std::size_t size = 0;
  ModelSized() {
    std::mt19937 rng(7);
    std::normal_distribution<float> weight(0.f, 0.05f);
    std::string raw(37'000'000, '\0');
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
      float w = weight(rng);
      std::memcpy(&raw[i], &w, 4);
    }
    size = raw.size();
    stored.resize(BrotliEncoderMaxCompressedSize(raw.size()));
    std::size_t out = stored.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const std::uint8_t*>(raw.data()), &out,
                          reinterpret_cast<std::uint8_t*>(stored.data()));
    stored.resize(out);
  }
};

void BM_GetModelSizedFile(benchmark::State& state) {
  static const ModelSized model;
  const bool hinted = state.range(0) != 0;
  const AssetEntry entry{"/models/model.onnx",
                         {reinterpret_cast<const std::uint8_t*>(model.stored.data()), model.stored.size()},
                         hinted ? model.size : 0};
  const AssetStore store({&entry, 1}, {}, {});
  state.SetLabel(hinted ? "with size hint" : "without size hint");
  state.counters["stored_bytes"] = static_cast<double>(model.stored.size());
  measure(state, store, entry.path, model.size);
}
BENCHMARK(BM_GetModelSizedFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
