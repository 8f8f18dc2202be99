#pragma once
// A synchronous HTTP(S) client. Each `send` blocks its thread until the reply has been read or
// the request failed, so asynchronous callers run it on the runtime's blocking pool.
//
// A failure of `send` means the request could not be sent or no reply head arrived (bad address,
// name resolution, connection, TLS, a time limit, cancellation). Once a head has arrived the
// reply is returned even if its body then fails (cut short, too slow, or larger than the body
// limit); `HttpResponse::body_error` says so, because callers report an unreadable body
// differently from a request that never got an answer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include "vocabulary/result.hpp"
#include "runtime/cancel.hpp"
#include "runtime/clock.hpp"

namespace tevra::net {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// First value of a header, compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Time limits of one request, measured on the client's clock. An absent limit is no limit.
struct TimeLimits {
  // Until the connection (TLS handshake included) is established.
  std::optional<std::chrono::milliseconds> connect;
  // From the start until the whole reply head has arrived (the lines of a head do not restart
  // it, bytes of a request body going out do), then the longest silence between two pieces of
  // the body.
  std::optional<std::chrono::milliseconds> read;
  // From the start until the reply head has arrived; the body is then read without this limit.
  std::optional<std::chrono::milliseconds> head;
  // The whole request, body included.
  std::optional<std::chrono::milliseconds> total;
};

// The largest reply body a client accepts unless told otherwise.
inline constexpr std::uint64_t kDefaultBodyLimit = 64ull * 1024 * 1024;

// One part of a multipart/form-data body: a text field, or a file from bytes or from a path.
struct FormPart {
  std::string name;
  std::string data;                              // text value, or the file's bytes
  std::optional<std::filesystem::path> path;     // file read when the request is sent
  std::optional<std::string> file_name;          // present for file parts
  std::optional<std::string> content_type;

  static FormPart text(std::string name, std::string value);
  static FormPart file_bytes(std::string name, std::string file_name, std::string bytes,
                             std::string content_type);
  // The file name defaults to the last component of the path.
  static FormPart file_path(std::string name, std::filesystem::path path, std::string content_type,
                            std::optional<std::string> file_name = std::nullopt);
};

struct MultipartForm {
  std::vector<FormPart> parts;
};

// Raw body bytes with their content type (none: no Content-Type header is sent).
struct RawBody {
  std::string bytes;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order
  std::variant<std::monostate, RawBody, MultipartForm> body;
  std::optional<TimeLimits> limits;  // replaces the client's default limits for this request
  // Abandons the request when cancelled (from any thread).
  std::optional<runtime::CancelSignal> cancel;
  // The most body bytes accepted (replaces the client's limit); a longer body ends the request
  // with "réponse trop volumineuse", and the body read so far is dropped.
  std::optional<std::uint64_t> max_body_bytes;

  // The reply is given as soon as its head has arrived: the body is neither waited for nor read
  // (the connection is dropped), for a caller that needs only to know that an answer came.
  bool head_only = false;

  // Compact JSON text with Content-Type "application/json".
  HttpRequest& json(const nlohmann::ordered_json& value);
  HttpRequest& header(std::string name, std::string value);
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // of the final reply, in arrival order
  std::string body;
  std::optional<std::string> body_error;  // the body could not be read to its end
  std::string url;                        // after redirects

  std::optional<std::string_view> header(std::string_view name) const {
    return find_header(headers, name);
  }
  bool success() const { return status >= 200 && status <= 299; }
};

struct HttpClientOptions {
  TimeLimits limits;
  // A PEM certificate trusted beside the system roots (test servers only).
  std::optional<std::string> extra_ca_pem;
  // Redirects followed before giving up; 0 returns the 3xx reply itself.
  int max_redirects = 10;
  // The most body bytes a reply may carry (see HttpRequest::max_body_bytes).
  std::uint64_t max_body_bytes = kDefaultBodyLimit;
};

// Thread-safe: every `send` uses its own connection state, so one client may serve several
// threads at once. Redirects to another origin (scheme, host or port) never carry the
// Authorization header. The time limits run on `clock`, which must outlive the client.
class HttpClient {
 public:
  explicit HttpClient(runtime::Clock& clock, HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  Result<HttpResponse> send(const HttpRequest& request) const;
  const HttpClientOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The body as UTF-8 text, decoded with the charset that the Content-Type names (UTF-8 when it
// names none or one that is not known); undecodable sequences become U+FFFD.
std::string body_text(const HttpResponse& response);

// The standard reason phrase of a status ("Payload Too Large"), or "<unknown status code>".
std::string_view reason_phrase(int status);

// application/x-www-form-urlencoded serialisation of one key or value: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte becomes %XX (upper-case hex).
std::string form_urlencode(std::string_view text);

// `url` with the pairs, each encoded by `form_urlencode`, added to its query (after "?" or, when
// the address already has a query, "&"), before any fragment.
std::string append_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);

// The percent-encoding of an outside value placed into an address: RFC 3986 unreserved characters
// (ASCII letters, digits and "-._~") stay, every other byte becomes %XX (upper-case hex), a space
// included. Safe as one path segment and as one query component alike: the one encoder of the
// tree's addresses.
std::string encode_path_segment(std::string_view text);

}  // namespace tevra::net
