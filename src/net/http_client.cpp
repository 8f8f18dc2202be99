// HttpClient on libcurl. Each request runs its own easy handle inside its own multi handle, so
// the loop can wake every few milliseconds to honour cancellation and the read (silence) limit,
// which curl has no option for.
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unicode/ucnv.h>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include "vocabulary/utf8_path.hpp"

namespace tevra::net {
namespace {

// How often a waiting request wakes to look at its clock (its time limits). A cancellation
// wakes it at once.
constexpr int kPollSliceMs = 20;

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The address as error texts show it: without its query, which may carry values the log
// should not keep.
std::string display_url(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Why the transfer loop stopped before curl finished; `head_read` is the end a head-only request
// asks for, not a failure.
enum class Abort { none, cancelled, connect_limit, read_limit, head_limit, total_limit, too_large, head_read };

using steady_time = runtime::Clock::steady_time;

struct Transfer {
  HttpResponse response;
  bool follow_redirects = false;
  bool head_only = false;
  bool connected = false;
  bool head_complete = false;  // the head of the final reply has arrived
  // The time read from the clock before the current round of the transfer loop: everything the
  // round receives is stamped with it, so that data already waiting in the socket is never taken
  // for data that came late.
  steady_time now{};
  steady_time started{};
  // Before the head: the start, or the last byte of the request body sent. Then: the last piece
  // of the body received.
  steady_time last_activity{};
  curl_off_t uploaded = 0;
  std::optional<std::chrono::milliseconds> connect_limit;
  std::optional<std::chrono::milliseconds> read_limit;
  std::optional<std::chrono::milliseconds> head_limit;
  std::optional<std::chrono::milliseconds> total_limit;
  const runtime::CancelSignal* cancel = nullptr;
  std::uint64_t max_body = 0;
  std::uint64_t body_bytes = 0;
  Abort abort = Abort::none;

  Abort check() {
    if (abort != Abort::none) return abort;
    if (cancel && cancel->is_cancelled()) return abort = Abort::cancelled;
    if (total_limit && now - started > *total_limit) return abort = Abort::total_limit;
    if (connect_limit && !connected && now - started > *connect_limit) return abort = Abort::connect_limit;
    if (!head_complete && head_limit && now - started > *head_limit) return abort = Abort::head_limit;
    if (read_limit && now - last_activity > *read_limit) return abort = Abort::read_limit;
    return Abort::none;
  }

  // curl's callbacks hold its address: it never moves.
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

bool is_followed_redirect(const Transfer& t) {
  int s = t.response.status;
  bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
  return t.follow_redirects && redirect && find_header(t.response.headers, "Location").has_value();
}

std::optional<std::uint64_t> content_length(const Headers& headers) {
  auto value = find_header(headers, "Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  t.connected = true;
  // The lines of a head do not restart the read limit: a server that drips its head line by
  // line is still held to the limit counted from the start.
  if (t.check() != Abort::none) return 0;
  if (line.starts_with("HTTP/")) {
    // A new head: an interim reply, a redirect being followed, or the final reply.
    t.response.headers.clear();
    t.response.status = 0;
    t.head_complete = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      int v = 0;
      for (char c : code) {
        if (c < '0' || c > '9') return n;
        v = v * 10 + (c - '0');
      }
      t.response.status = v;
    }
    return n;
  }
  if (trim_ows(line).empty()) {
    if (t.response.status < 200) return n;  // an interim head: the wait goes on
    // A complete head: the wait for the body, or for the redirect's next head, starts now.
    t.last_activity = t.now;
    t.head_complete = !is_followed_redirect(t);
    if (!t.head_complete) return n;
    if (t.head_only) {
      t.abort = Abort::head_read;
      return 0;
    }
    auto announced = content_length(t.response.headers);
    if (announced && *announced > t.max_body) {
      t.abort = Abort::too_large;
      return 0;
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.response.headers.push_back(
        {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = t.now;
  if (n > t.max_body - t.body_bytes) {
    t.abort = Abort::too_large;
    return 0;
  }
  t.body_bytes += n;
  t.response.body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (ulnow > t.uploaded) {
    t.uploaded = ulnow;
    t.connected = true;
    if (!t.head_complete) t.last_activity = t.now;
  }
  return t.check() == Abort::none ? 0 : 1;
}

// Adds the test CA to the store curl has already filled with the system roots.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return CURLE_SSL_CERTPROBLEM;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::string method_upper(std::string_view m) {
  std::string out(m);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool valid_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 32 && c < 127 && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
  });
}

bool valid_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string ms_text(std::chrono::milliseconds d) { return fmt::format("{} ms", d.count()); }

// ---- The steps of a request, each with its own failure

// Why the method or a header cannot be sent as given; nothing when they can.
std::optional<std::string> invalid_request_part(const HttpRequest& request, const std::string& method) {
  if (!valid_token(method)) return fmt::format("invalid method \"{}\"", request.method);
  for (const auto& h : request.headers) {
    if (!valid_token(h.name) || !valid_header_value(h.value)) return fmt::format("invalid header \"{}\"", h.name);
  }
  return std::nullopt;
}

void prepare_transfer(Transfer& t, const HttpRequest& request, const HttpClientOptions& opt, const TimeLimits& limits) {
  t.follow_redirects = opt.max_redirects > 0;
  t.head_only = request.head_only;
  t.connect_limit = limits.connect;
  t.read_limit = limits.read;
  t.head_limit = limits.head;
  t.total_limit = limits.total;
  if (request.cancel) t.cancel = &*request.cancel;
  t.max_body = request.max_body_bytes.value_or(opt.max_body_bytes);
}

void set_transfer_options(CURL* h, Transfer& t, const HttpRequest& request, const HttpClientOptions& opt,
                          char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, t.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(opt.max_redirects));
  // Credentials set as headers stay with the original origin; say so explicitly.
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows keeps its roots in its certificate store, which OpenSSL does not read: curl hands
  // them over. Elsewhere curl ignores the option and OpenSSL reads the system's files.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (opt.extra_ca_pem) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &*opt.extra_ca_pem);
  }
}

// The header lines handed to curl, in order.
struct HeaderLines {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list.get(), line.c_str())) {
      (void)list.release();
      list.reset(next);
    }
  }
};

