// The flow runner, the flow commands, the error report and the consultation-limit check against
// a loopback fake back end.
#include "directus/commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "directus/endpoints.hpp"
#include "tests/directus/directus_fixture.hpp"

namespace tevra::directus {
namespace {

using namespace std::chrono_literals;
using FlowCommand = runtime::Task<Result<Json>> (*)(AppHandle, Json);

// Drives the commands against the fake server and checks what arrives there and what the caller
// gets. A flow command needs valid tokens, a trigger path and an object body before it sends; it
// then sets the token member, posts, and makes its result from the reply's JSON. A refusal by the
// back end is a successful Result holding an error object, while a request without a reply is a
// failed one. The timing tests run the command on a second thread and move the app's clock from
// the test.
class Flows : public DirectusTest {
 protected:
  // Every flow path answers `reply`.
  void answer(ScriptedReply reply) { server.on("POST", "*", std::move(reply)); }
  Json sent_body() { return Json::parse(server.last_request().body); }
};

TEST_F(Flows, EachCommandPostsToItsFlowWithTheTokenMemberItsKeyExpects) {
  answer(ScriptedReply::json(200, R"({"ok":true})"));
  struct Case {
    const char* name;
    FlowCommand command;
    std::string_view path;
    const char* member;
    const char* value;
  };
  // The flow decides both the member's name and its form: the two PDF summaries use "access_token"
  // with the prefix, and reformulation uses the same name with the bare token. Two of the
  // extraction commands share one path and therefore one member.
  const Case cases[] = {
      {"summarize_consultation", summarize_consultation, kFlowTriggerSummary, "access_token_auth0", "Bearer tok-a0"},
      {"summarize_document", summarize_document, kFlowSummaryPdf, "access_token", "Bearer tok-a0"},
      {"summarize_multimodal", summarize_multimodal, kFlowMultimodalSummaryPdf, "access_token", "Bearer tok-a0"},
      {"extraction_data_consultation", extraction_data_consultation, kFlowDataExtractionRt, "access_token_auth0", "Bearer tok-a0"},
      {"extraction_data_multimodal", extraction_data_multimodal, kFlowDataExtractionRt, "access_token_auth0", "Bearer tok-a0"},
      {"extraction_data_document", extraction_data_document, kFlowDataExtractionPdf, "access_token", "Bearer tok-a0"},
      {"reformulate_consultation", reformulate_consultation, kFlowReformulation, "access_token", "tok-a0"},
  };
  for (const auto& c : cases) {
    auto result = run(c.command(handle(), Json::parse(R"({"b":1,"a":"x"})")));
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, Json::parse(R"({"ok":true})"));
    const auto request = server.last_request();
    EXPECT_EQ(request.path, c.path) << c.name;
    EXPECT_EQ(request.query, "") << c.name;
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-dx") << c.name;
    EXPECT_EQ(request.header("Prefer"), "return=representation") << c.name;
    EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name;
    // Compared as text because the order matters: the caller's members keep theirs ("b" before
    // "a") and the token member is added at the end.
    EXPECT_EQ(request.body, std::string(R"({"b":1,"a":"x",")") + c.member + R"(":")" + c.value + R"("})") << c.name;
  }
}

TEST_F(Flows, ATokenMemberAlreadyInTheBodyIsReplacedInItsPlace) {
  answer(ScriptedReply::json(200, "{}"));
  // The stored token wins over whatever the caller put there, even null, and the member keeps its
  // position instead of moving to the end.
  ASSERT_TRUE(run(summarize_document(handle(), Json::parse(R"({"access_token":"front","z":[1]})"))));
  EXPECT_EQ(server.last_request().body, R"({"access_token":"Bearer tok-a0","z":[1]})");
  ASSERT_TRUE(run(summarize_consultation(handle(), Json::parse(R"({"access_token_auth0":null,"k":2})"))));
  EXPECT_EQ(server.last_request().body, R"({"access_token_auth0":"Bearer tok-a0","k":2})");
}

TEST_F(Flows, AnEmptyIdentityTokenStillGetsItsPrefix) {
  // An empty token passes the token check. The flow then sends "Bearer " with its trailing space,
  // or an empty string where no prefix is used.
  app.sign_in("tok-dx", "");
  EXPECT_EQ(flow_token_member("DIRECTUS_FLOW_SUMMARY_PDF", "").value, "Bearer ");
  answer(ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(reformulate_consultation(handle(), Json::object())));
  EXPECT_EQ(server.last_request().body, R"({"access_token":""})");
  ASSERT_TRUE(run(extraction_data_consultation(handle(), Json::object())));
  EXPECT_EQ(server.last_request().body, R"({"access_token_auth0":"Bearer "})");
}

TEST_F(Flows, TheReplysJsonDecidesTheResultWhateverItsStatus) {
  struct Case {
    int status;
    std::string body;
    Json result;
  };
  const Json quota = Json::parse(R"({"status":"error","message":"Erreur Directus : Quota atteint"})");
  // When no usable message is found, a default text takes its place after the prefix, which is why
  // the words appear twice.
  const Json fallback = Json::parse(R"({"status":"error","message":"Erreur Directus : Erreur Directus"})");
  // A top-level "errors" member makes the reply an error, even when it is null or empty and the
  // status is 200. Only the first entry's message is used, and only if it is a string, so 5 gives
  // the default text. Other JSON passes through unchanged, even with status 500, and an array is
  // not searched for errors. A success status without JSON gives an empty object.
  const Case cases[] = {
      {200, R"({"errors":[{"message":"Quota atteint"}],"data":1})", quota},
      {400, R"({"errors":[{"message":"Quota atteint"},{"message":"x"}]})", quota},
      {200, R"({"errors":[]})", fallback},
      {200, R"({"errors":"texte"})", fallback},
      {200, R"({"errors":null})", fallback},
      {200, R"({"errors":{"message":"x"}})", fallback},
      {200, R"({"errors":[{"message":5}]})", fallback},
      {200, R"({"errors":["x"]})", fallback},
      {500, R"({"detail":"down"})", Json::parse(R"({"detail":"down"})")},
      {200, R"([{"errors":[{"message":"x"}]}])", Json::parse(R"([{"errors":[{"message":"x"}]}])")},
      {200, R"("texte")", Json("texte")},
      {204, "", Json::object()},
      {200, "<html>page</html>", Json::object()},
  };
  for (const auto& c : cases) {
    answer(ScriptedReply::text(c.status, c.body, "application/json"));
    auto result = run(summarize_document(handle(), Json::object()));
    // The Result is a success even for an error object, so a caller has to look at the value's
    // "status" member too.
    ASSERT_TRUE(result) << c.body << ": " << result.error();
    EXPECT_EQ(*result, c.result) << c.status << " " << c.body;
  }
}

TEST_F(Flows, ARefusalWithoutAJsonBodyIsAnErrorObjectNotAnEmptySuccess) {
  // The HTTP status counts only when the body is not JSON, and a cut-off "{" is not. The 502 case
  // gives "Erreur Directus : HTTP 502".
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{{500, ""}, {502, "<html>Bad gateway</html>"}, {403, "{"}}) {
    answer(ScriptedReply::text(status, body, "text/html"));
    auto result = run(summarize_document(handle(), Json::object()));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (Json{{"status", "error"}, {"message", "Erreur Directus : HTTP " + std::to_string(status)}}));
  }
}

