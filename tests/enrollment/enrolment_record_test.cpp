// The enrolment record in the content back end: the sample upload, the settings update, the
// switch, the active test and the restore to the voice service.
#include <gtest/gtest.h>

#include "enrollment/enrollment.hpp"
#include "enrollment/voice_sample.hpp"
#include "tests/enrollment/enrollment_fixture.hpp"

namespace tevra::enrollment {
namespace {

using namespace std::chrono;

// The cases climb through the four widths 0, 3, 6 and 9 digits. A fraction is widened in groups of
// three until nothing is lost, so 120 ms prints as .120 and 123456 us as .123456.
TEST(RecordingTime, IsUtcWithTheFewestFractionDigitsThatHoldIt) {
  const sys_time<nanoseconds> base = sys_days{2026y / 12 / 14} + 18h + 30min + 5s;
  EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base)), "2026-12-14T18:30:05+00:00");
  EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + 120ms)), "2026-12-14T18:30:05.120+00:00");
  EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + 123456us)), "2026-12-14T18:30:05.123456+00:00");
  // The last value is a multiple of 100 ns, so the cast keeps it whole even where system_clock
  // ticks in 100 ns steps. Seven digits would hold it, but the output still goes to nine:
  // .123456700.
  EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + 123456700ns)), "2026-12-14T18:30:05.123456700+00:00");
}

