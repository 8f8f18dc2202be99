#include "net/ws_server.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <fmt/format.h>

#include "runtime/cancel.hpp"
#include "runtime/detail/race.hpp"
#include "runtime/detail/run_on.hpp"

namespace tevra::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The checks the WebSocket layer makes of an upgrade request before it answers 101; a request
// that fails them is left to the layer, which answers it with its own error.
bool is_valid_upgrade(const http::request<http::empty_body>& request) {
  return websocket::is_upgrade(request) && !request[http::field::sec_websocket_key].empty() &&
         request[http::field::sec_websocket_version] == "13";
}

WsUpgradeRequest upgrade_request_of(const http::request<http::empty_body>& request) {
  WsUpgradeRequest out;
  out.target = std::string(request.target());
  for (const auto& field : request) out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return out;
}

}  // namespace

// ---- Server connection ----

// The connections a listener gave out that are still in their handshake or open, for its limits,
// and why the server closed any of them. Shared by the listener and its connections, whose
// strands differ: guarded by its mutex.
struct ServerRoster {
  ServerRoster(runtime::Clock& clock_, WsServerOptions options_) : clock(clock_), options(options_) {}

  using Impl = WsServerConnection::Impl;
  struct Entry {
    Impl* key;
    std::weak_ptr<Impl> handle;
    std::uint64_t last_active = 0;  // a tick of `activity`: larger is more recent
  };

  runtime::Clock& clock;
  const WsServerOptions options;
  std::mutex mutex;
  std::deque<Entry> handshaking;  // in accept order
  std::vector<Entry> open;
  std::uint64_t activity = 0;

  // A newly accepted connection; the oldest handshake beyond the limit is given back to close.
  std::shared_ptr<Impl> add(const std::shared_ptr<Impl>& impl);
  // The upgrade of `impl` is admitted: false when the server closed it meanwhile. The open
  // connection idle longest beyond the limit is given back in `victim` to close.
  bool promote(Impl* impl, std::shared_ptr<Impl>& victim);
  // The handshake limit of `impl` passed: false when its handshake was admitted or it was closed.
  bool expire(Impl* impl);
  void touch(const Impl* impl);
  void forget(const Impl* impl);
  std::string closed_why(const Impl* impl);
};

struct WsServerConnection::Impl : std::enable_shared_from_this<WsServerConnection::Impl> {
  Impl(Strand strand_, tcp::socket socket, std::shared_ptr<ServerRoster> roster_)
      : strand(std::move(strand_)),
        ws(std::move(socket)),
        roster(std::move(roster_)),
        handshake_deadline(roster->clock.now() + roster->options.handshake_limit) {
    ws.read_message_max(roster->options.max_message_bytes);
  }
  ~Impl() { roster->forget(this); }

  Strand strand;
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer handshake_buffer{kWsHandshakeBufferLimit};
  std::shared_ptr<ServerRoster> roster;
  const runtime::Clock::steady_time handshake_deadline;
  // Why the server closed the connection of its own accord; empty otherwise. Guarded by the
  // roster's mutex.
  std::string closed_why;

  std::string failure_text(const beast::error_code& error) const {
    auto why = roster->closed_why(this);
    return why.empty() ? error.message() : why;
  }

  // Closes the connection from any thread; what is in flight ends with an error.
  static void close_soon(std::shared_ptr<Impl> self) {
    asio::post(self->strand, [self] { close_socket(*self); });
  }

  static runtime::Task<void> close_when_late(std::shared_ptr<Impl> self, std::shared_ptr<std::atomic<bool>> fired) {
    co_await self->roster->clock.sleep_until(self->handshake_deadline);
    if (self->roster->expire(self.get())) {
      fired->store(true);
      close_soon(self);
      co_return;
    }
    // Admitted just now: the handshake ends of itself and ends this wait.
    const runtime::CancelSignal never;
    co_await never.cancelled();
  }

