#pragma once
// Every message the client sends on the transcription socket. The client never sends text:
// audio (types::encode_audio_frame) and the three markers go out as binary messages, and the
// link is kept and ended with a ping and a close control frame.
#include <cstdint>
#include <string_view>
#include <vector>

namespace tevra::transcription {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kCorrelationStartMagic = "CORR";
inline constexpr std::string_view kCorrelationEndMagic = "ENDCORR";
inline constexpr std::string_view kEndOfStream = "EOF";

// "CORR" then the identifier's UTF-8 bytes (no length, no terminator).
Bytes encode_correlation_start(std::string_view correlation_id);
// "ENDCORR" then the identifier's UTF-8 bytes.
Bytes encode_correlation_end(std::string_view correlation_id);
// Exactly "EOF": the client has sent all the audio of the session.
Bytes encode_end_of_stream();

// One message as the socket sends it: a binary message with its bytes, or a control frame.
// The ping has an empty payload; the close carries neither status code nor reason.
struct ClientMessage {
  enum class Kind { binary, ping, close };
  Kind kind = Kind::binary;
  Bytes bytes;
  bool operator==(const ClientMessage&) const = default;
};

ClientMessage binary_message(Bytes bytes);
ClientMessage keepalive_ping();
ClientMessage close_message();

}  // namespace tevra::transcription
