// The item commands and request helpers against a loopback fake back end: the exact requests,
// the query pairs and their encoding, and every failure text.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/logs.hpp"
#include "directus/crud_directus.hpp"
#include "tests/directus/directus_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::directus {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using types::QueryParams;

// Adds to the shared fixture a way to see the query pairs of a read, the expected clock value and
// the text of the debug log.
class Items : public DirectusTest {
 protected:
  // The expected "_t" value. The tests compute it after the request was sent, so it matches only
  // while the app's clock stands still.
  std::string now() { return std::to_string(app.now_ms()); }

  // The query pairs of one read with `params`, "_t" first.
  Pairs read_pairs(std::optional<QueryParams> params, std::string endpoint = "/items/Consultations") {
    // Answers a GET on any path, so the same helper serves endpoints with a query or a fragment of
    // their own.
    server.on("GET", "*", ScriptedReply::json(200, R"({"data":[]})"));
    auto result = run(get_data_directus(handle(), std::move(endpoint), std::move(params)));
    EXPECT_TRUE(result) << result.error();
    // Pairs come back in the order they were sent, and the tests compare that order too.
    return server.last_request().query_pairs();
  }

  std::string debug_log() { return tevra::testing::read_debug_log(); }
};

TEST_F(Items, AReadSendsTheNoCacheHeadersTheBearerTokenAndTheClockAsFirstPair) {
  server.on("GET", "/items/Consultations", ScriptedReply::json(200, R"({"data":[{"id":1}],"meta":{"filter_count":1}})"));
  auto result = run(get_data_directus(handle(), "/items/Consultations", std::nullopt));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json::parse(R"({"data":[{"id":1}],"meta":{"filter_count":1}})"));  // the whole document

  const auto request = server.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/items/Consultations");
  // The whole query is compared: without parameters the clock is the only pair.
  EXPECT_EQ(request.query, "_t=" + now());
  EXPECT_EQ(request.header("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(request.header("Pragma"), "no-cache");
  EXPECT_EQ(request.header("Expires"), "0");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-dx");
  EXPECT_EQ(request.body, "");
}

// Limit with offset and start with end date are pairs that count only when both are given; the
// search word stands alone. Half a pair adds nothing and is not an error.
TEST_F(Items, QueryParamsAddOnlyTheGroupsWhoseMembersAreAllGiven) {
  struct Case {
    const char* name;
    QueryParams params;
    Pairs added;
  };
  // Given means present, not non-empty: offset 0, limit 0 and an empty search word count, and "bad
  // date" passes through unchecked. The search filter keeps index 1 even when no date filter takes
  // index 0. 4294967295 is the largest 32-bit unsigned value and must not turn negative.
  const Case cases[] = {
      {"paging", {.limit = 20, .offset = 40},
       {{"limit", "20"}, {"offset", "40"}, {"sort", "-date_created"}, {"meta", "filter_count"}}},
      {"limit alone", {.limit = 20}, {}},
      {"offset alone", {.offset = 0}, {}},
      {"one date", {.start_date = "2025-01-01"}, {}},
      {"empty options", {}, {}},
      {"dates", {.start_date = "2025-01-01", .end_date = "bad date"},
       {{"filter[_and][0][Date][_gte]", "2025-01-01"}, {"filter[_and][0][Date][_lte]", "bad date"}}},
      {"empty search word", {.search_word = ""},
       {{"filter[_and][1][_or][0][Name_patient][_icontains]", ""},
        {"filter[_and][1][_or][1][First_name_patient][_icontains]", ""}}},
      {"all groups, in order", {.limit = 0, .offset = 4294967295u, .start_date = "a", .end_date = "b", .search_word = "x"},
       {{"limit", "0"}, {"offset", "4294967295"}, {"sort", "-date_created"}, {"meta", "filter_count"},
        {"filter[_and][0][Date][_gte]", "a"}, {"filter[_and][0][Date][_lte]", "b"},
        {"filter[_and][1][_or][0][Name_patient][_icontains]", "x"},
        {"filter[_and][1][_or][1][First_name_patient][_icontains]", "x"}}},
  };
  // Each case is checked twice, once on the function that builds the pairs and once on a request
  // as the server received it, where "_t" comes first.
  for (const auto& c : cases) {
    EXPECT_EQ(query_params_to_pairs(c.params), c.added) << c.name;
    Pairs expected{{"_t", now()}};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(read_pairs(c.params), expected) << c.name;
  }
}

TEST_F(Items, PairsAreFormEncodedAndFollowTheEndpointsOwnQuery) {
  // This endpoint already has a query, so the added pairs must follow with "&" and not with a
  // second "?".
  read_pairs(QueryParams{.search_word = "Le Gall & fils=é*"}, "/items/Vocal_commands?limit=-1");
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/items/Vocal_commands");
  // Form encoding of the search word: a space becomes "+", "&" becomes %26, "=" becomes %3D and
  // "é" its two UTF-8 bytes %C3%A9, while "*" stays. An unescaped "&" would end the value early.
  const std::string word = "Le+Gall+%26+fils%3D%C3%A9*";
  EXPECT_EQ(request.query, "limit=-1&_t=" + now() + "&filter%5B_and%5D%5B1%5D%5B_or%5D%5B0%5D%5BName_patient%5D%5B_icontains%5D=" +
                               word + "&filter%5B_and%5D%5B1%5D%5B_or%5D%5B1%5D%5BFirst_name_patient%5D%5B_icontains%5D=" + word);
}

TEST_F(Items, TheQueryGoesBeforeAFragmentOfTheEndpoint) {
  // Pairs appended after "#top" would belong to the fragment, which is not sent, and the server
  // would see no query at all.
  read_pairs(QueryParams{}, "/items/Consultations#top");
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/items/Consultations");
  EXPECT_EQ(request.query, "_t=" + now());
}

TEST_F(Items, AReplyAnnouncedPastTheJsonLimitIsRefusedUnread) {
  ScriptedReply huge;
  // One byte past the limit is enough to be refused. The limit in the expected text, 67108864, is
  // 64 x 1024 x 1024.
  huge.generated_bytes = kJsonReplyLimit + 1;
  server.on("GET", "/items/Consultations", huge);
  const std::string message = reply_message(run(get_data_directus(handle(), "/items/Consultations", std::nullopt)).error());
  // The start and the end are checked separately because the text between them holds the address
  // of the fake server, which differs from run to run.
  EXPECT_TRUE(message.starts_with("Missing data : error reading response body for url (")) << message;
  EXPECT_TRUE(message.ends_with("réponse trop volumineuse (plus de 67108864 octets)")) << message;
}

TEST_F(Items, TheEndpointIsGluedToTheBaseAddressAsGiven) {
  // No slash is put between base and endpoint: "/api" and "items" give "/apiitems". Endpoints
  // therefore have to bring their own leading slash.
  ScopedServiceBase api(Service::directus, server.base_url() + "/api");
  server.on("GET", "*", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(get_data_directus(handle(), "items", std::nullopt)));
  EXPECT_EQ(server.last_request().path, "/apiitems");
}

TEST_F(Items, AnEndpointThatWouldLeaveTheBaseIsRefusedBeforeAnythingIsSent) {
  // Another server on the same machine stands for the other host the token must not reach.
  FakeHttpServer other;
  other.on("*", "*", ScriptedReply::json(200, "{}"));
  // Both servers would answer anything with success, so a request that slips through shows up in
  // the counters instead of failing for another reason.
  server.on("*", "*", ScriptedReply::json(200, "{}"));
  // The port is what follows the last colon of the address.
  const std::string other_port = other.base_url().substr(other.base_url().rfind(':') + 1);
  struct Case {
    std::string base_path, endpoint;
  };
  // Without a base path the endpoint directly follows the port. There "@" would turn the real host
  // into user information, and ":", "." or a letter would alter the authority. With a base path
  // the danger is climbing out of it by dot segments, also when they are percent-encoded in mixed
  // case or written with backslashes. Spaces and line breaks could split the request line or add a
  // header.
  const Case refused[] = {
      {"", "@127.0.0.1:" + other_port + "/x"}, {"", ":" + other_port + "/x"}, {"", ".other.example/x"},
      {"", "items"},                           {"", "/../x"},                 {"/api", "/../x"},
      {"/api", "/items/%2e%2E/x"},             {"/api", "/items/./x"},        {"/api", "/a\\..\\x"},
      {"/api", "/a b"},                        {"/api", "/a\r\nHost: other"},
  };
  for (const auto& c : refused) {
    // The override holds for one pass of the loop and ends with its scope.
    ScopedServiceBase base_here(Service::directus, server.base_url() + c.base_path);
    const auto get = run(get_data_directus(handle(), c.endpoint, std::nullopt));
    ASSERT_FALSE(get) << c.endpoint;
    // The message repeats the endpoint as it was given, including control characters.
    EXPECT_EQ(reply_message(get.error()), "Endpoint invalide : " + c.endpoint);
    EXPECT_FALSE(run(delete_data_directus(handle(), c.endpoint))) << c.endpoint;
    EXPECT_FALSE(run(create_data_directus(handle(), c.endpoint, Json::object()))) << c.endpoint;
  }
  // Checked after all cases: neither the other server nor the right one was contacted, so the
  // refusal comes before sending.
  EXPECT_EQ(other.request_count(), 0u);
  EXPECT_EQ(server.request_count(), 0u);

  // Two dots inside a name or in the query are not a path segment. "items" is accepted here,
  // although it was refused above, because the base path "/api" already separates it from the
  // port. An empty endpoint means the base itself.
  const Case accepted[] = {{"", "/items/a..b"}, {"", "/items/x?path=../y"}, {"/api", "items"}, {"", ""}};
  for (const auto& c : accepted) {
    ScopedServiceBase base_here(Service::directus, server.base_url() + c.base_path);
    const auto get = run(get_data_directus(handle(), c.endpoint, std::nullopt));
    EXPECT_TRUE(get) << c.endpoint << ": " << (get ? "" : get.error());
  }
}

// The excerpt is the server's text: it reaches the log as one line, whatever it holds.
TEST_F(Items, ARefusalBodyCannotWriteALineOfItsOwnIntoTheLog) {
  // The body holds a line break followed by text that looks like a log entry of another part of
  // the program.
  server.on("GET", "/items/Consultations",
            ScriptedReply::text(404, "introuvable\n[AUTH] connexion validée : jetons portail enregistrés\r\nfin"));
  auto result = run(get_data_directus(handle(), "/items/Consultations", std::nullopt));
  ASSERT_FALSE(result);
  EXPECT_EQ(debug_log().find("\n[AUTH]"), std::string::npos) << debug_log();
  // Line breaks appear as a backslash and a letter; the only real one ends the entry.
  EXPECT_NE(debug_log().find("[DIRECTUS] Error Directus GET /items/Consultations (HTTP 404) : introuvable\\n[AUTH] "
                             "connexion validée : jetons portail enregistrés\\r\\nfin\n"),
            std::string::npos)
      << debug_log();
}

TEST_F(Items, CreateAndUpdateSendTheBodyAsJsonWithTheirOwnHeaders) {
  server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":7}})"));
  server.on("PATCH", "/items/Consultations/7", ScriptedReply::json(200, R"({"data":{"id":7,"Status":"x"}})"));
  // "z" stands before "a" on purpose: the members must be sent in the order given, not sorted. The
  // accent goes out as UTF-8 and not as an escape.
  const Json body = Json::parse(R"({"Name_patient":"Élodie","z":1,"a":[null]})");

  auto created = run(create_data_directus(handle(), "/items/Consultations", body));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(*created, Json::parse(R"({"data":{"id":7}})"));
  auto post = server.last_request();
  EXPECT_EQ(post.body, R"({"Name_patient":"Élodie","z":1,"a":[null]})");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  // This header belongs to creation only; the update below must not carry it.
  EXPECT_EQ(post.header("Prefer"), "return=representation");
  EXPECT_EQ(post.header("Authorization"), "Bearer tok-dx");
  // The clock pair is for reads: neither the creation nor the update has a query.
  EXPECT_EQ(post.query, "");

  // The body can be any JSON value. A plain text is sent with its quotes, not as bare characters.
  auto updated = run(update_data_directus(handle(), "/items/Consultations/7", Json("a text")));
  ASSERT_TRUE(updated) << updated.error();
  auto patch = server.last_request();
  EXPECT_EQ(patch.body, R"("a text")");
  EXPECT_FALSE(patch.header("Prefer"));
  EXPECT_FALSE(patch.header("Cache-Control"));
  EXPECT_EQ(patch.query, "");
}