// The multipart form of `form` in `mime`; why it cannot be built, or nothing.
std::optional<std::string> build_form(CURL* h, const MultipartForm& form, std::unique_ptr<curl_mime, MimeDeleter>& mime) {
  mime.reset(curl_mime_init(h));
  if (!mime) return "the multipart form could not be created";
  for (const auto& part : form.parts) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK) return "the multipart form could not be created";
    CURLcode rc = CURLE_OK;
    if (part.path) {
      // curl takes the name as UTF-8 (its Windows build opens it as UTF-16 when built Unicode).
      rc = curl_mime_filedata(p, path_to_utf8(*part.path).c_str());
    } else {
      rc = curl_mime_data(p, part.data.data(), part.data.size());
    }
    if (rc == CURLE_OK && part.file_name) rc = curl_mime_filename(p, part.file_name->c_str());
    if (rc == CURLE_OK && part.content_type) {
      if (!valid_header_value(*part.content_type)) return fmt::format("invalid content type \"{}\"", *part.content_type);
      rc = curl_mime_type(p, part.content_type->c_str());
    }
    if (rc != CURLE_OK) return fmt::format("form part \"{}\": {}", part.name, curl_easy_strerror(rc));
  }
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  return std::nullopt;
}

// Hands the body to curl with its content type; why it cannot be sent, or nothing.
std::optional<std::string> attach_body(CURL* h, const HttpRequest& request, HeaderLines& lines,
                                       std::unique_ptr<curl_mime, MimeDeleter>& mime) {
  const auto* raw = std::get_if<RawBody>(&request.body);
  if (raw) {
    if (raw->content_type) {
      if (!valid_header_value(*raw->content_type)) return "invalid content type";
      lines.add("Content-Type: " + *raw->content_type);
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->bytes.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, raw->bytes.data());
  } else if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
    if (auto refused = build_form(h, *form, mime)) return refused;
  }
  if (!mime && !(raw && raw->content_type) && !find_header(request.headers, "Content-Type")) {
    lines.add("Content-Type:");  // curl would otherwise claim a urlencoded form for a POST
  }
  return std::nullopt;
}

