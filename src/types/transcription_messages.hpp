#pragma once
// The transcription service's socket messages, read from the text of one frame.
// A frame may hold several JSON values; each test of a frame reads it anew with the
// record it needs, and a value that does not read as that record is simply not that
// message (the failure text is dropped).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/json/record.hpp"

namespace tevra::types {

struct MessageTypeOnly {
  std::string type;
  static constexpr auto json_record() {
    return json::record("MessageTypeOnly", json::member("type", &MessageTypeOnly::type));
  }
};

struct TranscriptMessage {
  std::optional<std::string> transcript;
  std::optional<std::string> segment_id;
  static constexpr auto json_record() {
    return json::record("TranscriptMessage", json::member("transcript", &TranscriptMessage::transcript),
                        json::member("segment_id", &TranscriptMessage::segment_id));
  }
};

struct MessageWrapper {
  std::string type;
  std::optional<TranscriptMessage> message;
  static constexpr auto json_record() {
    return json::record("MessageWrapper", json::member("type", &MessageWrapper::type),
                        json::member("message", &MessageWrapper::message));
  }
};

struct CommandMessage {
  std::optional<std::string> command_id;
  static constexpr auto json_record() {
    return json::record("CommandMessage", json::member("command_id", &CommandMessage::command_id));
  }
};

struct CommandWrapper {
  std::string type;
  std::optional<CommandMessage> message;
  static constexpr auto json_record() {
    return json::record("CommandWrapper", json::member("type", &CommandWrapper::type),
                        json::member("message", &CommandWrapper::message));
  }
};

// offset: samples (16-bit) the service holds, from the start of the session. Unsigned:
// a negative offset makes the whole acknowledgement unreadable.
struct AudioAckMessage {
  std::uint64_t offset = 0;
  static constexpr auto json_record() {
    return json::record("AudioAckMessage", json::member("offset", &AudioAckMessage::offset));
  }
};

struct AudioAckWrapper {
  std::string type;
  std::optional<AudioAckMessage> message;
  static constexpr auto json_record() {
    return json::record("AudioAckWrapper", json::member("type", &AudioAckWrapper::type),
                        json::member("message", &AudioAckWrapper::message));
  }
};

// The first value of the frame read as T; nothing after it is examined. None when the
// frame holds no value or its first value does not read as T.
template <class T>
std::optional<T> first_message(std::string_view frame) {
  json::ValueStream stream(frame);
  return stream.next_if<T>();
}

// Every value of the frame read as T, in order, up to the first that does not read
// (that one and the rest of the frame are left).
template <class T>
std::vector<T> every_message(std::string_view frame) {
  std::vector<T> out;
  json::ValueStream stream(frame);
  while (auto item = stream.next_if<T>()) out.push_back(std::move(*item));
  return out;
}

#define TEVRA_MESSAGE_READERS(T)                                        \
  extern template std::optional<T> first_message<T>(std::string_view); \
  extern template std::vector<T> every_message<T>(std::string_view);
TEVRA_MESSAGE_READERS(MessageTypeOnly)
TEVRA_MESSAGE_READERS(MessageWrapper)
TEVRA_MESSAGE_READERS(CommandWrapper)
TEVRA_MESSAGE_READERS(AudioAckWrapper)
#undef TEVRA_MESSAGE_READERS

}  // namespace tevra::types
