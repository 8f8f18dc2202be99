// WsClient on Boost.Beast over Asio's TLS stream. Every Beast call runs on the connection's
// strand: operations are started there and awaited from the caller's task, so the reader and
// the writers, which run in different tasks, never touch the stream at once.
//
// Time limits: the opening, the writes, pings, closes and replay runs are watched by one sleep
// on the injected clock per connection (see `watch_sleep`): audio goes out ten times a second,
// and a task and a sleep of their own for each write cost more than the write. When a limit
// passes, the socket is shut on the strand, which ends the operation whatever it was waiting
// for, and the operation's own end is still awaited. Nothing is ever cancelled from another
// thread: an Asio cancellation handed across executors can outlive the operation it was meant
// for when that operation completes at the same moment (the handler is freed under it): the
// caller's cancellation is posted to the strand (runtime::detail::stop_on_cancel, as every
// operation awaited across executors takes it).
#include "net/ws_client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "net/coalescing_stream.hpp"
#include "platform/system/certificates.hpp"
#include "net/ws_stream_ops.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/detail/run_on.hpp"

namespace tevra::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Stream = ws_ops::TlsStream;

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
  // The time limit of the operation in flight (see `watch_sleep` below); used on the strand only.
  struct InFlight {
    virtual ~InFlight() = default;
    virtual void expire() = 0;  // the limit passed: shut the socket
    runtime::Clock::steady_time deadline;
  };
  std::shared_ptr<InFlight> in_flight;
  bool sleeping = false;  // a sleep on the clock watches `in_flight`
  std::uint64_t sleep_number = 0;  // the current sleep; the end of an older one is ignored
  runtime::Clock::steady_time sleeping_until;
  std::shared_ptr<asio::cancellation_signal> sleep_stop;
  std::atomic<bool> shut{false};   // this side abandoned the connection
  // This side's shut has reached the socket; used on the strand only. A read that ended before
  // it ended by a cause of its own, whatever the shut asked meanwhile.
  bool torn_down = false;
  std::atomic<bool> close_sent{false};  // this side started the closing handshake
  // The peer's close frame arrived; used on the strand only. It decides how the stream ended,
  // whatever happened after it (data behind it, our answer or the TLS teardown failing).
  bool close_received = false;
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
  // A write that ended with `ec`. One that found the stream closing (Beast answered the peer's
  // close, or failed the connection for a fault of the peer's) or that was aborted (the stream
  // failed under it: the peer hung up during a replay run) has no failure of its own: the reader
  // reports how the stream ended.
  void note_write_failure(beast::error_code ec) {
    if (ec != websocket::error::closed && ec != asio::error::operation_aborted) note_failure(ec.message());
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
      self->torn_down = true;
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

enum class WriteKind { binary, ping, close };

// Every Beast operation of a connection completes with its outcome in a tuple (one token for all).
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// What a replay run did: the messages written and flushed, and the failure that ended it.
struct RunOutcome {
  beast::error_code ec;
  std::size_t sent = 0;
};

// On the strand, under the watch of `limit` per message: each message that goes out moves the
// deadline, so the run is abandoned only when one message takes longer than `limit`. The
// messages but the last are held back in the stream's layer and go out together, a TLS record
// at a time; the last takes what is held with it, so a run that succeeds has flushed everything.
Task<RunOutcome> write_all_on_strand(Shared s, std::span<const std::span<const std::uint8_t>> messages,
                                     runtime::Clock::duration limit) {
  RunOutcome out;
  auto& layer = s->ws.next_layer();
  // Where each message written ends in what the layer took: it has gone out once the layer has
  // flushed that far.
  std::vector<std::uint64_t> ends;
  ends.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    layer.hold_writes(i + 1 < messages.size());
    const auto bytes = messages[i];
    auto [ec, written] = co_await ws_ops::async_write(s->ws, asio::buffer(bytes.data(), bytes.size()), kAwait);
    (void)written;
    out.ec = ec;
    if (out.ec) break;
    ends.push_back(layer.taken_bytes());
    if (s->in_flight) s->in_flight->deadline = s->clock.now() + limit;
  }
  layer.hold_writes(false);
  // A failed run leaves a broken stream: what the layer still held never goes out.
  out.sent = out.ec ? static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), layer.flushed_bytes()) -
                                               ends.begin())
                    : ends.size();
  co_return out;
}

std::string write_limit_text(runtime::Clock::duration limit) {
  return fmt::format("délai d'écriture dépassé (> {} s), connexion abandonnée", seconds_text(limit));
}

