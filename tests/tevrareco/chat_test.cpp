// The assistant chat against a loopback fake of the assistant service.
#include <gtest/gtest.h>

#include "tests/summarize/service_fixture.hpp"
#include "tevrareco/chat.hpp"

namespace tevra::directus {
namespace {

types::BodyTevraRecoChat question(std::optional<std::string> uuid, std::string text = "Quelle dose ?") {
  return {std::move(uuid), {{"user", "Bonjour"}, {"assistant", "Bonjour, que voulez-vous savoir ?"}}, std::move(text)};
}

class Chat : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The catch-all answers a question whatever conversation identifier ends its path; the exact
    // path below answers the opening. Both replies carry fields the chat's result must leave out
    // ("role", "other").
    server.on("POST", "*", ScriptedReply::json(200, R"({"message":{"role":"assistant","content":"500 mg"},"sources":[{"t":"RCP"}]})"));
    server.on("POST", "/chat/start", ScriptedReply::json(200, R"({"uuid":"conv-1","other":true})"));
  }
  Result<Json> ask(types::BodyTevraRecoChat body) { return run(tevrareco::tevrareco_chat(handle(), std::move(body))); }
};

TEST_F(Chat, WithoutAConversationOneIsOpenedAndTheQuestionGoesToIt) {
  // An absent identifier and an empty one must both lead to an opening.
  for (const std::optional<std::string>& uuid : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    // Requests pile up over the rounds on one server, so each round finds its own two from the
    // count taken before it.
    const std::size_t before = server.request_count();
    auto result = ask(question(uuid));
    ASSERT_TRUE(result) << result.error();
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(result->dump(), R"({"status":"success","conversation_id":"conv-1","answer":"500 mg","sources":[{"t":"RCP"}]})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    const auto& open = requests[before];
    const auto& asked = requests[before + 1];
    EXPECT_EQ(open.path, "/chat/start");
    EXPECT_EQ(open.body, R"({"project":"SARVILOTENDA","language":"fr"})");
    EXPECT_EQ(asked.path, "/chat/conv-1");
    EXPECT_EQ(asked.body,
              R"({"history":[{"role":"user","content":"Bonjour"},{"role":"assistant","content":"Bonjour, que voulez-vous savoir ?"}],"message":{"role":"user","content":"Quelle dose ?"}})");
    for (const auto& r : {open, asked}) {
      EXPECT_EQ(r.header("Authorization"), "Bearer tok-a0");
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
  // A null "uuid" read from the front end's arguments is no conversation either.
  auto body = types::json::from_text<types::BodyTevraRecoChat>(R"({"uuid":null,"history":[],"question":""})");
  ASSERT_TRUE(body);
  ASSERT_TRUE(ask(*body));
  // An empty history is still sent as a list and an empty question still goes out; neither is
  // dropped from the body.
  EXPECT_EQ(server.last_request().body, R"({"history":[],"message":{"role":"user","content":""}})");
}

TEST_F(Chat, AGivenConversationIsUsedAsOneEncodedPathSegment) {
  struct Case {
    std::string uuid, path;
  };
  // A single space is not an empty identifier, so it is used and encoded. In the last case "/",
  // "?", "=" and "#" become %2F, %3F, %3D and %23: the identifier can neither leave "/chat/" nor
  // start a query or a fragment.
  const Case cases[] = {{" ", "/chat/%20"}, {"abc-1", "/chat/abc-1"}, {"../admin?x=1#f", "/chat/..%2Fadmin%3Fx%3D1%23f"}};
  for (const auto& c : cases) {
    auto result = ask(question(c.uuid));
    ASSERT_TRUE(result) << result.error();
    // The caller gets the identifier back as given, not in its encoded form.
    EXPECT_EQ((*result)["conversation_id"], c.uuid);
    EXPECT_EQ(server.last_request().target, c.path);
  }
  // Three questions, three requests: an opening would have added one for each.
  EXPECT_EQ(server.request_count(), 3u) << "no conversation was opened";
}

TEST_F(Chat, AnOpeningWithoutATextIdentifierFailsAndAnEmptyOneIsAccepted) {
  // A number, a reply that is not an object and a missing key all end in the same message.
  for (const char* reply : {R"({"uuid":42})", "[1]", "{}"}) {
    server.on("POST", "/chat/start", ScriptedReply::json(200, reply));
    EXPECT_EQ(reply_message(ask(question({})).error()), "TevraReco n'a pas renvoyé d'identifiant de session.") << reply;
  }
  // Empty is still text, so the opening succeeds and the question goes to a path whose last
  // segment is empty.
  server.on("POST", "/chat/start", ScriptedReply::json(200, R"({"uuid":""})"));
  auto result = ask(question({}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["conversation_id"], "");
  EXPECT_EQ(server.last_request().target, "/chat/");
}

TEST_F(Chat, TheAnswerAndSourcesAreTakenWhereTheyAreAndDefaultOtherwise) {
  struct Case {
    std::string reply, answer, sources;
  };
  // "sources" is passed on with whatever type it has, null included; only its absence gives an
  // empty list. The answer must be text inside an object: the number 5, or a "message" that is
  // itself text, gives an empty answer and not an error.
  const Case cases[] = {
      {R"({"message":{"content":5},"sources":null})", "", "null"},
      {"{}", "", "[]"},
      {"[1,2]", "", "[]"},
      {R"({"message":"texte","sources":{"a":1}})", "", R"({"a":1})"},
      {R"({"message":{"content":"réponse"}})", "réponse", "[]"},
  };
  for (const auto& c : cases) {
    server.on("POST", "/chat/c", ScriptedReply::json(200, c.reply));
    auto result = ask(question("c"));
    ASSERT_TRUE(result) << c.reply << ": " << result.error();
    EXPECT_EQ((*result)["answer"], c.answer) << c.reply;
    EXPECT_EQ((*result)["sources"].dump(), c.sources) << c.reply;
  }
}

TEST_F(Chat, FailuresOfEachStepHaveTheirOwnTexts) {
  // A question with identifier "c" skips the opening, so its failures come from the asking step;
  // one without an identifier fails at the opening. The two kinds alternate below to tell the
  // steps' texts apart.
  server.on("POST", "/chat/c", ScriptedReply::json(502, R"({"detail":"passerelle"})"));
  EXPECT_EQ(ask(question("c")).error(), R"({"status":"error","code":502,"message":"passerelle"})");
  server.on("POST", "/chat/start", ScriptedReply::text(503, "surcharge"));
  // A body that is not JSON becomes the message as it stands.
  EXPECT_EQ(ask(question({})).error(), R"({"status":"error","code":503,"message":"surcharge"})");
  server.on("POST", "/chat/c", ScriptedReply::text(200, "pas du json"));
  // Only the start is compared, since the parser's own explanation follows it.
  EXPECT_TRUE(reply_message(ask(question("c")).error()).starts_with("Réponse TevraReco illisible : "));
  server.on("POST", "/chat/start", ScriptedReply::text(200, "<html>"));
  EXPECT_TRUE(reply_message(ask(question({})).error()).starts_with("Session TevraReco illisible : "));
  // Stays last: until the end of the scope the service's address is one where nothing answers, so
  // no scripted reply could be reached.
  ScopedServiceBase nobody(Service::bot, kNobodyListens);
  EXPECT_TRUE(reply_message(ask(question({})).error()).starts_with("Impossible d'ouvrir une session TevraReco : "));
  EXPECT_TRUE(reply_message(ask(question("c")).error()).starts_with("Erreur d'appel à TevraReco : "));
}

TEST_F(Chat, EachStepGivesUpAtItsOwnHeadLimit) {
  server.on("POST", "/chat/start", silent());
  // The service stays silent, so the limit alone can end the call. Each step has its own constant
  // and its own text: 30 seconds to open or close, 180 for an answer.
  auto opened = past_head_limit([&] { return tevrareco::tevrareco_chat(handle(), question({})); }, tevrareco::kOpenHeadLimit);
  EXPECT_EQ(reply_message(opened.error()), "TevraReco n'a pas ouvert de session dans les 30 secondes.");
  server.on("POST", "/chat/c", silent());
  auto asked = past_head_limit([&] { return tevrareco::tevrareco_chat(handle(), question("c")); }, tevrareco::kAskHeadLimit,
                               2);
  EXPECT_EQ(reply_message(asked.error()), "TevraReco n'a pas répondu dans les 180 secondes.");
  server.on("POST", "/chat/end", silent());
  auto closed = past_head_limit([&] { return tevrareco::tevrareco_end_session(handle(), "c"); }, tevrareco::kCloseHeadLimit,
                                3);
  EXPECT_EQ(reply_message(closed.error()), "TevraReco n'a pas clôturé la session dans les 30 secondes.");
}

TEST_F(Chat, ClosingReadsOnlyTheStatus) {
  // A body that is not JSON does not make a successful close fail; the next reply shows that a
  // failing status does have its message read.
  server.on("POST", "/chat/end", ScriptedReply::text(200, "pas du json"));
  auto closed = run(tevrareco::tevrareco_end_session(handle(), "conv-1"));
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(*closed, Json(nullptr));
  EXPECT_EQ(server.last_request().body, R"({"uuid":"conv-1"})");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer tok-a0");
  server.on("POST", "/chat/end", ScriptedReply::json(404, R"({"message":"inconnue"})"));
  EXPECT_EQ(run(tevrareco::tevrareco_end_session(handle(), "conv-1")).error(),
            R"({"status":"error","code":404,"message":"inconnue"})");
}

TEST_F(Chat, SignedOutTheContextTextComesBackPlainAndAnEmptyCloseNeedsNoOne) {
  ASSERT_TRUE(auth::erase_tokens(handle()));
  // This error is bare text, not the JSON object with status and code that a failed request gives.
  EXPECT_EQ(ask(question({})).error(), "Token non trouvé, veuillez vous reconnecter");
  EXPECT_EQ(run(tevrareco::tevrareco_end_session(handle(), "c")).error(), "Token non trouvé, veuillez vous reconnecter");
  // An empty identifier leaves nothing to close: the call succeeds without looking for a token,
  // where the same call with "c" has just failed.
  auto empty = run(tevrareco::tevrareco_end_session(handle(), ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Json(nullptr));
  // Neither the two refusals nor the empty close reached the service.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace tevra::directus
