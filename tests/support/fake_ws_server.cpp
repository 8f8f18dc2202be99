// One io_context on one thread runs the whole server as coroutines; the test's requests are
// posted to it, so no Beast stream is ever touched by two threads. The records are read by the
// test under a mutex. Every operation on the stream goes through net::ws_ops, which compiles
// Beast's operations over TLS once for the program and its tests.
#include "tests/support/fake_ws_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <functional>
#include <mutex>
#include <thread>

#include "net/coalescing_stream.hpp"
#include "net/ws_stream_ops.hpp"
#include "tests/support/test_certs.hpp"

namespace tevra::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace ws_ops = net::ws_ops;
using Stream = ws_ops::TlsStream;
template <class T = void>
using Awaitable = asio::awaitable<T>;

// One client connection. It is held by shared_ptr in `conns` and by the coroutines working on it,
// and its fields are used only on the server's thread, so they need no lock.
struct Conn {
  explicit Conn(tcp::socket socket, asio::ssl::context& tls) : ws(std::move(socket), tls) {}
  Stream ws;
  bool open = false;  // the WebSocket handshake is done
  bool silent = false;  // neither reads nor writes any more
  // Writes waiting for their turn (Beast allows one at a time).
  std::deque<std::function<Awaitable<>(Conn&)>> queue;
  // True while a drain coroutine is at work on the queue; any other drain started meanwhile
  // returns at once.
  bool writing = false;
};

// Bytes written as they are, past the WebSocket layer; then, when `hang_up`, the TCP connection
// is closed without ending TLS.
Awaitable<> send_raw(Conn& c, std::string raw, bool hang_up) {
  beast::error_code ec;
  // `raw` is a by-value parameter, so the coroutine's frame owns the bytes until the write is
  // done. A failed write only sets `ec`, and the hang-up below still happens.
  co_await ws_ops::async_write_raw(c.ws, asio::buffer(raw), asio::redirect_error(asio::use_awaitable, ec));
  if (hang_up) beast::get_lowest_layer(c.ws).close(ec);
}

// The answer to an upgrade in `refuse` mode, written as bytes: the server's other writes
// then serve it too.
constexpr std::string_view kRefusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\n\r\nrefused";

}  // namespace

// State shared by the test's thread and the server's. A connection has the same index in `records`
// and `conns`; entries are not removed while the server runs, so an index a test holds stays good
// after the connection has ended.
struct FakeWsServer::Impl {
  Options options;
  TestCertificates certs;
  std::optional<TestCertificates> other_certs;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Guarded by `mutex`.
  Mode mode = Mode::accept;
  struct Record {
    std::string target;
    std::vector<WsFrameRecord> frames;
    std::size_t bytes = 0;  // accept_deaf: data bytes received
    bool ended = false;
  };
  // A new connection may reallocate this vector, so users index it afresh under the lock and keep
  // no reference between updates.
  std::vector<Record> records;
  // Touched on the server's thread only.
  std::vector<std::shared_ptr<Conn>> conns;