// The time limits of the opening, writes, pings, closes and replay runs. One sleep on the clock
// per connection watches the operation in flight: when it wakes, it shuts the socket if that
// operation's deadline has passed, or sleeps again until the deadline of the operation now in
// flight (a replay run moves its deadline with each message). It stays while operations follow
// one another (a chunk of audio every 100 ms starts no sleep of its own) and is withdrawn as
// soon as the writer is idle, so an idle connection leaves no sleep behind. Everything here
// runs on the strand.
void watch_sleep(const Shared& s, runtime::Clock::steady_time deadline);

void watch_woke(const Shared& s, std::uint64_t number, bool reached) {
  if (number != s->sleep_number) return;  // withdrawn or replaced
  s->sleeping = false;
  if (!reached || !s->in_flight) return;
  if (s->clock.now() >= s->in_flight->deadline) {
    auto expired = s->in_flight;
    expired->expire();
  } else {
    watch_sleep(s, s->in_flight->deadline);
  }
}

void watch_sleep(const Shared& s, runtime::Clock::steady_time deadline) {
  if (s->sleeping && s->sleeping_until <= deadline) return;  // wakes in time, then sleeps on
  if (s->sleeping) s->sleep_stop->emit(asio::cancellation_type::terminal);
  s->sleeping = true;
  s->sleeping_until = deadline;
  const auto number = ++s->sleep_number;
  s->sleep_stop = std::make_shared<asio::cancellation_signal>();
  // Withdrawn as soon as the writer is idle, so most sleeps end cancelled: they say so as a value.
  asio::co_spawn(s->strand, s->clock.sleep_until_or_cancel(deadline),
                 asio::bind_cancellation_slot(s->sleep_stop->slot(),
                                              [s, number, stop = s->sleep_stop](std::exception_ptr e, runtime::SleepEnd end) {
                                                watch_woke(s, number, !e && end == runtime::SleepEnd::reached);
                                              }));
}

// Withdraws the sleep when no operation is in flight.
void watch_withdraw(const Shared& s) {
  if (s->in_flight || !s->sleeping) return;
  s->sleeping = false;
  ++s->sleep_number;
  s->sleep_stop->emit(asio::cancellation_type::terminal);
}

// After a write ended: withdraws the sleep unless another operation started meanwhile. Looked
// at once the current handler is done (deferred on this thread, so no other thread is woken for
// it), by which time a caller sending in a loop has started its next write.
void watch_idle(const Shared& s) {
  asio::defer(s->strand.get_inner_executor(), [s] { asio::dispatch(s->strand, [s] { watch_withdraw(s); }); });
}

// What a task run on the strand gave: its value, or the exception it ended with.
template <class T>
struct Spawned {
  std::exception_ptr error;
  T value;
};

// One operation of the connection under its time limit, without a task of its own: started on
// the strand, it reports there, and the caller resumes once the operation has ended (when the
// limit won, the socket was shut first, which ends the operation). What the operation uses is
// not released before that. The caller's cancellation reaches the operation by a post to the
// strand that owns everything it touches; `Outcome` is what the operation ends with.
template <class Handler, class Outcome>
struct Race final : WsShared::InFlight, std::enable_shared_from_this<Race<Handler, Outcome>> {
  Race(Shared s_, Handler h, std::string why_) : s(std::move(s_)), handler(std::move(h)), why(std::move(why_)) {}

  Shared s;
  Handler handler;
  std::string why;  // the connection's failure when the limit passes
  asio::cancellation_signal op_stop;  // the caller's cancellation, passed on to the operation
  bool starting = true;  // still inside the caller's initiation: resume it later, not in place
  bool fired = false;
  bool finished = false;
  // The sleep stays a moment after the end, for the next write (else it goes before the caller
  // resumes: an opening or a replay run leaves none behind).
  bool sleep_lingers = false;

  // On the caller's thread, before the operation starts: the caller's cancellation is emitted
  // to the operation on the strand.
  void follow_cancellation() {
    runtime::detail::stop_on_cancel(handler, [self = this->shared_from_this()](asio::cancellation_type type) {
      asio::post(self->s->strand, [self, type] {
        if (!self->finished) self->op_stop.emit(type);
      });
    });
  }

  // On the strand: the watch takes the operation, then `step` starts it with `completion()`.
  template <class Step>
  void start(Step& step) {
    s->in_flight = this->shared_from_this();
    watch_sleep(s, deadline);
    step(*this);
    starting = false;
  }