  // The handshake under its limit. The race runs here, on the strand the handshake runs on, so
  // that the limit's end and the handshake's own end are ordered.
  static runtime::Task<Result<void>> handshake_in_time(std::shared_ptr<Impl> self, WsAdmission admit) {
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // The limit closes the socket, which ends the handshake whatever step it is in.
    auto outcome = co_await runtime::detail::unless_stopped(do_handshake(self, std::move(admit)),
                                                            close_when_late(self, fired));
    if (!outcome || fired->load()) co_return std::unexpected(std::string(kWsHandshakeTooSlowText));
    co_return std::move(*outcome);
  }

  // Runs `op` on the strand; a cancellation of the awaiting task closes the socket, which ends it.
  template <class T>
  static runtime::Task<T> on_strand(const std::shared_ptr<Impl>& self, runtime::Task<T> op) {
    auto stop = [self] { close_soon(self); };
    return runtime::detail::run_on(self->strand, std::move(op), std::move(stop));
  }

  static runtime::Task<Result<void>> do_handshake(std::shared_ptr<Impl> self, WsAdmission admit) {
    http::request_parser<http::empty_body> parser;
    auto [read_error, read_bytes] =
        co_await http::async_read(self->ws.next_layer(), self->handshake_buffer, parser, kAwait);
    (void)read_bytes;
    if (read_error) {
      close_socket(*self);
      co_return std::unexpected(self->failure_text(read_error));
    }
    auto request = parser.release();
    // The buffer's memory is not needed past the request.
    self->handshake_buffer = beast::flat_buffer(0);
    if (is_valid_upgrade(request) && admit) {
      if (auto refusal = admit(upgrade_request_of(request))) {
        http::response<http::string_body> response{static_cast<http::status>(refusal->status), request.version()};
        response.body() = std::move(refusal->body);
        response.prepare_payload();
        auto [write_error, written] = co_await http::async_write(self->ws.next_layer(), response, kAwait);
        (void)written;
        close_socket(*self);
        if (write_error) co_return std::unexpected(self->failure_text(write_error));
        co_return std::unexpected(fmt::format("connexion refusée ({})", refusal->status));
      }
    }
    // Counted as open before the 101 leaves, so that the peer finds its place taken in the
    // order it saw its answer.
    std::shared_ptr<Impl> idlest;
    if (is_valid_upgrade(request)) {
      if (!self->roster->promote(self.get(), idlest)) {
        close_socket(*self);
        co_return std::unexpected(self->roster->closed_why(self.get()));
      }
      if (idlest) close_soon(std::move(idlest));
    }
    auto [accept_error] = co_await self->ws.async_accept(request, kAwait);
    if (accept_error) {
      close_socket(*self);
      co_return std::unexpected(self->failure_text(accept_error));
    }
    co_return Result<void>{};
  }

  static runtime::Task<Result<std::optional<WsMessage>>> do_read(std::shared_ptr<Impl> self) {
    beast::flat_buffer buffer;
    auto [error, bytes] = co_await self->ws.async_read(buffer, kAwait);
    (void)bytes;
    if (error == websocket::error::closed) co_return std::optional<WsMessage>{};
    if (error) co_return std::unexpected(self->failure_text(error));
    self->roster->touch(self.get());
    co_return std::optional<WsMessage>(WsMessage{self->ws.got_text(), beast::buffers_to_string(buffer.data())});
  }

  static runtime::Task<Result<void>> do_write(std::shared_ptr<Impl> self, std::string text) {
    self->ws.text(true);
    auto [error, bytes] = co_await self->ws.async_write(asio::buffer(text), kAwait);
    (void)bytes;
    if (error) co_return std::unexpected(self->failure_text(error));
    co_return Result<void>{};
  }

