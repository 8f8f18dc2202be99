// WsClient on Boost.Beast over Asio's TLS stream. Every Beast call runs on the connection's
// strand: operations are started there (co_spawn) and awaited from the caller's task, so the
// reader and the writers, which run in different tasks, never touch the stream at once.
//
// Time limits: each bounded operation races a sleep on the injected clock; when the sleep wins,
// the socket is shut on the strand, which ends the operation whatever it was waiting for.
#include "net/ws_client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <atomic>
#include <map>
#include <mutex>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/detail/race.hpp"

namespace tevra::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Stream = websocket::stream<ssl::stream<tcp::socket>>;

namespace detail {

struct WsShared : std::enable_shared_from_this<WsShared> {
  WsShared(asio::io_context& io, runtime::Clock& clock_, std::shared_ptr<ssl::context> context_)
      : strand(asio::make_strand(io)), context(std::move(context_)), ws(strand, *context), resolver(strand),
        clock(clock_) {}

  Strand strand;
  std::shared_ptr<ssl::context> context;  // before the stream, which uses it
  Stream ws;
  tcp::resolver resolver;
  runtime::Clock& clock;
  runtime::AsyncMutex write_lock;  // one write, ping or close at a time
  std::atomic<bool> shut{false};   // this side abandoned the connection
  std::atomic<bool> close_sent{false};  // this side started the closing handshake
  // The first write that failed or ran out of time: once this side shuts the socket, the
  // reader reports it as the connection's failure instead of a quiet end.
  std::mutex failure_mutex;
  std::optional<std::string> failure;
  // Reader hand-off: at most one data message waits here (the pump waits for `credit` before
  // it reads the next), plus one ping and one pong mark.
  runtime::Channel<WsItem> items;
  runtime::Channel<int> credit;
  std::atomic<bool> ping_pending{false};
  std::atomic<bool> pong_pending{false};

  void note_failure(const std::string& text) {
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = text;
  }
  std::optional<std::string> noted_failure() {
    std::lock_guard lock(failure_mutex);
    return failure;
  }

  // Ends every operation of the connection, from any thread.
  void shut_down() {
    if (shut.exchange(true)) return;
    asio::post(strand, [self = shared_from_this()] {
      beast::error_code ignored;
      self->resolver.cancel();
      beast::get_lowest_layer(self->ws).shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws).close(ignored);
    });
  }
};

}  // namespace detail

namespace {

using detail::WsShared;
using Shared = std::shared_ptr<WsShared>;
template <class T>
using Task = runtime::Task<T>;

std::string seconds_text(runtime::Clock::duration d) {
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 1000.0);
}

Task<void> shut_after(Shared s, runtime::Clock::duration limit, std::shared_ptr<std::atomic<bool>> fired,
                      std::string why) {
  co_await s->clock.sleep_for(limit);
  fired->store(true);
  s->note_failure(why);  // before the shut, so the reader reports it
  s->shut_down();
}

// Runs `op` (already bound to the strand) under `limit`. True in `.second` when the limit won.
template <class T>
runtime::Task<std::pair<T, bool>> bounded(Shared s, runtime::Clock::duration limit, runtime::Task<T> op,
                                          std::string why) {
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto outcome = co_await runtime::detail::unless_stopped(std::move(op), shut_after(s, limit, fired, std::move(why)));
  if (!outcome || fired->load()) co_return std::pair<T, bool>{T{}, true};
  co_return std::pair<T, bool>{std::move(*outcome), false};
}