  // The handler to give the operation; it must complete on the strand.
  template <class Ended>
  auto completion(Ended ended) {
    return asio::bind_cancellation_slot(op_stop.slot(), std::move(ended));
  }

  void expire() override {
    fired = true;
    s->note_failure(why);  // before the shut, so the reader reports it
    s->shut_down();
  }

  void ended(Outcome outcome) {
    finished = true;
    if (s->in_flight.get() == this) s->in_flight.reset();
    if (sleep_lingers) {
      watch_idle(s);
    } else {
      watch_withdraw(s);
    }
    auto executor = asio::get_associated_executor(handler);
    auto resume = [h = std::move(handler), outcome = std::move(outcome), fired = fired]() mutable {
      auto slot = asio::get_associated_cancellation_slot(h);
      if (slot.is_connected()) slot.clear();
      std::move(h)(std::move(outcome), fired);
    };
    if (starting) {
      asio::post(executor, std::move(resume));
    } else {
      asio::dispatch(executor, std::move(resume));
    }
  }
};

// A write, ping or close of Beast's.
struct BeastStep {
  BeastStep(WriteKind kind_, std::span<const std::uint8_t> bytes_) : kind(kind_), bytes(bytes_) {}
  static constexpr bool kSleepLingers = true;  // audio writes follow one another
  WriteKind kind;
  std::span<const std::uint8_t> bytes;

  template <class R>
  void operator()(R& race) {
    const Shared& s = race.s;
    // Completes on the strand (the stream's executor, for a handler without one of its own).
    auto done = race.completion([self = race.shared_from_this()](beast::error_code ec, std::size_t = 0) {
      self->ended(ec);
    });
    switch (kind) {
      case WriteKind::binary:
        ws_ops::start_write(s->ws, asio::buffer(bytes.data(), bytes.size()), std::move(done));
        break;
      case WriteKind::ping:
        ws_ops::start_ping(s->ws, std::move(done));
        break;
      case WriteKind::close:
        if (!s->ws.is_open()) {
          asio::post(s->strand, [done = std::move(done)]() mutable { std::move(done)(websocket::error::closed); });
          break;
        }
        s->close_sent.store(true);
        ws_ops::start_close(s->ws, websocket::close_reason{}, std::move(done));
        break;
    }
  }
};

// A task run on the strand (the opening, a replay run).
template <class T>
struct TaskStep {
  explicit TaskStep(Task<T> op_) : op(std::move(op_)) {}
  static constexpr bool kSleepLingers = false;
  Task<T> op;

  template <class R>
  void operator()(R& race) {
    auto done = race.completion([self = race.shared_from_this()](std::exception_ptr error, T value) {
      self->ended(Spawned<T>{error, std::move(value)});
    });
    asio::co_spawn(race.s->strand, std::move(op), std::move(done));
  }
};

// Runs `step` under `limit` on the watch of the connection; completes with the step's outcome
// and whether the limit won.
template <class Outcome, class Step, class Token>
auto async_watched(Shared s, runtime::Clock::duration limit, std::string why, Step step, Token&& token) {
  return asio::async_initiate<Token, void(Outcome, bool)>(
      [](auto handler, Shared s, runtime::Clock::duration limit, std::string why, Step step) {
        auto race = std::make_shared<Race<std::decay_t<decltype(handler)>, Outcome>>(s, std::move(handler),
                                                                                     std::move(why));
        race->deadline = s->clock.now() + limit;
        race->sleep_lingers = Step::kSleepLingers;
        race->follow_cancellation();
        asio::dispatch(s->strand, [race, step = std::move(step)]() mutable { race->start(step); });
      },
      token, std::move(s), limit, std::move(why), std::move(step));
}

Task<WsWriteResult> bounded_write(Shared s, WriteKind kind, std::span<const std::uint8_t> bytes,
                                  runtime::Clock::duration limit) {
  auto guard = co_await s->write_lock.lock();
  if (s->shut.load()) co_return std::unexpected(WsWriteError{false, "connexion WebSocket fermée"});
  BeastStep step(kind, bytes);
  auto [ec, timed_out] = co_await async_watched<beast::error_code>(s, limit, write_limit_text(limit), std::move(step),
                                                                   kAwait);
  if (timed_out) co_return std::unexpected(WsWriteError{true, write_limit_text(limit)});
  if (ec) {
    s->note_write_failure(ec);
    co_return std::unexpected(WsWriteError{false, ec.message()});
  }
  co_return WsWriteResult{};
}

