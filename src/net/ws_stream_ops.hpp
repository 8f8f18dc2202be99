#pragma once
// Beast's WebSocket operations over TLS, each compiled once for the program. A composed operation
// of Beast's is a template instantiated anew for every completion handler type it is given, and
// one instantiation over TLS costs seconds of compile time; so every user of the stream type (the
// client and the test peer) starts them through these functions, whose handler is type-erased,
// and only ws_stream_ops_tls.cpp instantiates them. A handler keeps its executor and its
// cancellation slot.
//
// The `async_*` forms take any completion token (`use_awaitable`, `as_tuple(use_awaitable)`, ...);
// the `start_*` forms a handler. The stream and the buffer must outlive the operation; the close
// reason is read when the operation starts.
//
// On the client, the TLS teardown that follows a close does not report its own failure: a read
// that ends with this side's close for a fault of the peer's gives that fault (see
// ws_stream_ops_tls.cpp, which holds the teardown Beast's operations use; another file that
// instantiated them would not).
#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

namespace boost::asio::ssl {
template <typename Stream>
class stream;
}
namespace boost::beast {
template <class Allocator>
class basic_flat_buffer;
}
namespace boost::beast::websocket {
struct close_reason;
}
namespace tevra::net {
template <class Next>
class CoalescingStream;
}

namespace tevra::net::ws_ops {

// Beast's stream over TLS, with the layer that lets a run of messages go out in few TLS records
// (see coalescing_stream.hpp) between them.
using TlsLayer = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using TlsStream = boost::beast::websocket::stream<CoalescingStream<TlsLayer>>;
using FlatBuffer = boost::beast::basic_flat_buffer<std::allocator<char>>;
using ErrorCode = boost::system::error_code;

// A completion handler of any type behind one type. Its executor is the wrapped handler's own,
// else the one the operation offers; its cancellation slot is the wrapped handler's. (Asio's
// any_completion_handler gives an executor type that this version of Beast cannot post to.)
template <class Signature>
class Erased;
template <class... Args>
class Erased<void(Args...)> {
 public:
  template <class H>
    requires(!std::is_same_v<std::decay_t<H>, Erased>)
  Erased(H&& handler)
      : slot_(boost::asio::get_associated_cancellation_slot(handler)),
        impl_(std::make_unique<Impl<std::decay_t<H>>>(std::forward<H>(handler))) {}
  Erased(Erased&&) noexcept = default;
  Erased& operator=(Erased&&) noexcept = default;

  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }
  boost::asio::any_io_executor executor(const boost::asio::any_io_executor& offered) const {
    return impl_->executor(offered);
  }

