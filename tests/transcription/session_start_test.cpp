// Preparing a dictation session: the enrolment decision, the order of the requests, the start
// request's body, the cache and the texts of every failure.
#include <gtest/gtest.h>

#include "vocabulary/debug_text.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "transcription/session_start.hpp"
#include "types/transcription_types.hpp"
#include "tests/transcription/session_fixture.hpp"

namespace tevra::transcription {
namespace {

// In the first content, the JSON \\n decodes to a backslash followed by the letter n, while \t is
// a real tab; the second content ends in a real line break. Only the first item has an id, which
// must not reach the start request.
constexpr const char* kTwoCommands =
    R"({"data":[{"id":1,"pronounced_form":"signature","content":"Dr \"Martin\"\\n\tCardiologue"},)"
    R"({"pronounced_form":"conclusion","content":"<b>Conclusion</b> : RAS\n"}]})";
// Both conditions for enrolment hold here: a non-empty sample id and the flag set to true. The id
// a1 also gives the path /assets/a1 that the background restore downloads.
constexpr const char* kActiveSettings = R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":true}]})";

// Scripts a call in which everything succeeds; each test then replaces the reply it is about.
// Requests pile up on the servers for the whole test, so start and call_reads work from positions
// noted before each call.
class SessionStart : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    directus.on("GET", "/items/Dictionnary", ScriptedReply::json(200, R"({"data":[{"Word":"Kardégic"}]})"));
    directus.on("GET", "/items/Vocal_commands", ScriptedReply::json(200, kTwoCommands));
    directus.on("GET", "/items/User_settings", ScriptedReply::json(200, kActiveSettings));
    service.set_session_uuid("sess-42");
  }

  struct Outcome {
    Result<Json> result;
    std::string out;
    std::string err;
  };
  // One call. When the call gets as far as the background restore, waits for the restore's last
  // request (its settings query, then the sample download when the settings are active), so
  // that no request of one call lands among those of the next.
  Outcome start(std::optional<bool> voice, bool restores = true) {
    // Counted before the call, because earlier calls of the same test may already have downloaded
    // the sample: with one download behind it, the wait below looks for a total of two.
    const std::size_t downloads = directus_requests("/assets/a1").size();
    first_request = directus.requests().size();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto result = run(start_transcription(handle(), "user-1", voice));
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    // Both captures have ended by now, so what the restore prints during this wait is in neither
    // out nor err.
    if (restores) {
      // The settings can be queried twice in one call: by the enrolment check, before the voice
      // commands, and by the restore, after them. With voice set to true the paths are
      // User_settings, Dictionnary, Vocal_commands, User_settings, and only the last one counts.
      // If the commands were not requested yet, i runs past the end and the answer is false.
      const auto restored = [&] {
        const auto all = directus.requests();
        std::size_t i = first_request;
        while (i < all.size() && all[i].path != "/items/Vocal_commands") ++i;
        bool queried = false;
        for (++i; i < all.size(); ++i) queried = queried || all[i].path == "/items/User_settings";
        return queried && (!settings_active || directus_requests("/assets/a1").size() == downloads + 1);
      };
      // Real time, not the application's clock, bounds the wait, so a restore that does not come
      // fails the test after about two seconds instead of hanging it.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!restored() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_TRUE(restored()) << "the background restore did not run";
    }
    return {std::move(result), std::move(out), std::move(err)};
  }
  // A test that scripts other settings must keep this in step. Left true with inactive settings,
  // start waits for a download that does not come and reports a failure; left false with active
  // ones, it returns before the download, which may then land in the next call.
  bool settings_active = true;  // what the scripted settings say, so what the restore does

  // The content back-end requests of the last call, up to its voice commands (what follows
  // belongs to the background restore).
  std::vector<RecordedRequest> call_reads() {
    // The commands request itself is included. If the call stopped before it, everything recorded
    // since first_request is returned.
    auto all = directus.requests();
    std::vector<RecordedRequest> out;
    for (std::size_t i = first_request; i < all.size(); ++i) {
      out.push_back(all[i]);
      if (all[i].path == "/items/Vocal_commands") break;
    }
    return out;
  }
  std::size_t first_request = 0;

  std::vector<types::VocalCommandAttributes> cache() {
    auto& state = handle().state<types::AppState>();
    auto cell = state.vocal_commands_cache;
    // Returns a copy made under the cell's lock. The coroutine reads cell from the lambda's
    // capture, so the lambda must outlive it: the temporary lasts until the end of this statement,
    // and run returns only once the task has its result.
    return run([cell]() -> runtime::Task<std::vector<types::VocalCommandAttributes>> {
      auto access = co_await cell->lock();
      co_return *access;
    }());
  }
};