Task<beast::error_code> write_on_strand(Shared s, std::span<const std::uint8_t> bytes) {
  beast::error_code ec;
  co_await s->ws.async_write(asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}
Task<beast::error_code> ping_on_strand(Shared s) {
  beast::error_code ec;
  co_await s->ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}
Task<beast::error_code> close_on_strand(Shared s) {
  beast::error_code ec;
  if (!s->ws.is_open()) co_return websocket::error::closed;
  s->close_sent.store(true);
  co_await s->ws.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

enum class WriteKind { binary, ping, close };

Task<beast::error_code> write_all_on_strand(Shared s, std::span<const std::span<const std::uint8_t>> messages,
                                            std::shared_ptr<std::atomic<std::size_t>> progress) {
  for (const auto& bytes : messages) {
    beast::error_code ec;
    co_await s->ws.async_write(asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    progress->fetch_add(1);
  }
  co_return beast::error_code{};
}

// Shuts the socket once `limit` passes without a message going out.
Task<void> shut_when_stuck(Shared s, runtime::Clock::duration limit, std::shared_ptr<std::atomic<std::size_t>> progress,
                           std::shared_ptr<std::atomic<bool>> fired, std::string why) {
  auto seen = progress->load();
  for (;;) {
    co_await s->clock.sleep_for(limit);
    const auto now = progress->load();
    if (now == seen) break;
    seen = now;
  }
  fired->store(true);
  s->note_failure(why);
  s->shut_down();
}

Task<WsWriteResult> bounded_write(Shared s, WriteKind kind, std::span<const std::uint8_t> bytes,
                                  runtime::Clock::duration limit) {
  auto guard = co_await s->write_lock.lock();
  if (s->shut.load()) co_return std::unexpected(WsWriteError{false, "connexion WebSocket fermée"});
  Task<beast::error_code> op = kind == WriteKind::binary ? write_on_strand(s, bytes)
                               : kind == WriteKind::ping ? ping_on_strand(s)
                                                         : close_on_strand(s);
  auto spawned = asio::co_spawn(s->strand, std::move(op), asio::use_awaitable);
  auto text = fmt::format("délai d'écriture dépassé (> {} s), connexion abandonnée", seconds_text(limit));
  auto [ec, timed_out] = co_await bounded(s, limit, std::move(spawned), text);
  if (timed_out) co_return std::unexpected(WsWriteError{true, std::move(text)});
  if (ec) {
    s->note_failure(ec.message());
    co_return std::unexpected(WsWriteError{false, ec.message()});
  }
  co_return WsWriteResult{};
}

// Reads messages for the reader half, one at a time, until the stream ends.
Task<void> pump(Shared s) {
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    co_await s->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    WsItem item;
    const bool data = !ec;
    if (data) {
      auto bytes = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (s->ws.got_text()) {
        item = WsText{std::move(bytes)};
      } else {
        item = WsBinary{std::move(bytes)};
      }
    } else if (ec == websocket::error::closed) {
      const auto& reason = s->ws.reason();
      std::optional<std::uint16_t> code;
      if (reason.code != websocket::close_code::none) code = static_cast<std::uint16_t>(reason.code);
      item = WsCloseFrame{code, std::string(reason.reason.c_str())};
    } else if (s->shut.load()) {
      auto failure = s->noted_failure();
      if (failure) {
        item = WsReadFailure{std::move(*failure)};
      } else {
        item = WsEnd{};
      }
    } else if (s->close_sent.load()) {
      // Our own closing handshake ended the read (Beast may end it before the peer's answer
      // is seen): the stream is over, not broken.
      item = WsEnd{};
    } else {
      item = WsReadFailure{ec.message()};
    }
    if (!s->items.send(std::move(item))) co_return;
    if (!data) {
      s->items.close();
      co_return;
    }
    if (!co_await s->credit.receive()) co_return;
  }
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

struct Target {
  std::string host;
  std::string port;
  std::string target;
};

std::expected<Target, std::string> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(fmt::format("adresse WebSocket invalide : {}", parsed.error().message()));
  if (parsed->scheme() != "wss") return std::unexpected("adresse WebSocket invalide : le schéma doit être wss");
  Target t;
  t.host = parsed->host_address();
  if (t.host.empty()) return std::unexpected("adresse WebSocket invalide : hôte absent");
  t.port = parsed->has_port() ? std::string(parsed->port()) : "443";
  t.target = std::string(parsed->encoded_target());
  if (t.target.empty() || t.target.front() != '/') t.target.insert(0, "/");
  return t;
}

// The opening on the strand: an empty text on success, else the failure's description.
Task<std::string> open_on_strand(Shared s, Target t) {
  beast::error_code ec;
  auto where = fmt::format("{}:{}", t.host, t.port);
  auto results = co_await s->resolver.async_resolve(t.host, t.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fmt::format("résolution de {} impossible : {}", t.host, ec.message());
  co_await asio::async_connect(beast::get_lowest_layer(s->ws), results, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fmt::format("connexion TCP à {} impossible : {}", where, ec.message());
  // Audio goes out in many small frames: without this each waits for the previous one's
  // acknowledgement (tens of milliseconds), delaying live audio and replays alike.
  beast::get_lowest_layer(s->ws).set_option(tcp::no_delay(true), ec);
  auto& tls = s->ws.next_layer();
  if (!is_ip_literal(t.host) && !SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str()))
    co_return fmt::format("TLS vers {} : SNI refusé", where);
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_verify_callback(ssl::host_name_verification(t.host));
  co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fmt::format("poignée de main TLS avec {} en échec : {}", where, ec.message());
  s->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  s->ws.read_message_max(kWsReadMessageLimit);
  s->ws.binary(true);
  s->ws.control_callback([raw = s.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping && !raw->ping_pending.exchange(true)) raw->items.send(WsPing{});
    if (kind == websocket::frame_type::pong && !raw->pong_pending.exchange(true)) raw->items.send(WsPong{});
  });
  std::string host_header = t.port == "443" ? t.host : where;
  if (t.host.find(':') != std::string::npos) host_header = t.port == "443" ? "[" + t.host + "]" : "[" + t.host + "]:" + t.port;
  co_await s->ws.async_handshake(host_header, t.target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fmt::format("poignée de main WebSocket avec {} en échec : {}", where, ec.message());
  co_return std::string();
}

}  // namespace

WsWriter::WsWriter(std::shared_ptr<detail::WsShared> shared) : shared_(std::move(shared)) {}
WsWriter::~WsWriter() { shared_->shut_down(); }

runtime::Task<WsWriteResult> WsWriter::send_binary(std::span<const std::uint8_t> bytes,
                                                   runtime::Clock::duration limit) {
  return bounded_write(shared_, WriteKind::binary, bytes, limit);
}
runtime::Task<WsWriteResult> WsWriter::send_binaries(std::span<const std::span<const std::uint8_t>> messages,
                                                     runtime::Clock::duration limit, std::size_t& sent) {
  auto s = shared_;
  sent = 0;
  auto guard = co_await s->write_lock.lock();
  if (s->shut.load()) co_return std::unexpected(WsWriteError{false, "connexion WebSocket fermée"});
  auto progress = std::make_shared<std::atomic<std::size_t>>(0);
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto text = fmt::format("délai d'écriture dépassé (> {} s), connexion abandonnée", seconds_text(limit));
  auto spawned = asio::co_spawn(s->strand, write_all_on_strand(s, messages, progress), asio::use_awaitable);
  auto outcome = co_await runtime::detail::unless_stopped(std::move(spawned),
                                                          shut_when_stuck(s, limit, progress, fired, text));
  sent = progress->load();
  if (!outcome || fired->load()) co_return std::unexpected(WsWriteError{true, std::move(text)});
  if (*outcome) {
    s->note_failure(outcome->message());
    co_return std::unexpected(WsWriteError{false, outcome->message()});
  }
  co_return WsWriteResult{};
}

runtime::Task<WsWriteResult> WsWriter::ping(runtime::Clock::duration limit) {
  return bounded_write(shared_, WriteKind::ping, {}, limit);
}
runtime::Task<WsWriteResult> WsWriter::close(runtime::Clock::duration limit) {
  return bounded_write(shared_, WriteKind::close, {}, limit);
}

WsReader::WsReader(std::shared_ptr<detail::WsShared> shared) : shared_(std::move(shared)) {}
WsReader::~WsReader() {
  shared_->items.close();
  shared_->credit.close();
}

runtime::Task<WsItem> WsReader::next() {
  auto item = co_await shared_->items.receive();
  if (!item) co_return WsEnd{};
  if (std::holds_alternative<WsPing>(*item)) shared_->ping_pending.store(false);
  if (std::holds_alternative<WsPong>(*item)) shared_->pong_pending.store(false);
  if (std::holds_alternative<WsText>(*item) || std::holds_alternative<WsBinary>(*item)) shared_->credit.send(1);
  co_return std::move(*item);
}

struct WsConnector {
  static WsConnection make(Shared s) {
    WsConnection c;
    c.writer = std::shared_ptr<WsWriter>(new WsWriter(s));
    c.reader = std::unique_ptr<WsReader>(new WsReader(s));
    return c;
  }
};

namespace {

// Most distinct extra authorities whose contexts are kept (tests make a new one per fake server).
constexpr std::size_t kKeptClientContexts = 8;

// The client's TLS context: reading the system's roots (a file of some hundred certificates) costs
// more than the handshake, so it is done once per extra authority rather than at every
// reconnection. A context is shared by the connections made with it (OpenSSL allows that).
std::expected<std::shared_ptr<ssl::context>, std::string> client_context(const std::optional<std::string>& extra_ca_pem) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<ssl::context>> kept;  // key: "-" or "+" and the authority
  const std::string key = extra_ca_pem ? "+" + *extra_ca_pem : "-";
  std::lock_guard lock(mutex);
  if (auto found = kept.find(key); found != kept.end()) return found->second;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  context->set_default_verify_paths(ec);
  if (extra_ca_pem) {
    context->add_certificate_authority(asio::buffer(*extra_ca_pem), ec);
    if (ec) return std::unexpected(fmt::format("certificat d'autorité illisible : {}", ec.message()));
  }
  context->set_verify_mode(ssl::verify_peer);
  if (kept.size() >= kKeptClientContexts) kept.clear();
  kept.emplace(key, context);
  return context;
}

}  // namespace

runtime::Task<std::expected<WsConnection, std::string>> ws_connect(asio::io_context& io, runtime::Clock& clock,
                                                                   std::string url, WsConnectOptions options) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(target.error());
  auto context = client_context(options.extra_ca_pem);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto s = std::make_shared<WsShared>(io, clock, std::move(*context));
  auto where = fmt::format("{}:{}", target->host, target->port);
  auto spawned = asio::co_spawn(s->strand, open_on_strand(s, std::move(*target)), asio::use_awaitable);
  auto [failure, timed_out] = co_await bounded(s, options.limit, std::move(spawned), std::string("timeout"));
  if (timed_out) {
    co_return std::unexpected(
        fmt::format("connexion à {} non établie en {} s", where, seconds_text(options.limit)));
  }
  if (!failure.empty()) {
    s->shut_down();
    co_return std::unexpected(std::move(failure));
  }
  auto connection = WsConnector::make(s);
  asio::co_spawn(s->strand, pump(s), asio::detached);
  co_return connection;
}

}  // namespace tevra::net