  // The wrapped handler's memory is freed before it runs, as Asio's handlers' is.
  void operator()(Args... args) {
    auto impl = std::move(impl_);
    Base& base = *impl;
    base.call(std::move(impl), std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual boost::asio::any_io_executor executor(const boost::asio::any_io_executor& offered) const = 0;
    virtual void call(std::unique_ptr<Base> self, Args... args) = 0;
  };
  template <class H>
  struct Impl final : Base {
    template <class F>
    explicit Impl(F&& f) : handler(std::forward<F>(f)) {}
    H handler;
    boost::asio::any_io_executor executor(const boost::asio::any_io_executor& offered) const override {
      return boost::asio::get_associated_executor(handler, offered);
    }
    void call(std::unique_ptr<Base> self, Args... args) override {
      H local(std::move(handler));
      self.reset();
      std::move(local)(std::move(args)...);
    }
  };
  boost::asio::cancellation_slot slot_;
  std::unique_ptr<Base> impl_;
};

using Done = Erased<void(ErrorCode)>;
using DoneBytes = Erased<void(ErrorCode, std::size_t)>;

enum class TlsSide { client, server };

// The writes (messages, pings, the closing handshake) are started as work their caller waits for:
// when one completes at once, Asio runs its handler on the same thread.
void start_tls_handshake(TlsStream& ws, TlsSide side, Done done);
// The client's opening handshake.
void start_handshake(TlsStream& ws, std::string_view host, std::string_view target, Done done);
void start_read(TlsStream& ws, FlatBuffer& buffer, DoneBytes done);
void start_write(TlsStream& ws, boost::asio::const_buffer bytes, DoneBytes done);
// A ping with an empty payload.
void start_ping(TlsStream& ws, Done done);
void start_close(TlsStream& ws, const boost::beast::websocket::close_reason& reason, Done done);

// The server's side of the opening handshake, in two steps so that a server may answer the
// request otherwise (with bytes of its own, start_write_raw): the request is read, then accepted.
class UpgradeRequest {
 public:
  UpgradeRequest();
  ~UpgradeRequest();
  UpgradeRequest(const UpgradeRequest&) = delete;
  UpgradeRequest& operator=(const UpgradeRequest&) = delete;
  // The request target (path and query); empty before the request is read.
  std::string_view target() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};
void start_read_upgrade(TlsStream& ws, FlatBuffer& buffer, UpgradeRequest& request, DoneBytes done);
void start_accept(TlsStream& ws, const UpgradeRequest& request, Done done);
// Bytes as they are, past the WebSocket layer (through the stream's layer, to TLS): all of them,
// or whatever arrives first.
void start_write_raw(TlsStream& ws, boost::asio::const_buffer bytes, DoneBytes done);
void start_read_some_raw(TlsStream& ws, boost::asio::mutable_buffer bytes, DoneBytes done);

namespace detail {
// Starts one of the functions above with the handler the token makes.
template <class Signature, class Token, class Start>
auto initiate(Token&& token, Start start) {
  return boost::asio::async_initiate<Token, Signature>(
      [](auto handler, Start start) { start(Erased<Signature>(std::move(handler))); },
      token, start);
}
}  // namespace detail

template <class Token>
auto async_tls_handshake(TlsStream& ws, TlsSide side, Token&& token) {
  return detail::initiate<void(ErrorCode)>(
      std::forward<Token>(token), [ws = std::addressof(ws), side](Done done) { ws_ops::start_tls_handshake(*ws, side, std::move(done)); });
}

template <class Token>
auto async_handshake(TlsStream& ws, std::string_view host, std::string_view target, Token&& token) {
  return detail::initiate<void(ErrorCode)>(std::forward<Token>(token), [ws = std::addressof(ws), host, target](Done done) {
    ws_ops::start_handshake(*ws, host, target, std::move(done));
  });
}

template <class Token>
auto async_read(TlsStream& ws, FlatBuffer& buffer, Token&& token) {
  return detail::initiate<void(ErrorCode, std::size_t)>(
      std::forward<Token>(token),
      [ws = std::addressof(ws), buffer = std::addressof(buffer)](DoneBytes done) { ws_ops::start_read(*ws, *buffer, std::move(done)); });
}

template <class Token>
auto async_write(TlsStream& ws, boost::asio::const_buffer bytes, Token&& token) {
  return detail::initiate<void(ErrorCode, std::size_t)>(
      std::forward<Token>(token), [ws = std::addressof(ws), bytes](DoneBytes done) { ws_ops::start_write(*ws, bytes, std::move(done)); });
}

template <class Token>
auto async_close(TlsStream& ws, const boost::beast::websocket::close_reason& reason, Token&& token) {
  return detail::initiate<void(ErrorCode)>(std::forward<Token>(token), [ws = std::addressof(ws), reason = std::addressof(reason)](Done done) {
    ws_ops::start_close(*ws, *reason, std::move(done));
  });
}

template <class Token>
auto async_read_upgrade(TlsStream& ws, FlatBuffer& buffer, UpgradeRequest& request, Token&& token) {
  return detail::initiate<void(ErrorCode, std::size_t)>(
      std::forward<Token>(token),
      [ws = std::addressof(ws), buffer = std::addressof(buffer), request = std::addressof(request)](DoneBytes done) {
        ws_ops::start_read_upgrade(*ws, *buffer, *request, std::move(done));
      });
}

template <class Token>
auto async_accept(TlsStream& ws, const UpgradeRequest& request, Token&& token) {
  return detail::initiate<void(ErrorCode)>(std::forward<Token>(token), [ws = std::addressof(ws), request = std::addressof(request)](Done done) {
    ws_ops::start_accept(*ws, *request, std::move(done));
  });
}

template <class Token>
auto async_write_raw(TlsStream& ws, boost::asio::const_buffer bytes, Token&& token) {
  return detail::initiate<void(ErrorCode, std::size_t)>(
      std::forward<Token>(token), [ws = std::addressof(ws), bytes](DoneBytes done) { ws_ops::start_write_raw(*ws, bytes, std::move(done)); });
}

template <class Token>
auto async_read_some_raw(TlsStream& ws, boost::asio::mutable_buffer bytes, Token&& token) {
  return detail::initiate<void(ErrorCode, std::size_t)>(
      std::forward<Token>(token), [ws = std::addressof(ws), bytes](DoneBytes done) { ws_ops::start_read_some_raw(*ws, bytes, std::move(done)); });
}

}  // namespace tevra::net::ws_ops

namespace boost::asio {
template <class Signature, class Candidate>
struct associated_executor<tevra::net::ws_ops::Erased<Signature>, Candidate> {
  using type = any_io_executor;
  static type get(const tevra::net::ws_ops::Erased<Signature>& handler, const Candidate& offered = Candidate()) {
    return handler.executor(type(offered));
  }
};
}  // namespace boost::asio