TEST_F(SessionStart, SendsTheUsersCommandsAndAnswersTheSessionAlone) {
  // The reply carries a creation time and a meta object besides the uuid; the answer must hold the
  // uuid alone.
  service.script(Route::session_start,
                 ScriptedReply::json(200, R"({"data":{"uuid":"sess-42","created":"now"},"meta":{"x":1}})"));
  const auto started = start(true);
  ASSERT_TRUE(started.result) << started.result.error();
  EXPECT_EQ(types::json::to_text(*started.result), R"({"uuid":"sess-42"})");

  const auto starts = service.requests(Route::session_start);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].header("Authorization"), "Bearer tok-a0");
  EXPECT_EQ(starts[0].header("Content-Type"), "application/json");
  // The comparison is exact, so it fixes the order of the members as well: the commands go under
  // auto_insert without their id, command stays an empty list, and voice_enrollment comes last.
  EXPECT_EQ(starts[0].body,
            R"({"user_uuid":"user-1","auto_insert":[{"pronounced_form":"signature","content":"Dr \"Martin\"\\n\tCardiologue"},)"
            R"({"pronounced_form":"conclusion","content":"<b>Conclusion</b> : RAS\n"}],"command":[],"voice_enrollment":true})");

  // The enrolment check, the dictionary and the commands, in that order, on the content back end.
  const auto reads = call_reads();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].path, "/items/User_settings");
  EXPECT_EQ(reads[0].query, "filter[User_id][_eq]=user-1&fields=Voice_sample,Voice_enrolment_activated");
  EXPECT_EQ(reads[0].header("Authorization"), "Bearer tok-dx");
  EXPECT_EQ(reads[1].path, "/items/Dictionnary");
  EXPECT_EQ(reads[2].path, "/items/Vocal_commands");
  // Only the start is compared, as the value after _t= is not fixed by the test.
  EXPECT_TRUE(reads[2].query.starts_with("limit=-1&_t=")) << reads[2].query;
  EXPECT_EQ(service.requests(Route::boosted_words).size(), 1u);

  // The line lists the contents, not the spoken forms, in escaped form: the backslash is doubled
  // and the tab and line break are written as \t and \n, so the list stays on one line.
  EXPECT_NE(started.out.find("[LED-DEBUG] Storing 2 vocal commands: "
                             R"(["Dr \"Martin\"\\n\tCardiologue", "<b>Conclusion</b> : RAS\n"])"
                             "\n"),
            std::string::npos)
      << started.out;
  const auto cached = cache();
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[1].pronounced_form, "conclusion");

  const std::string log = debug_log();
  const auto called = log.find("[DICT-START] start_transcription called, user_uuid=user-1, voice_enrollment=Some(true) "
                               "(effective=Some(true))\n");
  const auto ok = log.find("[DICT-START] setup_transcription OK, uuid=sess-42\n");
  const auto done = log.find("[DICT-START] start_transcription completed successfully\n");
  // All three must be found before their order is compared: npos is the largest size_t, so a
  // missing later entry would pass the EXPECT_LT checks.
  EXPECT_TRUE(called != std::string::npos && ok != std::string::npos && done != std::string::npos) << log;
  EXPECT_LT(called, ok);
  EXPECT_LT(ok, done);
}