  // Changes the guarded state and wakes the waiting tests, which check their conditions again. `f`
  // must not take `mutex` itself, as it is not recursive. Notifying after the unlock spares a
  // woken test from blocking on it.
  template <class F>
  void update(F&& f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  void record_frame(std::size_t index, WsFrameRecord frame) {
    update([&] { records[index].frames.push_back(std::move(frame)); });
  }

  Awaitable<> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true), ec);  // small frames go out at once, as a real service's
      auto conn = std::make_shared<Conn>(std::move(socket), tls);
      std::size_t index = 0;
      Mode taken_mode{};
      update([&] {
        index = records.size();
        records.emplace_back();
        // Read under the same lock that adds the record: once a test sees the connection counted,
        // its mode is fixed, and set_mode affects only later ones.
        taken_mode = mode;
      });
      // A test can see the record before this line runs. Its commands still find the connection,
      // because they are posted to this thread and the coroutine does not suspend between the two
      // steps.
      conns.push_back(conn);
      asio::co_spawn(io, serve(conn, index, taken_mode), asio::detached);
    }
  }

  // Takes one connection through the TLS handshake, the upgrade and the reads, leaving early where
  // the mode says so. Failures and a finished close mark the record ended; stall, accept_mute and
  // a silenced connection return without that, since their socket is still open.
  Awaitable<> serve(std::shared_ptr<Conn> c, std::size_t index, Mode taken_mode) {
    beast::error_code ec;
    if (taken_mode == Mode::stall) co_return;  // the socket stays open in `conns`, silent
    co_await ws_ops::async_tls_handshake(c->ws, ws_ops::TlsSide::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return end(index);
    beast::flat_buffer buffer;
    ws_ops::UpgradeRequest request;
    co_await ws_ops::async_read_upgrade(c->ws, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return end(index);
    // Recorded before the mode is looked at, so a refused upgrade shows its target too.
    update([&] { records[index].target = std::string(request.target()); });
    if (taken_mode == Mode::refuse) {
      co_await send_raw(*c, std::string(kRefusal), true);
      co_return end(index);
    }
    // Beast calls this from within a read, so pings and pongs are recorded only while the loop
    // below is reading. It is set before the accept so that the first frame cannot be missed.
    // Close frames are left to the read loop, which has their code and reason.
    c->ws.control_callback([this, index](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping)
        record_frame(index, {WsFrameRecord::Kind::ping, std::string(payload), std::nullopt});
      if (kind == websocket::frame_type::pong)
        record_frame(index, {WsFrameRecord::Kind::pong, std::string(payload), std::nullopt});
    });
    co_await ws_ops::async_accept(c->ws, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return end(index);
    c->open = true;
    // Commands given before the handshake was done have waited in the queue, as drain does nothing
    // until `open` is set.
    if (!c->queue.empty()) asio::co_spawn(io, drain(c), asio::detached);
    if (taken_mode == Mode::accept_mute) co_return;  // never reads; the connection stays
    // Bytes are counted without being parsed as frames, so no frame is recorded and no ping or
    // close is answered.
    if (taken_mode == Mode::accept_deaf) {
      char raw[4096];
      for (;;) {
        auto n = co_await ws_ops::async_read_some_raw(c->ws, asio::buffer(raw), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return end(index);
        update([&] { records[index].bytes += n; });
      }
    }
    beast::flat_buffer frames;
    for (;;) {
      co_await ws_ops::async_read(c->ws, frames, asio::redirect_error(asio::use_awaitable, ec));
      // Must come before the checks of `ec`: silence() cancels this read, and the error would
      // otherwise mark the connection ended.
      if (c->silent) co_return;  // what came is never read; the connection stays open
      if (ec == websocket::error::closed) {
        const auto& reason = c->ws.reason();
        std::optional<std::uint16_t> code;
        // A close frame may carry no code; that is recorded as nullopt, not as a number.
        if (reason.code != websocket::close_code::none) code = static_cast<std::uint16_t>(reason.code);
        record_frame(index, {WsFrameRecord::Kind::close, std::string(reason.reason.c_str()), code});
        break;
      }
      if (ec) break;
      auto kind = c->ws.got_text() ? WsFrameRecord::Kind::text : WsFrameRecord::Kind::binary;
      // Without keep_payloads the frame still counts for wait_for_frames, but its payload is left
      // empty.
      record_frame(index, {kind, options.keep_payloads ? beast::buffers_to_string(frames.data()) : std::string(),
                           std::nullopt});
      // Each read appends to the buffer. Without this, "ab" followed by "cd" would be recorded as
      // "ab" and "abcd".
      frames.consume(frames.size());
    }
    end(index);
  }

  void end(std::size_t index) {
    update([&] { records[index].ended = true; });
  }

  // Runs the queued writes one after another. If a second write is queued while the first is
  // suspended, its own drain returns at once and this loop picks it up. Nothing suspends between
  // the last look at the queue and clearing `writing`, so no write is left behind.
  Awaitable<> drain(std::shared_ptr<Conn> c) {
    if (c->writing) co_return;
    c->writing = true;
    while (!c->queue.empty() && c->open && !c->silent) {
      // Taken off the queue before the wait, since enqueue may add to the queue while the write is
      // suspended.
      auto op = std::move(c->queue.front());
      c->queue.pop_front();
      co_await op(*c);
    }
    c->writing = false;
  }

  // Called on the test's thread; the queue is touched only in the posted handler. An index with no
  // connection yet is ignored without a sign, so a test should wait for the connection first.
  void enqueue(std::size_t index, std::function<Awaitable<>(Conn&)> op) {
    asio::post(io, [this, index, op = std::move(op)]() mutable {
      if (index >= conns.size()) return;
      auto c = conns[index];
      c->queue.push_back(std::move(op));
      asio::co_spawn(io, drain(c), asio::detached);
    });
  }
};

FakeWsServer::FakeWsServer() : FakeWsServer(Options{}) {}

FakeWsServer::FakeWsServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->mode = options.mode;
  impl_->certs =
      make_test_certificates(options.certificate_for_another_host ? kAnotherHostNames : kLoopbackNames);
  const TestCertificates* served = &impl_->certs;
  if (options.untrusted_certificate) {
    // ca_pem() still gives the first set's authority, while the server presents the certificate of
    // this second set.
    impl_->other_certs = make_test_certificates();
    served = &*impl_->other_certs;
  }
  impl_->tls.use_certificate_chain(asio::buffer(served->server_cert_pem));
  impl_->tls.use_private_key(asio::buffer(served->server_key_pem), asio::ssl::context::pem);
  // Port 0 lets the system pick a free one; base_url() reads it back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  // The socket is already listening, so a client may connect as soon as the constructor returns.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeWsServer::~FakeWsServer() {
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    for (auto& c : impl_->conns) beast::get_lowest_layer(c->ws).close(ec);
  });
  impl_->io.stop();
  // After the join no other thread uses `conns`, so it can be cleared from here.
  impl_->thread.join();
  // Coroutines still suspended are destroyed with the context, before the connections.
  impl_->conns.clear();
}

