#pragma once
// A small synchronous WebSocket client of the program's loopback servers (src/net/ws_server.hpp):
// it plays a local companion such as the browser extension, from the test's own thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/result.hpp"

namespace tevra::testing {

struct WsHandshakeFailure {
  int status = 0;  // HTTP status of the answer; 0 when none was read
  std::string body;
  std::string error;
};

struct WsClientOptions {
  // Sent as the Origin header when set (an empty value is sent as an empty header).
  std::optional<std::string> origin;
  std::string target = "/";
  // Every operation's limit, in real time.
  std::chrono::milliseconds limit = std::chrono::seconds(5);
};

// Speaks to a loopback WebSocket server from the calling thread. Not thread-safe.
class LoopbackWsClient {
 public:
  static std::expected<LoopbackWsClient, WsHandshakeFailure> connect(std::uint16_t port, WsClientOptions options = {});
  ~LoopbackWsClient();
  LoopbackWsClient(LoopbackWsClient&&) noexcept;
  LoopbackWsClient& operator=(LoopbackWsClient&&) noexcept;

  Result<void> send_text(std::string_view text);
  Result<void> send_binary(std::string_view bytes);
  Result<void> ping();
  // The next text message within the limit; nothing when the server closed or the limit passed
  // (`closed()` tells which).
  std::optional<std::string> read_text();
  std::optional<std::string> read_text(std::chrono::milliseconds limit);
  bool closed() const;
  // The closing handshake.
  Result<void> close();
  // Drops the TCP connection without a closing handshake.
  void drop();

 private:
  struct Impl;
  explicit LoopbackWsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tevra::testing