TEST_F(SessionStart, AsksTheBackEndOnlyWhenEnrolmentIsRequested) {
  // The request can end in three ways: voice_enrollment true, voice_enrollment false when the user
  // declined, or no such member at all, both when nothing was given and when the settings rule out
  // a requested enrolment.
  struct Case {
    const char* name;
    std::optional<bool> given;
    const char* settings;  // nullptr: the settings are not asked for
    const char* request_tail;
    const char* logged;
    bool forced_line;
  };
  const Case cases[] = {
      {"requested, active", true, kActiveSettings, R"("command":[],"voice_enrollment":true})", "Some(true) (effective=Some(true))", false},
      {"requested, switched off", true, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":false}]})",
       R"("command":[]})", "Some(true) (effective=None)", true},
      {"requested, no sample", true, R"({"data":[{"Voice_sample":"","Voice_enrolment_activated":true}]})",
       R"("command":[]})", "Some(true) (effective=None)", true},
      {"declined", false, nullptr, R"("command":[],"voice_enrollment":false})", "Some(false) (effective=Some(false))", false},
      {"not given", std::nullopt, nullptr, R"("command":[]})", "None (effective=None)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two cases keep the inactive settings scripted by the case before them, and
    // settings_active with it, so the restore still behaves as start expects.
    if (c.settings) {
      directus.on("GET", "/items/User_settings", ScriptedReply::json(200, c.settings));
      // Compared through string_view so that the texts decide, not the addresses of the two
      // pointers.
      settings_active = std::string_view(c.settings) == kActiveSettings;
    }
    const auto started = start(c.given);
    ASSERT_TRUE(started.result) << started.result.error();
    const auto reads = call_reads();
    // call_reads stops at the voice commands, so the restore's own settings query, made in every
    // case, is not counted as an enrolment check.
    const auto checks = std::count_if(reads.begin(), reads.end(), [](const auto& r) { return r.path == "/items/User_settings"; });
    EXPECT_EQ(checks, c.settings ? 1 : 0);
    EXPECT_TRUE(service.requests(Route::session_start).back().body.ends_with(c.request_tail))
        << service.requests(Route::session_start).back().body;
    EXPECT_NE(debug_log().find(std::string("voice_enrollment=") + c.logged), std::string::npos);
    const bool forced = started.out.find("[DICT-START] Voice_enrolment_activated=false dans Directus → "
                                         "voice_enrollment forcé à false\n") != std::string::npos;
    EXPECT_EQ(forced, c.forced_line) << started.out;
  }
}

TEST_F(SessionStart, GoesOnWhenTheDictionaryPushFails) {
  // The dictionary push comes before the session start, but its failure is only printed on the
  // error output; the start request must still be sent.
  service.script(Route::boosted_words, ScriptedReply::text(500, "boom"));
  const auto started = start(std::nullopt);
  ASSERT_TRUE(started.result) << started.result.error();
  EXPECT_NE(started.err.find("[DICT-START] sync_user_boosted_words: boosted_words failed: 500 Internal Server Error\n"),
            std::string::npos)
      << started.err;
  EXPECT_EQ(service.requests(Route::session_start).size(), 1u);
}

TEST_F(SessionStart, AnEmptyCommandListIsSentEmptyAndEmptiesTheCache) {
  // An empty data array is a valid answer and the call goes on, unlike a reply without data, which
  // stops it. The body then keeps auto_insert as an empty list instead of leaving it out.
  directus.on("GET", "/items/Vocal_commands", ScriptedReply::json(200, R"({"data":[]})"));
  const auto started = start(std::nullopt);
  ASSERT_TRUE(started.result) << started.result.error();
  EXPECT_NE(started.out.find("[LED-DEBUG] Storing 0 vocal commands: []\n"), std::string::npos) << started.out;
  EXPECT_EQ(service.requests(Route::session_start).back().body, R"({"user_uuid":"user-1","auto_insert":[],"command":[]})");
  EXPECT_TRUE(cache().empty());
}

TEST_F(SessionStart, StopsBeforeTheSessionWhenTheCommandsCannotBeLoaded) {
  // Also sends the one session start that the cases below count: after each of them there must
  // still be one start request and two cached commands.
  ASSERT_TRUE(start(std::nullopt).result);  // fills the cache
  struct Case {
    const char* name;
    ScriptedReply reply;
    const char* message_start;
  };
  // The refusal's text quotes the request without its _t part. In the second case a single null
  // content is enough to reject the whole list.
  const Case cases[] = {
      {"refused", ScriptedReply::text(401, "no"), "Error Directus GET /items/Vocal_commands?limit=-1 (HTTP 401) : no"},
      {"null content", ScriptedReply::json(200, R"({"data":[{"pronounced_form":"a","content":null}]})"),
       "Error parsing vocal commands _get_command_vocals_ : "},
      {"no data", ScriptedReply::json(200, R"({"items":[]})"), "Error parsing vocal commands _get_command_vocals_ : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    directus.on("GET", "/items/Vocal_commands", c.reply);
    // The call ends before the background restore, so waiting for it would use up the two seconds
    // and fail the test.
    const auto started = start(std::nullopt, false);
    ASSERT_FALSE(started.result);
    const std::string message = reply_message(started.result.error());
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    EXPECT_EQ(service.requests(Route::session_start).size(), 1u);
    EXPECT_EQ(cache().size(), 2u);
  }
}

TEST_F(SessionStart, ReportsEverySessionStartFailureWithItsText) {
  std::string long_body;
  // Each é takes two bytes in UTF-8, so the body is 800 bytes long and the 600 bytes expected
  // below are 300 whole characters, with none cut in half.
  for (int i = 0; i < 400; ++i) long_body += "é";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string message;
    bool logged;
  };
  const Case cases[] = {
      {"refused, empty body", ScriptedReply::text(500, ""), "setup_transcription : /transcribe/start a répondu HTTP 500 : ", true},
      {"refused, long body", ScriptedReply::text(503, long_body),
       "setup_transcription : /transcribe/start a répondu HTTP 503 : " + long_body.substr(0, 600), true},
      {"no data", ScriptedReply::json(200, R"({"uuid":"x"})"), "setup_transcription : réponse HTTP 200 illisible (", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.script(Route::session_start, c.reply);
    // The restore is awaited here too: it runs even though the session start fails.
    const auto started = start(std::nullopt);
    ASSERT_FALSE(started.result);
    const std::string message = reply_message(started.result.error());
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    // One text serves three places: the caller's ErrorReply, the error output and debug.log, the
    // last two with the tag in front and the line ending right after it.
    EXPECT_NE(started.err.find("[DICT-START] " + message + "\n"), std::string::npos) << started.err;
    EXPECT_NE(debug_log().find("[DICT-START] " + message + "\n"), std::string::npos);
  }
  // The unreadable reply names the missing member and quotes the body.
  service.script(Route::session_start, ScriptedReply::json(200, R"({"uuid":"x"})"));
  const auto unreadable = start(std::nullopt);
  const auto message = reply_message(unreadable.result.error());
  // The quoted body does not contain the word data, so it has to come from the description of the
  // parse error.
  EXPECT_NE(message.find("data"), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(R"(): {"uuid":"x"})")) << message;

  {
    // Redirects the transcription service for this block only, so that the start request gets no
    // HTTP reply at all.
    directus::ScopedServiceBase gone{directus::Service::transcription, kNobodyListens};
    const auto unsent = start(std::nullopt);
    ASSERT_FALSE(unsent.result);
    const auto text = reply_message(unsent.result.error());
    EXPECT_TRUE(text.starts_with("setup_transcription : appel de /transcribe/start impossible : ")) << text;
    // Unlike the refused and unreadable replies above, a request that could not be sent is told to
    // the caller without being printed.
    EXPECT_EQ(unsent.err.find("setup_transcription"), std::string::npos);
  }
  // The cache was refreshed on every call, whatever became of the session start.
  EXPECT_EQ(cache().size(), 2u);
}

TEST_F(SessionStart, WithoutSignInFailsWithTheStoreText) {
  // SetUp has already signed in, so the tokens are removed again before the call.
  ASSERT_TRUE(auth::erase_tokens(handle()));
  const auto started = start(true, false);
  ASSERT_FALSE(started.result);
  // The error is the bare text, not an ErrorReply in JSON, so it is compared directly and not
  // through reply_message.
  EXPECT_EQ(started.result.error(), auth::kTokenMissing);
  EXPECT_TRUE(service.all_requests().empty());
}

}  // namespace
}  // namespace tevra::transcription

