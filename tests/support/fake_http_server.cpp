// One thread accepts, one thread per connection serves it with Beast's blocking calls: simple, and
// a stop shuts every socket down so no thread stays blocked.
#include "tests/support/fake_http_server.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <cerrno>
#include <sstream>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/test_certs.hpp"

namespace tevra::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Fd = tcp::socket::native_handle_type;
#ifdef _WIN32
constexpr int kShutBoth = SD_BOTH;
#else
constexpr int kShutBoth = SHUT_RDWR;
#endif

// Compares without regard to case, for header names and methods. The casts matter because
// std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Decodes form encoding: "a+b%21" gives "a b!". A percent sign without two hex digits after it
// stays as it is, so "100%" comes back unchanged.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A connection's bytes, over TLS or not, behind one type: Beast's blocking reads and the writes of
// a reply are compiled once instead of once for each kind of stream. A call moves the bytes of
// the first buffer of its sequence that is not empty (as a TLS stream's own calls do).
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Clears the error first, so a value left by an earlier call is not taken for a failure of this
  // one. If the buffers are all empty, it gives 0 without touching the stream.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0) return read_one(buffer, ec);
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::const_buffer buffer(*it);
      if (buffer.size() > 0) return write_one(buffer, ec);
    }
    return 0;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const auto n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  virtual std::size_t read_one(asio::mutable_buffer buffer, boost::system::error_code& ec) = 0;
  virtual std::size_t write_one(asio::const_buffer buffer, boost::system::error_code& ec) = 0;
};

// Keeps a reference and does not own the stream, which therefore has to outlive this object.
template <class Stream>
class ByteStreamOf final : public ByteStream {
 public:
  explicit ByteStreamOf(Stream& stream) : stream_(stream) {}

 private:
  std::size_t read_one(asio::mutable_buffer buffer, boost::system::error_code& ec) override {
    return stream_.read_some(buffer, ec);
  }
  std::size_t write_one(asio::const_buffer buffer, boost::system::error_code& ec) override {
    return stream_.write_some(buffer, ec);
  }
  Stream& stream_;
};

// "*" as the method or the path matches anything.
struct Route {
  std::string method;
  std::string path;
  FakeHttpServer::Handler handler;
};

}  // namespace

// When a header is repeated, the first one received is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Keeps the order and the duplicates. "a=1&b" gives ("a", "1") and ("b", ""). The split comes
// before the decoding, so an encoded "&" or "=" stays inside its value.
std::vector<std::pair<std::string, std::string>> RecordedRequest::query_pairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    out.emplace_back(form_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// Counts the read and wakes wait_for_reads(), which takes these reads as a sign that the client's
// loop is moving. The lock is released before the notification, so the woken thread can take it at
// once.
runtime::Clock::steady_time ObservedClock::now() const {
  {
    std::lock_guard lock(mutex_);
    ++reads_;
  }
  read_.notify_all();
  return manual_.now();
}

std::uint64_t ObservedClock::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

bool ObservedClock::wait_for_reads(std::uint64_t target, std::chrono::milliseconds real_limit,
                                   const std::function<bool()>& give_up) const {
  const auto end = std::chrono::steady_clock::now() + real_limit;
  std::unique_lock lock(mutex_);
  while (reads_ < target) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (give_up) {
      // give_up() is called without the lock, as it is foreign code that may take locks of its own
      // or read this clock. Reads can arrive meanwhile, so the count is checked again before
      // stopping.
      lock.unlock();
      const bool stop = give_up();
      lock.lock();
      if (stop) return reads_ >= target;
    }
    // Wakes every millisecond even without a read, so that give_up() and the real limit keep being
    // checked.
    read_.wait_for(lock, std::chrono::milliseconds(1), [&] { return reads_ >= target; });
  }
  return true;
}

