// Reading a 1 MiB list of records from text: the record engine against
// nlohmann::ordered_json::parse plus a hand conversion of the same data; and the
// four readings a socket frame goes through.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/json/record.hpp"
#include "types/transcription_messages.hpp"

namespace {

using namespace tevra::types;

struct Item {
  std::uint64_t id = 0;
  std::string name;
  double score = 0.0;
  bool active = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::int32_t delta = 0;
  static constexpr auto json_record() {
    return json::record("Item", json::member("id", &Item::id), json::member("name", &Item::name),
                        json::member("score", &Item::score), json::member("active", &Item::active),
                        json::member("note", &Item::note), json::member("tags", &Item::tags),
                        json::member("delta", &Item::delta));
  }
};

const std::string& list_text() {
  static const std::string text = [] {
    std::vector<Item> items;
    std::size_t size = 2;
    for (std::uint64_t i = 0; size < (std::size_t{1} << 20); ++i) {
      Item item{i * 7919,
                "Compte rendu de consultation n°" + std::to_string(i),
                static_cast<double>(i) / 7.0,
                i % 3 == 0,
                i % 2 ? std::optional<std::string>("patient \"suivi\" depuis " + std::to_string(2000 + i % 25))
                      : std::nullopt,
                {"cardiologie", "tag" + std::to_string(i % 50)},
                -static_cast<std::int32_t>(i % 1000)};
      size += json::to_text(item).size() + 1;
      items.push_back(std::move(item));
    }
    return json::to_text(items);
  }();
  return text;
}

std::vector<Item> convert(const nlohmann::ordered_json& v) {
  std::vector<Item> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    Item item;
    item.id = e.at("id").get<std::uint64_t>();
    item.name = e.at("name").get<std::string>();
    item.score = e.at("score").get<double>();
    item.active = e.at("active").get<bool>();
    if (const auto& note = e.at("note"); !note.is_null()) item.note = note.get<std::string>();
    for (const auto& tag : e.at("tags")) item.tags.push_back(tag.get<std::string>());
    item.delta = e.at("delta").get<std::int32_t>();
    out.push_back(std::move(item));
  }
  return out;
}

void BM_RecordListEngine(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    auto items = json::from_text<std::vector<Item>>(text);
    if (!items) state.SkipWithError(items.error().c_str());
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordListEngine)->Unit(benchmark::kMillisecond);

void BM_RecordListNlohmann(benchmark::State& state) {
  const std::string& text = list_text();
  for (auto _ : state) {
    auto items = convert(nlohmann::ordered_json::parse(text));
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordListNlohmann)->Unit(benchmark::kMillisecond);

void BM_ClassifySocketMessage(benchmark::State& state) {
  const std::string frame =
      R"({"type":"transcript","message":{"transcript":"le patient présente une douleur thoracique","segment_id":"seg-42"},"timestamp":1734300000123})";
  for (auto _ : state) {
    auto type = first_message<MessageTypeOnly>(frame);
    auto transcript = first_message<MessageWrapper>(frame);
    auto command = first_message<CommandWrapper>(frame);
    auto ack = first_message<AudioAckWrapper>(frame);
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(transcript);
    benchmark::DoNotOptimize(command);
    benchmark::DoNotOptimize(ack);
  }
}
BENCHMARK(BM_ClassifySocketMessage);

}  // namespace
