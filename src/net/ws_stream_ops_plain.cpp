// Beast's WebSocket operations without TLS, instantiated here once each (see ws_stream_ops.hpp).
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/ws_stream_ops.hpp"

namespace tevra::net::ws_ops {

void start_read(PlainStream& ws, FlatBuffer& buffer, DoneBytes done) { ws.async_read(buffer, std::move(done)); }

void start_write(PlainStream& ws, boost::asio::const_buffer bytes, DoneBytes done) {
  ws.async_write(bytes, std::move(done));
}

}  // namespace tevra::net::ws_ops
