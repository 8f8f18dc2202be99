/*
 * Starts Beast's asynchronous operations on a private io_context and turns that loop on the
 * calling thread until the handler has run or a limit has passed, so callers see plain blocking
 * calls. Connecting, sending, pinging and closing share one helper, whereas a read may outlive the
 * call that began it and keeps its state in the Impl. The loop turns only inside these calls:
 * between them no message is taken in and no control frame is answered.
 */
#include "tests/support/loopback_ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <fmt/format.h>

namespace tevra::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

}  // namespace

struct LoopbackWsClient::Impl {
  explicit Impl(WsClientOptions options_) : options(std::move(options_)) {}
  WsClientOptions options;
  // Declared before the stream built on it, so that the stream is destroyed first.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  // Set from the start of a read until its result is taken. Beast allows one outstanding read per
  // stream, so no other may start meanwhile.
  bool reading = false;
  bool read_done = false;
  beast::error_code read_error;
  bool closed = false;

  // Turns the private loop until `done` or the limit; false when the limit passed.
  bool run_until(const bool& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A context that ran out of work is stopped and would return at once without running new
    // handlers; restarting clears that.
    io.restart();
    while (!done) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // Zero handlers run means either that the time is up or that no work was left; only the
      // second leaves the context stopped.
      if (io.run_one_for(deadline - now) == 0 && io.stopped()) io.restart();
    }
    return true;
  }

  // Runs one operation to its end within the limit; on time-out the connection is dropped.
  template <class Start>
  Result<void> run(Start start) {
    bool done = false;
    beast::error_code result;
    // The handler writes to this frame's locals, so it should run before the function returns. The
    // trailing pack swallows the byte count that writes pass and handshakes do not.
    start([&done, &result](beast::error_code error, auto&&...) {
      result = error;
      done = true;
    });
    if (!run_until(done, options.limit)) {
      // Closing the socket aborts the pending operation; the extra turn of the loop lets its
      // handler run while `done` and `result` still exist.
      drop();
      run_until(done, std::chrono::seconds(1));
      return std::unexpected(std::string("délai dépassé"));
    }
    if (result) return std::unexpected(result.message());
    return {};
  }

  // Closes the TCP socket beneath the WebSocket layer, so no close frame goes out. Errors are
  // ignored, which lets the destructor repeat an earlier drop.
  void drop() {
    beast::error_code ignored;
    ws.next_layer().close(ignored);
    closed = true;
  }
};

LoopbackWsClient::LoopbackWsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from client holds no Impl. The other methods don't check for that, so such a client may
// only be destroyed or assigned to.
LoopbackWsClient::~LoopbackWsClient() {
  if (impl_) impl_->drop();
}
LoopbackWsClient::LoopbackWsClient(LoopbackWsClient&&) noexcept = default;
LoopbackWsClient& LoopbackWsClient::operator=(LoopbackWsClient&&) noexcept = default;

std::expected<LoopbackWsClient, WsHandshakeFailure> LoopbackWsClient::connect(std::uint16_t port,
                                                                               WsClientOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  auto& c = *impl;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  if (auto connected = c.run([&](auto handler) { c.ws.next_layer().async_connect(endpoint, handler); }); !connected) {
    return std::unexpected(WsHandshakeFailure{0, {}, connected.error()});
  }
  if (c.options.origin) {
    // The decorator edits the upgrade request, so it has to be installed before the handshake
    // starts.
    c.ws.set_option(websocket::stream_base::decorator(
        [origin = *c.options.origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
  }
  websocket::response_type response;
  const auto host = fmt::format("127.0.0.1:{}", port);
  if (auto opened = c.run([&](auto handler) { c.ws.async_handshake(response, host, c.options.target, handler); });
      !opened) {
    // When the server declines the upgrade, its answer is in `response`: a 403 gives status 403
    // here, with the body and Beast's error text.
    return std::unexpected(WsHandshakeFailure{static_cast<int>(response.result_int()), response.body(), opened.error()});
  }
  return LoopbackWsClient(std::move(impl));
}

Result<void> LoopbackWsClient::send_text(std::string_view text) {
  auto& c = *impl_;
  // The message type is a setting that stays on the stream, so both send methods set it before
  // each write.
  c.ws.text(true);
  return c.run([&](auto handler) { c.ws.async_write(asio::buffer(text.data(), text.size()), handler); });
}

Result<void> LoopbackWsClient::send_binary(std::string_view bytes) {
  auto& c = *impl_;
  c.ws.binary(true);
  return c.run([&](auto handler) { c.ws.async_write(asio::buffer(bytes.data(), bytes.size()), handler); });
}

// Completes once the ping is written, without waiting for the pong, which Beast handles during a
// read.
Result<void> LoopbackWsClient::ping() {
  auto& c = *impl_;
  return c.run([&](auto handler) { c.ws.async_ping({}, handler); });
}

std::optional<std::string> LoopbackWsClient::read_text() { return read_text(impl_->options.limit); }

std::optional<std::string> LoopbackWsClient::read_text(std::chrono::milliseconds limit) {
  auto& c = *impl_;
  // One deadline covers all messages skipped: with a 500 ms limit, a binary message after 200 ms
  // leaves 300 ms for the next.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (c.closed) return std::nullopt;
    if (!c.reading) {
      c.reading = true;
      c.read_done = false;
      // Beast appends to the buffer, so the previous message has to go first.
      c.buffer.clear();
      c.ws.async_read(c.buffer, [&c](beast::error_code error, std::size_t) {
        c.read_error = error;
        c.read_done = true;
      });
    }
    // With no time left the loop still checks `read_done` first, so a message that arrived during
    // an earlier send is returned even at a limit of zero.
    const auto now = std::chrono::steady_clock::now();
    const auto left = deadline > now ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                                     : std::chrono::milliseconds(0);
    // A read still pending after the limit stays pending for the next call.
    if (!c.run_until(c.read_done, left)) return std::nullopt;
    c.reading = false;
    if (c.read_error) {
      c.closed = true;
      return std::nullopt;
    }
    // A binary message falls through here and the loop starts another read.
    if (c.ws.got_text()) return beast::buffers_to_string(c.buffer.data());
  }
}

bool LoopbackWsClient::closed() const { return impl_->closed; }

Result<void> LoopbackWsClient::close() {
  auto& c = *impl_;
  auto closed = c.run([&](auto handler) { c.ws.async_close(websocket::close_code::normal, handler); });
  // The server's close frame completes a pending read.
  if (c.reading) c.run_until(c.read_done, c.options.limit);
  // Set even when the handshake failed; a message taken by the pending read is then no longer
  // returned.
  c.closed = true;
  return closed;
}

void LoopbackWsClient::drop() { impl_->drop(); }

}  // namespace tevra::testing