bool ObservedClock::wait_until(steady_time deadline, const runtime::CancelSignal* stop) {
  // With a stop signal the answer is the one block_until() gives; without one nothing can
  // interrupt the wait, and the answer is false.
  if (stop) return manual_.block_until(deadline, *stop);
  manual_.block_until(deadline);
  return false;
}

ScriptedReply ScriptedReply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

// The state shared by the accepting thread, the connection threads and the test. `mu` guards the
// stop flag, the routes, the recorded requests, the open descriptors and the list of connection
// threads. The options, the TLS context and the port are set before the accepting thread starts.
struct FakeHttpServer::Impl {
  Options options;
  TestCertificates certs;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  std::condition_variable recorded_cv;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<RecordedRequest> recorded;
  // The connections being served now, so that the destructor can shut them down and wake threads
  // blocked in a read or a write.
  std::set<Fd> open_fds;
  // Grows by one for each accepted connection. The threads are joined in the destructor, not when
  // their connection ends.
  std::vector<std::thread> connections;
  std::thread acceptor_thread;
  // Body bytes only: neither the reply's head nor the framing of chunks is counted.
  std::atomic<std::uint64_t> sent{0};

  // Waits up to `d`; false when the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // The predicate turns true when the server stops, hence the negation. It also keeps a spurious
    // wake from ending the pause early.
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  ScriptedReply reply_for(const RecordedRequest& req) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      // Searched from the newest, so a test can register the same path again to change the reply.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((it->method == "*" || iequals(it->method, req.method)) && (it->path == "*" || it->path == req.path)) {
          handler = it->handler;
          break;
        }
      }
    }
    if (!handler) return ScriptedReply::text(404, "no scripted reply");
    // The handler is a copy and runs without the lock, so it may itself call the server's
    // functions that take `mu`.
    return handler(req);
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // Held from the stop check to the registration. The destructor either finds this descriptor
      // in the set and shuts it down, or has already set the flag that ends the loop here.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      // Read before the socket is moved into the thread, as a moved-from socket no longer has it.
      Fd fd = socket.native_handle();
      open_fds.insert(fd);
      connections.emplace_back([this, s = std::move(socket), fd]() mutable { serve(std::move(s), fd); });
    }
  }

  void serve(tcp::socket socket, Fd fd) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      ByteStreamOf<asio::ssl::stream<tcp::socket&>> bytes(stream);
      // After a failed handshake nothing is recorded or answered, and the connection simply ends.
      if (!ec) serve_stream(bytes, fd);
    } else {
      ByteStreamOf<tcp::socket> bytes(socket);
      serve_stream(bytes, fd);
    }
    std::lock_guard lock(mu);
    open_fds.erase(fd);  // before the socket closes, so a stop never shuts a reused descriptor
  }

  void serve_stream(ByteStream& stream, Fd fd) {
    // Lives across the requests of the connection, since a read may already have taken in the
    // start of the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 512 MiB, because Beast's default limit for a request body is far smaller and would refuse
      // large uploads.
      parser.body_limit(512u * 1024 * 1024);
      parser.header_limit(64 * 1024);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      // This is also how a connection normally ends, when the client closes it or the destructor
      // shuts it down.
      if (ec) return;
      const auto& msg = parser.get();
      RecordedRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      // "/items?limit=2" gives the path "/items" and the query "limit=2". Without a "?" the path
      // is the whole target.
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      req.body = msg.body();
      bool keep_alive = msg.keep_alive();
      {
        std::lock_guard lock(mu);
        // Recorded before the reply is chosen, so wait_for_requests() also sees requests that are
        // then dropped or left hanging.
        recorded.push_back(req);
      }
      recorded_cv.notify_all();
      ScriptedReply reply = reply_for(req);
      if (reply.drop) return;
      if (reply.hang) {
        // Ends early when the server stops. The client gets no answer in the meantime, and its
        // leaving is not noticed.
        pause(std::chrono::hours(24));
        return;
      }
      if (!wait(reply.delay)) return;

      // Announced in the length but not sent: a body of 10 bytes with 5 missing says
      // Content-Length 15, and the connection closes after the 10.
      std::size_t length = reply.missing_bytes;
      if (reply.generated_bytes) {
        length += *reply.generated_bytes;
      } else if (reply.pieces.empty()) {
        length += reply.body.size();
      } else {
        for (const auto& p : reply.pieces) length += p.size();
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                         std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply.status)))) + "\r\n";
      for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
      head += reply.chunked ? std::string("Transfer-Encoding: chunked\r\n") : "Content-Length: " + std::to_string(length) + "\r\n";
      if (!keep_alive || reply.missing_bytes > 0) head += "Connection: close\r\n";
      head += "\r\n";
      if (!send_head(stream, fd, head, reply.head_line_delay)) return;

      // A chunked reply takes its bytes from the generator, so its body and pieces are not used.
      if (reply.generated_bytes || reply.chunked) {
        if (!send_generated(stream, reply)) return;
      } else if (reply.pieces.empty()) {
        if (!send(stream, fd, reply.body)) return;
      } else {
        for (const auto& piece : reply.pieces) {
          if (!wait(reply.piece_delay) || !send(stream, fd, piece)) return;
        }
      }
      if (reply.hang_after_pieces) {
        // Keeps the connection open after the last piece until the client closes it or the server
        // stops, looking every 5 ms.
        while (!peer_closed(fd) && pause(std::chrono::milliseconds(5))) {
        }
        return;
      }
      if (!keep_alive || reply.missing_bytes > 0) return;
    }
  }

  // A delay of a reply: on the test's clock when there is one, else really. False when the
  // server is stopping.
  bool wait(std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    if (!options.clock) return pause(d);
    // Moves the test's clock by the whole delay at once, so a scripted delay costs no real time.
    options.clock->advance(d);
    std::lock_guard lock(mu);
    return !stopping;
  }

  static bool peer_closed(Fd fd) {
    char c;
#ifdef _WIN32
    // Winsock has no non-blocking flag per call: a zero-time select says whether a read would wait.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval now{};
    if (::select(0, &readable, nullptr, nullptr, &now) <= 0) return false;
    const auto n = ::recv(fd, &c, 1, MSG_PEEK);
    return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK && WSAGetLastError() != WSAEINTR);
