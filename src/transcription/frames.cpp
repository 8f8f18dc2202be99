/*
 * Builds the client's outgoing socket messages: the encoders return bare marker bytes, which still
 * need binary_message to become a sendable message, while the ping and close messages come
 * complete.
 */
#include "transcription/frames.hpp"

namespace tevra::transcription {

namespace {

// Nothing separates or escapes the two parts: "CORR" with "a1" gives the six bytes CORRa1, and an
// empty payload leaves the magic alone.
Bytes marker(std::string_view magic, std::string_view payload) {
  Bytes out;
  out.reserve(magic.size() + payload.size());
  out.insert(out.end(), magic.begin(), magic.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

Bytes encode_correlation_start(std::string_view correlation_id) {
  return marker(kCorrelationStartMagic, correlation_id);
}

Bytes encode_correlation_end(std::string_view correlation_id) { return marker(kCorrelationEndMagic, correlation_id); }

Bytes encode_end_of_stream() { return marker(kEndOfStream, {}); }

ClientMessage binary_message(Bytes bytes) { return {ClientMessage::Kind::binary, std::move(bytes)}; }
ClientMessage keepalive_ping() { return {ClientMessage::Kind::ping, {}}; }
ClientMessage close_message() { return {ClientMessage::Kind::close, {}}; }

}  // namespace tevra::transcription
