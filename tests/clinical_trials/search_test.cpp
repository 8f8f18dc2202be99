// The clinical-trial search and record fetch against a loopback fake of the research service.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "clinical_trials/search.hpp"
#include "directus/endpoints.hpp"
#include "tests/summarize/service_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::directus {
namespace {

// Both helpers hand the command to run and return its finished Result, so a test reads a reply or
// an error sentence without waiting itself. The tests that move the clock past the head limit call
// the commands directly instead, since they need the call still pending.
class Trials : public ServiceTest {
 protected:
  Result<Json> search(Json body) { return run(clinical_trials::search_clinical_trials(handle(), std::move(body))); }
  Result<Json> trial(std::string id) { return run(clinical_trials::get_clinical_trial(handle(), std::move(id))); }
};

TEST_F(Trials, ASearchSendsTheBodyAsItIsWithoutTokensAndReturnsTheBase) {
  server.on("POST", "/api/matching/from-cr", ScriptedReply::json(200, R"([{"id":"NCT1"}])"));
  // A null, a bare string and an array holding an object show that the body need not be an object.
  // Each one must arrive as exactly its own dump, with nothing wrapped round it.
  for (const Json& body : {Json(nullptr), Json("texte"), Json::parse(R"([1,{"b":2,"a":1}])")}) {
    auto result = search(body);
    ASSERT_TRUE(result) << result.error();
    // Comparing the whole dump also pins the order of the two keys and rules out a third one.
    EXPECT_EQ(result->dump(), R"({"research_base":")" + server.base_url() + R"(","body":[{"id":"NCT1"}]})");
    const auto request = server.last_request();
    EXPECT_EQ(request.body, body.dump());
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.header("Authorization"));
  }
}

TEST_F(Trials, TheCompiledInBaseIsThirtyCharactersOfSchemeAndHost) {
  // Puts the compiled-in address in place of the loopback one, which the fixture uses elsewhere,
  // for the length of this test.
  ScopedServiceBase back(Service::research, std::string(kResearchEndpoint));
  EXPECT_EQ(service_base_url(Service::research).size(), 30u);
  EXPECT_TRUE(service_base_url(Service::research).starts_with("https://"));
}

TEST_F(Trials, ARecordIsFetchedByItsTrimmedIdentifier) {
  // The byte C9 is É in windows-1252 but an incomplete sequence in UTF-8, so the record only reads
  // correctly if the charset of the Content-Type header is applied before the JSON is parsed.
  server.on("GET", "/api/trials/Ab-12_c", ScriptedReply::text(200, "{\"titre\":\"\xc9tude\"}", "application/json; charset=windows-1252"));
  // The leading blanks include a no-break space, so trimming has to cover more than ASCII
  // whitespace. What remains goes into the path with its case, hyphen and underscore unchanged.
  auto result = trial(" \u00a0Ab-12_c\t");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["titre"], "Étude");
  EXPECT_EQ(server.last_request().target, "/api/trials/Ab-12_c");
  EXPECT_FALSE(server.last_request().header("Authorization"));
}

TEST_F(Trials, AnInvalidIdentifierIsRefusedBeforeAnythingIsSent) {
  // Covers empty and blank input, separators, dots, an inner space, an accented letter and a
  // percent escape. The error quotes the identifier as it was given, before trimming: three spaces
  // come back as three spaces.
  for (const std::string id : {"", "   ", "a/b", "a.b", "a b", "é1", "../x", "NCT%31"}) {
    EXPECT_EQ(trial(id).error(), "Identifiant d'essai invalide : « " + id + " ».") << id;
  }
  // One check after the loop covers all the identifiers: a single request for any of them would
  // make the count non-zero.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Trials, FailedRepliesBecomePlainSentences) {
  // The same route is scripted again for each case, so the latest reply has to replace the one
  // before. An empty body leaves only the status in the sentence, while a detail field is added
  // after a colon.
  server.on("GET", "/api/trials/X1", ScriptedReply::text(404, ""));
  EXPECT_EQ(trial("X1").error(), "La lecture de la fiche de l'essai a échoué (404).");
  server.on("GET", "/api/trials/X1", ScriptedReply::json(410, R"({"detail":"retiré"})"));
  EXPECT_EQ(trial("X1").error(), "La lecture de la fiche de l'essai a échoué (410): retiré");
  server.on("GET", "/api/trials/X1", ScriptedReply::text(200, "<html>"));
  // Only the start is compared, because the rest of the sentence depends on why the parsing
  // failed.
  EXPECT_TRUE(trial("X1").error().starts_with("Fiche de l'essai illisible : "));
  // A message made of blanks counts as no detail, so the sentence ends at the status, with no
  // colon after it.
  server.on("POST", "/api/matching/from-cr", ScriptedReply::json(500, R"({"message":" "})"));
  EXPECT_EQ(search(Json::object()).error(), "La recherche d'essais cliniques a échoué (500).");
  server.on("POST", "/api/matching/from-cr", ScriptedReply::text(200, "nope"));
  EXPECT_TRUE(search(Json::object()).error().starts_with("Réponse de la recherche d'essais cliniques illisible : "));
  // From here to the end of the test nothing answers at the service's address, which gives the
  // wording for a call that fails before any status exists.
  ScopedServiceBase nobody(Service::research, kNobodyListens);
  EXPECT_TRUE(search(Json::object()).error().starts_with("Erreur d'appel à la recherche d'essais cliniques : "));
  EXPECT_TRUE(trial("X1").error().starts_with("Erreur d'appel à la fiche de l'essai : "));
}

