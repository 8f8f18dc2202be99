#pragma once
// A loopback HTTP(S) server for tests: it records every request and answers with replies scripted
// by method and path. Replies can be delayed, sent in pieces, cut short or withheld, so clients'
// time limits and failure paths can be driven from a test.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevra::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;   // without the "?", as sent (not decoded)
  HeaderList headers;  // in arrival order
  std::string body;

  // First value of a header (name compared without case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // The query's pairs in order, form-decoded ("+" is a space, %XX a byte).
  std::vector<std::pair<std::string, std::string>> query_pairs() const;
};

struct ScriptedReply {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Wait before the head is sent.
  std::chrono::milliseconds delay{0};
  // When set, the body goes out in these pieces, each after `piece_delay`, with a
  // Content-Length of their sum (`body` is then ignored).
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_delay{0};
  // The head announces this many more bytes than are sent, then the connection is closed.
  std::size_t missing_bytes = 0;
  // Never answer: the connection stays open and silent until the server stops.
  bool hang = false;
  // Close the connection without any reply.
  bool drop = false;

  static ScriptedReply json(int status, std::string body);
  static ScriptedReply text(int status, std::string body, std::string content_type = "text/plain");
};

class FakeHttpServer {
 public:
  struct Options {
    bool tls = false;  // HTTPS with a certificate made for this server (see ca_pem)
  };
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  FakeHttpServer();
  explicit FakeHttpServer(Options options);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no trailing slash.
  std::string base_url() const;
  std::uint16_t port() const;
  // The authority that signed the server's certificate (TLS only).
  const std::string& ca_pem() const;

  // Every later request with this method and path (query ignored) gets this reply; "*" as the
  // method or the path matches any. The newest matching script wins. Without a match the reply
  // is 404 "no scripted reply".
  void on(std::string method, std::string path, ScriptedReply reply);
  void on(std::string method, std::string path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // The last request received; fails the calling test when there is none.
  RecordedRequest last_request() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tevra::testing
