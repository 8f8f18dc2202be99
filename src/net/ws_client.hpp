#pragma once
// A WebSocket client over TLS (wss only). A connection splits into two halves used
// independently: the writer (binary messages, pings, the closing handshake; its operations are
// serialised) and the reader (one task reads everything the peer sends, one item at a time).
//
// Every wait is bounded on the injected clock. An operation that runs out of time abandons the
// connection: the socket is shut, so both halves fail from then on; the operation still returns
// only once it has ended (its buffers are free again). Dropping the writer shuts
// the socket too (a connection nobody can write to is finished); the reader then sees the end
// of the stream, or, when a write had failed or run out of time, that failure.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace boost::asio {
class io_context;
}

namespace tevra::net {

// The largest message the reader accepts; a longer one fails the read (memory stays bounded
// whatever the peer sends).
inline constexpr std::size_t kWsReadMessageLimit = 8u * 1024 * 1024;

struct WsConnectOptions {
  // The whole opening: name resolution, TCP, TLS and the WebSocket handshake.
  std::chrono::milliseconds limit{15'000};
  // A PEM certificate trusted beside the system roots (test servers only).
  std::optional<std::string> extra_ca_pem;
};

// Why a write did not complete.
struct WsWriteError {
  bool timed_out = false;  // the limit passed: the connection is abandoned
  std::string text;        // the socket layer's description (empty when timed out)
};
using WsWriteResult = std::expected<void, WsWriteError>;

namespace detail {
struct WsShared;
}

class WsWriter {
 public:
  ~WsWriter();  // shuts the socket
  WsWriter(const WsWriter&) = delete;
  WsWriter& operator=(const WsWriter&) = delete;

  // One binary message, written and flushed within `limit`.
  runtime::Task<WsWriteResult> send_binary(std::span<const std::uint8_t> bytes, runtime::Clock::duration limit);
  // Binary messages one after another in one turn of the socket (a replay): `sent` counts
  // those written and flushed. Bounded by progress: the run is abandoned when one message
  // takes longer than `limit` (counted from the start, then from the last message out).
  runtime::Task<WsWriteResult> send_binaries(std::span<const std::span<const std::uint8_t>> messages,
                                             runtime::Clock::duration limit, std::size_t& sent);
  // A ping control frame with an empty payload.
  runtime::Task<WsWriteResult> ping(runtime::Clock::duration limit);
  // The closing handshake: a Close frame without status code or reason, written and flushed;
  // the peer's answer is left to the reader.
  runtime::Task<WsWriteResult> close(runtime::Clock::duration limit);

  // A number the owner gives the writer to tell it from the writers of other connections
  // (the transcription session keeps the opening's generation here).
  std::uint64_t tag() const { return tag_; }
  void set_tag(std::uint64_t tag) { tag_ = tag; }

 private:
  friend struct WsConnector;
  explicit WsWriter(std::shared_ptr<detail::WsShared> shared);
  std::shared_ptr<detail::WsShared> shared_;
  std::uint64_t tag_ = 0;
};

// What the reader yields, one item at a time.
struct WsText {
  std::string data;
};
struct WsBinary {
  std::string data;
};
struct WsPing {};
struct WsPong {};
struct WsCloseFrame {
  std::optional<std::uint16_t> code;  // none: the frame carried no status code
  std::string reason;
};
// The link broke or this side failed it. For a fault of the peer's that this side answers with its
// own close (a message over kWsReadMessageLimit, a text that is not UTF-8, a frame no peer may
// send) the text is that fault's, never how the TLS teardown after the close went.
struct WsReadFailure {
  std::string text;
};
// The stream is over: after a close, or after this side shut the connection.
struct WsEnd {};
using WsItem = std::variant<WsText, WsBinary, WsPing, WsPong, WsCloseFrame, WsReadFailure, WsEnd>;

class WsReader {
 public:
  ~WsReader();
  WsReader(const WsReader&) = delete;
  WsReader& operator=(const WsReader&) = delete;

  // The next item; once a close frame, a failure or the end was given, always WsEnd. Data waits
  // in the socket's buffers until it is asked for (pings and pongs received meanwhile are
  // remembered as one each: they only tell that the peer is alive). Not bounded: the link watch
  // of the caller decides when silence means death.
  runtime::Task<WsItem> next();

 private:
  friend struct WsConnector;
  explicit WsReader(std::shared_ptr<detail::WsShared> shared);
  std::shared_ptr<detail::WsShared> shared_;
};

struct WsConnection {
  std::shared_ptr<WsWriter> writer;
  std::unique_ptr<WsReader> reader;
};

// Connects to `url` ("wss://host[:port]/path?query", port 443 by default): TCP, TLS with the
// server's certificate verified against the system's roots (and `extra_ca_pem`), its name
// checked against the host, SNI sent for a host name, then the WebSocket handshake with no
// header beyond the standard ones. The socket's operations run on `io`. A failure is described
// in one text.
runtime::Task<std::expected<WsConnection, std::string>> ws_connect(boost::asio::io_context& io,
                                                                   runtime::Clock& clock, std::string url,
                                                                   WsConnectOptions options = {});

}  // namespace tevra::net
