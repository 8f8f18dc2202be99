/*
 * Drives a real HttpClient against a FakeHttpServer run by the test, and checks both ends: the
 * Result that send returns and the request the server recorded. Trouble before the reply head is
 * complete makes the Result an error, while trouble in the body leaves a reply with its status and
 * a body_error. Tests with time limits share a manual clock between client and server, so a test
 * has to know that the request has started before it moves the time on. The tests at the end need
 * no server: they check the query and path encoders, charset decoding and reason phrases against
 * tables of exact strings.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <fstream>
#include <fmt/format.h>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/fake_http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::net {
namespace {

using tevra::testing::eventually;

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::ObservedClock;
using testing::RecordedRequest;
using testing::ScriptedReply;

// Everything but method and address keeps the HttpRequest defaults, so each test states just the
// headers, body or limits it is about.
HttpRequest request(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// The other limits keep their TimeLimits defaults; a test that must rule them out fills in a
// TimeLimits itself.
TimeLimits read_limit(std::chrono::milliseconds d) {
  TimeLimits l;
  l.read = d;
  return l;
}

// Waits (briefly) until the server has seen `n` requests.
TEST(HttpClient, SendsMethodHeadersAndJsonBodyAndReturnsTheReply) {
  FakeHttpServer server;
  ScriptedReply reply = ScriptedReply::json(201, R"({"data":{"id":7}})");
  reply.headers.emplace_back("X-Reply", "yes");
  // The route is given without the query, which the server records apart from the path; the
  // request below still carries "?fields=id".
  server.on("POST", "/items/Consultations", reply);

  HttpClient client(runtime::real_clock());
  HttpRequest req = request("POST", server.base_url() + "/items/Consultations?fields=id");
  req.header("Authorization", "Bearer tok").header("Prefer", "return=representation");
  req.json(nlohmann::ordered_json{{"b", 1}, {"a", "é"}});
  auto res = client.send(req);

  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 201);
  EXPECT_TRUE(res->success());
  EXPECT_EQ(res->body, R"({"data":{"id":7}})");
  // Sent as "X-Reply" and asked for in lower case: header lookup on a reply ignores case.
  EXPECT_EQ(res->header("x-reply"), "yes");
  EXPECT_EQ(res->header("Content-Type"), "application/json");
  EXPECT_FALSE(res->body_error);

  RecordedRequest seen = server.last_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/items/Consultations");
  EXPECT_EQ(seen.query, "fields=id");
  EXPECT_EQ(seen.body, R"({"b":1,"a":"é"})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.header("Prefer"), "return=representation");
  // An "Expect: 100-continue" header would make the client hold back the body until the server
  // sends an interim reply.
  EXPECT_FALSE(seen.header("Expect"));
}

TEST(HttpClient, SendsEachMethodWithOrWithoutBody) {
  FakeHttpServer server;
  // A catch-all reply, so the methods in the loop need no route each; DELETE gets a 204, a status
  // that carries no body.
  server.on("*", "*", ScriptedReply::text(200, "ok"));
  server.on("DELETE", "/e", ScriptedReply::text(204, ""));
  HttpClient client(runtime::real_clock());
  struct Case {
    const char* method;
    std::optional<std::string> body;
  };
  // The pairs that matter most are POST without a body, which must still go out as an empty POST,
  // and "post" in lower case, which must reach the server as "POST".
  for (const Case& c : {Case{"GET", std::nullopt}, Case{"DELETE", std::nullopt}, Case{"PATCH", R"({"x":1})"},
                        Case{"POST", std::nullopt}, Case{"post", R"([])"}}) {
    HttpRequest req = request(c.method, server.base_url() + "/e");
    if (c.body) req.body = RawBody{*c.body, "application/json"};
    auto res = client.send(req);
    ASSERT_TRUE(res) << c.method << ": " << res.error();
    RecordedRequest seen = server.last_request();
    std::string upper = c.method;
    // toupper is undefined for negative values, hence the step through unsigned char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(seen.method, upper);
    EXPECT_EQ(seen.body, c.body.value_or(""));
    if (!c.body) {
      // No body means no claimed content type (curl would otherwise invent a form type for POST).
      EXPECT_FALSE(seen.header("Content-Type")) << c.method;
    }
  }
}

TEST(HttpClient, ReturnsBinaryBodiesByteForByte) {
  FakeHttpServer server;
  std::string bytes;
  // 300 rounds of all 256 byte values make 76,800 bytes, with NUL, CR and LF among them, so text
  // handling or a C string anywhere on the way would change or cut the body.
  for (int round = 0; round < 300; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  server.on("GET", "/assets/f", ScriptedReply::text(200, bytes, "application/octet-stream"));
  auto res = HttpClient(runtime::real_clock()).send(request("GET", server.base_url() + "/assets/f"));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->body.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both bodies; the size check above
  // gives the first hint.
  EXPECT_TRUE(res->body == bytes);
}

// An HTTP error status is not a failed send: the Result holds a reply with its body, and callers
// have to ask success() or look at status.
TEST(HttpClient, ReturnsErrorStatusesAsReplies) {
  FakeHttpServer server;
  server.on("GET", "/missing", ScriptedReply::json(404, R"({"errors":[]})"));
  auto res = HttpClient(runtime::real_clock()).send(request("GET", server.base_url() + "/missing"));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 404);
  EXPECT_FALSE(res->success());
  EXPECT_EQ(res->body, R"({"errors":[]})");
}

// Splits a recorded multipart body into the raw text of its parts.
std::vector<std::string> multipart_parts(const RecordedRequest& req) {
  std::string type = req.header("Content-Type").value_or("");
  auto at = type.find("boundary=");
  if (at == std::string::npos) return {};
  // 9 is the length of "boundary=". The rest of the header is taken as the boundary, so it must be
  // the last parameter and stand without quotes. In the body each boundary is preceded by two
  // dashes.
  std::string delimiter = "--" + type.substr(at + 9);
  std::vector<std::string> parts;
  size_t pos = req.body.find(delimiter);
  while (pos != std::string::npos) {
    size_t start = pos + delimiter.size();
    // Two more dashes after the delimiter mark the end of the form.
    if (req.body.compare(start, 2, "--") == 0) break;
    size_t next = req.body.find(delimiter, start);
    // With no further delimiter the last part is incomplete, so it is left out and the caller's
    // count of parts comes out short.
    if (next == std::string::npos) break;
    // With start 10 and next 50 this takes 36 bytes from 12 to 47: 10 and 11 are the CRLF after
    // the delimiter, 48 and 49 the one before the next. Both must be there, or the length is
    // wrong.
    parts.push_back(req.body.substr(start + 2, next - start - 4));  // past CRLF, before CRLF
    pos = next;
  }
  return parts;
}

TEST(HttpClient, SendsMultipartFormsWithTextFieldsAndFilesFromBytesOrAPath) {
  FakeHttpServer server;
  server.on("POST", "/files", ScriptedReply::json(200, R"({"data":{"id":"f"}})"));
  testing::TempDir dir;
  auto path = dir.path() / "COMPTE-RENDU.PDF";
  // The explicit length keeps the NUL byte, at which a plain literal would end: 8 characters, the
  // 3 bytes 00 01 FF and " end" make 15.
  std::string pdf("%PDF-1.7\0\x01\xff end", 15);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the client reads it.
  std::ofstream(path, std::ios::binary) << pdf;

  MultipartForm form;
  form.parts.push_back(FormPart::text("title", "Compte rendu"));
  form.parts.push_back(FormPart::file_bytes("sample", "take.wav", std::string("RIFF\0\0WAVE", 10), "application/octet-stream"));
  // No file name is passed here; the one expected below is the last component of the path.
  form.parts.push_back(FormPart::file_path("file", path, "application/pdf"));
  HttpRequest req = request("POST", server.base_url() + "/files");
  req.header("Authorization", "Bearer t");
  // The same request is sent twice, so a send must leave the form usable; the second send also
  // gives another boundary to compare with.
  req.body = form;
  HttpClient client(runtime::real_clock());
  ASSERT_TRUE(client.send(req));
  ASSERT_TRUE(client.send(req));

  auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  const RecordedRequest& seen = all[0];
  EXPECT_TRUE(seen.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  EXPECT_NE(seen.header("Content-Type"), all[1].header("Content-Type")) << "a fresh boundary per request";
  // The announced length has to cover part headers, delimiters and the file content together, to
  // the byte.
  EXPECT_EQ(seen.header("Content-Length"), std::to_string(seen.body.size()));
  auto parts = multipart_parts(seen);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "Content-Disposition: form-data; name=\"title\"\r\n\r\nCompte rendu");
  EXPECT_EQ(parts[1],
            "Content-Disposition: form-data; name=\"sample\"; filename=\"take.wav\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" + std::string("RIFF\0\0WAVE", 10));
  EXPECT_EQ(parts[2],
            "Content-Disposition: form-data; name=\"file\"; filename=\"COMPTE-RENDU.PDF\"\r\n"
            "Content-Type: application/pdf\r\n\r\n" + pdf);
}

TEST(HttpClient, FailsWhenAFilePartCannotBeRead) {
  FakeHttpServer server;
  server.on("POST", "/files", ScriptedReply::json(200, "{}"));
  HttpRequest req = request("POST", server.base_url() + "/files");
  MultipartForm form;
  // Naming a file that does not exist is no error at this point; it comes out when send needs the
  // content.
  form.parts.push_back(FormPart::file_path("file", "/nonexistent/dir/x.pdf", "application/pdf"));
  req.body = form;
  auto res = HttpClient(runtime::real_clock()).send(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().starts_with("error sending request for url (" + server.base_url() + "/files): "))
      << res.error();
}

TEST(HttpClient, FailureTextsNameTheAddressWithoutItsQuery) {
  // A port that was free a moment ago: nothing listens there.
  std::string url;
  {
    // Leaving the inner scope destroys the server and frees its port, while the address stays in
    // url.
    FakeHttpServer gone;
    url = gone.base_url() + "/items/x";
  }
  // The query is added just for the send, so url itself is the text the error should show. Queries
  // may carry access tokens, and error texts end up in logs.
  auto res = HttpClient(runtime::real_clock()).send(request("GET", url + "?access_token=secret"));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().starts_with("error sending request for url (" + url + "): ")) << res.error();
  EXPECT_EQ(res.error().find("secret"), std::string::npos);

  // An empty address, one without a scheme, a scheme that is not HTTP and an address without a
  // host. Only the common prefix is compared, as the reason after it differs.
  for (const char* bad : {"", "not a url", "ftp://127.0.0.1/x", "http://"}) {
    auto r = HttpClient(runtime::real_clock()).send(request("GET", bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("error sending request for url (")) << r.error();
  }
}

TEST(HttpClient, RefusesHeaderNamesAndValuesThatWouldSplitTheRequest) {
  FakeHttpServer server;
  // CR LF in a value would start a new header line on the wire; a space or an empty string is not
  // a valid header name.
  for (const Header& h : {Header{"X-A", "v\r\nInjected: 1"}, Header{"Bad Name", "v"}, Header{"", "v"}}) {
    HttpRequest req = request("GET", server.base_url() + "/");
    // Put straight into the list, so the refusal has to come from send.
    req.headers.push_back(h);
    auto res = HttpClient(runtime::real_clock()).send(req);
    EXPECT_FALSE(res) << h.name;
  }
  // The refusal comes before anything is sent, not from the server's answer.
  EXPECT_EQ(server.request_count(), 0u);
}

// The time limits run on an observed manual clock: a server given the clock moves it on by
// each delay of its replies, and the tests move it on for silences.
struct HttpTimeLimit : ::testing::Test {
  // Declared before the server, which holds a pointer to it: members are destroyed in reverse
  // order, so the server is gone before its clock.
  ObservedClock clock;
  FakeHttpServer server{FakeHttpServer::Options{.clock = &clock}};

  // Sends on a thread of its own, so the test can move the clock meanwhile.
  std::future<Result<HttpResponse>> send_async(const HttpClient& client, HttpRequest req) {
    // The request is moved into the task, but the client is held by reference and must outlive it.
    // A future from std::async waits in its destructor, so a client declared before the future
    // lasts long enough even when an ASSERT leaves the test early.
    return std::async(std::launch::async, [&client, req = std::move(req)] { return client.send(req); });
  }
  // Until the sending thread has looked at the clock twice more: it has seen the time now.
  void let_client_look() { ASSERT_TRUE(clock.wait_for_reads(clock.reads() + 2, 30s)); }
  // Until the server has sent `bytes` body bytes and the client has had a round to read them.
  void wait_for_body_bytes(std::uint64_t bytes) {
    // The counter runs over the server's whole life, so `bytes` is a total and includes the bodies
    // of earlier requests. The check after it reports a wait that ran out.
    eventually([&] { return server.bytes_sent() >= bytes; });
    ASSERT_GE(server.bytes_sent(), bytes);
    // Bytes that are sent may still lie in the socket. If the clock moved before the client read
    // them, the silence would be counted from an earlier moment.
    let_client_look();
  }
};

template <class T>
bool settles(std::future<T>& f) {
  // These 10 s are real time, a guard against a hanging test. The result stays in the future for
  // the caller to get.
  return f.wait_for(10s) == std::future_status::ready;
}

TEST_F(HttpTimeLimit, ReadLimitEndsARequestWhoseReplyHeadNeverComes) {
  ScriptedReply silent;
  silent.hang = true;
  server.on("GET", "/slow", silent);
  HttpClient client(clock, HttpClientOptions{read_limit(100ms)});
  auto pending = send_async(client, request("GET", server.base_url() + "/slow"));
  // If the clock moved before the request was under way, the client could take its start time
  // after the jump and the limit would not run out.
  ASSERT_TRUE(server.wait_for_requests(1));
  // The limit is inclusive: exactly 100 ms is still in time, 101 ms is over. Without the wait for
  // clock reads after this step, a pending future could just mean that the client had not seen the
  // new time.
  clock.advance(100ms);
  let_client_look();
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout) << "the limit itself is still allowed";
  clock.advance(1ms);
  ASSERT_TRUE(settles(pending));
  auto res = pending.get();
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("timed out: no reply head within 100 ms"), std::string::npos) << res.error();
}

TEST_F(HttpTimeLimit, ReadLimitCountsFromTheStartUntilTheWholeHeadHasArrived) {
  // Each line of the head comes 4 s after the one before; the read limit is 30 s. A head of
  // seven lines (28 s) is in time; one of eight lines (32 s) is not, however short each gap.
  for (int extra_headers : {3, 4}) {
    ScriptedReply drip = ScriptedReply::text(200, "ok");  // status, type, length and end lines
    for (int i = 0; i < extra_headers; ++i) drip.headers.emplace_back("X-Drip-" + std::to_string(i), "1");
    drip.head_line_delay = 4s;
    // The second round registers the same path again, so the later reply has to replace the
    // earlier one.
    server.on("GET", "/drip", drip);
    HttpClient client(clock, HttpClientOptions{read_limit(30s)});
    // Sent from the test's own thread: the server moves the clock with each delayed line, so
    // nobody else has to.
    auto res = client.send(request("GET", server.base_url() + "/drip"));
    if (extra_headers == 3) {
      ASSERT_TRUE(res) << res.error();
      EXPECT_EQ(res->body, "ok");
      EXPECT_FALSE(res->body_error);
    } else {
      ASSERT_FALSE(res) << "a head dripping past the read limit must time out";
      EXPECT_NE(res.error().find("timed out: no reply head within 30000 ms"), std::string::npos) << res.error();
    }
  }
}

TEST_F(HttpTimeLimit, ReadLimitRestartsWithEveryPieceOfTheBody) {
  ScriptedReply trickle;
  trickle.pieces = {"a", "b", "c", "d", "e", "f", "g", "h"};
  trickle.piece_delay = 40s;  // 320 s in all, never more than 40 s of silence
  server.on("GET", "/trickle", trickle);
  // 200 s lies between one gap of 40 s and the whole 320 s: a limit counted over the entire body
  // would run out before the last piece, one that restarts is not reached.
  HttpClient client(clock, HttpClientOptions{read_limit(200s)});
  auto res = client.send(request("GET", server.base_url() + "/trickle"));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->body, "abcdefgh");
  EXPECT_FALSE(res->body_error);
}

TEST_F(HttpTimeLimit, ABodyThatStopsAfterTheHeadIsAReplyWithABodyError) {
  // The two replies stop in different ways: "/stall" goes silent and needs the clock moved to end,
  // "/cut" ends early by itself and is sent without touching the clock.
  ScriptedReply stalls;
  stalls.pieces = {"{\"a\":"};
  stalls.missing_bytes = 2;
  stalls.hang_after_pieces = true;
  server.on("GET", "/stall", stalls);
  ScriptedReply cut = ScriptedReply::json(200, "{\"a\":");
  cut.missing_bytes = 10;
  server.on("GET", "/cut", cut);

  HttpClient client(clock, HttpClientOptions{read_limit(100ms)});
  auto stalled = send_async(client, request("GET", server.base_url() + "/stall"));
  // The five bytes are {"a": and their arrival means the head is in too. Moving the clock sooner
  // could hit the wait for the head, which gives an error in place of a reply.
  wait_for_body_bytes(5);
  clock.advance(101ms);
  ASSERT_TRUE(settles(stalled));
  auto stalled_res = stalled.get();
  auto cut_short = client.send(request("GET", server.base_url() + "/cut"));
  // Both must keep the status and report the broken body beside it, so a caller who checks just
  // the Result would take a partial body for a whole one.
  for (auto* res : {&stalled_res, &cut_short}) {
    ASSERT_TRUE(*res) << res->error();
    EXPECT_EQ((*res)->status, 200);
    ASSERT_TRUE((*res)->body_error);
    EXPECT_TRUE((*res)->body_error->starts_with("error reading response body for url (")) << *(*res)->body_error;
  }
  EXPECT_NE(stalled_res->body_error->find("nothing received for 100 ms"), std::string::npos) << *stalled_res->body_error;
}

TEST_F(HttpTimeLimit, TotalLimitEndsTheRequestEvenWhileDataFlows) {
  ScriptedReply trickle;
  trickle.pieces = std::vector<std::string>(50, "x");
  trickle.piece_delay = 20ms;
  server.on("GET", "/trickle", trickle);
  HttpRequest req = request("GET", server.base_url() + "/trickle");
  // Set on the request, not on the client. The read limit of 500 ms is far above the 20 ms gaps,
  // so the total limit is the one that ends it; all 50 pieces would need 1000 ms.
  req.limits = TimeLimits{.connect = std::nullopt, .read = 500ms, .total = 150ms};
  auto res = HttpClient(clock).send(req);
  // The head came in time, so this is a reply whose body did not finish.
  ASSERT_TRUE(res) << res.error();
  ASSERT_TRUE(res->body_error);
  EXPECT_NE(res->body_error->find("timed out: the request took more than 150 ms"), std::string::npos) << *res->body_error;
  // Seven delays make 140 ms, inside the limit, and an eighth makes 160 ms, past it. Whether the
  // eighth piece is still read depends on when the client next looks at the clock, so both counts
  // are right. What arrived before the limit is kept.
  EXPECT_GE(res->body.size(), 7u);
  EXPECT_LE(res->body.size(), 8u);
}

TEST_F(HttpTimeLimit, HeadLimitBoundsOnlyTheWaitForTheReplyHead) {
  ScriptedReply silent;
  silent.hang = true;
  server.on("GET", "/silent", silent);
  ScriptedReply trickle;
  trickle.pieces = {"a", "b", "c", "d", "e"};
  trickle.piece_delay = 40ms;  // the body takes longer than the head limit
  server.on("GET", "/trickle", trickle);
  // The read limit is left out, so a body of 5 times 40 ms, 200 ms in all, would fail here if the
  // head limit went on counting after the head.
  HttpClient client(clock, HttpClientOptions{TimeLimits{.connect = std::nullopt, .read = std::nullopt, .head = 100ms}});

  auto late = send_async(client, request("GET", server.base_url() + "/silent"));
  ASSERT_TRUE(server.wait_for_requests(1));
  clock.advance(101ms);
  ASSERT_TRUE(settles(late));
  auto failed = late.get();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("no reply head within 100 ms"), std::string::npos) << failed.error();
  // The clock already stands 101 ms further on; the same client must count the limit from the
  // start of this request.
  auto slow_body = client.send(request("GET", server.base_url() + "/trickle"));
  ASSERT_TRUE(slow_body) << slow_body.error();
  EXPECT_EQ(slow_body->body, "abcde");
  EXPECT_FALSE(slow_body->body_error);
}

#ifndef _WIN32
TEST_F(HttpTimeLimit, ConnectLimitEndsAConnectionThatIsNeverAccepted) {
  // A listener with a full backlog that never accepts: the kernel drops further handshakes.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is 0, so the kernel picks a free one; getsockname then writes it back for the
  // address built below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because connect would otherwise wait on a queue that nobody empties. These
    // sockets must stay open to keep the backlog full.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(s);
  }
  // A real pause: the kernel's handshakes do not follow the manual clock.
  std::this_thread::sleep_for(20ms);
  HttpRequest req = request("GET", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
  req.limits = TimeLimits{.connect = 150ms, .read = std::nullopt, .total = std::nullopt};
  HttpClient client(clock);
  auto pending = send_async(client, req);
  // No server sees this request, so there is no arrival to wait for; two reads of the clock show
  // that the client has started before the time jumps.
  let_client_look();
  clock.advance(151ms);
  // The outcome is kept and checked after the sockets are closed, since a failed ASSERT returns at
  // once and would leave them open.
  const bool ended = settles(pending);
  for (int s : fillers) ::close(s);
  ::close(listener);
  ASSERT_TRUE(ended);
  auto res = pending.get();
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("timed out: no connection within 150 ms"), std::string::npos) << res.error();
}
#endif

TEST(HttpClient, CancellingAbandonsAWaitingRequest) {
  FakeHttpServer server;
  ScriptedReply silent;
  silent.hang = true;
  server.on("GET", "/wait", silent);
  HttpClient client(runtime::real_clock());
  HttpRequest req = request("GET", server.base_url() + "/wait");
  runtime::CancelSignal signal;
  // Cancelling `signal` later must reach the request it was assigned to, so the two have to share
  // their state.
  req.cancel = signal;
  // Client and request are captured by reference; both are declared before the future, whose
  // destructor waits for the task.
  auto pending = std::async(std::launch::async, [&] { return client.send(req); });
  // Cancelling sooner could stop the request before it is sent, and the count of one at the end
  // would not hold.
  ASSERT_TRUE(server.wait_for_requests(1));
  signal.cancel();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto res = pending.get();
  ASSERT_FALSE(res);
  // Cancelling has a text of its own, so it can be told from the "error sending request" of a
  // network failure.
  EXPECT_EQ(res.error(), "request cancelled for url (" + server.base_url() + "/wait)");

  // A request whose signal is already cancelled is not sent at all.
  auto again = client.send(req);
  ASSERT_FALSE(again);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, ABodyOverItsLimitEndsWithTheSizeErrorWithoutBeingHeld) {
  FakeHttpServer server;
  ScriptedReply two_gigabytes;  // announced with a Content-Length
  // 2 << 30 is 2,147,483,648 bytes; ull keeps the shift out of int, where it would overflow.
  two_gigabytes.generated_bytes = 2ull << 30;
  server.on("GET", "/2g", two_gigabytes);
  ScriptedReply endless;  // chunked, without end
  endless.chunked = true;
  server.on("GET", "/endless", endless);
  ScriptedReply chunked_two_gigabytes;  // chunked, so nothing announces its size
  chunked_two_gigabytes.generated_bytes = 2ull << 30;
  chunked_two_gigabytes.chunked = true;
  server.on("GET", "/2g-chunked", chunked_two_gigabytes);

  // 1 << 20 is 1,048,576, the number the error text below has to name.
  constexpr std::uint64_t kLimit = 1 << 20;
  HttpClient client(runtime::real_clock());
  for (const char* path : {"/2g", "/endless", "/2g-chunked"}) {
    // bytes_sent adds up over all requests, so each round needs its own starting point.
    const std::uint64_t sent_before = server.bytes_sent();
    HttpRequest req = request("GET", server.base_url() + path);
    req.max_body_bytes = kLimit;
    auto res = client.send(req);
    ASSERT_TRUE(res) << path << ": " << res.error();
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(res->body_error) << path;
    EXPECT_EQ(*res->body_error, "error reading response body for url (" + server.base_url() + path +
                                    "): réponse trop volumineuse (plus de 1048576 octets)");
    EXPECT_TRUE(res->body.empty()) << "what was read of a refused body is not kept";
    // The client stopped reading: the server got no further than the limit and the sockets'
    // buffers.
    EXPECT_LT(server.bytes_sent() - sent_before, 64u << 20) << path;
  }
}

TEST(HttpClient, TheRequestsBodyLimitReplacesTheClientsAndABodyAtTheLimitIsWhole) {
  FakeHttpServer server;
  server.on("GET", "/1000", ScriptedReply::text(200, std::string(1000, 'x')));
  ScriptedReply chunked;
  chunked.generated_bytes = 1000;
  chunked.chunked = true;
  server.on("GET", "/1000-chunked", chunked);
  HttpClientOptions options;
  // One byte less than the body, so the client's own limit refuses it and the request's limit of
  // 1000 lets it through. A body of exactly the limit is whole; the first byte beyond it is too
  // many.
  options.max_body_bytes = 999;
  HttpClient client(runtime::real_clock(), options);
  EXPECT_EQ(HttpClientOptions{}.max_body_bytes, kDefaultBodyLimit);
  for (const char* path : {"/1000", "/1000-chunked"}) {
    auto over = client.send(request("GET", server.base_url() + path));
    // && stops at a failed Result, so body_error is read only from a reply that exists.
    ASSERT_TRUE(over && over->body_error) << path;
    EXPECT_NE(over->body_error->find("réponse trop volumineuse (plus de 999 octets)"), std::string::npos);
    HttpRequest req = request("GET", server.base_url() + path);
    req.max_body_bytes = 1000;
    auto at_limit = client.send(req);
    ASSERT_TRUE(at_limit) << at_limit.error();
    // The streamed text is evaluated only when the check fails, and then body_error holds a value.
    EXPECT_FALSE(at_limit->body_error) << path << ": " << *at_limit->body_error;
    EXPECT_EQ(at_limit->body.size(), 1000u) << path;
  }
}

TEST(HttpClient, RedirectsKeepAuthorizationOnlyWithinTheSameOrigin) {
  FakeHttpServer origin;
  FakeHttpServer other;
  other.on("GET", "/landing", ScriptedReply::text(200, "other"));
  origin.on("GET", "/landing", ScriptedReply::text(200, "same"));
  ScriptedReply to_same;
  to_same.status = 302;
  // A relative Location is resolved against the address of the request that was redirected.
  to_same.headers.emplace_back("Location", "/landing");
  origin.on("GET", "/same", to_same);
  ScriptedReply to_other;
  to_other.status = 307;
  // Both servers run on one machine and differ in port, which is enough to make another origin.
  to_other.headers.emplace_back("Location", other.base_url() + "/landing");
  origin.on("GET", "/away", to_other);

  HttpClient client(runtime::real_clock());
  HttpRequest req = request("GET", origin.base_url() + "/same");
  req.header("Authorization", "Bearer secret").header("X-Trace", "1");
  auto same = client.send(req);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->body, "same");
  // The last request recorded is the one that followed the redirect, so the header check after it
  // looks at the second hop.
  EXPECT_EQ(origin.last_request().path, "/landing");
  EXPECT_EQ(origin.last_request().header("Authorization"), "Bearer secret");

  // The headers set above are still on the request: the first redirect left the caller's request
  // as it was.
  req.url = origin.base_url() + "/away";
  auto away = client.send(req);
  ASSERT_TRUE(away) << away.error();
  EXPECT_EQ(away->body, "other");
  // The reply's url is the address that answered in the end, not the one asked for.
  EXPECT_EQ(away->url, other.base_url() + "/landing");
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_FALSE(other.last_request().header("Authorization"));
  // Leaving the origin drops the credentials but not the other headers.
  EXPECT_EQ(other.last_request().header("X-Trace"), "1");
}

TEST(HttpClient, ARedirectThatCannotBeFollowedIsAFailure) {
  FakeHttpServer origin;
  std::string dead;
  {
    FakeHttpServer gone;
    dead = gone.base_url();
  }
  ScriptedReply redirect;
  redirect.status = 302;
  redirect.headers.emplace_back("Location", dead + "/x");
  origin.on("GET", "/r", redirect);
  auto res = HttpClient(runtime::real_clock()).send(request("GET", origin.base_url() + "/r"));
  // The 302 did arrive, but when its target cannot be reached the whole send fails and the
  // redirect is not handed back as the reply.
  EXPECT_FALSE(res);

  HttpClientOptions no_follow;
  // With 0 no redirect is followed and the 302 itself is the reply, so the dead target does not
  // matter.
  no_follow.max_redirects = 0;
  auto raw = HttpClient(runtime::real_clock(), no_follow).send(request("GET", origin.base_url() + "/r"));
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->status, 302);
}

TEST(HttpClient, VerifiesTlsAgainstTheTrustedAuthorities) {
  FakeHttpServer server(FakeHttpServer::Options{.tls = true});
  server.on("GET", "/ping", ScriptedReply::text(200, "pong"));
  // Never contacted: it supplies an authority that has nothing to do with the server's
  // certificate, and its request count is checked at the end.
  FakeHttpServer stranger(FakeHttpServer::Options{.tls = true});

  HttpClientOptions trusted;
  trusted.extra_ca_pem = server.ca_pem();
  auto ok = HttpClient(runtime::real_clock(), trusted).send(request("GET", server.base_url() + "/ping"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body, "pong");

  // Same address and server as before without the extra authority, so the failure can only come
  // from the missing trust.
  auto with_system_roots_only = HttpClient(runtime::real_clock()).send(request("GET", server.base_url() + "/ping"));
  ASSERT_FALSE(with_system_roots_only);
  EXPECT_TRUE(with_system_roots_only.error().starts_with("error sending request for url (https://"))
      << with_system_roots_only.error();

  HttpClientOptions wrong;
  wrong.extra_ca_pem = stranger.ca_pem();
  EXPECT_FALSE(HttpClient(runtime::real_clock(), wrong).send(request("GET", server.base_url() + "/ping")));
  // The certificate names 127.0.0.1 and localhost; the host name is checked too.
  auto by_name = HttpClient(runtime::real_clock(), trusted).send(request("GET", "https://localhost:" + std::to_string(server.port()) + "/ping"));
  EXPECT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(stranger.request_count(), 0u);

  // A certificate of the trusted authority that names another host is refused, whether the
  // address gives the host by number or by name.
  FakeHttpServer elsewhere(FakeHttpServer::Options{.tls = true, .certificate_for_another_host = true});
  elsewhere.on("GET", "/ping", ScriptedReply::text(200, "pong"));
  HttpClientOptions trusts_elsewhere;
  trusts_elsewhere.extra_ca_pem = elsewhere.ca_pem();
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto res = HttpClient(runtime::real_clock(), trusts_elsewhere)
                   .send(request("GET", "https://" + host + ":" + std::to_string(elsewhere.port()) + "/ping"));
    EXPECT_FALSE(res) << host;
  }
  // The refusal falls in the TLS handshake, so no HTTP request, and no header with it, has reached
  // the server.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(HttpClient, OneClientServesSeveralThreadsAtOnce) {
  FakeHttpServer server;
  // The reply repeats the query, so an answer handed to the wrong thread shows up as a different
  // body.
  server.on("GET", "*", [](const RecordedRequest& r) { return ScriptedReply::text(200, r.query); });
  HttpClient client(runtime::real_clock());
  std::vector<std::future<bool>> results;
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it while the tasks run; client and server are shared by
    // reference and outlive the futures.
    results.push_back(std::async(std::launch::async, [&, i] {
      for (int k = 0; k < 5; ++k) {
        // k stays below 5, so i * 10 + k is different for each request: thread 3 in its round 2
        // asks for n=32.
        std::string q = "n=" + std::to_string(i * 10 + k);
        auto res = client.send(request("GET", server.base_url() + "/q?" + q));
        if (!res || res->body != q) return false;
      }
      return true;
    }));
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
  // 8 threads with 5 requests each.
  EXPECT_EQ(server.request_count(), 40u);
}

TEST(QueryEncoding, EncodesPairsAsAnHtmlFormWould) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string expected;
  };
  // No pairs leave the address as it is, without a "?". An address that has a query is continued
  // with "&", but one ending in a bare "?" gets no stray "&". Form encoding turns a space into
  // "+", keeps "*" and writes "~" as %7E, which is the reverse of encode_path_segment on all
  // three.
  const std::vector<Case> cases = {
      {"http://h/items", {}, "http://h/items"},
      {"http://h/items", {{"_t", "1"}, {"limit", "20"}}, "http://h/items?_t=1&limit=20"},
      {"http://h/items?limit=-1", {{"_t", "5"}}, "http://h/items?limit=-1&_t=5"},
      {"http://h/items?", {{"a", "b"}}, "http://h/items?a=b"},
      {"http://h/i", {{"filter[_and][0][Date][_gte]", "2026-01-01"}},
       "http://h/i?filter%5B_and%5D%5B0%5D%5BDate%5D%5B_gte%5D=2026-01-01"},
      {"http://h/i", {{"q", "a b&c=d*-._~é"}}, "http://h/i?q=a+b%26c%3Dd*-._%7E%C3%A9"},
      {"http://h/i", {{"q", ""}}, "http://h/i?q="},
      // The query goes before a fragment, whatever the fragment holds.
      {"http://h/items/X#a", {{"_t", "1"}}, "http://h/items/X?_t=1#a"},
      {"http://h/items?limit=-1#a", {{"_t", "1"}}, "http://h/items?limit=-1&_t=1#a"},
      {"http://h/items#a?b=c", {{"_t", "1"}}, "http://h/items?_t=1#a?b=c"},
      {"/items/X#a", {{"_t", "1"}}, "/items/X?_t=1#a"},
      {"not an address#x", {{"_t", "1"}}, "not an address?_t=1#x"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_query(c.url, c.pairs), c.expected);
}

TEST(QueryEncoding, EncodesAPathSegmentWhole) {
  EXPECT_EQ(encode_path_segment("3f2a-11ee"), "3f2a-11ee");
  // "/", "?" and "#" are encoded, so a value cannot add path segments or begin a query or
  // fragment. The dots stay, as they are unreserved.
  EXPECT_EQ(encode_path_segment("../x?y#z w/é~"), "..%2Fx%3Fy%23z%20w%2F%C3%A9~");
}

TEST(QueryEncoding, KeepsOnlyTheUnreservedBytes) {
  struct Case {
    std::string in;
    std::string expected;
  };
  // Input is taken as raw text: "%2F" becomes "%252F", so encoding a value twice changes it. Bytes
  // that are not valid UTF-8 are encoded one by one and not refused. The control bytes need a
  // length of 3 because the first is NUL.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      // Every delimiter a path or a query gives a meaning to, and a space not as "+".
      {":/?#[]@!$&'()*+,;= ", "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%20"},
      {"%2F", "%252F"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("\x00\x1F\x7F", 3), "%00%1F%7F"},
      {"\x80\xC3\xFF", "%80%C3%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.in), c.expected) << c.in;
  // Every byte: the unreserved ones as they are, the others as three upper-case characters.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Compared by range and not with isalnum, whose answer depends on the locale.
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    // b is formatted, not c: where char is signed, byte 255 would be -1 and not give "%FF". The
    // width of 2 keeps the leading zero, as in "%0A" for 10.
    EXPECT_EQ(encode_path_segment(std::string(1, c)), kept ? std::string(1, c) : fmt::format("%{:02X}", b)) << b;
  }
}

TEST(BodyText, DecodesWithTheCharsetOfTheContentType) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    std::string expected;
  };
  // A charset that is absent or unknown falls back to UTF-8, and bytes that do not fit become
  // U+FFFD, so decoding does not fail. ISO-8859-1 is read as windows-1252, as browsers do, which
  // is why byte 80 gives "€". The charset value may stand in quotes.
  const std::vector<Case> cases = {
      {std::nullopt, "d\xc3\xa9j\xc3\xa0", "déjà"},
      {"text/html", "caf\xe9", "caf\uFFFD"},  // no charset: UTF-8, the stray byte replaced
      {"text/plain; charset=ISO-8859-1", "caf\xe9 \x80", "café €"},
      {"text/plain;charset=\"windows-1252\"", "\x93ok\x94", "“ok”"},
      {"application/json; charset=utf-8", "{\"a\":\"\xff\"}", "{\"a\":\"\uFFFD\"}"},
      {"text/plain; charset=x-unknown", "ok \xc3\xa9", "ok é"},
      {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
      {"text/plain", "", ""},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    // Without a content type the reply has no such header at all, which is a different case from
    // an empty value.
    if (c.content_type) r.headers.push_back({"Content-Type", *c.content_type});
    r.body = c.body;
    EXPECT_EQ(body_text(r), c.expected) << c.content_type.value_or("(none)");
  }
}

TEST(ReasonPhrase, GivesTheStandardPhraseOrTheUnknownMarker) {
  // The HTTP standard also knows 413 as "Content Too Large"; this pins the wording, so text built
  // from it stays the same.
  EXPECT_EQ(reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  // 299 lies in the success range but has no registered phrase, and 0 is no HTTP status; both give
  // the marker and not an empty string.
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
  EXPECT_EQ(reason_phrase(0), "<unknown status code>");
}

}  // namespace
}  // namespace tevra::net
