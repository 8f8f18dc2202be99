// Beast's WebSocket operations over TLS, instantiated here once each (see ws_stream_ops.hpp).
#include <boost/asio/compose.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/coalescing_stream.hpp"
#include "net/ws_stream_ops.hpp"

namespace tevra::net::ws_ops {
namespace {

using Layer = CoalescingStream<TlsLayer>;

// The TLS teardown that ends a connection once a close frame went out (this side's close, the
// answer to the peer's, or the close Beast sends when it fails the connection for a fault of the
// peer's: a message over the limit, a text that is not UTF-8, a frame no peer may send): what the
// layer still holds (that close frame, when it was written in a run), close_notify, then the TCP
// teardown, as Beast's own. Beast reports a failure of it in place of what ended the connection.
// On the client that failure is not reported: the read then gives the fault it found, or the
// peer's close, rather than how the peer took our close_notify (data of its own behind it, a
// hang-up), which changes nothing about how the connection ended. The server side reports it, as
// Beast does.
struct TlsTeardown {
  Layer& layer;
  boost::beast::role_type role;
  ErrorCode failure{};
  enum class Step { flush, tls, tcp } step = Step::flush;

  template <class Self>
  void operator()(Self& self) {
    self.reset_cancellation_state(boost::asio::enable_total_cancellation());
    layer.async_flush(std::move(self));
  }
  template <class Self>
  void operator()(Self& self, ErrorCode ec) {
    switch (step) {
      case Step::flush:
        failure = ec;
        step = Step::tls;
        layer.next_layer().async_shutdown(std::move(self));
        return;
      case Step::tls:
        if (!failure) failure = ec;
        step = Step::tcp;
        boost::beast::websocket::async_teardown(role, layer.next_layer().next_layer(), std::move(self));
        return;
      case Step::tcp:
        if (!failure) failure = ec;
        if (role == boost::beast::role_type::client) failure = {};
        self.complete(failure);
        return;
    }
  }
};

}  // namespace
}  // namespace tevra::net::ws_ops

namespace boost::beast {
// Beast's operations find this overload for the stream's layer by its arguments. Only this file
// instantiates them.
template <class Handler>
void async_teardown(role_type role, tevra::net::ws_ops::Layer& layer, Handler&& handler) {
  boost::asio::async_compose<Handler, void(error_code)>(tevra::net::ws_ops::TlsTeardown{layer, role}, handler, layer);
}
}  // namespace boost::beast

namespace tevra::net::ws_ops {
namespace {

// A handler of a write that the caller waits for before doing anything else: its completion
// is a continuation of the current thread's work. Asio then queues it on this thread instead of
// waking another one (a write that went out at once would otherwise cost a thread switch).
// Beast's write operations do not pass the hint on from the handler they wrap, so it is given
// for them here too.
// Its executor and cancellation slot are the wrapped handler's (see the associators below).
template <class H>
struct Continuing {
  H handler;
  template <class... A>
  void operator()(A&&... args) {
    std::move(handler)(std::forward<A>(args)...);
  }
};
template <class H>
bool asio_handler_is_continuation(Continuing<H>*) {
  return true;
}
template <template <class...> class Op, class H, class... Rest>
bool asio_handler_is_continuation(Op<Continuing<H>, Rest...>*) {
  return true;
}

}  // namespace
}  // namespace tevra::net::ws_ops

namespace boost::asio {
template <class H, class E>
struct associated_executor<tevra::net::ws_ops::Continuing<H>, E> {
  using type = associated_executor_t<H, E>;
  static type get(const tevra::net::ws_ops::Continuing<H>& h, const E& e = E()) noexcept {
    return get_associated_executor(h.handler, e);
  }
};
template <class H, class S>
struct associated_cancellation_slot<tevra::net::ws_ops::Continuing<H>, S> {
  using type = associated_cancellation_slot_t<H, S>;
  static type get(const tevra::net::ws_ops::Continuing<H>& h, const S& s = S()) noexcept {
    return get_associated_cancellation_slot(h.handler, s);
  }
};
}  // namespace boost::asio

namespace tevra::net::ws_ops {

void start_tls_handshake(TlsStream& ws, TlsSide side, Done done) {
  ws.next_layer().next_layer().async_handshake(
      side == TlsSide::client ? boost::asio::ssl::stream_base::client : boost::asio::ssl::stream_base::server,
      std::move(done));
}

void start_handshake(TlsStream& ws, std::string_view host, std::string_view target, Done done) {
  ws.async_handshake(boost::beast::string_view(host.data(), host.size()),
                     boost::beast::string_view(target.data(), target.size()), std::move(done));
}

void start_read(TlsStream& ws, FlatBuffer& buffer, DoneBytes done) { ws.async_read(buffer, std::move(done)); }

void start_write(TlsStream& ws, boost::asio::const_buffer bytes, DoneBytes done) {
  ws.async_write(bytes, Continuing<DoneBytes>{std::move(done)});
}

void start_ping(TlsStream& ws, Done done) { ws.async_ping({}, Continuing<Done>{std::move(done)}); }

void start_close(TlsStream& ws, const boost::beast::websocket::close_reason& reason, Done done) {
  ws.async_close(reason, Continuing<Done>{std::move(done)});
}

struct UpgradeRequest::Impl {
  boost::beast::http::request<boost::beast::http::string_body> message;
};
UpgradeRequest::UpgradeRequest() : impl(std::make_unique<Impl>()) {}
UpgradeRequest::~UpgradeRequest() = default;
std::string_view UpgradeRequest::target() const {
  const auto target = impl->message.target();
  return {target.data(), target.size()};
}

void start_read_upgrade(TlsStream& ws, FlatBuffer& buffer, UpgradeRequest& request, DoneBytes done) {
  boost::beast::http::async_read(ws.next_layer(), buffer, request.impl->message, std::move(done));
}

void start_accept(TlsStream& ws, const UpgradeRequest& request, Done done) {
  ws.async_accept(request.impl->message, std::move(done));
}

void start_write_raw(TlsStream& ws, boost::asio::const_buffer bytes, DoneBytes done) {
  boost::asio::async_write(ws.next_layer(), bytes, Continuing<DoneBytes>{std::move(done)});
}

void start_read_some_raw(TlsStream& ws, boost::asio::mutable_buffer bytes, DoneBytes done) {
  ws.next_layer().async_read_some(bytes, std::move(done));
}

}  // namespace tevra::net::ws_ops