TEST_F(Flows, KeysWithoutATriggerPathFailBeforeAnyRequestAfterTheTokenCheck) {
  answer(ScriptedReply::json(200, "{}"));
  // The error is compared as raw text, so the order and spacing of its members are part of the
  // check.
  const std::string missing = R"({"status":"error","message":"Error missing env var"})";
  EXPECT_EQ(run(summarize_document_async(handle(), Json::object())).error(), missing);
  EXPECT_EQ(run(extraction_data_document_async(handle(), Json::object())).error(), missing);
  EXPECT_EQ(run(documents_async_jobs_poll(handle())).error(), missing);
  EXPECT_EQ(run(_common_request_(handle(), "DIRECTUS_FLOW_UNKNOWN", Json::object())).error(), missing);

  // An expiry equal to the current time already counts as expired. The same calls that failed on
  // the missing path now give the token error, so the tokens are checked before the path.
  ASSERT_TRUE(auth::save_tokens(handle(), {"dx", "a0", app.now_ms(), std::nullopt}));
  EXPECT_EQ(run(summarize_document_async(handle(), Json::object())).error(), auth::kTokenExpired);
  EXPECT_EQ(run(documents_async_jobs_poll(handle())).error(), auth::kTokenExpired);
  EXPECT_EQ(run(summarize_document(handle(), Json::object())).error(), auth::kTokenExpired);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Flows, ABodyThatIsNotAnObjectIsRefusedBeforeAnyRequest) {
  answer(ScriptedReply::json(200, "{}"));
  // The token member can only be added to an object. An empty object is accepted, as the other
  // tests show, but null is not taken for one.
  for (const Json& body : {Json(nullptr), Json::array({1}), Json("texte"), Json(3)}) {
    auto result = run(summarize_document(handle(), body));
    ASSERT_FALSE(result) << body.dump();
    EXPECT_TRUE(reply_message(result.error()).starts_with("Erreur _common_request_ : ")) << result.error();
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Flows, ARequestWithoutReplyIsAFailure) {
  ScopedServiceBase nobody(Service::directus, kNobodyListens);
  const std::string message = reply_message(run(reformulate_consultation(handle(), Json::object())).error());
  EXPECT_TRUE(message.starts_with("Erreur _common_request_ : ")) << message;
  // Some reason must follow the prefix; starts_with alone would accept a message that ends there.
  EXPECT_GT(message.size(), std::string("Erreur _common_request_ : ").size());
}

TEST_F(Flows, TheConsultationSummaryIsAbandonedWhenItsLimitPassesOnTheClock) {
  ScriptedReply silent;
  silent.hang = true;
  answer(silent);
  auto pending = std::async(std::launch::async, [&] { return run(summarize_consultation(handle(), Json::object())); });
  // Both waits must come before the clock moves. If it advanced before the command had started its
  // timer, the limit would be counted from the later time and the command would still be waiting.
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  // One millisecond short of the limit the command must still be pending, which is watched for 50
  // ms of real time. The next millisecond reaches the limit exactly.
  app.clock().advance(kSummaryTimeLimit - 1ms);
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  app.clock().advance(1ms);
  // The ten seconds are real time: they keep a command that never ends from being waited for by
  // get().
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), types::error_reply_text(kSummaryTimeoutMessage));
  EXPECT_EQ(reply_message(result.error()),
            "Délai dépassé : la synthèse n'a pas répondu au bout de 5 minutes. Le compte rendu n'a pas été régénéré, réessayez.");
}