std::string FakeWsServer::base_url() const {
  return "wss://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}
const std::string& FakeWsServer::ca_pem() const { return impl_->certs.ca_pem; }

void FakeWsServer::set_mode(Mode mode) {
  impl_->update([&] { impl_->mode = mode; });
}

std::size_t FakeWsServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

// Returns at once if the count is already reached, and false if the limit passes first.
bool FakeWsServer::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->records.size() >= count; });
}

// Empty both for an unknown index and for a connection whose upgrade request has not been read
// yet.
std::string FakeWsServer::target(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return index < impl_->records.size() ? impl_->records[index].target : std::string();
}

std::vector<WsFrameRecord> FakeWsServer::frames(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return index < impl_->records.size() ? impl_->records[index].frames : std::vector<WsFrameRecord>{};
}

// An index that does not exist yet counts as not there, so the wait may begin before the client
// connects.
bool FakeWsServer::wait_for_frames(std::size_t index, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] {
    return index < impl_->records.size() && impl_->records[index].frames.size() >= count;
  });
}

// Only accept_deaf counts bytes; in the other modes the sum stays 0.
bool FakeWsServer::wait_for_bytes(std::size_t index, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] {
    return index < impl_->records.size() && impl_->records[index].bytes >= count;
  });
}

bool FakeWsServer::wait_ended(std::size_t index, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit,
                                 [&] { return index < impl_->records.size() && impl_->records[index].ended; });
}

