// The HTTP client against a real Directus: items over REST, a multipart upload and its download,
// webhook flows, and a bad token.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "net/http_client.hpp"
#include "tests/support/directus_peer.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::net {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Every test gets its client here, on the real clock because the peer is a live server: 10 s to
// connect and 60 s to read, so an unresponsive peer ends in an error rather than a hang.
HttpClient peer_client() {
  HttpClientOptions o;
  o.limits.connect = 10s;
  o.limits.read = 60s;
  return HttpClient(runtime::real_clock(), o);
}

// Builds the request with its bearer header only; callers add further headers and the body
// afterwards. The token is a parameter so that one URL can be tried as different users.
HttpRequest call(std::string method, std::string url, const std::string& token) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.header("Authorization", "Bearer " + token);
  return r;
}

// Uses EXPECT, since a gtest ASSERT can't be used in a function that returns a value. A failed
// send gives a null json, and the last argument of parse turns invalid JSON into a discarded value
// instead of an exception. The HTTP status isn't looked at, so error bodies can be parsed too.
json parsed(const Result<HttpResponse>& res) {
  EXPECT_TRUE(res) << res.error();
  if (!res) return nullptr;
  return json::parse(res->body, nullptr, false);
}

TEST(DirectusOverHttp, CreatesReadsUpdatesAndDeletesAnItem) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  HttpClient client = peer_client();
  const std::string items = peer.url + "/items/Consultations";
  // The random suffix sets this run's item apart from those of other runs, which the filter_count
  // of 1 below depends on. The space and the accent also put the query encoding to the test.
  const std::string name = "Dupont é " + std::to_string(std::random_device{}());

  HttpRequest create = call("POST", items, peer.token);
  create.header("Prefer", "return=representation");
  create.json(json{{"Name_patient", name}, {"First_name_patient", "Anne"}, {"Ambient_mode", false},
                   {"Label_event", json::array({"Dictée"})}});
  auto created = client.send(create);
  json item = parsed(created);
  ASSERT_EQ(created->status, 200) << created->body;
  ASSERT_TRUE(item["data"]["id"].is_number_integer()) << created->body;
  // The assertion above comes first because get<int>() throws on a value that isn't a number.
  const std::string id = std::to_string(item["data"]["id"].get<int>());
  EXPECT_EQ(item["data"]["Label_event"], json::array({"Dictée"}));

  // The query the item reads use: "_t" first, paging, then the name filter with encoded brackets.
  std::string search = append_query(items, {{"_t", "1765000000000"},
                                            {"limit", "20"},
                                            {"offset", "0"},
                                            {"sort", "-date_created"},
                                            {"meta", "filter_count"},
                                            {"filter[_and][1][_or][0][Name_patient][_icontains]", name},
                                            {"filter[_and][1][_or][1][First_name_patient][_icontains]", name}});
  HttpRequest read = call("GET", search, peer.token);
  read.header("Cache-Control", "no-cache, no-store, must-revalidate").header("Pragma", "no-cache").header("Expires", "0");
  json page = parsed(client.send(read));
  // On a mutable json, [] adds a missing key as null, so a reply without "meta" fails this
  // comparison instead of throwing.
  EXPECT_EQ(page["meta"]["filter_count"], 1) << page.dump();
  ASSERT_EQ(page["data"].size(), 1u) << page.dump();
  EXPECT_EQ(page["data"][0]["Name_patient"], name);

  // Another physician neither sees nor changes it.
  json other = parsed(client.send(call("GET", search, peer.token2)));
  EXPECT_EQ(other["meta"]["filter_count"], 0) << other.dump();

  HttpRequest update = call("PATCH", items + "/" + id, peer.token);
  update.json(json{{"Status", "Completed"}});
  auto updated = client.send(update);
  EXPECT_EQ(parsed(updated)["data"]["Status"], "Completed");

  auto deleted = client.send(call("DELETE", items + "/" + id, peer.token));
  // A 204 has no body, so the result is checked directly; parsed() would only give a discarded
  // value.
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->status, 204);
  EXPECT_EQ(deleted->body, "");

  auto gone = client.send(call("GET", items + "/" + id, peer.token));
  // A Result holds a value whenever a response arrived, even a 403; the refusal shows only in the
  // status.
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(gone->status, 403) << "Directus answers an unknown item as forbidden";
}