void set_method(CURL* h, const std::string& method, bool has_body) {
  if (method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    if (!has_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// Runs the transfer until curl finishes it or the transfer's own checks stop it (`t.abort`).
// Gives curl's result, or the multi interface's failure text.
Result<CURLcode> run_transfer(CURLM* multi, CURL* h, Transfer& t, runtime::Clock& clock,
                              const runtime::CancelSignal* cancel) {
  // A cancellation wakes the loop at once instead of at its next round.
  std::optional<runtime::CancelSignal::Callback> wake_on_cancel;
  if (cancel) wake_on_cancel.emplace(*cancel, [multi] { curl_multi_wakeup(multi); });

  t.now = t.started = t.last_activity = clock.now();
  curl_multi_add_handle(multi, h);
  CURLcode result = CURLE_OK;
  bool done = false;
  for (bool first = true; !done; first = false) {
    if (!first) t.now = clock.now();
    if (!t.connected) {
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0)
        t.connected = true;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi, h);
      return std::unexpected(std::string(curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (t.check() != Abort::none) break;
    curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
  }
  curl_multi_remove_handle(multi, h);
  return result;
}

// The failure a stop of the transfer's own stands for; empty when it stands for none.
std::string abort_text(const Transfer& t, const TimeLimits& limits) {
  switch (t.abort) {
    case Abort::connect_limit:
      return fmt::format("operation timed out: no connection within {}", ms_text(*limits.connect));
    case Abort::read_limit:
      return t.head_complete ? fmt::format("operation timed out: nothing received for {}", ms_text(*limits.read))
                             : fmt::format("operation timed out: no reply head within {}", ms_text(*limits.read));
    case Abort::head_limit:
      return fmt::format("operation timed out: no reply head within {}", ms_text(*limits.head));
    case Abort::total_limit:
      return fmt::format("operation timed out: the request took more than {}", ms_text(*limits.total));
    case Abort::too_large:
      return fmt::format("réponse trop volumineuse (plus de {} octets)", t.max_body);
    case Abort::none:
    case Abort::cancelled:
    case Abort::head_read:
      break;
  }
  return {};
}

std::string curl_failure_text(CURLcode result, const char* errbuf) {
  std::string failure = errbuf[0] ? std::string(trim_ows(errbuf)) : std::string(curl_easy_strerror(result));
  if (result == CURLE_OPERATION_TIMEDOUT) failure = "operation timed out: " + failure;
  return failure;
}

}  // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

FormPart FormPart::text(std::string name, std::string value) {
  FormPart p;
  p.name = std::move(name);
  p.data = std::move(value);
  return p;
}

FormPart FormPart::file_bytes(std::string name, std::string file_name, std::string bytes,
                              std::string content_type) {
  FormPart p;
  p.name = std::move(name);
  p.data = std::move(bytes);
  p.file_name = std::move(file_name);
  p.content_type = std::move(content_type);
  return p;
}

FormPart FormPart::file_path(std::string name, std::filesystem::path path, std::string content_type,
                             std::optional<std::string> file_name) {
  FormPart p;
  p.name = std::move(name);
  p.file_name = file_name ? std::move(*file_name) : path_to_utf8(path.filename());
  p.path = std::move(path);
  p.content_type = std::move(content_type);
  return p;
}

HttpRequest& HttpRequest::json(const nlohmann::ordered_json& value) {
  body = RawBody{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                 "application/json"};
  return *this;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

struct HttpClient::Impl {
  runtime::Clock* clock;
  HttpClientOptions options;
};

HttpClient::HttpClient(runtime::Clock& clock, HttpClientOptions options)
    : impl_(std::make_unique<Impl>(Impl{&clock, std::move(options)})) {
  ensure_curl_global();
}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  const HttpClientOptions& opt = impl_->options;
  const TimeLimits& limits = request.limits ? *request.limits : opt.limits;
  const std::string shown = display_url(request.url);
  auto send_error = [&](std::string_view detail) {
    return std::unexpected(fmt::format("error sending request for url ({}): {}", shown, detail));
  };
  auto cancelled = [&] { return std::unexpected(fmt::format("request cancelled for url ({})", shown)); };

  if (request.cancel && request.cancel->is_cancelled()) return cancelled();
  const std::string method = method_upper(request.method);
  if (auto invalid = invalid_request_part(request, method)) return send_error(*invalid);

  std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return send_error("the HTTP library could not be initialised");
  CURL* h = easy.get();

  Transfer t;
  prepare_transfer(t, request, opt, limits);
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_transfer_options(h, t, request, opt, errbuf);

  HeaderLines lines;
  for (const auto& hd : request.headers) {
    // "Name;" is curl's spelling of a header with an empty value.
    lines.add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  // Waiting for "100 Continue" only delays large bodies; servers read them anyway.
  lines.add("Expect:");
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (auto refused = attach_body(h, request, lines, mime)) return send_error(*refused);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.list.get());
  set_method(h, method, !std::holds_alternative<std::monostate>(request.body));

  auto ran = run_transfer(multi.get(), h, t, *impl_->clock, request.cancel ? &*request.cancel : nullptr);
  if (!ran) return send_error(ran.error());
  if (t.abort == Abort::cancelled) return cancelled();

  std::string failure = abort_text(t, limits);
  if (failure.empty() && *ran != CURLE_OK && t.abort != Abort::head_read) failure = curl_failure_text(*ran, errbuf);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  t.response.url = effective ? effective : request.url;

  if (!failure.empty()) {
    if (!t.head_complete) return send_error(failure);
    // What was read of a body that failed is not kept: it may be huge, and it is not the body.
    if (t.abort == Abort::too_large) std::string().swap(t.response.body);
    t.response.body_error = fmt::format("error reading response body for url ({}): {}", shown, failure);
  }
  return std::move(t.response);
}

namespace {
// The charset parameter of a Content-Type value, without quotes; empty when there is none.
std::string charset_of(std::string_view content_type) {
  size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    std::string_view param = trim_ows(content_type.substr(pos + 1));
    param = param.substr(0, param.find(';'));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && iequals(trim_ows(param.substr(0, eq)), "charset")) {
      std::string_view v = trim_ows(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    ++pos;
  }
  return {};
}
}  // namespace

std::string body_text(const HttpResponse& response) {
  std::string charset = charset_of(response.header("Content-Type").value_or(""));
  // As browsers do, the Latin-1 and ASCII labels mean windows-1252.
  for (const char* alias : {"iso-8859-1", "latin1", "l1", "us-ascii", "ascii", "iso_8859-1", "cp1252"})
    if (iequals(charset, alias)) charset = "windows-1252";
  auto convert = [&](const char* from) -> std::optional<std::string> {
    UErrorCode status = U_ZERO_ERROR;
    const auto n = static_cast<int32_t>(response.body.size());
    int32_t needed = ucnv_convert("UTF-8", from, nullptr, 0, response.body.data(), n, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    ucnv_convert("UTF-8", from, out.data(), needed, response.body.data(), n, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    return out;
  };
  if (response.body.empty()) return {};
  if (!charset.empty() && !iequals(charset, "utf-8") && !iequals(charset, "utf8")) {
    if (auto text = convert(charset.c_str())) return *text;
  }
  return convert("UTF-8").value_or(std::string());
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

namespace {
// application/x-www-form-urlencoded keeps these as they are.
constexpr boost::urls::grammar::lut_chars kFormKept = boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) + "*-._";
}  // namespace

std::string form_urlencode(std::string_view text) {
  return boost::urls::encode(text, kFormKept, boost::urls::encoding_opts(/*space_as_plus=*/true));
}

std::string encode_path_segment(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

std::string append_query(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return url;
  std::string added;
  for (const auto& [key, value] : pairs) {
    if (!added.empty()) added += '&';
    added += form_urlencode(key);
    added += '=';
    added += form_urlencode(value);
  }
  auto join = [&](std::string query) {
    if (!query.empty() && query.back() != '&') query += '&';
    return query + added;
  };
  // The query goes before the fragment: after it, it would be part of the fragment, which a
  // client never sends.
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) {
    // Not an address at all: sending it fails anyway; the pairs still go before any "#".
    const auto hash = url.find('#');
    std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
    std::string rest = url.substr(0, hash);
    const auto mark = rest.find('?');
    if (mark == std::string::npos) return rest + "?" + added + fragment;
    return rest.substr(0, mark + 1) + join(rest.substr(mark + 1)) + fragment;
  }
  boost::urls::url address(*parsed);
  address.set_encoded_query(join(address.has_query() ? std::string(address.encoded_query()) : std::string()));
  return std::string(address.buffer());
}

}  // namespace tevra::net