TEST_F(Flows, AConsultationSummaryAnsweredWithinItsLimitIsUsed) {
  ScriptedReply slow = ScriptedReply::json(200, R"({"summary":"ok"})");
  // The delay keeps the command waiting long enough for its timer to be seen; with an immediate
  // reply it could finish before wait_for_sleepers finds it.
  slow.delay = 100ms;
  answer(slow);
  auto pending = std::async(std::launch::async, [&] { return run(summarize_consultation(handle(), Json::object())); });
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  // The clock stops just before the limit, so the reply is still in time however late it is.
  app.clock().advance(kSummaryTimeLimit - 1ms);
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json::parse(R"({"summary":"ok"})"));
}

TEST_F(Flows, AnErrorReportIsPostedAsGivenAndAnyReplyCountsAsDelivered) {
  // Refusals such as 400 and 403 count as delivered too, and the reply's body does not reach the
  // caller: the value is null each time.
  for (int status : {200, 204, 400, 403}) {
    server.on("POST", std::string(kDbErrorPath), ScriptedReply::text(status, "<html>refus</html>"));
    auto result = run(error_directus(handle(), Json::array({"trace", 1})));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(nullptr));
  }
  const auto request = server.last_request();
  // The report is sent without a token member, so an array is accepted here although the flow
  // commands refuse one.
  EXPECT_EQ(request.body, R"(["trace",1])");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-dx");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_FALSE(request.header("Prefer"));

  // Getting no reply at all is a failure, unlike a refusal.
  ScopedServiceBase nobody(Service::directus, kNobodyListens);
  EXPECT_TRUE(reply_message(run(error_directus(handle(), Json("x"))).error()).starts_with("Erreur requete _error_directus_ : "));
  ASSERT_TRUE(auth::erase_tokens(handle()));
  EXPECT_EQ(run(error_directus(handle(), Json("x"))).error(), auth::kTokenMissing);
}