TEST(DirectusOverHttp, UploadsAFileAndDownloadsItByteForByte) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  HttpClient client = peer_client();
  // The fixed seed gives the same 262144 bytes on every run. The cast keeps the low 8 bits of each
  // number, so zero bytes and bytes above 0x7F occur, which text handling would damage.
  std::mt19937 random(42);
  std::string bytes(256 * 1024, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  testing::TempDir dir;
  auto path = dir.path() / "prise-1.wav";
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the upload. Binary mode prevents newline translation.
  std::ofstream(path, std::ios::binary) << bytes;

  struct Case {
    const char* what;
    FormPart part;
    std::string expected_name;
  };
  // With a path, the expected name is its last component; with bytes, it is the name given, here
  // with a space and an accent.
  const std::vector<Case> cases = {
      {"from a path", FormPart::file_path("file", path, "application/octet-stream"), "prise-1.wav"},
      {"from bytes", FormPart::file_bytes("file", "Compte rendu É.pdf", bytes, "application/pdf"), "Compte rendu É.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest upload = call("POST", peer.url + "/files", peer.token);
    upload.body = MultipartForm{{c.part}};
    auto res = client.send(upload);
    json file = parsed(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string id = file["data"]["id"].get<std::string>();
    EXPECT_EQ(file["data"]["filename_download"], c.expected_name);
    EXPECT_EQ(file["data"]["type"], *c.part.content_type);

    auto download = client.send(call("GET", peer.url + "/assets/" + encode_path_segment(id), peer.token));
    ASSERT_TRUE(download) << download.error();
    EXPECT_EQ(download->status, 200);
    EXPECT_EQ(download->body.size(), bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 256 KiB of binary data.
    EXPECT_TRUE(download->body == bytes);

    auto removed = client.send(call("DELETE", peer.url + "/files/" + id, peer.token));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->status, 204);
  }
}

TEST(DirectusOverHttp, AnUploadWithoutAFilePartIsRefused) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  HttpRequest upload = call("POST", peer.url + "/files", peer.token);
  upload.body = MultipartForm{{FormPart::text("title", "rien")}};
  auto res = peer_client().send(upload);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 400) << res->body;
}

TEST(DirectusOverHttp, ABadTokenIsRefusedWithInvalidCredentials) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  auto res = peer_client().send(call("GET", peer.url + "/items/Consultations", "not-a-token"));
  json body = parsed(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(body["errors"][0]["extensions"]["code"], "INVALID_CREDENTIALS") << res->body;
}

TEST(DirectusOverHttp, WebhookFlowsAnswerWithTheirLastStep) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  HttpClient client = peer_client();
  // Returns the raw result, so that callers can either parse the body or check the status first.
  auto trigger = [&](const std::string& flow, const json& body) {
    HttpRequest r = call("POST", peer.url + "/flows/trigger/" + flow, peer.token);
    r.header("Prefer", "return=representation");
    r.json(body);
    return client.send(r);
  };
  json sent{{"text", "Patient vu ce jour"}, {"access_token_auth0", "Bearer idp"}};
  auto echo = trigger(peer.flow_echo, sent);
  json echoed = parsed(echo);
  // Objects of ordered_json compare in key order, so "text" must still come before
  // "access_token_auth0" in the echo.
  EXPECT_EQ(echoed["received"], sent);
  EXPECT_EQ(echoed["user"], peer.user_id);

  auto errors = trigger(peer.flow_errors, json::object());
  EXPECT_EQ(parsed(errors)["errors"][0]["message"], "Quota atteint");

  // A flow that fails inside still answers 200, with an empty object.
  auto throws = trigger(peer.flow_throws, json::object());
  ASSERT_TRUE(throws) << throws.error();
  EXPECT_EQ(throws->status, 200);
  EXPECT_EQ(json::parse(throws->body, nullptr, false), json::object()) << throws->body;
}

}  // namespace
}  // namespace tevra::net
