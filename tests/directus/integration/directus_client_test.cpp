// The content back-end client against a real Directus: items, files, flows at the compiled-in
// trigger paths, the error report, the consultation-limit check and refused tokens.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "directus/commands.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/directus/integration/flow_seed.hpp"
#include "tests/support/directus_peer.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::directus {
namespace {

using types::QueryParams;

// Fixture for a live server. Each test gets its own peer, address override and signed-in app, but
// the rows, files and flows it creates live on the server and outlast the process, so tests must
// not count on an empty one.
class AgainstDirectus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the tests can dereference peer
    // without checking it.
    peer = testing::directus_peer();
    if (!peer) GTEST_SKIP() << "TEVRA_DIRECTUS_URL is not set (no Directus test server)";
    // Directus serves at the root: the base address has no "/api".
    base.emplace(Service::directus, peer->url);
    // The two tokens have different jobs: the peer's token authenticates against Directus, while
    // the second one is only carried inside flow bodies, where the flow test looks for it again.
    app.sign_in(peer->token, "auth0-token");
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return app.run(std::move(task));
  }

  // The random suffix keeps rows of earlier or parallel runs out of the search results; the filter
  // counts of exactly 1 and 0 below depend on it.
  std::string unique(std::string stem) { return stem + std::to_string(std::random_device{}()); }

  std::optional<testing::DirectusPeer> peer;
  std::optional<ScopedServiceBase> base;
  testing::TestApp app;
};

std::string message_of(const std::string& error_reply) {
  return Json::parse(error_reply, nullptr, false).value("message", std::string("<not an ErrorReply: ") + error_reply + ">");
}

TEST_F(AgainstDirectus, CreatesReadsWithFilterAndPagingUpdatesAndDeletesAnItem) {
  // The spaces and the accent make the search word go through query encoding and back on a real
  // server.
  const std::string name = unique("Le Gall é ");
  auto created = run(create_data_directus(app.handle(), "/items/Consultations",
                                          Json{{"Name_patient", name}, {"First_name_patient", "Anne"}, {"Date", "2025-03-04"}}));
  ASSERT_TRUE(created) << created.error();
  // The id stays a Json value because dump() of an integer gives the bare digits the path needs. A
  // string id would be dumped with its quotes, hence the type check.
  const Json id = (*created)["data"]["id"];
  ASSERT_TRUE(id.is_number_integer()) << created->dump();
  const std::string item = "/items/Consultations/" + id.dump();

  // Search word and date range both match here: 2025-03-04 lies inside March. The following reads
  // each change one condition.
  auto page = run(get_data_directus(app.handle(), "/items/Consultations",
                                    QueryParams{.limit = 20, .offset = 0, .start_date = "2025-03-01", .end_date = "2025-03-31", .search_word = name}));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ((*page)["meta"]["filter_count"], 1) << page->dump();
  ASSERT_EQ((*page)["data"].size(), 1u) << page->dump();
  EXPECT_EQ((*page)["data"][0]["Name_patient"], name);

  // Same name but a range in 2024: the count of 0 shows that the date and name filters are
  // combined with "and".
  auto outside = run(get_data_directus(app.handle(), "/items/Consultations",
                                       QueryParams{.limit = 20, .offset = 0, .start_date = "2024-01-01", .end_date = "2024-12-31", .search_word = name}));
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_EQ((*outside)["meta"]["filter_count"], 0) << outside->dump();
  // One match and offset 1 give an empty page while filter_count stays 1, so the count is that of
  // the filter and not of the page.
  auto beyond = run(get_data_directus(app.handle(), "/items/Consultations", QueryParams{.limit = 20, .offset = 1, .search_word = name}));
  ASSERT_TRUE(beyond) << beyond.error();
  EXPECT_EQ((*beyond)["meta"]["filter_count"], 1);
  EXPECT_TRUE((*beyond)["data"].empty()) << beyond->dump();

  auto updated = run(update_data_directus(app.handle(), item, Json{{"Status", "Completed"}}));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ((*updated)["data"]["Status"], "Completed");

  auto deleted = run(delete_data_directus(app.handle(), item));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, Json::parse(R"({"status":"success"})"));  // 204 without a body

  // Reading the deleted item gives 403, not 404: the server does not tell a missing item from a
  // forbidden one.
  auto gone = run(get_data_directus(app.handle(), item, std::nullopt));
  ASSERT_FALSE(gone);
  // Only the start is compared, as far as the opening of the server's error list; the wording
  // after it belongs to the server.
  EXPECT_TRUE(message_of(gone.error()).starts_with("Error Directus GET " + item + " (HTTP 403) : {\"errors\":"))
      << gone.error();
}