namespace tevra::transcription {
namespace {

// Uses the base fixture, so no reply is scripted beyond the settings, and runs the task directly
// instead of through start_transcription.
TEST_F(SessionTest, TheBackgroundRestoreOnlyLogsItsFailureUnderItsTag) {
  directus.on("GET", "/items/User_settings", ScriptedReply{.drop = true});
  for (const char* tag : {"[DICT-START]", "[WS-PERSIST]"}) {
    ::testing::internal::CaptureStderr();
    // The result must hold even though the settings request fails: the failure shows only in the
    // printed line, which starts with the tag the caller passed.
    ASSERT_TRUE(app.runtime().block_on(ensure_voice_enrollment_task(tag, handle(), "user-1")));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with(std::string(tag) + " ensure_voice_enrollment: GET User_settings: ")) << err;
  }
  directus.on("GET", "/items/User_settings", ScriptedReply::json(200, R"({"data":[]})"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app.runtime().block_on(ensure_voice_enrollment_task("[DICT-START]", handle(), "user-1")));
  // A user without settings is skipped, not treated as a failure. The line has its own tag instead
  // of the caller's, and the exact comparison shows that nothing else is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ENROLL-ENSURE] Aucun User_settings pour user-1 → skip\n");
}

}  // namespace
}  // namespace tevra::transcription

namespace tevra::transcription {
namespace {

TEST(DebugForms, WriteOptionsAndTextListsAsTheLogsShowThem) {
  EXPECT_EQ(vocabulary::debug_optional_bool(std::nullopt), "None");
  EXPECT_EQ(vocabulary::debug_optional_bool(true), "Some(true)");
  EXPECT_EQ(vocabulary::debug_optional_bool(false), "Some(false)");
  EXPECT_EQ(vocabulary::debug_text_list({}), "[]");
  EXPECT_EQ(vocabulary::debug_text_list({"é \"a\" \\", "l1\nl2\r\t", std::string("x\x1b") + "y"}),
            R"(["é \"a\" \\", "l1\nl2\r\t", "x\u{1b}y"])");
}

}  // namespace
}  // namespace tevra::transcription