// Whether a read ended with a fault of the peer's that Beast failed the connection for (a message
// over the limit, a text that is not UTF-8, a frame no peer may send): the protocol's own errors
// but the closed stream.
bool is_peer_fault(beast::error_code ec) {
  const beast::error_code closed = websocket::error::closed;
  return ec && ec != closed && ec.category() == closed.category();
}

// Reads messages for the reader half, one at a time, until the stream ends.
Task<void> pump(Shared s) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, read] = co_await ws_ops::async_read(s->ws, buffer, kAwait);
    (void)read;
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
    } else if (ec == websocket::error::closed || s->close_received) {
      const auto& reason = s->ws.reason();
      std::optional<std::uint16_t> code;
      if (reason.code != websocket::close_code::none) code = static_cast<std::uint16_t>(reason.code);
      item = WsCloseFrame{code, std::string(reason.reason.c_str())};
    } else if (is_peer_fault(ec)) {
      // Beast failed the connection for a frame of the peer's: that is the cause, whatever this
      // side did meanwhile (a run stopped by the close, the writer dropped after it).
      item = WsReadFailure{ec.message()};
    } else if (s->torn_down) {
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
  auto where = fmt::format("{}:{}", t.host, t.port);
  auto [resolve_error, results] = co_await s->resolver.async_resolve(t.host, t.port, kAwait);
  if (resolve_error) co_return fmt::format("résolution de {} impossible : {}", t.host, resolve_error.message());
  auto [connect_error, endpoint] = co_await asio::async_connect(beast::get_lowest_layer(s->ws), results, kAwait);
  (void)endpoint;
  if (connect_error) co_return fmt::format("connexion TCP à {} impossible : {}", where, connect_error.message());
  beast::error_code ec;
  // Audio goes out in many small frames: without this each waits for the previous one's
  // acknowledgement (tens of milliseconds), delaying live audio and replays alike.
  beast::get_lowest_layer(s->ws).set_option(tcp::no_delay(true), ec);
  auto& tls = s->ws.next_layer().next_layer();
  if (!is_ip_literal(t.host) && !SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str()))
    co_return fmt::format("TLS vers {} : SNI refusé", where);
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_verify_callback(ssl::host_name_verification(t.host));
  auto [tls_error] = co_await ws_ops::async_tls_handshake(s->ws, ws_ops::TlsSide::client, kAwait);
  if (tls_error) co_return fmt::format("poignée de main TLS avec {} en échec : {}", where, tls_error.message());
  s->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  s->ws.read_message_max(kWsReadMessageLimit);
  s->ws.binary(true);
  s->ws.control_callback([raw = s.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping && !raw->ping_pending.exchange(true)) raw->items.send(WsPing{});
    if (kind == websocket::frame_type::pong && !raw->pong_pending.exchange(true)) raw->items.send(WsPong{});
    if (kind == websocket::frame_type::close) raw->close_received = true;
  });
  std::string host_header = t.port == "443" ? t.host : where;
  if (t.host.find(':') != std::string::npos) host_header = t.port == "443" ? "[" + t.host + "]" : "[" + t.host + "]:" + t.port;
  auto [ws_error] = co_await ws_ops::async_handshake(s->ws, host_header, t.target, kAwait);
  if (ws_error) co_return fmt::format("poignée de main WebSocket avec {} en échec : {}", where, ws_error.message());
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
  auto text = write_limit_text(limit);
  TaskStep<RunOutcome> step(write_all_on_strand(s, messages, limit));
  auto [run, timed_out] = co_await async_watched<Spawned<RunOutcome>>(s, limit, text, std::move(step),
                                                                      kAwait);
  if (run.error) std::rethrow_exception(run.error);
  sent = run.value.sent;
  if (timed_out) co_return std::unexpected(WsWriteError{true, std::move(text)});
  if (run.value.ec) {
    s->note_write_failure(run.value.ec);
    co_return std::unexpected(WsWriteError{false, run.value.ec.message()});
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
  // Where the system keeps its roots in a store of its own (Windows), they are added one by one.
  X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
  for (const std::string& der : platform::system::system_root_certificates()) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    if (X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()))) {
      X509_STORE_add_cert(store, cert);  // a root present twice is refused, and harmless
      X509_free(cert);
    }
  }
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
  TaskStep<std::string> step(open_on_strand(s, std::move(*target)));
  auto [opening, timed_out] = co_await async_watched<Spawned<std::string>>(
      s, options.limit, std::string("délai d'ouverture dépassé"), std::move(step), kAwait);
  if (opening.error) std::rethrow_exception(opening.error);
  auto& failure = opening.value;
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