  static void close_socket(Impl& impl) {
    impl.roster->forget(&impl);
    beast::error_code ignored;
    auto& socket = impl.ws.next_layer();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
};

std::shared_ptr<ServerRoster::Impl> ServerRoster::add(const std::shared_ptr<Impl>& impl) {
  std::lock_guard lock(mutex);
  handshaking.push_back({impl.get(), impl, 0});
  if (handshaking.size() <= std::max<std::size_t>(options.max_handshaking, 1)) return nullptr;
  auto oldest = std::move(handshaking.front());
  handshaking.pop_front();
  oldest.key->closed_why = kWsTooManyHandshakingText;
  return oldest.handle.lock();
}

bool ServerRoster::promote(Impl* impl, std::shared_ptr<Impl>& victim) {
  std::lock_guard lock(mutex);
  const auto it = std::ranges::find(handshaking, impl, &Entry::key);
  if (it == handshaking.end()) return false;
  auto entry = std::move(*it);
  handshaking.erase(it);
  entry.last_active = ++activity;
  open.push_back(std::move(entry));
  if (open.size() <= std::max<std::size_t>(options.max_open, 1)) return true;
  // The newcomer is last and the most recent: never the one idle longest.
  const auto idlest = std::ranges::min_element(open, {}, &Entry::last_active);
  idlest->key->closed_why = kWsTooManyOpenText;
  victim = idlest->handle.lock();
  open.erase(idlest);
  return true;
}

bool ServerRoster::expire(Impl* impl) {
  std::lock_guard lock(mutex);
  const auto it = std::ranges::find(handshaking, impl, &Entry::key);
  if (it == handshaking.end()) return false;
  handshaking.erase(it);
  impl->closed_why = kWsHandshakeTooSlowText;
  return true;
}

void ServerRoster::touch(const Impl* impl) {
  std::lock_guard lock(mutex);
  const auto it = std::ranges::find(open, impl, &Entry::key);
  if (it != open.end()) it->last_active = ++activity;
}

void ServerRoster::forget(const Impl* impl) {
  std::lock_guard lock(mutex);
  if (const auto it = std::ranges::find(handshaking, impl, &Entry::key); it != handshaking.end()) handshaking.erase(it);
  if (const auto it = std::ranges::find(open, impl, &Entry::key); it != open.end()) open.erase(it);
}

std::string ServerRoster::closed_why(const Impl* impl) {
  std::lock_guard lock(mutex);
  return impl->closed_why;
}

runtime::Task<Result<void>> WsServerConnection::handshake(WsAdmission admit) {
  return Impl::on_strand(impl_, Impl::handshake_in_time(impl_, std::move(admit)));
}

runtime::Task<Result<std::optional<WsMessage>>> WsServerConnection::read() {
  return Impl::on_strand(impl_, Impl::do_read(impl_));
}

runtime::Task<Result<void>> WsServerConnection::write_text(std::string text) {
  return Impl::on_strand(impl_, Impl::do_write(impl_, std::move(text)));
}

void WsServerConnection::shutdown() {
  asio::post(impl_->strand, [impl = impl_] { Impl::close_socket(*impl); });
}

// ---- Listener ----

struct WsListener::Impl {
  Impl(asio::io_context& io_, runtime::Clock& clock, WsServerOptions options)
      : io(io_), acceptor(io_), roster(std::make_shared<ServerRoster>(clock, options)) {}
  asio::io_context& io;
  tcp::acceptor acceptor;
  std::shared_ptr<ServerRoster> roster;
  std::uint16_t port = 0;
};

WsListener::WsListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsListener::~WsListener() = default;
WsListener::WsListener(WsListener&&) noexcept = default;
WsListener& WsListener::operator=(WsListener&&) noexcept = default;

Result<WsListener> WsListener::bind_loopback(asio::io_context& io, runtime::Clock& clock, std::uint16_t port,
                                             WsServerOptions options) {
  auto impl = std::make_unique<Impl>(io, clock, options);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  beast::error_code error;
  impl->acceptor.open(endpoint.protocol(), error);
  if (!error) impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error.message());
  impl->port = impl->acceptor.local_endpoint(error).port();
  if (error) return std::unexpected(error.message());
  return WsListener(std::move(impl));
}

std::uint16_t WsListener::port() const { return impl_->port; }

runtime::Task<Result<WsServerConnection>> WsListener::accept() {
  auto strand = asio::make_strand(impl_->io);
  tcp::socket socket(strand);
  auto [error] = co_await impl_->acceptor.async_accept(socket, kAwait);
  if (error) co_return std::unexpected(error.message());
  auto connection = std::make_shared<WsServerConnection::Impl>(std::move(strand), std::move(socket), impl_->roster);
  if (auto oldest = impl_->roster->add(connection)) WsServerConnection::Impl::close_soon(std::move(oldest));
  co_return WsServerConnection(std::move(connection));
}

}  // namespace tevra::net
