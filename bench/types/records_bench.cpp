// Reading a 1 MiB list of records from text: the record engine against two peers built on
// nlohmann (its DOM parse plus a hand conversion, and its SAX reader straight into the same
// records), each checked to give the engine's records before it is timed; the generic JSON value
// read from an object of 4,096 keys, beside nlohmann's own parses of it; and the four readings a
// socket frame goes through.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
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
  bool operator==(const Item&) const = default;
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

// nlohmann's SAX events straight into the records, as a hand-written reader would do it.
class ItemListSax {
 public:
  using Json = nlohmann::json;
  std::vector<Item> items;

  bool null() { return take_null(); }
  bool boolean(bool b) {
    if (field_ != Field::active) return fail();
    item().active = b;
    return true;
  }
  bool number_integer(Json::number_integer_t v) {
    if (field_ == Field::delta) {
      if (v < INT32_MIN || v > INT32_MAX) return fail();
      item().delta = static_cast<std::int32_t>(v);
      return true;
    }
    if (field_ == Field::score) {
      item().score = static_cast<double>(v);
      return true;
    }
    return fail();
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (field_ == Field::id) {
      item().id = v;
      return true;
    }
    if (field_ == Field::delta) {
      if (v > INT32_MAX) return fail();
      item().delta = static_cast<std::int32_t>(v);
      return true;
    }
    if (field_ == Field::score) {
      item().score = static_cast<double>(v);
      return true;
    }
    return fail();
  }
  bool number_float(Json::number_float_t v, const std::string&) {
    if (field_ != Field::score) return fail();
    item().score = v;
    return true;
  }
  bool string(std::string& s) {
    if (in_tags_) {
      item().tags.push_back(std::move(s));
      return true;
    }
    if (field_ == Field::name) item().name = std::move(s);
    else if (field_ == Field::note) item().note = std::move(s);
    else return fail();
    return true;
  }
  bool binary(Json::binary_t&) { return fail(); }
  bool start_object(std::size_t) {
    if (depth_ != 1) return fail();
    ++depth_;
    items.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    static const std::map<std::string, Field, std::less<>> fields{
        {"id", Field::id},         {"name", Field::name}, {"score", Field::score}, {"active", Field::active},
        {"note", Field::note},     {"tags", Field::tags}, {"delta", Field::delta}};
    const auto found = fields.find(k);
    field_ = found == fields.end() ? Field::other : found->second;
    return field_ != Field::other;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (depth_ != 2 || field_ != Field::tags) return fail();
    in_tags_ = true;
    return true;
  }
  bool end_array() {
    if (in_tags_) in_tags_ = false;
    else depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Field { other, id, name, score, active, note, tags, delta };
  Item& item() { return items.back(); }
  bool take_null() { return field_ == Field::note; }
  static bool fail() { return false; }
  int depth_ = 0;
  bool in_tags_ = false;
  Field field_ = Field::other;
};

std::optional<std::vector<Item>> read_with_sax(const std::string& text) {
  ItemListSax sax;
  if (!nlohmann::json::sax_parse(text, &sax)) return std::nullopt;
  return std::move(sax.items);
}

// The engine's records, which every peer must give before its time means anything.
const std::vector<Item>& engine_items() {
  static const std::vector<Item> items = json::from_text<std::vector<Item>>(list_text()).value();
  return items;
}

// Stops the benchmark with an error when a peer reads other records than the engine.
bool same_records(benchmark::State& state, const std::optional<std::vector<Item>>& items, const char* peer) {
  if (items && *items == engine_items()) return true;
  state.SkipWithError((std::string(peer) + " read other records than the engine").c_str());
  return false;
}

void BM_RecordListEngine(benchmark::State& state) {
  const std::string& text = list_text();
  if (engine_items().empty()) state.SkipWithError("the engine read no records");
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
  if (!same_records(state, convert(nlohmann::ordered_json::parse(text)), "nlohmann's DOM path")) return;
  for (auto _ : state) {
    auto items = convert(nlohmann::ordered_json::parse(text));
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordListNlohmann)->Unit(benchmark::kMillisecond);

void BM_RecordListNlohmannSax(benchmark::State& state) {
  const std::string& text = list_text();
  if (!same_records(state, read_with_sax(text), "nlohmann's SAX reader")) return;
  for (auto _ : state) {
    auto items = read_with_sax(text);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordListNlohmannSax)->Unit(benchmark::kMillisecond);

// An object of `state.range(0)` keys, as a reply or a command body may carry.
std::string wide_object_text(std::int64_t keys) {
  std::string text = "{";
  for (std::int64_t i = 0; i < keys; ++i) {
    if (i > 0) text.push_back(',');
    text += "\"champ_" + std::to_string(i * 7919 % 100003) + "_" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

template <class Read>
void read_wide_object(benchmark::State& state, Read read) {
  const std::string text = wide_object_text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(read(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The generic value of replies and command bodies: our reader into ordered_json.
void BM_WideObjectEngine(benchmark::State& state) {
  const std::string text = wide_object_text(state.range(0));
  const auto value = json::from_text<nlohmann::ordered_json>(text);
  if (!value || value->size() != static_cast<std::size_t>(state.range(0)) ||
      *value != nlohmann::ordered_json::parse(text)) {
    state.SkipWithError("the engine read another object than nlohmann");
    return;
  }
  read_wide_object(state, [](const std::string& t) { return json::from_text<nlohmann::ordered_json>(t); });
}
BENCHMARK(BM_WideObjectEngine)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_WideObjectNlohmannOrdered(benchmark::State& state) {
  read_wide_object(state, [](const std::string& t) { return nlohmann::ordered_json::parse(t); });
}
BENCHMARK(BM_WideObjectNlohmannOrdered)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_WideObjectNlohmannMap(benchmark::State& state) {
  read_wide_object(state, [](const std::string& t) { return nlohmann::json::parse(t); });
}
BENCHMARK(BM_WideObjectNlohmannMap)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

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