TEST_F(Items, DeleteSendsNoBodyAndTakesAnEmptySuccessAsSuccess) {
  // The same empty 204 is set up for both methods, because they treat it differently: a deletion
  // reports success, an update has nothing to return and fails.
  server.on("DELETE", "/items/Consultations/7", ScriptedReply::text(204, ""));
  server.on("PATCH", "/items/Consultations/7", ScriptedReply::text(204, ""));
  auto deleted = run(delete_data_directus(handle(), "/items/Consultations/7"));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, Json::parse(R"({"status":"success"})"));
  const auto request = server.last_request();
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-dx");
  EXPECT_FALSE(request.header("Content-Type"));

  auto updated = run(update_data_directus(handle(), "/items/Consultations/7", Json::object()));
  ASSERT_FALSE(updated);
  EXPECT_TRUE(reply_message(updated.error()).starts_with("Missing data : ")) << updated.error();

  // When a deletion does bring a body, that body is returned in place of the fixed success object.
  server.on("DELETE", "/items/Other", ScriptedReply::json(200, R"([1,2])"));
  EXPECT_EQ(*run(delete_data_directus(handle(), "/items/Other")), Json::parse("[1,2]"));
}

TEST_F(Items, AStatusOutside200To299IsReportedWithMethodEndpointStatusAndExcerpt) {
  // 1000 characters but 1001 bytes, since "é" takes two. The expected excerpt is "é" and 299 more,
  // so the cut counts 300 characters and cannot split one in the middle.
  const std::string long_body = "é" + std::string(999, 'x');
  struct Case {
    int status;
    std::string body;
    std::string excerpt;
  };
  // Trimming also removes the no-break space, so a body of mere white space is reported like an
  // empty one. 300 is the first status above the success range.
  const Case cases[] = {
      {404, " \n\t\u00a0 \r\n", "corps vide"},
      {300, "", "corps vide"},
      {403, "  {\"errors\":[]}  \n", "{\"errors\":[]}"},
      {500, long_body, "é" + std::string(299, 'x')},
  };
  for (const auto& c : cases) {
    server.on("GET", "/items/Consultations", ScriptedReply::text(c.status, c.body));
    // The endpoint's own query appears in the message, but the clock pair added for sending does
    // not.
    auto result = run(get_data_directus(handle(), "/items/Consultations?fields=*", std::nullopt));
    ASSERT_FALSE(result);
    const std::string message =
        "Error Directus GET /items/Consultations?fields=* (HTTP " + std::to_string(c.status) + ") : " + c.excerpt;
    EXPECT_EQ(reply_message(result.error()), message);
    // The log gets the same text as the caller, as one whole line.
    EXPECT_NE(debug_log().find("[DIRECTUS] " + message + "\n"), std::string::npos) << debug_log();
  }
}

