// A session start restores the stored voice enrolment in the background, without waiting for it.
#include <gtest/gtest.h>

#include "transcription/session_start.hpp"
#include "tests/enrollment/enrollment_fixture.hpp"

namespace tevra::enrollment {
namespace {

// The scripted replies form a chain: the settings record names asset a1, and a1 holds the bytes
// expected in the enrolment form. The base SetUp runs first, then these routes are added.
class SessionRestore : public EnrolmentTest {
 protected:
  void SetUp() override {
    EnrolmentTest::SetUp();
    directus.on("GET", "/items/Dictionnary", ScriptedReply::json(200, R"({"data":[]})"));
    directus.on("GET", "/items/Vocal_commands", ScriptedReply::json(200, R"({"data":[]})"));
    directus.on("GET", "/items/User_settings",
                ScriptedReply::json(200, R"({"data":[{"Voice_sample":"a1","Voice_enrolment_activated":true}]})"));
    directus.on("GET", "/assets/a1", ScriptedReply::text(200, "RIFF-stored-sample", "audio/wav"));
  }
};

TEST_F(SessionRestore, EverySessionStartEnrolsTheStoredSampleAgain) {
  // An explicit request and no stated wish must both lead to a restore.
  for (const std::optional<bool> requested : {std::optional<bool>(true), std::optional<bool>()}) {
    // Requests pile up over both passes, so each pass waits for one more than it started with.
    const std::size_t before = service.requests(Route::enrolment).size();
    auto started = run(transcription::start_transcription(handle(), "abc", requested));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([&] { return service.requests(Route::enrolment).size() == before + 1; }));
    const auto parts = testing::multipart_parts(service.requests(Route::enrolment).back());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].data, "abc");
    // These bytes are not a valid WAV file, so finding them unchanged shows the stored sample is
    // passed on as it is.
    EXPECT_EQ(parts[1].data, "RIFF-stored-sample");
  }
  // The session asked for enrolment where the record allows it.
  EXPECT_TRUE(service.requests(Route::session_start).front().body.ends_with(R"("voice_enrollment":true})"));
}

}  // namespace
}  // namespace tevra::enrollment
