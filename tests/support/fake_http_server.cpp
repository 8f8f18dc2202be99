// One thread accepts, one thread per connection serves it with Beast's blocking calls: simple, and
// a stop shuts every socket down so no thread stays blocked.
#include "tests/support/fake_http_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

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

struct Route {
  std::string method;
  std::string path;
  FakeHttpServer::Handler handler;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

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

struct FakeHttpServer::Impl {
  Options options;
  TestCertificates certs;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<RecordedRequest> recorded;
  std::set<int> open_fds;
  std::vector<std::thread> connections;
  std::thread acceptor_thread;

  // Waits up to `d`; false when the server is stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  ScriptedReply reply_for(const RecordedRequest& req) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((it->method == "*" || iequals(it->method, req.method)) && (it->path == "*" || it->path == req.path)) {
          handler = it->handler;
          break;
        }
      }
    }
    if (!handler) return ScriptedReply::text(404, "no scripted reply");
    return handler(req);
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      int fd = socket.native_handle();
      open_fds.insert(fd);
      connections.emplace_back([this, s = std::move(socket), fd]() mutable { serve(std::move(s), fd); });
    }
  }

  void serve(tcp::socket socket, int fd) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve_stream(stream);
    } else {
      serve_stream(socket);
    }
    std::lock_guard lock(mu);
    open_fds.erase(fd);  // before the socket closes, so a stop never shuts a reused descriptor
  }

  template <class Stream>
  void serve_stream(Stream& stream) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(512u * 1024 * 1024);
      parser.header_limit(64 * 1024);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      const auto& msg = parser.get();
      RecordedRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      auto q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      req.body = msg.body();
      bool keep_alive = msg.keep_alive();
      {
        std::lock_guard lock(mu);
        recorded.push_back(req);
      }
      ScriptedReply reply = reply_for(req);
      if (reply.drop) return;
      if (reply.hang) {
        pause(std::chrono::hours(24));
        return;
      }
      if (reply.delay.count() > 0 && !pause(reply.delay)) return;

      std::size_t length = reply.missing_bytes;
      if (reply.pieces.empty()) {
        length += reply.body.size();
      } else {
        for (const auto& p : reply.pieces) length += p.size();
      }
      http::response<http::empty_body> head;
      head.version(11);
      head.result(static_cast<unsigned>(reply.status));
      for (const auto& [k, v] : reply.headers) head.insert(k, v);
      head.content_length(length);
      if (!keep_alive || reply.missing_bytes > 0) head.keep_alive(false);
      http::response_serializer<http::empty_body> serializer(head);
      http::write_header(stream, serializer, ec);
      if (ec) return;
      if (reply.pieces.empty()) {
        asio::write(stream, asio::buffer(reply.body), ec);
      } else {
        for (const auto& piece : reply.pieces) {
          if (reply.piece_delay.count() > 0 && !pause(reply.piece_delay)) return;
          asio::write(stream, asio::buffer(piece), ec);
          if (ec) return;
        }
      }
      if (ec || !keep_alive || reply.missing_bytes > 0) return;
    }
  }
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer(Options{}) {}

FakeHttpServer::FakeHttpServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (options.tls) {
    impl_->certs = make_test_certificates();
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(impl_->certs.server_cert_pem));
    impl_->tls->use_private_key(asio::buffer(impl_->certs.server_key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptor_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stop_cv.notify_all();
  impl_->acceptor_thread.join();
  // No new connection can start now; the list is only read from here on.
  for (auto& t : impl_->connections) t.join();
}

std::string FakeHttpServer::base_url() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::uint16_t FakeHttpServer::port() const { return impl_->port; }

const std::string& FakeHttpServer::ca_pem() const { return impl_->certs.ca_pem; }

void FakeHttpServer::on(std::string method, std::string path, ScriptedReply reply) {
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

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

RecordedRequest FakeHttpServer::last_request() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->recorded.empty()) {
    ADD_FAILURE() << "the fake server received no request";
    return {};
  }
  return impl_->recorded.back();
}

}  // namespace tevra::testing
