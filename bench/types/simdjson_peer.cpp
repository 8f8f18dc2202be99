// simdjson On-Demand, the fastest reader on the machine, straight into the engine's records.

#include <array>
#include <cstdint>

#include "bench/types/peers.hpp"

namespace tevra::bench_records {
namespace {

namespace od = simdjson::ondemand;

// One bit for each member, so that a set of members fits in one unsigned and 0 can stand for an
// unknown key.
enum Field : unsigned { kId = 1, kName = 2, kScore = 4, kActive = 8, kNote = 16, kTags = 32, kDelta = 64 };
// Adds up to 111: the seven bits make 127, and kNote (16) is left out, so an item without a note
// still passes the strict check.
constexpr unsigned kRequired = kId | kName | kScore | kActive | kTags | kDelta;

// One member of an item; false when the value does not read as the member's type. Inlined into
// the loop, as simdjson's own examples have it: g++ leaves it and field_of out of line at -O3.
[[gnu::always_inline]] inline bool read_field(unsigned field, od::value value, Item& item) {
  switch (field) {
    case kId: return !value.get_uint64().get(item.id);
    case kName: {
      // The view points into the parser's string buffer, which the next document reuses, so the
      // text is copied into the item.
      std::string_view s;
      if (value.get_string().get(s)) return false;
      item.name = s;
      return true;
    }
    case kScore: return !value.get_double().get(item.score);
    case kActive: return !value.get_bool().get(item.active);
    case kNote: {
      bool null = false;
      if (value.is_null().get(null)) return false;
      if (null) {
        // Clears a note that an earlier member of the same key set, so that in the lenient reader
        // the last value wins even when it is null.
        item.note.reset();
        return true;
      }
      std::string_view s;
      if (value.get_string().get(s)) return false;
      item.note = std::string(s);
      return true;
    }
    case kTags: {
      od::array tags;
      if (value.get_array().get(tags)) return false;
      // A repeated key would otherwise append: "tags":["a"],"tags":["b"] must leave only "b" in
      // the lenient reader.
      item.tags.clear();
      for (auto tag : tags) {
        std::string_view s;
        if (tag.get_string().get(s)) return false;
        item.tags.emplace_back(s);
      }
      return true;
    }
    case kDelta: {
      std::int64_t v = 0;
      // Read at 64 bits and narrowed only after the range check: 2147483648 is refused, not
      // wrapped to a negative number.
      if (value.get_int64().get(v) || v < INT32_MIN || v > INT32_MAX) return false;
      item.delta = static_cast<std::int32_t>(v);
      return true;
    }
    // Reached with field 0, from a key that field_of does not know: one unknown member makes the
    // whole list fail, in both modes.
    default: return false;
  }
}

[[gnu::always_inline]] inline unsigned field_of(std::string_view key) {
  if (key == "id") return kId;
  if (key == "name") return kName;
  if (key == "score") return kScore;
  if (key == "active") return kActive;
  if (key == "note") return kNote;
  if (key == "tags") return kTags;
  if (key == "delta") return kDelta;
  return 0;
}

// Strict is a template parameter, so the lenient reader carries none of the key bookkeeping in its
// loop.
template <bool Strict>
std::optional<Items> read_list(od::parser& parser, const simdjson::padded_string& text) {
  od::document doc;
  od::array list;
  if (parser.iterate(text).get(doc) || doc.get_array().get(list)) return std::nullopt;
  Items items;
  for (auto element : list) {
    od::object object;
    if (element.get_object().get(object)) return std::nullopt;
    // The reference holds until the next emplace_back may move the storage; it is used only within
    // this turn of the loop.
    Item& item = items.emplace_back();
    unsigned seen = 0;
    for (auto member : object) {
      std::string_view key;
      if (member.unescaped_key().get(key)) return std::nullopt;
      const unsigned field = field_of(key);
      if constexpr (Strict) {
        // After id and name, seen is 3; a second id gives 3 & 1 = 1 and stops the read. An unknown
        // key's 0 never matches here and is left to read_field.
        if ((seen & field) != 0) return std::nullopt;  // a repeated key
        seen |= field;
      }
      if (!read_field(field, member.value(), item)) return std::nullopt;
    }
    if constexpr (Strict) {
      // With delta alone missing, seen is 63, and 63 & 111 = 47 is not 111, so the list is
      // refused.
      if ((seen & kRequired) != kRequired) return std::nullopt;  // a missing member
    }
  }
  return items;
}

bool optional_string(od::value value, std::optional<std::string>& out) {
  bool null = false;
  if (value.is_null().get(null)) return false;
  // Null leaves `out` as it was, so it reads the same as an absent member.
  if (null) return true;
  std::string_view s;
  if (value.get_string().get(s)) return false;
  out = std::string(s);
  return true;
}

// The members of an object whose keys are among `keys`, each handed to `read` with its key's
// place; other members are skipped. False when the value is no object, a key comes twice or
// `read` refuses a value.
template <std::size_t N, class Read>
bool each_member_once(od::value value, const std::array<std::string_view, N>& keys, Read&& read) {
  od::object object;
  if (value.get_object().get(object)) return false;
  std::array<bool, N> seen{};
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    // A key that matches nothing leaves its value untouched, and On-Demand steps over it on the
    // way to the next member. The search goes on after a match, so `keys` must be distinct.
    for (std::size_t i = 0; i < N; ++i) {
      if (key != keys[i]) continue;
      // The repeat is tested first, so a second value is refused before it can overwrite the
      // first.
      if (seen[i] || !read(i, field.value())) return false;
      seen[i] = true;
    }
  }
  return true;
}

// Reads the top object's "type" and hands "message" (when not null) to `message`.
template <class Message>
bool read_wrapper(od::parser& parser, const simdjson::padded_string& frame, std::string& type, Message&& message) {
  od::document doc;
  od::object object;
  if (parser.iterate(frame).get(doc) || doc.get_object().get(object)) return false;
  bool has_type = false, has_message = false;
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    if (key == "type") {
      if (has_type) return false;
      std::string_view s;
      if (field.value().get_string().get(s)) return false;
      type = s;
      has_type = true;
    } else if (key == "message") {
      if (has_message) return false;
      has_message = true;
      od::value value = field.value();
      bool null = false;
      if (value.is_null().get(null)) return false;
      // A null message never reaches the callback and does not fail the reading.
      if (!null && !message(value)) return false;
    }
  }
  // Only "type" is required. On failure `type` and the callback's target may already be partly
  // filled, so callers keep their object only on true.
  return has_type;
}

}  // namespace