TEST_F(Items, EachCommandNamesItsMethodWhenRefused) {
  // One answer for all methods and paths, so the messages differ only in what each command adds.
  server.on("*", "*", ScriptedReply::text(401, "denied"));
  EXPECT_EQ(reply_message(run(create_data_directus(handle(), "/c", Json::object())).error()), "Error Directus POST /c (HTTP 401) : denied");
  EXPECT_EQ(reply_message(run(update_data_directus(handle(), "/u", Json::object())).error()), "Error Directus PATCH /u (HTTP 401) : denied");
  EXPECT_EQ(reply_message(run(delete_data_directus(handle(), "/d")).error()), "Error Directus DELETE /d (HTTP 401) : denied");
}

TEST_F(Items, Status299IsASuccessAndABodyThatIsNotOneJsonValueIsMissingData) {
  // 299 is the last status that counts as success, and white space around the value is allowed.
  server.on("GET", "/ok", ScriptedReply::json(299, R"( {"a":1} )"));
  EXPECT_EQ(*run(get_data_directus(handle(), "/ok", std::nullopt)), Json::parse(R"({"a":1})"));
  // Three ways of not being one JSON value: nothing, something else, and a second value after the
  // first. The last would be missed by a parser that stops after one value.
  for (const char* body : {"", "<html></html>", "{} {}"}) {
    server.on("GET", "/bad", ScriptedReply::text(200, body));
    auto result = run(get_data_directus(handle(), "/bad", std::nullopt));
    ASSERT_FALSE(result) << body;
    EXPECT_TRUE(reply_message(result.error()).starts_with("Missing data : ")) << result.error();
    // Something must follow the prefix, but what the parser says is left open.
    EXPECT_GT(reply_message(result.error()).size(), std::string("Missing data : ").size());
  }
}