namespace {
// text() sets the kind of the stream's next message. The queue runs one write at a time, so no
// other message can change it midway.
Awaitable<> write_message(Conn& c, std::string data, bool text) {
  beast::error_code ec;
  c.ws.text(text);
  co_await ws_ops::async_write(c.ws, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
}
Awaitable<> close_with(Conn& c, std::optional<std::uint16_t> code, std::string reason) {
  beast::error_code ec;
  websocket::close_reason why;
  // Without a code the close frame goes out empty and `reason` is not sent.
  if (code) why = websocket::close_reason(static_cast<websocket::close_code>(*code), reason);
  co_await ws_ops::async_close(c.ws, why, asio::redirect_error(asio::use_awaitable, ec));
}

// A frame as a server writes it (unmasked, one fragment), for the frames Beast refuses to write.
std::string raw_frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  // The top bit marks a final fragment: opcode 0x1 gives 0x81, and 0x8 gives 0x88.
  out += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else {
    // 126 announces a two-byte length, high byte first: 300 bytes give 126, 1, 44. There is no
    // longer form here, so a payload must stay below 65536 bytes.
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  }
  out += payload;
  return out;
}

}  // namespace

void FakeWsServer::close_and_misbehave(std::size_t index, std::uint16_t code, std::string reason,
                                       std::optional<std::string> trailing_text, bool hang_up) {
  std::string payload;
  // The code goes high byte first: 1000 becomes 0x03 0xE8.
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xff);
  payload += reason;
  auto raw = raw_frame(0x8, payload);
  // Both frames travel in one queued write, so the text follows the close frame with nothing
  // between them. They bypass Beast, which would not send a message after a close.
  if (trailing_text) raw += raw_frame(0x1, *trailing_text);
  impl_->enqueue(index, [raw = std::move(raw), hang_up](Conn& c) { return send_raw(c, raw, hang_up); });
}

void FakeWsServer::send_text(std::size_t index, std::string text) {
  impl_->enqueue(index, [text = std::move(text)](Conn& c) { return write_message(c, text, true); });
}

void FakeWsServer::send_binary(std::size_t index, std::string bytes) {
  impl_->enqueue(index, [bytes = std::move(bytes)](Conn& c) { return write_message(c, bytes, false); });
}

void FakeWsServer::send_raw_frame(std::size_t index, std::uint8_t opcode, std::string payload, bool hang_up) {
  impl_->enqueue(index, [raw = raw_frame(opcode, payload), hang_up](Conn& c) { return send_raw(c, raw, hang_up); });
}

void FakeWsServer::close(std::size_t index, std::optional<std::uint16_t> code, std::string reason) {
  impl_->enqueue(index, [code, reason = std::move(reason)](Conn& c) { return close_with(c, code, reason); });
}

// Does not wait in the queue, so it can cut off a write in progress or a handshake. A read pending
// in serve then fails, and that marks the record ended.
void FakeWsServer::drop(std::size_t index) {
  asio::post(impl_->io, [this, index] {
    if (index >= impl_->conns.size()) return;
    beast::error_code ec;
    beast::get_lowest_layer(impl_->conns[index]->ws).close(ec);
  });
}

// Closes only the sending half: the client sees the end of the stream, while the server can still
// read what it sends.
void FakeWsServer::hang_up_sending(std::size_t index) {
  asio::post(impl_->io, [this, index] {
    if (index >= impl_->conns.size()) return;
    beast::error_code ec;
    beast::get_lowest_layer(impl_->conns[index]->ws).shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  });
}

// Waits until the server's thread has done the work, so the connection is already silent on
// return. That wait also keeps `done` and `index` alive for the handler, which captures them by
// reference. Calling this on the server's thread would block for ever.
void FakeWsServer::silence(std::size_t index) {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    if (index < impl_->conns.size()) {
      auto& c = *impl_->conns[index];
      c.silent = true;
      // Ends the read in progress, so that the stream reads no further frame (nor answers a ping).
      beast::error_code ec;
      beast::get_lowest_layer(c.ws).cancel(ec);
    }
    // Set for an unknown index too, or the wait below would not end.
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace tevra::testing
