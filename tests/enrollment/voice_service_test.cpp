// The voice-service commands: the checks before any request, the removal before an enrolment,
// the enrolment form, and every failure text.
#include <gtest/gtest.h>

#include "enrollment/voice_sample.hpp"
#include "enrollment/voice_service.hpp"
#include "tests/enrollment/enrollment_fixture.hpp"

namespace tevra::enrollment {
namespace {

// 160,000 samples at 16 kHz last exactly ten seconds, the shortest recording the enrolment
// accepts.
const std::vector<float> kTenSeconds(160'000, 0.5f);

class VoiceService : public EnrolmentTest {};

TEST_F(VoiceService, EnrolmentRefusesAWrongRateOrAShortSampleBeforeAnything) {
  struct Case {
    std::size_t samples;
    std::uint32_t rate;
    const char* error;
  };
  // The first case breaks both rules and gets the rate error, so the rate is checked first.
  // 159,999 samples last 9.99994 s, which prints as 10.0 but is still refused: the check does not
  // use the rounded figure.
  const Case cases[] = {
      {159'999, 48000, "attendu 16 kHz, recu 48000"},
      {159'999, 16000, "enregistrement trop court (10.0s)"},
      {0, 16000, "enregistrement trop court (0.0s)"},
      {80'000, 16000, "enregistrement trop court (5.0s)"},
  };
  ASSERT_TRUE(auth::erase_tokens(handle()));  // the checks come before the tokens
  for (const auto& c : cases)
    EXPECT_EQ(run(enroll_voice(handle(), "abc", std::vector<float>(c.samples, 0.1f), c.rate)).error(), c.error);
  // With a valid recording the missing token becomes the error, which places the token check after
  // the audio checks.
  EXPECT_EQ(run(enroll_voice(handle(), "abc", kTenSeconds, 16000)).error(), auth::kTokenMissing);
  EXPECT_EQ(run(check_voice_enrollment(handle(), "abc")).error(), auth::kTokenMissing);
  EXPECT_EQ(run(delete_voice_enrollment(handle(), "abc")).error(), auth::kTokenMissing);
  // Covers all the calls above: neither a bad recording nor a missing token lets a request out.
  EXPECT_TRUE(service.all_requests().empty());
}

TEST_F(VoiceService, EnrolmentRemovesTheOldOneThenSendsTheForm) {
  // `captured` gives the result together with what was printed, so the log line can be checked
  // beside the reply.
  const auto enrolled = captured(enroll_voice(handle(), "abc", kTenSeconds, 16000));
  ASSERT_TRUE(enrolled.result) << enrolled.result.error();
  EXPECT_EQ(types::json::to_text(*enrolled.result), R"({"status":"ok","user_id":"abc"})");
  EXPECT_EQ(enrolled.out, "[ENROLL] Ancien enrôlement supprimé pour abc\n");

  const auto all = service.all_requests();
  // Exactly two requests, in this order: an enrolment sent before the removal would be deleted by
  // it.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "DELETE");
  EXPECT_EQ(all[0].path, "/voice-enrollment/abc");
  EXPECT_EQ(all[1].method, "POST");
  // The removal names the user in its path, while the enrolment names the user in the form alone.
  EXPECT_EQ(all[1].path, "/voice-enrollment/");
  for (const auto& r : all) EXPECT_EQ(r.header("Authorization"), "Bearer tok-dx");  // the content back end's token

  const auto parts = testing::multipart_parts(all[1]);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "user_id");
  EXPECT_EQ(parts[0].data, "abc");
  // The id travels as a plain form field, so its part has no file name, unlike the audio part.
  EXPECT_FALSE(parts[0].file_name);
  EXPECT_EQ(parts[1].name, "audio_file");
  EXPECT_EQ(parts[1].file_name, "voice_sample_abc.wav");
  EXPECT_EQ(parts[1].content_type, "audio/wav");
  const auto wav = build_voice_sample_wav(kTenSeconds);
  EXPECT_EQ(parts[1].data, std::string(wav.begin(), wav.end()));
}

// Whatever becomes of the removal, the enrolment must go on and succeed. The outcome shows in the
// output alone.
TEST_F(VoiceService, TheRemovalsOutcomeIsOnlyLogged) {
  struct Case {
    const char* name;
    ScriptedReply removal;
    const char* out;
    const char* err;
  };
  // A 404 means there was nothing to remove and is reported on standard output. Another failing
  // status or a lost connection goes to standard error, marked as not blocking where the full line
  // is known.
  const Case cases[] = {
      {"nothing to remove", ScriptedReply::text(404, "none"), "[ENROLL] Aucun enrôlement existant pour abc → rien à supprimer\n", ""},
      {"refused", ScriptedReply::text(500, "panne"), "", "[ENROLL] DELETE /voice-enrollment/abc 500 Internal Server Error : panne (non-bloquant)\n"},
      {"no reply", ScriptedReply{.drop = true}, "", "[ENROLL] DELETE /voice-enrollment/abc : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.script(Route::enrolment_removal, c.removal);
    // The service keeps its requests over the whole loop, so each case counts from where the
    // previous one ended.
    const std::size_t before = service.requests(Route::enrolment).size();
    const auto enrolled = captured(enroll_voice(handle(), "abc", kTenSeconds, 16000));
    ASSERT_TRUE(enrolled.result) << enrolled.result.error();
    EXPECT_EQ(enrolled.out, c.out);
    // Compared by its start, because the text after the colon for a lost connection comes from the
    // transport.
    EXPECT_TRUE(enrolled.err.starts_with(c.err)) << enrolled.err;
    EXPECT_EQ(service.requests(Route::enrolment).size(), before + 1);
  }
}

// 201 and 204 count as success as well as the default reply. A refused status gives path, status
// and a preview of the body, while a lost connection gives method and path.
TEST_F(VoiceService, EnrolmentStatusesDecideTheResult) {
  for (int status : {201, 204}) {
    service.script(Route::enrolment, ScriptedReply{.status = status});
    EXPECT_TRUE(run(enroll_voice(handle(), "abc", kTenSeconds, 16000))) << status;
  }
  service.script(Route::enrolment, ScriptedReply::json(422, R"({"detail":"audio trop court"})"));
  EXPECT_EQ(run(enroll_voice(handle(), "abc", kTenSeconds, 16000)).error(),
            R"(/voice-enrollment/ 422 Unprocessable Entity : {"detail":"audio trop court"})");
  // One accented letter is enough to replace the body by a note. The 20 bytes are 11 before the
  // word, 7 for "bruité", whose é takes two, and 2 after it.
  service.script(Route::enrolment, ScriptedReply::json(422, R"({"detail":"bruité"})"));
  EXPECT_EQ(run(enroll_voice(handle(), "abc", kTenSeconds, 16000)).error(),
            "/voice-enrollment/ 422 Unprocessable Entity : [corps binaire – 20 octets]");
  service.script(Route::enrolment, ScriptedReply{.drop = true});
  EXPECT_TRUE(run(enroll_voice(handle(), "abc", kTenSeconds, 16000)).error().starts_with("POST /voice-enrollment/: "));
}

// A member counts only when it has the expected type; otherwise it falls back to false or an empty
// string, and the reply is still a success.
TEST_F(VoiceService, TheStateIsReadFromTheReplyMembersAlone) {
  struct Case {
    const char* body;
    const char* state;
  };
  // The number 1 and the string "true" are not taken for true, and 7 is not turned into text. A
  // reply without `user_id` gives an empty one, not the id that was asked for. An array gives the
  // defaults throughout.
  const Case cases[] = {
      {R"({"user_id":"abc","active":true,"model_version":"v3","extra":1})", R"({"user_id":"abc","active":true,"model_version":"v3"})"},
      {R"({"user_id":"abc","active":1})", R"({"user_id":"abc","active":false,"model_version":""})"},
      {R"({"active":"true","model_version":7})", R"({"user_id":"","active":false,"model_version":""})"},
      {R"([1,2])", R"({"user_id":"","active":false,"model_version":""})"},
  };
  for (const auto& c : cases) {
    service.script(Route::enrolment_query, ScriptedReply::json(200, c.body));
    auto state = run(check_voice_enrollment(handle(), "abc"));
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(types::json::to_text(*state), c.state) << c.body;
  }
  EXPECT_EQ(service.requests(Route::enrolment_query).back().path, "/voice-enrollment/abc");
}

TEST_F(VoiceService, QueriesAndRemovalsReportTheirFailures) {
  service.script(Route::enrolment_query, ScriptedReply::text(404, "inconnu"));
  EXPECT_EQ(run(check_voice_enrollment(handle(), "abc")).error(), "/voice-enrollment/abc 404 Not Found : inconnu");
  // A 200 whose body is not JSON is a failure too. Its wording is left open, so the test asks for
  // some text and no more.
  service.script(Route::enrolment_query, ScriptedReply::text(200, "<html>page</html>", "text/html"));
  const auto html = run(check_voice_enrollment(handle(), "abc"));
  ASSERT_FALSE(html);
  EXPECT_FALSE(html.error().empty());
  service.script(Route::enrolment_query, ScriptedReply{.drop = true});
  EXPECT_TRUE(run(check_voice_enrollment(handle(), "abc")).error().starts_with("GET /voice-enrollment/abc: "));

  // This removal must come before the 404 is scripted below, as it relies on the fixture's default
  // reply. Unlike the removal inside an enrolment, a direct one reports a 404 as an error.
  auto removed = run(delete_voice_enrollment(handle(), "abc"));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(types::json::to_text(*removed), R"({"status":"ok","user_id":"abc"})");
  service.script(Route::enrolment_removal, ScriptedReply::text(404, "rien"));
  EXPECT_EQ(run(delete_voice_enrollment(handle(), "abc")).error(), "/voice-enrollment/abc 404 Not Found : rien");
  service.script(Route::enrolment_removal, ScriptedReply{.drop = true});
  EXPECT_TRUE(run(delete_voice_enrollment(handle(), "abc")).error().starts_with("DELETE /voice-enrollment/abc: "));
}

// The slashes in an id are percent-encoded while the dots stay, so the id cannot lead the request
// to another route. The raw request target is compared, since a decoded path would hide the
// difference.
TEST_F(VoiceService, UserIdsAreOnePathSegment) {
  ASSERT_TRUE(run(delete_voice_enrollment(handle(), "../transcribe/start")));
  EXPECT_EQ(service.server().last_request().target, "/voice-enrollment/..%2Ftranscribe%2Fstart");
}

}  // namespace
}  // namespace tevra::enrollment