TEST_F(Trials, EachCommandGivesUpAtItsHeadLimit) {
  // One silent reply on every method and path serves both commands, so each can end only through
  // its own time limit.
  server.on("*", "*", silent());
  auto searched = past_head_limit([&] { return clinical_trials::search_clinical_trials(handle(), Json::object()); },
                                  clinical_trials::kSearchHeadLimit);
  EXPECT_EQ(searched.error(), "La recherche d'essais cliniques n'a pas répondu en 25 secondes.");
  auto fetched = past_head_limit([&] { return clinical_trials::get_clinical_trial(handle(), "NCT1"); },
                                 clinical_trials::kTrialHeadLimit, 2);
  EXPECT_EQ(fetched.error(), "La fiche de l'essai n'a pas répondu en 6 secondes.");
}

TEST_F(Trials, ABodyThatStallsAfterTheHeadIsGivenUpAtTheWholeReplyLimit) {
  // Each case pairs a call with the limit for its whole reply, which is the head limit plus the
  // body allowance. The two sentences tell apart a round that ended waiting for the head from one
  // that ended reading the body.
  struct Case {
    std::function<Result<Json>()> call;
    std::chrono::seconds limit;
    std::string head_timed_out, message_start;
  };
  const Case cases[] = {
      {[&] { return search(Json::object()); }, clinical_trials::kSearchHeadLimit + clinical_trials::kReplyBodyAllowance,
       "La recherche d'essais cliniques n'a pas répondu en 25 secondes.",
       "Lecture de la réponse de la recherche d'essais cliniques impossible : "},
      {[&] { return trial("NCT1"); }, clinical_trials::kTrialHeadLimit + clinical_trials::kReplyBodyAllowance,
       "La fiche de l'essai n'a pas répondu en 6 secondes.", "Lecture de la fiche de l'essai impossible : "},
  };
  ScriptedReply stalls;
  // The body opens an object and never closes it, so the client has a head and some bytes but
  // can't finish reading.
  stalls.pieces = {"{\"a\":"};
  stalls.missing_bytes = 2;
  stalls.hang_after_pieces = true;
  server.on("*", "*", stalls);
  for (const auto& c : cases) {
    // The client may not have read the head it was sent when the clock jumps past the head
    // limit: that round shows nothing about the body and is run again.
    bool body_given_up = false;
    // The bound keeps a client that never gets past the head from looping for ever; the first
    // round that ends in the body stops the loop.
    for (int round = 0; round < 20 && !body_given_up; ++round) {
      // The count is taken before the call starts, so that a rise means this round's reply has
      // begun to leave. Without it, bytes sent in an earlier round would satisfy the wait at once.
      const auto sent = server.bytes_sent();
      auto pending = std::async(std::launch::async, c.call);
      tevra::testing::eventually([&] { return server.bytes_sent() > sent; });
      // The limit is passed by one millisecond on the application's clock, not in real time. The
      // 30 seconds below are real and only bound the wait for the call to notice.
      app.clock().advance(c.limit + 1ms);
      ASSERT_EQ(pending.wait_for(30s), std::future_status::ready) << "still waiting past the whole-reply limit";
      const auto result = pending.get();
      ASSERT_FALSE(result);
      if (result.error() == c.head_timed_out) continue;
      EXPECT_TRUE(result.error().starts_with(c.message_start)) << result.error();
      body_given_up = true;
    }
    // Fails if every round ended at the head limit, since the body limit would then not have been
    // exercised at all.
    EXPECT_TRUE(body_given_up) << c.head_timed_out;
  }
}

}  // namespace
}  // namespace tevra::directus
