// The letter correction against a loopback fake of the summary service.
#include <gtest/gtest.h>

#include "summarize/letter_correction.hpp"
#include "tests/summarize/service_fixture.hpp"

namespace tevra::directus {
namespace {

// Sends one fixed letter as the fixture's signed-in user. A test scripts the reply first and then
// runs correct().
class LetterCorrection : public ServiceTest {
 protected:
  types::BodySubmitASRCorrectLetter body{"bonjour docteur", "fr", "u-1"};
  auto correct() { return summarize::submit_asr_correct_letter(handle(), body); }
};

TEST_F(LetterCorrection, PostsTheRecordWithTheIdentityTokenAndReturnsTheReply) {
  server.on("POST", "/asr/correct", ScriptedReply::json(200, R"({"corrected":"Bonjour, docteur.","n":[1]})"));
  auto result = run(correct());
  ASSERT_TRUE(result) << result.error();
  // The reply comes back whole, including "n", which the correction does not interpret.
  EXPECT_EQ(result->dump(), R"({"corrected":"Bonjour, docteur.","n":[1]})");
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/asr/correct");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-a0");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, R"({"transcription":"bonjour docteur","language":"fr","user_uuid":"u-1"})");
}

TEST_F(LetterCorrection, TheBodyIsDecodedWithTheCharsetItsTypeNames) {
  // In ISO-8859-1 "é" is the single byte E9, which is not valid UTF-8 on its own. Without the
  // conversion the JSON could not give "résumé".
  server.on("POST", "/asr/correct",
            ScriptedReply::text(200, "{\"t\":\"r\xe9sum\xe9\"}", "application/json; charset=iso-8859-1"));
  auto result = run(correct());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["t"], "résumé");
}

TEST_F(LetterCorrection, AnErrorStatusFailsWithItsStatusInsteadOfPassingAsTheLetter) {
  server.on("POST", "/asr/correct", ScriptedReply::json(500, R"({"detail":"modèle indisponible"})"));
  EXPECT_EQ(run(correct()).error(), R"({"status":"error","code":500,"message":"modèle indisponible"})");
  // The fake server looks through its routes from the newest, so this one takes over from the 500
  // above. The "detail" of a JSON error becomes the message, while a body that is not JSON is
  // passed on as it is.
  server.on("POST", "/asr/correct", ScriptedReply::text(403, "<html>interdit</html>", "text/html"));
  EXPECT_EQ(run(correct()).error(), R"({"status":"error","code":403,"message":"<html>interdit</html>"})");
}

TEST_F(LetterCorrection, ASuccessfulReplyThatIsNotJsonIsMissingData) {
  for (const char* text : {"", "<html>oups</html>"}) {
    server.on("POST", "/asr/correct", ScriptedReply::text(200, text, "text/html"));
    const std::string message = reply_message(run(correct()).error());
    EXPECT_TRUE(message.starts_with("Missing data : ")) << message;
    // Something must follow the prefix, even for the empty body.
    EXPECT_GT(message.size(), std::string("Missing data : ").size());
  }
}

TEST_F(LetterCorrection, GivesUpWhenNoReplyHeadComesWithinThirtySeconds) {
  server.on("POST", "/asr/correct", silent());
  // Checks both sides of the limit: still waiting at exactly 30 seconds on the clock, and ended
  // one millisecond later.
  auto result = past_head_limit([&] { return correct(); }, summarize::kCorrectionHeadLimit);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), R"({"status":"error","message":"Request timeout after 30 seconds"})");
}

TEST_F(LetterCorrection, ARequestThatCannotBeSentNamesTheCommand) {
  // Replaces the summary address for this scope only, so the fixture's own server is not reached.
  ScopedServiceBase nobody(Service::summary, kNobodyListens);
  const std::string message = reply_message(run(correct()).error());
  EXPECT_TRUE(message.starts_with("Error submit_asr_correct_letter : ")) << message;
}

TEST_F(LetterCorrection, WithoutTokensNothingIsSentAndTheStoreTextComesBack) {
  ASSERT_TRUE(auth::erase_tokens(handle()));
  EXPECT_EQ(run(correct()).error(), "Token non trouvé, veuillez vous reconnecter");
  // The missing token is noticed before a connection is made, not by a refusal from the service.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(LetterCorrection, TheResponseLineOnTheStandardOutputHidesCookiesAndAuthorisations) {
  auto reply = ScriptedReply::json(200, "{}");
  // Replaces the whole list, including the Content-Type that json() had added. Both values to hide
  // contain "secret", so one search below covers them.
  reply.headers = {{"Set-Cookie", "sid=secret-cookie"}, {"WWW-Authenticate", "Bearer realm=secret-realm"}, {"X-Trace", "t-1"}};
  server.on("POST", "/asr/correct", reply);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run(correct()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("response " + server.base_url() + "/asr/correct -> 200 OK [")) << out;
  EXPECT_NE(out.find("X-Trace: t-1"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  // The token sent with the request must not show up in the response line either.
  EXPECT_EQ(out.find("tok-a0"), std::string::npos) << out;
}

}  // namespace
}  // namespace tevra::directus
