#pragma once
// The peers the record engine is measured against, each compiled in a unit of its own so that no
// peer is inlined into, or optimised with, the benchmarks that time it: the same footing the
// engine's own readers and writers have in theirs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "bench/types/bench_records.hpp"
#include "types/transcription_messages.hpp"

namespace tevra::bench_records {

using Items = std::vector<Item>;

// ---- the engine (engine_peer.cpp) -----------------------------------------------------------
std::optional<Items> engine_read_list(std::string_view text);
std::string engine_write_list(const Items& items);
// The generic JSON value of a text, or nothing; its member count.
std::optional<std::size_t> engine_read_value(const std::string& text);

// ---- simdjson On-Demand (simdjson_peer.cpp) -------------------------------------------------
// Member by member in the text's order, as the engine reads them. The lenient reader takes a
// repeated key's last value and leaves a missing member at its default; the strict one refuses
// both, as the engine does.
std::optional<Items> simdjson_read_list(simdjson::ondemand::parser& parser, const simdjson::padded_string& text);
std::optional<Items> simdjson_read_list_strict(simdjson::ondemand::parser& parser,
                                               const simdjson::padded_string& text);
std::string simdjson_implementation();

// ---- nlohmann (nlohmann_peer.cpp) -----------------------------------------------------------
// Its DOM parse and a hand conversion; its SAX events straight into the records.
std::optional<Items> nlohmann_dom_read_list(const std::string& text);
std::optional<Items> nlohmann_sax_read_list(const std::string& text);
// Its parse into its ordered value and into its map value; the member count.
std::size_t nlohmann_parse_ordered(const std::string& text);
std::size_t nlohmann_parse_map(const std::string& text);
// Whether the engine's generic value of `text` is nlohmann's.
bool engine_value_is_nlohmanns(const std::string& text);

// ---- RapidJSON (rapidjson_peer.cpp) ---------------------------------------------------------
// Its Writer into a StringBuffer, member by member: the size of the text, copied out to `copy`
// only when asked (the engine's text is its result; RapidJSON's stays in its buffer).
std::size_t rapidjson_write_list(const Items& items, std::string* copy = nullptr);

// ---- a socket frame's four readings ---------------------------------------------------------
// A transcript frame, as the socket reader receives them.
inline constexpr std::string_view kTranscriptFrame =
    R"({"type":"transcript","message":{"transcript":"le patient présente une douleur thoracique","segment_id":"seg-42"},"timestamp":1734300000123})";

struct FrameReadings {
  std::optional<types::MessageTypeOnly> type;
  std::optional<types::MessageWrapper> transcript;
  std::optional<types::CommandWrapper> command;
  std::optional<types::AudioAckWrapper> ack;
};
// Which readings succeed, and what they read.
bool same_readings(const FrameReadings& a, const FrameReadings& b);

FrameReadings engine_frame_readings(std::string_view frame);
// Each reading a walk of the frame's members in order, as the engine makes it: unknown members
// are skipped, optional ones may be null or absent, a required one that is missing or a member
// that is repeated makes the reading fail.
FrameReadings simdjson_frame_readings(simdjson::ondemand::parser& parser, const simdjson::padded_string& frame);

}  // namespace tevra::bench_records