// The report counts as delivered once the head has come: a body that drips does not hold it.
TEST_F(Flows, AnErrorReportResolvesAtTheReplyHeadWhileItsBodyStillDrips) {
  // Destroying a std::async future waits for its task. If the wait below failed and the test
  // returned early, the request could still be held by the server, so the server has to be
  // destroyed before this.
  std::optional<std::future<Result<Json>>> pending;  // destroyed last: once the server has let go
  FakeHttpServer dripping;
  ScopedServiceBase to_dripping{Service::directus, dripping.base_url()};
  ScriptedReply reply = ScriptedReply::text(500, "");
  // The reply sends its head and six bytes, then stays open with the rest of the body outstanding.
  // A command that read to the end would not finish within the wait below.
  reply.pieces = {"<html>"};
  reply.missing_bytes = 1000;  // announced, never sent
  reply.hang_after_pieces = true;
  dripping.on("POST", std::string(kDbErrorPath), reply);
  pending.emplace(std::async(std::launch::async, [&] { return run(error_directus(handle(), Json("x"))); }));
  ASSERT_EQ(pending->wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto result = pending->get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json(nullptr));
}

TEST_F(Flows, TheConsultationLimitIsReachedUnlessTheBodySaysStatus200) {
  // Only the body's own status counts: each reply is sent with HTTP 500, and {"status":200} still
  // means the limit is not reached. An array is read by position, so "[200]" works as well. Other
  // numbers, 0 and 201 included, mean that it is reached.
  const std::pair<std::string, bool> cases[] = {
      {R"({"status":200})", false}, {R"({"status":200,"message":"ok"})", false}, {"[200]", false},
      {R"({"status":403})", true},  {R"({"status":0})", true},                   {R"({"status":201})", true},
  };
  for (const auto& [body, reached] : cases) {
    server.on("GET", std::string(kFlowConsultationLimitReached), ScriptedReply::json(500, body));
    auto result = run(check_consultation_limit_reached(handle()));
    ASSERT_TRUE(result) << body << ": " << result.error();
    EXPECT_EQ(*result, Json(reached)) << body;
  }
  const auto request = server.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-dx");
  EXPECT_FALSE(request.header("Cache-Control"));
}

TEST_F(Flows, AConsultationLimitReplyThatIsNotAStatusRecordIsRefusedWithAnExcerpt) {
  // 300 characters but 301 bytes, since "é" takes two.
  const std::string long_text = "é" + std::string(299, 'y');
  // A status has to be a number that fits: the text "200", a negative number and 4294967296, one
  // more than 32 unsigned bits can hold, are all refused. So are an empty body and an object
  // without a status.
  for (const std::string& body : {std::string(R"({"status":"200"})"), std::string(R"({"status":-1})"),
                                  std::string(R"({"status":4294967296})"), std::string(""),
                                  std::string(R"({"errors":[{"message":"Forbidden"}]})"), long_text}) {
    server.on("GET", std::string(kFlowConsultationLimitReached), ScriptedReply::text(403, body));
    auto result = run(check_consultation_limit_reached(handle()));
    ASSERT_FALSE(result) << body;
    const std::string message = reply_message(result.error());
    // Only the long text passes 250 bytes. Its excerpt is 200 characters, "é" and 199 "y", so the
    // cut counts characters and does not split one.
    const std::string shown = body.size() > 250 ? "é" + std::string(199, 'y') : body;
    EXPECT_TRUE(message.starts_with("Missing data check_consultation_limit_reached : ")) << message;
    EXPECT_TRUE(message.ends_with(" (" + shown + ")")) << message;
    // The prefix, brackets and excerpt alone would be this long; a greater length shows that a
    // reason stands between them.
    EXPECT_GT(message.size(), std::string("Missing data check_consultation_limit_reached :  ()").size() + shown.size());
  }
  ScopedServiceBase nobody(Service::directus, kNobodyListens);
  EXPECT_TRUE(reply_message(run(check_consultation_limit_reached(handle())).error())
                  .starts_with("Error check_consultation_limit_reached : "));
  ASSERT_TRUE(auth::save_tokens(handle(), {"dx", "a0", 1, std::nullopt}));
  EXPECT_EQ(run(check_consultation_limit_reached(handle())).error(), auth::kTokenExpired);
}

}  // namespace
}  // namespace tevra::directus