// An id counts only if it is a non-empty string. What decides between falling back to the
// top-level id and giving up is the type of data.id, not whether it is usable.
TEST(UploadedFileId, PrefersTheDataIdAndRefusesEmptyOnes) {
  struct Case {
    const char* reply;
    std::optional<std::string> id;
  };
  // In the third row data.id is the number 7, so the lookup moves on to "f3". In the fourth it is
  // an empty string, which ends the lookup: "f4" is not used and the result is nullopt. A reply
  // that is an array at the top level yields nothing either.
  const Case cases[] = {
      {R"({"data":{"id":"f1"}})", "f1"},
      {R"({"id":"f2"})", "f2"},
      {R"({"data":{"id":7},"id":"f3"})", "f3"},
      {R"({"data":{"id":""},"id":"f4"})", std::nullopt},
      {R"({"data":[]})", std::nullopt},
      {R"([{"id":"x"}])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(uploaded_file_id(Json::parse(c.reply)), c.id) << c.reply;
}

// The switch must be the JSON value true; the string "true" and the number 1 both count as off.
// The sample must be a non-empty string, and data must be an array.
TEST(ActiveTest, NeedsTheSwitchAndASampleInTheFirstEntry) {
  struct Case {
    const char* reply;
    bool active;
  };
  // The last row holds a fully active second entry behind a switched-off first one and still
  // expects false, so entries after the first must not be searched.
  const Case cases[] = {
      {R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":true}]})", true},
      {R"({"data":[{"Voice_sample":"","Voice_enrolment_activated":true}]})", false},
      {R"({"data":[{"Voice_sample":null,"Voice_enrolment_activated":true}]})", false},
      {R"({"data":[{"Voice_enrolment_activated":true}]})", false},
      {R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":"true"}]})", false},
      {R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":1}]})", false},
      {R"({"data":[]})", false},
      {R"({"data":{"Voice_sample":"a1","Voice_enrolment_activated":true}})", false},
      {R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":false},{"Voice_sample":"a2","Voice_enrolment_activated":true}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enrolment_record_active(Json::parse(c.reply)), c.active) << c.reply;
}

class EnrolmentRecord : public EnrolmentTest {
 protected:
  // The clock is pinned to 18:30:05.120 because the saving test compares the whole update body as
  // text, enrolment time included. The upload answers with the id "f1", which that test then
  // follows into the settings update and the command's reply.
  void SetUp() override {
    EnrolmentTest::SetUp();
    app.clock().set_system_time(system_clock::time_point(sys_days{2026y / 12 / 14} + 18h + 30min + 5s + 120ms));
    directus.on("POST", "/files", ScriptedReply::json(200, R"({"data":{"id":"f1","type":"audio/wav"}})"));
    directus.on("PATCH", "/items/User_settings/12", ScriptedReply::json(200, R"({"data":{"id":12}})"));
  }
  // Returns the single recorded request with this method and path. Every request since the start
  // of the test counts, so call it before the test sends a second one to the same path. A wrong
  // count is reported with EXPECT, since ASSERT cannot be used in a function that returns a value;
  // with no match the caller goes on with an empty request.
  RecordedRequest only(std::string_view method, std::string_view path) {
    std::vector<RecordedRequest> found;
    for (auto& r : directus.requests())
      if (r.method == method && r.path == path) found.push_back(std::move(r));
    EXPECT_EQ(found.size(), 1u) << method << " " << path;
    return found.empty() ? RecordedRequest{} : found.front();
  }
};

TEST_F(EnrolmentRecord, SavingUploadsTheSampleThenRecordsIt) {
  // 164,800 samples at 16,000 per second make 10.3 seconds. The two ids differ on purpose: "12"
  // addresses the settings item, while "abc" goes into the title and the file name.
  auto saved = run(save_voice_enrollment_to_directus(handle(), std::vector<float>(164'800, 0.1f), 16000, "12", "abc"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(types::json::to_text(*saved), R"({"status":"ok","file_id":"f1"})");

  const auto upload = only("POST", "/files");
  EXPECT_EQ(upload.header("Authorization"), "Bearer tok-dx");
  const auto parts = testing::multipart_parts(upload);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "title");
  EXPECT_EQ(parts[0].data, "Échantillon vocal – abc");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].file_name, "voice_sample_abc.wav");
  EXPECT_EQ(parts[1].content_type, "audio/wav");
  // A 44-byte WAV header plus two bytes per sample: 44 + 329,600 = 329,644 bytes.
  EXPECT_EQ(parts[1].data.size(), 44u + 2 * 164'800);

  const auto update = only("PATCH", "/items/User_settings/12");
  EXPECT_EQ(update.header("Authorization"), "Bearer tok-dx");
  EXPECT_EQ(update.header("Content-Type"), "application/json");
  // Compared as text, so the order of the members matters too. The duration is 10.3 held as a
  // float and widened to double, which is where the digits after 10.3 come from.
  EXPECT_EQ(update.body, R"({"Voice_sample":"f1","Voice_enrolment_activated":true,"Voice_duration_s":10.300000190734863,)"
                         R"("Voice_enrolled_at":"2026-12-14T18:30:05.120+00:00"})");
}

// No minimum length applies here: an empty recording is uploaded and recorded with a duration of
// 0.0.
TEST_F(EnrolmentRecord, SavingAcceptsAnyLengthButOnlySixteenKilohertz) {
  ASSERT_TRUE(run(save_voice_enrollment_to_directus(handle(), {}, 16000, "12", "abc")));
  EXPECT_NE(only("PATCH", "/items/User_settings/12").body.find(R"("Voice_duration_s":0.0,)"), std::string::npos);
  EXPECT_EQ(run(save_voice_enrollment_to_directus(handle(), {}, 44100, "12", "abc")).error(), "attendu 16 kHz, recu 44100");
  // The two requests are the upload and the update of the first save. The 44100 Hz call added
  // none, so the rate is checked before anything is sent.
  EXPECT_EQ(directus.request_count(), 2u);
}

TEST_F(EnrolmentRecord, SavingReportsEachFailure) {
  struct Case {
    const char* name;
    // In both reply fields nullopt means that the step succeeds, so each row breaks one step only.
    std::optional<ScriptedReply> upload;
    std::optional<ScriptedReply> update;
    std::string error;  // a prefix
  };
  const Case cases[] = {
      {"upload unanswered", ScriptedReply{.drop = true}, std::nullopt, "POST /files (voice sample): "},
      {"upload refused", ScriptedReply::text(413, "trop gros"), std::nullopt, "POST /files 413 Payload Too Large : trop gros"},
      {"no identifier", ScriptedReply::json(200, R"({"data":{"id":""},"id":"f4"})"), std::nullopt,
       "Impossible de récupérer l'ID du fichier uploadé"},
      {"update unanswered", std::nullopt, ScriptedReply{.drop = true}, "PATCH User_settings: "},
      // The record was not written: a failure, not a success with a warning.
      {"update refused", std::nullopt, ScriptedReply::text(403, "interdit"), "PATCH User_settings 403 Forbidden : interdit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both routes are set again for every row, otherwise the failure scripted by one row would
    // carry over into the next.
    directus.on("POST", "/files", c.upload.value_or(ScriptedReply::json(200, R"({"data":{"id":"f1"}})")));
    directus.on("PATCH", "/items/User_settings/12", c.update.value_or(ScriptedReply::json(200, "{}")));
    auto saved = run(save_voice_enrollment_to_directus(handle(), {}, 16000, "12", "abc"));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(c.error)) << saved.error();
  }
  // Only the presence of an error is checked, not its wording. A 200 status is not enough; the
  // body must parse as well.
  directus.on("POST", "/files", ScriptedReply::text(200, "pas du json"));
  EXPECT_FALSE(run(save_voice_enrollment_to_directus(handle(), {}, 16000, "12", "abc")).error().empty());
  // Erasing the tokens comes last because every case above needs them. The unparsable upload reply
  // is still scripted, yet the missing token is what gets reported, so the token is looked up
  // first.
  ASSERT_TRUE(auth::erase_tokens(handle()));
  EXPECT_EQ(run(save_voice_enrollment_to_directus(handle(), {}, 16000, "12", "abc")).error(), auth::kTokenMissing);
}

TEST_F(EnrolmentRecord, TheSwitchIsOneMemberAndEncodedIdsStayInTheirSegment) {
  auto set = run(set_voice_enrolment_activated(handle(), "12", false));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(types::json::to_text(*set), R"({"status":"ok","user_id":"12"})");
  // The exact body shows that switching leaves the sample, duration and enrolment time out of the
  // update. This check has to come before the later PATCH to the same path, or only() would count
  // two.
  EXPECT_EQ(only("PATCH", "/items/User_settings/12").body, R"({"Voice_enrolment_activated":false})");

  // The wildcard is needed because the next id does not lead to the path scripted in SetUp.
  directus.on("PATCH", "*", ScriptedReply::text(403, "interdit"));
  EXPECT_EQ(run(set_voice_enrolment_activated(handle(), "../../users/me", true)).error(),
            "PATCH User_settings 403 Forbidden : interdit");
  // Each slash of the id becomes %2F, so it stays one path segment. Left as it is, the two ".."
  // would climb out of /items/User_settings and the update would address /users/me.
  EXPECT_EQ(directus.last_request().target, "/items/User_settings/..%2F..%2Fusers%2Fme");
  directus.on("PATCH", "*", ScriptedReply{.drop = true});
  EXPECT_TRUE(run(set_voice_enrolment_activated(handle(), "12", true)).error().starts_with("PATCH User_settings: "));
}

TEST_F(EnrolmentRecord, TheCheckTurnsEveryFailureIntoInactive) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool active;
  };
  // The refused row carries the body of an active record under status 401, so the status has to be
  // tested before the body is believed.
  const Case cases[] = {
      {"active", ScriptedReply::json(200, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":true}]})"), true},
      {"switched off", ScriptedReply::json(200, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":false}]})"), false},
      {"refused", ScriptedReply::json(401, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":true}]})"), false},
      {"not JSON", ScriptedReply::text(200, "<html>"), false},
      {"unanswered", ScriptedReply{.drop = true}, false},
  };
  for (const auto& c : cases) {
    directus.on("GET", "/items/User_settings", c.reply);
    // The id holds query characters on purpose: the reply must echo it unchanged, while the query
    // must carry it encoded.
    auto state = run(check_voice_enrolment_directus(handle(), "abc&fields=*"));
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(types::json::to_text(*state),
              std::string(R"({"user_id":"abc&fields=*","active":)") + (c.active ? "true" : "false") + R"(,"model_version":""})")
        << c.name;
  }
  // The user id cannot add parameters to the query.
  EXPECT_EQ(directus.last_request().query,
            "filter[User_id][_eq]=abc%26fields%3D%2A&fields=Voice_sample,Voice_enrolment_activated");
  // Saving reports a missing token as an error; the check answers inactive instead.
  ASSERT_TRUE(auth::erase_tokens(handle()));
  EXPECT_EQ((*run(check_voice_enrolment_directus(handle(), "abc")))["active"], false);
}

class Restore : public EnrolmentTest {
 protected:
  // The stored sample is HTML rather than audio, so a restore that parsed or re-encoded it could
  // not pass the byte comparison.
  void SetUp() override {
    EnrolmentTest::SetUp();
    directus.on("GET", "/items/User_settings",
                ScriptedReply::json(200, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":true}]})"));
    directus.on("GET", "/assets/a1", ScriptedReply::text(200, "<html>pas un wav</html>", "text/html"));
  }
};

TEST_F(Restore, SendsTheStoredSampleAsItCame) {
  const auto restored = captured(ensure_voice_enrollment(handle(), "abc"));
  ASSERT_TRUE(restored.result) << restored.result.error();
  EXPECT_EQ(restored.out, "[ENROLL-ENSURE] OK – abc enrollé avec a1\n");
  // The last request to the content back end is the download, since the settings, read before it,
  // supply the asset id a1.
  const auto download = directus.last_request();
  EXPECT_EQ(download.path, "/assets/a1");
  EXPECT_EQ(download.header("Authorization"), "Bearer tok-dx");
  const auto enrolments = service.requests(Route::enrolment);
  ASSERT_EQ(enrolments.size(), 1u);
  EXPECT_EQ(enrolments[0].header("Authorization"), "Bearer tok-dx");
  const auto parts = testing::multipart_parts(enrolments[0]);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "user_id");
  EXPECT_EQ(parts[0].data, "abc");
  EXPECT_EQ(parts[1].name, "audio_file");
  EXPECT_EQ(parts[1].file_name, "voice_sample_abc.wav");
  EXPECT_EQ(parts[1].data, "<html>pas un wav</html>");
  // No removal before, unlike a new enrolment.
  EXPECT_EQ(service.all_requests().size(), 1u);
}

// The rows follow the order of the restore: settings status, first entry, switch, sample id,
// download. Each stops one step later than the one before, apart from the string switch, which
// counts as off. Skip lines go to standard error, the success line to standard output.
TEST_F(Restore, NothingToRestoreIsASkipLineAndSuccess) {
  struct Case {
    const char* name;
    ScriptedReply settings;
    std::optional<ScriptedReply> download;
    std::string line;
  };
  const Case cases[] = {
      {"refused settings", ScriptedReply::text(401, "no"), std::nullopt, "[ENROLL-ENSURE] User_settings introuvables pour abc → skip\n"},
      {"no settings", ScriptedReply::json(200, R"({"data":[]})"), std::nullopt, "[ENROLL-ENSURE] Aucun User_settings pour abc → skip\n"},
      {"switch off", ScriptedReply::json(200, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":false}]})"),
       std::nullopt, "[ENROLL-ENSURE] Voice_enrolment_activated=false pour abc → skip\n"},
      {"switch a string", ScriptedReply::json(200, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":"true"}]})"),
       std::nullopt, "[ENROLL-ENSURE] Voice_enrolment_activated=false pour abc → skip\n"},
      {"no sample", ScriptedReply::json(200, R"({"data":[{"Voice_sample":null,"Voice_enrolment_activated":true}]})"),
       std::nullopt, "[ENROLL-ENSURE] Pas de Voice_sample pour abc → skip\n"},
      {"sample gone", ScriptedReply::json(200, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":true}]})"),
       ScriptedReply::text(404, "absent"), "[ENROLL-ENSURE] Échec téléchargement WAV a1 → skip\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    directus.on("GET", "/items/User_settings", c.settings);
    // Rows without a download reply end before the sample is fetched, so the one from SetUp can
    // stay.
    if (c.download) directus.on("GET", "/assets/a1", *c.download);
    const auto restored = captured(ensure_voice_enrollment(handle(), "abc"));
    EXPECT_TRUE(restored.result) << restored.result.error();
    EXPECT_EQ(restored.err, c.line);
    EXPECT_EQ(restored.out, "");
  }
  // Checked once after the loop, it covers all rows: no skip may reach the voice service.
  EXPECT_TRUE(service.all_requests().empty());
}

// An HTTP refusal from the voice service is logged and still counts as success; a dropped
// connection is returned as an error.
TEST_F(Restore, ARefusalIsLoggedAndAMissingReplyFails) {
  service.script(Route::enrolment, ScriptedReply::json(422, R"({"detail":"trop court"})"));
  const auto refused = captured(ensure_voice_enrollment(handle(), "abc"));
  EXPECT_TRUE(refused.result);
  EXPECT_EQ(refused.err, "[ENROLL-ENSURE] POST /voice-enrollment/ 422 Unprocessable Entity : {\"detail\":\"trop court\"}\n");

  service.script(Route::enrolment, ScriptedReply{.drop = true});
  EXPECT_TRUE(run(ensure_voice_enrollment(handle(), "abc")).error().starts_with("POST /voice-enrollment/: "));
  // From here each scripted failure sits earlier in the restore than the previous one: download,
  // settings body, settings request, token. It is met first, so the older failures need not be
  // undone.
  directus.on("GET", "/assets/a1", ScriptedReply{.drop = true});
  EXPECT_TRUE(run(ensure_voice_enrollment(handle(), "abc")).error().starts_with("GET /assets/a1: "));
  directus.on("GET", "/items/User_settings", ScriptedReply::text(200, "pas du json"));
  EXPECT_FALSE(run(ensure_voice_enrollment(handle(), "abc")).error().empty());
  directus.on("GET", "/items/User_settings", ScriptedReply{.drop = true});
  EXPECT_TRUE(run(ensure_voice_enrollment(handle(), "abc")).error().starts_with("GET User_settings: "));
  ASSERT_TRUE(auth::erase_tokens(handle()));
  EXPECT_EQ(run(ensure_voice_enrollment(handle(), "abc")).error(), auth::kTokenMissing);
}

}  // namespace
}  // namespace tevra::enrollment
