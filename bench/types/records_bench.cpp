// Reading a 1 MiB list of records from text: the record engine against simdjson On-Demand (the
// fastest reader on the machine) and two peers built on nlohmann (its DOM parse plus a hand
// conversion, and its SAX reader straight into the same records), each checked to give the
// engine's records before it is timed; the generic JSON value read from an object of 4,096 keys,
// beside nlohmann's own parses of it; and the four readings a socket frame goes through, by the
// engine and by simdjson On-Demand.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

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

// simdjson On-Demand straight into the same records, member by member in the text's order as the
// engine reads them. The padded copy it needs is made once, outside the timing.
[[gnu::noinline]] std::optional<std::vector<Item>> read_with_simdjson(simdjson::ondemand::parser& parser,
                                                    const simdjson::padded_string& text) {
  namespace od = simdjson::ondemand;
  od::document doc;
  od::array list;
  if (parser.iterate(text).get(doc) || doc.get_array().get(list)) return std::nullopt;
  std::vector<Item> items;
  for (auto element : list) {
    od::object object;
    if (element.get_object().get(object)) return std::nullopt;
    Item& item = items.emplace_back();
    for (auto field : object) {
      std::string_view key;
      if (field.unescaped_key().get(key)) return std::nullopt;
      od::value value = field.value();
      if (key == "id") {
        if (value.get_uint64().get(item.id)) return std::nullopt;
      } else if (key == "name") {
        std::string_view s;
        if (value.get_string().get(s)) return std::nullopt;
        item.name = s;
      } else if (key == "score") {
        if (value.get_double().get(item.score)) return std::nullopt;
      } else if (key == "active") {
        if (value.get_bool().get(item.active)) return std::nullopt;
      } else if (key == "note") {
        bool null = false;
        if (value.is_null().get(null)) return std::nullopt;
        if (!null) {
          std::string_view s;
          if (value.get_string().get(s)) return std::nullopt;
          item.note = std::string(s);
        }
      } else if (key == "tags") {
        od::array tags;
        if (value.get_array().get(tags)) return std::nullopt;
        for (auto tag : tags) {
          std::string_view s;
          if (tag.get_string().get(s)) return std::nullopt;
          item.tags.emplace_back(s);
        }
      } else if (key == "delta") {
        std::int64_t v = 0;
        if (value.get_int64().get(v) || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        item.delta = static_cast<std::int32_t>(v);
      } else {
        return std::nullopt;
      }
    }
  }
  return items;
}

// Out of line in every peer, so that an instruction count (callgrind) can take each reading apart.
[[gnu::noinline]] auto read_with_engine(const std::string& text) {
  return json::from_text<std::vector<Item>>(text);
}

void BM_RecordListEngine(benchmark::State& state) {
  const std::string& text = list_text();
  if (engine_items().empty()) state.SkipWithError("the engine read no records");
  for (auto _ : state) {
    auto items = read_with_engine(text);
    if (!items) state.SkipWithError(items.error().c_str());
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordListEngine)->Unit(benchmark::kMillisecond);

void BM_RecordListSimdjson(benchmark::State& state) {
  const simdjson::padded_string text(list_text());
  simdjson::ondemand::parser parser;
  if (!same_records(state, read_with_simdjson(parser, text), "simdjson On-Demand")) return;
  state.SetLabel(std::string(simdjson::builtin_implementation()->name()));
  for (auto _ : state) {
    auto items = read_with_simdjson(parser, text);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordListSimdjson)->Unit(benchmark::kMillisecond);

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

// A transcript frame, as the socket reader receives them.
constexpr std::string_view kTranscriptFrame =
    R"({"type":"transcript","message":{"transcript":"le patient présente une douleur thoracique","segment_id":"seg-42"},"timestamp":1734300000123})";

// The frame's four readings, as the reader makes them.
struct FrameReadings {
  std::optional<MessageTypeOnly> type;
  std::optional<MessageWrapper> transcript;
  std::optional<CommandWrapper> command;
  std::optional<AudioAckWrapper> ack;
};

[[gnu::noinline]] FrameReadings engine_readings(std::string_view frame) {
  return {first_message<MessageTypeOnly>(frame), first_message<MessageWrapper>(frame),
          first_message<CommandWrapper>(frame), first_message<AudioAckWrapper>(frame)};
}

// The same four readings with simdjson On-Demand, each a walk of the frame's members in order as
// the engine makes it: unknown members are skipped, optional ones may be null or absent, a
// required one that is missing makes the reading fail.
namespace simd {
namespace od = simdjson::ondemand;

bool optional_string(od::value value, std::optional<std::string>& out) {
  bool null = false;
  if (value.is_null().get(null)) return false;
  if (null) return true;
  std::string_view s;
  if (value.get_string().get(s)) return false;
  out = std::string(s);
  return true;
}

// Reads the top object's "type" and hands "message" (when not null) to `message`.
template <class Message>
bool read_wrapper(od::parser& parser, const simdjson::padded_string& frame, std::string& type, Message&& message) {
  od::document doc;
  od::object object;
  if (parser.iterate(frame).get(doc) || doc.get_object().get(object)) return false;
  bool has_type = false;
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    if (key == "type") {
      std::string_view s;
      if (field.value().get_string().get(s)) return false;
      type = s;
      has_type = true;
    } else if (key == "message") {
      od::value value = field.value();
      bool null = false;
      if (value.is_null().get(null)) return false;
      if (!null && !message(value)) return false;
    }
  }
  return has_type;
}

[[gnu::noinline]] FrameReadings readings(od::parser& parser, const simdjson::padded_string& frame) {
  FrameReadings out;
  if (MessageTypeOnly t; read_wrapper(parser, frame, t.type, [](od::value) { return true; })) out.type = std::move(t);
  if (MessageWrapper w; read_wrapper(parser, frame, w.type, [&](od::value value) {
        od::object object;
        if (value.get_object().get(object)) return false;
        TranscriptMessage& m = w.message.emplace();
        for (auto field : object) {
          std::string_view key;
          if (field.unescaped_key().get(key)) return false;
          if (key == "transcript" && !optional_string(field.value(), m.transcript)) return false;
          if (key == "segment_id" && !optional_string(field.value(), m.segment_id)) return false;
        }
        return true;
      }))
    out.transcript = std::move(w);
  if (CommandWrapper c; read_wrapper(parser, frame, c.type, [&](od::value value) {
        od::object object;
        if (value.get_object().get(object)) return false;
        CommandMessage& m = c.message.emplace();
        for (auto field : object) {
          std::string_view key;
          if (field.unescaped_key().get(key)) return false;
          if (key == "command_id" && !optional_string(field.value(), m.command_id)) return false;
        }
        return true;
      }))
    out.command = std::move(c);
  if (AudioAckWrapper a; read_wrapper(parser, frame, a.type, [&](od::value value) {
        od::object object;
        if (value.get_object().get(object)) return false;
        bool has_offset = false;
        for (auto field : object) {
          std::string_view key;
          if (field.unescaped_key().get(key)) return false;
          if (key == "offset") {
            std::uint64_t offset = 0;
            if (field.value().get_uint64().get(offset)) return false;
            a.message.emplace().offset = offset;
            has_offset = true;
          }
        }
        return has_offset;
      }))
    out.ack = std::move(a);
  return out;
}
}  // namespace simd

// What the peers must agree on: which readings succeed, and what they read.
bool same_readings(const FrameReadings& a, const FrameReadings& b) {
  auto same_transcript = [](const std::optional<TranscriptMessage>& x, const std::optional<TranscriptMessage>& y) {
    return x.has_value() == y.has_value() && (!x || (x->transcript == y->transcript && x->segment_id == y->segment_id));
  };
  auto same_command = [](const std::optional<CommandMessage>& x, const std::optional<CommandMessage>& y) {
    return x.has_value() == y.has_value() && (!x || x->command_id == y->command_id);
  };
  auto same_ack = [](const std::optional<AudioAckMessage>& x, const std::optional<AudioAckMessage>& y) {
    return x.has_value() == y.has_value() && (!x || x->offset == y->offset);
  };
  return a.type.has_value() == b.type.has_value() && (!a.type || a.type->type == b.type->type) &&
         a.transcript.has_value() == b.transcript.has_value() &&
         (!a.transcript || (a.transcript->type == b.transcript->type &&
                            same_transcript(a.transcript->message, b.transcript->message))) &&
         a.command.has_value() == b.command.has_value() &&
         (!a.command || (a.command->type == b.command->type && same_command(a.command->message, b.command->message))) &&
         a.ack.has_value() == b.ack.has_value() &&
         (!a.ack || (a.ack->type == b.ack->type && same_ack(a.ack->message, b.ack->message)));
}

void BM_ClassifySocketMessage(benchmark::State& state) {
  for (auto _ : state) {
    auto readings = engine_readings(kTranscriptFrame);
    benchmark::DoNotOptimize(readings);
  }
}
BENCHMARK(BM_ClassifySocketMessage);

void BM_ClassifySocketMessageSimdjson(benchmark::State& state) {
  const simdjson::padded_string frame(kTranscriptFrame);
  simdjson::ondemand::parser parser;
  if (!same_readings(simd::readings(parser, frame), engine_readings(kTranscriptFrame))) {
    state.SkipWithError("simdjson On-Demand read the frame otherwise than the engine");
    return;
  }
  state.SetLabel(std::string(simdjson::builtin_implementation()->name()));
  for (auto _ : state) {
    auto readings = simd::readings(parser, frame);
    benchmark::DoNotOptimize(readings);
  }
}
BENCHMARK(BM_ClassifySocketMessageSimdjson);

}  // namespace
