// RapidJSON's Writer, the fastest writer on the machine, over the engine's records.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench/types/peers.hpp"

namespace tevra::bench_records {

// At its best: every call of the Writer inlined into the loop (g++ keeps Writer::Prefix out of line
// even at -O3; RapidJSON's own users see it inlined), into a buffer reserved at the size of the
// text the last call wrote, so that it never grows while writing.
[[gnu::flatten]] std::size_t rapidjson_write_list(const Items& items, std::string* copy) {
  static std::size_t last_size = 0;
  rapidjson::StringBuffer buffer;
  buffer.Reserve(last_size);
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  auto string = [&](std::string_view s) { writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
  writer.StartArray();
  for (const Item& item : items) {
    writer.StartObject();
    writer.Key("id", 2);
    writer.Uint64(item.id);
    writer.Key("name", 4);
    string(item.name);
    writer.Key("score", 5);
    writer.Double(item.score);
    writer.Key("active", 6);
    writer.Bool(item.active);
    writer.Key("note", 4);
    if (item.note) string(*item.note);
    else writer.Null();
    writer.Key("tags", 4);
    writer.StartArray();
    for (const std::string& tag : item.tags) string(tag);
    writer.EndArray();
    writer.Key("delta", 5);
    writer.Int(item.delta);
    writer.EndObject();
  }
  writer.EndArray();
  if (copy != nullptr) copy->assign(buffer.GetString(), buffer.GetSize());
  last_size = buffer.GetSize() + 1;  // and its terminating zero
  return buffer.GetSize();
}

}  // namespace tevra::bench_records