TEST_F(AgainstDirectus, UploadsAFileAndDownloadsItByteForByte) {
  testing::TempDir dir;
  std::string bytes;
  // 37 is odd, so the low byte runs through all 256 values before it repeats (0, 37, 74, ... 222,
  // 3, ...). Zero bytes, line ends and bytes above 127 all take part, which would expose a
  // text-mode or string-length mistake.
  for (int i = 0; i < 70'000; ++i) bytes.push_back(static_cast<char>((i * 37) & 0xff));
  // The accent tests the UTF-8 conversion of the file name, and the capital extension must still
  // give the PDF type.
  const auto path = dir.path() / path_from_utf8("Compte-rendu É.PDF");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the upload reads it.
  std::ofstream(path, std::ios::binary) << bytes;

  auto uploaded = run(upload_file_directus(app.handle(), path_to_utf8(path)));
  ASSERT_TRUE(uploaded) << uploaded.error();
  const Json file = (*uploaded)["data"];
  EXPECT_EQ(file["type"], "application/pdf");
  EXPECT_EQ(file["filename_download"], "Compte-rendu É.PDF");

  auto downloaded = run(download_file_directus(app.handle(), file["id"].get<std::string>()));
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(std::string(downloaded->begin(), downloaded->end()), bytes);

  // An id that climbs out towards the items must end in a refusal and must not return the
  // Consultations list.
  auto unknown = run(download_file_directus(app.handle(), "../items/Consultations"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(message_of(unknown.error()).starts_with("Error Directus (403 Forbidden): {\"errors\":")) << unknown.error();
}

TEST_F(AgainstDirectus, FlowsReceiveTheTokenMemberTheirKeyExpects) {
  // The helper returns an empty string on success, so a failed comparison prints the reason.
  // Without the flows the triggers would have nothing to run.
  ASSERT_EQ(ensure_compiled_in_flows(*peer), "");
  using FlowCommand = runtime::Task<Result<Json>> (*)(AppHandle, Json);
  // Two things vary by command: the member that carries the second token, and whether its value
  // has the "Bearer " prefix. Only reformulate_consultation sends the bare token.
  const std::tuple<const char*, FlowCommand, const char*, const char*> cases[] = {
      {"summarize_consultation", summarize_consultation, "access_token_auth0", "Bearer auth0-token"},
      {"summarize_document", summarize_document, "access_token", "Bearer auth0-token"},
      {"summarize_multimodal", summarize_multimodal, "access_token", "Bearer auth0-token"},
      {"extraction_data_consultation", extraction_data_consultation, "access_token_auth0", "Bearer auth0-token"},
      {"extraction_data_multimodal", extraction_data_multimodal, "access_token_auth0", "Bearer auth0-token"},
      {"extraction_data_document", extraction_data_document, "access_token", "Bearer auth0-token"},
      {"reformulate_consultation", reformulate_consultation, "access_token", "auth0-token"},
  };
  for (const auto& [name, command, member, value] : cases) {
    auto result = run(command(app.handle(), Json{{"texte", "Patient vu ce jour"}}));
    ASSERT_TRUE(result) << name << ": " << result.error();
    // The whole received body is compared, so a missing token, a second token member or a changed
    // text would all fail.
    Json expected = {{"texte", "Patient vu ce jour"}, {member, value}};
    EXPECT_EQ((*result)["received"], expected) << name << ": " << result->dump();
    // The user comes from the request's own authentication, not from the body: it shows that the
    // peer's token was sent beside the one in the body.
    EXPECT_EQ((*result)["user"], peer->user_id) << name;
    EXPECT_EQ((*result)["authorization"], true) << name;
  }
}

TEST_F(AgainstDirectus, AFlowThatFailsGivesAnErrorObjectOrAnEmptyResult) {
  ASSERT_EQ(ensure_compiled_in_flows(*peer), "");
  // The seeded flow answers with an errors list here. The command still succeeds as a call, and
  // the failure is in the returned object, so callers have to look at its status.
  auto errors = run(summarize_document(app.handle(), Json{{"fail", "errors"}}));
  ASSERT_TRUE(errors) << errors.error();
  EXPECT_EQ(*errors, Json::parse(R"({"status":"error","message":"Erreur Directus : Quota atteint"})"));
  // A step that throws: Directus still answers 200 with {}.
  auto thrown = run(summarize_document(app.handle(), Json{{"fail", "throw"}}));
  ASSERT_TRUE(thrown) << thrown.error();
  EXPECT_EQ(*thrown, Json::object());
  // Keys without a trigger path never reach the server.
  EXPECT_EQ(message_of(run(documents_async_jobs_poll(app.handle())).error()), "Error missing env var");
}

TEST_F(AgainstDirectus, TheConsultationLimitAndAnErrorReport) {
  ASSERT_EQ(ensure_compiled_in_flows(*peer), "");
  // The seeded limit flow returns an object with status 200, which the command turns into false,
  // meaning not reached.
  auto reached = run(check_consultation_limit_reached(app.handle()));
  ASSERT_TRUE(reached) << reached.error();
  EXPECT_EQ(*reached, Json(false));
  // The physician may create reports but not read them back: 204, still delivered.
  auto reported = run(error_directus(app.handle(), Json{{"message", unique("panne ")}, {"app_version", "1.0.0"}}));
  ASSERT_TRUE(reported) << reported.error();
  EXPECT_EQ(*reported, Json(nullptr));
}

TEST_F(AgainstDirectus, ABadTokenIsRefusedWithTheServersText) {
  ASSERT_EQ(ensure_compiled_in_flows(*peer), "");
  // Replaces the tokens from SetUp. Seeding is not affected, since it uses the administrator token
  // of the peer.
  app.sign_in("not-a-token", "auth0-token");
  auto read = run(get_data_directus(app.handle(), "/items/Consultations", std::nullopt));
  ASSERT_FALSE(read);
  EXPECT_EQ(message_of(read.error()),
            "Error Directus GET /items/Consultations (HTTP 401) : "
            R"({"errors":[{"message":"Invalid user credentials.","extensions":{"code":"INVALID_CREDENTIALS"}}]})");
  // The same refusal takes another shape for each kind of command: a read fails with method,
  // endpoint and status, a flow succeeds with an error object, and the limit check fails with its
  // own prefix.
  auto flow = run(summarize_document(app.handle(), Json::object()));
  ASSERT_TRUE(flow) << flow.error();
  EXPECT_EQ(*flow, Json::parse(R"({"status":"error","message":"Erreur Directus : Invalid user credentials."})"));
  auto limit = run(check_consultation_limit_reached(app.handle()));
  ASSERT_FALSE(limit);
  EXPECT_TRUE(message_of(limit.error()).starts_with("Missing data check_consultation_limit_reached : ")) << limit.error();
}

}  // namespace
}  // namespace tevra::directus