#else
    // Peeks, so a byte that has arrived stays there for the next read. Zero bytes means the peer
    // has closed; having nothing to read yet, or being interrupted, does not.
    const auto n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#endif
  }

  bool is_stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // `body` is false for the head, which must not count in bytes_sent().
  bool send(ByteStream& stream, Fd fd, std::string_view bytes, bool body = true) {
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) return false;
    if (body) sent += bytes.size();
    if (options.clock) {
      // Until the client has gone once round its loop after this write: it has then read it.
      options.clock->wait_for_reads(options.clock->reads() + 2, std::chrono::seconds(2),
                                    [&] { return peer_closed(fd) || is_stopping(); });
    }
    return true;
  }

  // With a delay, each header line is sent on its own, and the blank line that ends the head is a
  // piece too. The text has to end with a line break: size() - 2 stands in when no further one is
  // found.
  bool send_head(ByteStream& stream, Fd fd, const std::string& text, std::chrono::milliseconds line_delay) {
    if (line_delay.count() <= 0) return send(stream, fd, text, false);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find("\r\n", at), text.size() - 2) + 2;
      if (!wait(line_delay) || !send(stream, fd, std::string_view(text).substr(at, end - at), false)) return false;
      at = end;
    }
    return true;
  }

  // Generated bytes ("0123456789" over and over) in slices, never the whole body at once.
  bool send_generated(ByteStream& stream, const ScriptedReply& reply) {
    // Built once, and 65,540 bytes long: the first multiple of ten that reaches 64 KiB. The digits
    // therefore run on without a break from one slice to the next.
    static const std::string slice = [] {
      std::string s;
      while (s.size() < 64 * 1024) s += "0123456789";
      return s;
    }();
    std::optional<std::uint64_t> left = reply.generated_bytes;
    // Without a count the body is endless, and a failed write or the server's stop ends it. With a
    // count of 70,000 there are two slices, of 65,540 and 4,460 bytes.
    while (!left || *left > 0) {
      const std::size_t n = left ? static_cast<std::size_t>(std::min<std::uint64_t>(*left, slice.size())) : slice.size();
      std::string_view part(slice.data(), n);
      if (reply.chunked) {
        // The chunk's size comes first, in hexadecimal: a full slice is announced as "10004".
        std::string framed = fmt_hex(n) + "\r\n";
        framed.append(part);
        framed += "\r\n";
        if (!send_raw(stream, framed)) return false;
        sent += n;
      } else if (!send_raw(stream, part)) {
        return false;
      } else {
        sent += n;
      }
      if (left) *left -= n;
      if (is_stopping()) return false;
    }
    // The chunk of size zero tells the client that the body is complete. A body of known length
    // needs no such end.
    return !reply.chunked || send_raw(stream, std::string_view("0\r\n\r\n"));
  }

  // Unlike send(), it does not wait for the client to read the clock, so large bodies go out at
  // full speed.
  bool send_raw(ByteStream& stream, std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  static std::string fmt_hex(std::size_t n) {
    std::ostringstream out;
    out << std::hex << n;
    return out.str();
  }
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

FakeHttpServer::FakeHttpServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (options.tls) {
    impl_->certs =
        make_test_certificates(options.certificate_for_another_host ? kAnotherHostNames : kLoopbackNames);
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(impl_->certs.server_cert_pem));
    impl_->tls->use_private_key(asio::buffer(impl_->certs.server_key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free one, so several servers can run side by side. The real port
  // is read back after the bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started last, when the socket is listening and the TLS context is ready, because the thread
  // uses both without a lock.
  impl_->acceptor_thread = std::thread([this] { impl_->accept_loop(); });
}

// The order matters: the flag and the shutdowns come first, then the accepting thread is joined,
// then the connections. `mu` is not held during the joins, since each connection thread takes it
// once more to remove its descriptor.
FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    for (Fd fd : impl_->open_fds) ::shutdown(fd, kShutBoth);
  }
  impl_->stop_cv.notify_all();
  // A connection of our own ends the accept: shutting the listening socket down wakes a blocked
  // accept on Linux only (on Windows the accept goes on waiting).
  {
    tcp::socket wake(impl_->io);
    boost::system::error_code ignored;
    // The loop takes this connection, finds the stop flag set and returns without serving it.
    wake.connect(impl_->acceptor.local_endpoint(ignored), ignored);
    impl_->acceptor_thread.join();
  }
  // No new connection can start now; the list is only read from here on.
  for (auto& t : impl_->connections) t.join();
}

std::string FakeHttpServer::base_url() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::uint16_t FakeHttpServer::port() const { return impl_->port; }

const std::string& FakeHttpServer::ca_pem() const { return impl_->certs.ca_pem; }

void FakeHttpServer::on(std::string method, std::string path, ScriptedReply reply) {
  // Each matching request gets its own copy of the same reply.
  on(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::uint64_t FakeHttpServer::bytes_sent() const { return impl_->sent.load(); }

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(impl_->mu);
  // `count` is the total since the server was made, not since this call, so requests that came
  // earlier are included.
  return impl_->recorded_cv.wait_for(lock, real_limit, [&] { return impl_->recorded.size() >= count; });
}

RecordedRequest FakeHttpServer::last_request() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->recorded.empty()) {
    // Fails the test but still returns an empty request, so the caller's remaining checks can run.
    ADD_FAILURE() << "the fake server received no request";
    return {};
  }
  return impl_->recorded.back();
}

}  // namespace tevra::testing
