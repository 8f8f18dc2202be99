// The engine's readings and writings, out of line like every peer's.

#include <nlohmann/json.hpp>

#include "bench/types/peers.hpp"

namespace tevra::bench_records {

std::optional<Items> engine_read_list(std::string_view text) {
  auto items = json::from_text<Items>(text);
  if (!items) return std::nullopt;
  return std::move(*items);
}

std::string engine_write_list(const Items& items) { return json::to_text(items); }

std::optional<std::size_t> engine_read_value(const std::string& text) {
  const auto value = json::from_text<nlohmann::ordered_json>(text);
  if (!value) return std::nullopt;
  return value->size();
}

FrameReadings engine_frame_readings(std::string_view frame) {
  using namespace types;
  return {first_message<MessageTypeOnly>(frame), first_message<MessageWrapper>(frame),
          first_message<CommandWrapper>(frame), first_message<AudioAckWrapper>(frame)};
}

bool same_readings(const FrameReadings& a, const FrameReadings& b) {
  using namespace types;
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

}  // namespace tevra::bench_records
