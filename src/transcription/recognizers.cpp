/*
 * Sorts a service text by the type of its JSON values and takes out the payload the reader needs.
 * Every function parses the text anew and keeps nothing between calls, so one text can be put to
 * several of them.
 */
#include "transcription/recognizers.hpp"

#include <array>
#include <algorithm>

namespace tevra::transcription {

namespace {

constexpr std::array<std::string_view, 5> kFinalTypes = {kTypeTranscript, "session.end", "session.ending",
                                                         "segment_skipped", kTypeAudioAllProcessed};

std::optional<std::string> first_type(std::string_view text) {
  auto first = types::first_message<types::MessageTypeOnly>(text);
  if (!first) return std::nullopt;
  return std::move(first->type);
}

}  // namespace

std::optional<PartialTranscript> parse_partial_transcript(std::string_view text) {
  for (auto& value : types::every_message<types::MessageWrapper>(text)) {
    if (value.type != kTypePartial) continue;
    // A partial without a transcript ends the search, even when a complete one follows it.
    if (!value.message || !value.message->transcript) return std::nullopt;
    return PartialTranscript{std::move(*value.message->transcript), std::move(value.message->segment_id)};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_audio_ack(std::string_view text) {
  const auto first = types::first_message<types::AudioAckWrapper>(text);
  if (!first || first->type != kTypeAudioAck || !first->message) return std::nullopt;
  return first->message->offset;
}

// An unreadable text gives an empty optional, which equals no type name, hence false.
bool is_ping_message(std::string_view text) { return first_type(text) == kTypePing; }

bool is_final_message_type(std::string_view text) {
  const auto type = first_type(text);
  // Whole names are compared: "transcript.partial" does not count as "transcript".
  return type && std::ranges::find(kFinalTypes, *type) != kFinalTypes.end();
}

bool is_audio_all_processed(std::string_view text) { return first_type(text) == kTypeAudioAllProcessed; }

std::optional<types::CommandMessage> parse_command_message(std::string_view text) {
  // A command without a message is passed over, unlike a partial without a transcript: a bare
  // command followed by a full one gives the second's message.
  for (auto& value : types::every_message<types::CommandWrapper>(text))
    if (value.type == kTypeCommand && value.message) return std::move(*value.message);
  return std::nullopt;
}

}  // namespace tevra::transcription