std::optional<Items> simdjson_read_list(od::parser& parser, const simdjson::padded_string& text) {
  return read_list<false>(parser, text);
}

std::optional<Items> simdjson_read_list_strict(od::parser& parser, const simdjson::padded_string& text) {
  return read_list<true>(parser, text);
}

std::string simdjson_implementation() { return std::string(simdjson::builtin_implementation()->name()); }

// Four separate walks: each read_wrapper call iterates the frame afresh on the same parser, and
// one reading's failure leaves the others alone. For kTranscriptFrame the type, transcript and
// command readings succeed, the last with no command_id, while ack stays empty because the message
// has no offset.
FrameReadings simdjson_frame_readings(od::parser& parser, const simdjson::padded_string& frame) {
  using namespace types;
  FrameReadings out;
  if (MessageTypeOnly t; read_wrapper(parser, frame, t.type, [](od::value) { return true; })) out.type = std::move(t);
  if (MessageWrapper w; read_wrapper(parser, frame, w.type, [&](od::value value) {
        TranscriptMessage& m = w.message.emplace();
        return each_member_once<2>(value, {"transcript", "segment_id"}, [&](std::size_t i, od::value v) {
          return optional_string(v, i == 0 ? m.transcript : m.segment_id);
        });
      }))
    out.transcript = std::move(w);
  if (CommandWrapper c; read_wrapper(parser, frame, c.type, [&](od::value value) {
        CommandMessage& m = c.message.emplace();
        return each_member_once<1>(value, {"command_id"},
                                   [&](std::size_t, od::value v) { return optional_string(v, m.command_id); });
      }))
    out.command = std::move(c);
  if (AudioAckWrapper a; read_wrapper(parser, frame, a.type, [&](od::value value) {
        // each_member_once also succeeds when the key is absent, so the required offset needs a
        // flag of its own.
        bool has_offset = false;
        const bool read = each_member_once<1>(value, {"offset"}, [&](std::size_t, od::value v) {
          std::uint64_t offset = 0;
          if (v.get_uint64().get(offset)) return false;
          a.message.emplace().offset = offset;
          has_offset = true;
          return true;
        });
        return read && has_offset;
      }))
    out.ack = std::move(a);
  return out;
}

}  // namespace tevra::bench_records
