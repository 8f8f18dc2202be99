#pragma once
// A plain (no TLS) WebSocket server on the IPv4 loopback address, for local companions such as
// the browser extension.
//
// The server side is asynchronous: a connection's operations may be awaited from any task; they
// all run on the connection's own strand, so one read and one write may be in flight at once
// (the reader and the writer of a connection live in different tasks). Cancelling the wait for
// one of them (a time limit around it) closes the connection, which ends it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/result.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace boost::asio {
class io_context;
}

namespace tevra::net {

// The largest message a server connection accepts unless told otherwise; a longer one ends the
// connection with a read error, so a peer cannot make the program buffer without bound.
inline constexpr std::size_t kDefaultWsMessageLimit = 16u * 1024 * 1024;
// A connection that has not completed its opening handshake this long after it was accepted is
// closed, whether it sent nothing or drips bytes: a local companion completes it at once, and a
// socket held half-open would otherwise be kept for ever.
inline constexpr std::chrono::seconds kWsHandshakeLimit{10};
// Connections in their opening handshake at once. A newcomer beyond it closes the oldest: any
// local process may connect, and a genuine peer, which completes its handshake at once, then
// still gets in past any number of sockets held open.
inline constexpr std::size_t kWsMaxHandshaking = 32;
// Open connections (past the handshake) at once; a newcomer beyond it closes the one that has
// been idle longest, so that each open connection's message buffer counts a bounded number of times.
inline constexpr std::size_t kWsMaxOpen = 4;
// The most an upgrade request may take in memory (its headers are limited to 8 KiB anyway).
inline constexpr std::size_t kWsHandshakeBufferLimit = 16u * 1024;

// The error texts of a connection the server closed of its own accord.
inline constexpr std::string_view kWsHandshakeTooSlowText = "ouverture non terminée à temps";
inline constexpr std::string_view kWsTooManyHandshakingText = "trop de connexions en cours d'ouverture";
inline constexpr std::string_view kWsTooManyOpenText = "trop de connexions ouvertes";

struct WsServerOptions {
  std::size_t max_message_bytes = kDefaultWsMessageLimit;
  runtime::Clock::duration handshake_limit = kWsHandshakeLimit;
  std::size_t max_handshaking = kWsMaxHandshaking;
  std::size_t max_open = kWsMaxOpen;
};

// The opening request of a connection, as the admission rule sees it.
struct WsUpgradeRequest {
  std::string target;
  Headers headers;  // in arrival order
};

// The plain HTTP answer sent in place of the 101 when a connection is refused.
struct WsRefusal {
  int status = 403;
  std::string body;
};

// Decides an upgrade request that passed the standard WebSocket checks: nothing accepts it.
using WsAdmission = std::function<std::optional<WsRefusal>(const WsUpgradeRequest&)>;

struct WsMessage {
  bool text = true;
  std::string data;
};

// One accepted connection; copies share it.
class WsServerConnection {
 public:
  // Reads the upgrade request and answers it: the standard 101, the refusal `admit` gives, or the
  // WebSocket layer's own error answer when the request is not a valid upgrade. Fails with the
  // layer's error text, "connexion refusée ({status})" after a refusal, kWsHandshakeTooSlowText
  // when the handshake limit (counted from the accept) passed first, or kWsTooManyHandshakingText
  // when newer connections took its place.
  runtime::Task<Result<void>> handshake(WsAdmission admit);
  // The next data message. Pings are answered and the closing handshake is completed inside.
  // Nothing once the peer has closed cleanly; the error text on a read failure (a message over
  // the size limit included), kWsTooManyOpenText when a newer connection took its place.
  runtime::Task<Result<std::optional<WsMessage>>> read();
  runtime::Task<Result<void>> write_text(std::string text);
  // Closes the socket at once; operations in flight end with an error.
  void shutdown();

  struct Impl;
  explicit WsServerConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// A listening socket on 127.0.0.1. The connections it gave out count against its limits for as
// long as they are open; their time limits run on its clock.
class WsListener {
 public:
  // Binds 127.0.0.1:`port` (0: a free port the system picks) and listens.
  static Result<WsListener> bind_loopback(boost::asio::io_context& io, runtime::Clock& clock, std::uint16_t port,
                                          WsServerOptions options = {});
  ~WsListener();
  WsListener(WsListener&&) noexcept;
  WsListener& operator=(WsListener&&) noexcept;

  std::uint16_t port() const;
  // The next accepted connection (before its handshake), or the accept error text. A connection
  // beyond the limit of handshakes closes the oldest one still in its handshake.
  runtime::Task<Result<WsServerConnection>> accept();

 private:
  struct Impl;
  explicit WsListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tevra::net