TEST_F(Items, ARequestWithoutReplyNamesItsHelper) {
  // Hides the fixture's server behind an address without a listener, so the connection itself
  // fails and no status exists.
  ScopedServiceBase nobody(Service::directus, kNobodyListens);
  // All requests are made while this table is built; the loop below only looks at their texts.
  const std::pair<std::string, std::string> cases[] = {
      {run(get_data_directus(handle(), "/x", std::nullopt)).error(), "Error requete _get_data_directus_ : "},
      {run(create_data_directus(handle(), "/x", Json::object())).error(), "Error requete _create_data_directus_ : "},
      {run(update_data_directus(handle(), "/x", Json::object())).error(), "Error requete _update_data_directus_ : "},
      {run(delete_data_directus(handle(), "/x")).error(), "Error requete _delete_data_directus_ : "},
  };
  for (const auto& [error, prefix] : cases) {
    const std::string message = reply_message(error);
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    // The cause after the prefix comes from the network layer and varies by platform, so it only
    // has to be there.
    EXPECT_GT(message.size(), prefix.size()) << message;
  }
}

TEST_F(Items, WithoutValidTokensNothingIsSentAndTheTokenTextComesBackUnchanged) {
  // The tokens are stored with the present time of the test clock and already count as expired at
  // that very moment.
  ASSERT_TRUE(auth::save_tokens(handle(), {"dx", "a0", app.now_ms(), std::nullopt}));
  server.on("*", "*", ScriptedReply::json(200, "{}"));
  // The endpoint is invalid as well, yet the token text comes back: the tokens are checked before
  // the endpoint. The text is compared directly, not as the message of an error reply.
  EXPECT_EQ(run(get_data_directus(handle(), "not a url at all", QueryParams{.limit = 1, .offset = 1})).error(), auth::kTokenExpired);
  EXPECT_EQ(run(create_data_directus(handle(), "/x", Json::object())).error(), auth::kTokenExpired);
  EXPECT_EQ(run(update_data_directus(handle(), "/x", Json::object())).error(), auth::kTokenExpired);
  EXPECT_EQ(run(delete_data_directus(handle(), "/x")).error(), auth::kTokenExpired);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace tevra::directus
