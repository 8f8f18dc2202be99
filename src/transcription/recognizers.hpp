#pragma once
// Recognising the transcription service's text messages. A message may hold several JSON values
// one after another; a value that does not read as the record asked for ends the sequence.
//
// First-value rule (ping, final kinds, all-processed, acknowledgement): only the first value
// counts. Search rule (partial transcript, command): values are read in turn until one matches;
// one that reads but does not match is passed over. None of them fails: an unreadable, empty or
// foreign text gives false or none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/transcription_messages.hpp"

namespace tevra::transcription {

inline constexpr std::string_view kTypePartial = "transcript.partial";
inline constexpr std::string_view kTypeAudioAck = "audio.ack";
inline constexpr std::string_view kTypePing = "ping";
inline constexpr std::string_view kTypeTranscript = "transcript";
inline constexpr std::string_view kTypeCommand = "command";
inline constexpr std::string_view kTypeAudioAllProcessed = "audio.all_processed";

struct PartialTranscript {
  std::string transcript;
  std::optional<std::string> segment_id;
  bool operator==(const PartialTranscript&) const = default;
};

// The first "transcript.partial" value decides: its transcript and segment, or none when it
// carries no transcript.
std::optional<PartialTranscript> parse_partial_transcript(std::string_view text);
// The offset of a first value {"type":"audio.ack","message":{"offset":n}}. The offset is read
// as unsigned: a negative or fractional offset is no acknowledgement at all, since a negative
// one would count every held frame as acknowledged.
std::optional<std::uint64_t> parse_audio_ack(std::string_view text);
bool is_ping_message(std::string_view text);
// "transcript", "session.end", "session.ending", "segment_skipped" or "audio.all_processed".
bool is_final_message_type(std::string_view text);
bool is_audio_all_processed(std::string_view text);
// The "message" of the first "command" value that has one (its command id may be absent).
std::optional<types::CommandMessage> parse_command_message(std::string_view text);

}  // namespace tevra::transcription
