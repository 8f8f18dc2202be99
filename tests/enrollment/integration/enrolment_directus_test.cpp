// Voice enrolment against the real Directus (the record and the stored sample) and the loopback
// voice service: save, switch, check, enrol, delete, and the restore at a session start.
#include <gtest/gtest.h>

#include "directus/crud_directus.hpp"
#include "enrollment/enrollment.hpp"
#include "enrollment/voice_sample.hpp"
#include "enrollment/voice_service.hpp"
#include "transcription/session_start.hpp"
#include "tests/enrollment/enrollment_fixture.hpp"
#include "tests/support/directus_peer.hpp"

namespace tevra::enrollment {
namespace {

// Runs the enrolment code against two back ends at once: the real server for the settings record,
// and a local voice service that records the requests it receives. `voice_base` takes its address
// from `voice`, so it must stay declared after it.
class AgainstDirectus : public ::testing::Test {
 protected:
  void SetUp() override {
    peer = testing::directus_peer();
    // Leaving SetUp by a skip keeps the test body from running, so the tests can use `peer`
    // without checking it.
    if (!peer) GTEST_SKIP() << "TEVRA_DIRECTUS_URL is not set (no Directus test server)";
    // Held in an optional because the address is known only once the peer has been found.
    base.emplace(directus::Service::directus, peer->url);
    app.sign_in(peer->token, "auth0-token");
  }

  template <class T>
  T run(runtime::Task<T> task) {
    return app.run(std::move(task));
  }

  // The physician's own settings entry, made on first use.
  std::string settings_id() {
    // The query carries no filter and the first entry returned is taken, so this relies on the
    // token seeing its own user's entry alone.
    auto found = run(directus::_get_data_directus_(app.handle(), "/items/User_settings?fields=id", std::nullopt));
    EXPECT_TRUE(found) << found.error();
    // dump() gives the id as JSON text, so a numeric id becomes bare digits that can be put in a
    // path.
    if (found && !(*found)["data"].empty()) return (*found)["data"][0]["id"].dump();
    auto made = run(directus::_create_data_directus_(app.handle(), "/items/User_settings", Json{{"User_id", peer->user_id}}));
    EXPECT_TRUE(made) << made.error();
    return made ? (*made)["data"]["id"].dump() : std::string();
  }

  // Asks by user id, whereas the save and the switch address the record by its settings id.
  bool active() {
    auto state = run(check_voice_enrolment_directus(app.handle(), peer->user_id));
    EXPECT_TRUE(state);
    EXPECT_EQ((*state)["user_id"], peer->user_id);
    return (*state)["active"].get<bool>();
  }

  std::optional<testing::DirectusPeer> peer;
  std::optional<directus::ScopedServiceBase> base;
  testing::TestApp app;
  FakeTranscriptionService voice;
  directus::ScopedServiceBase voice_base{directus::Service::transcription, voice.base_url()};
};

TEST_F(AgainstDirectus, SavesSwitchesChecksAndRestoresTheEnrolment) {
  const std::string settings = settings_id();
  ASSERT_FALSE(settings.empty());
  // 16,000 samples at 16 kHz last one second, which is the 1.0 expected in Voice_duration_s below.
  const std::vector<float> samples(16'000, 0.25f);

  auto saved = run(save_voice_enrollment_to_directus(app.handle(), samples, 16000, settings, peer->user_id));
  ASSERT_TRUE(saved) << saved.error();
  const std::string file_id = (*saved)["file_id"];
  EXPECT_FALSE(file_id.empty());
  // The record is read raw, so the stored fields are checked apart from the enrolment code's own
  // reading of them.
  auto record = run(directus::_get_data_directus_(app.handle(), "/items/User_settings/" + settings, std::nullopt));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["data"]["Voice_sample"], file_id);
  EXPECT_EQ((*record)["data"]["Voice_duration_s"], 1.0);
  EXPECT_EQ((*record)["data"]["Voice_enrolment_activated"], true);
  EXPECT_TRUE(active());

  auto off = run(set_voice_enrolment_activated(app.handle(), settings, false));
  ASSERT_TRUE(off) << off.error();
  // The switch's reply carries the settings id under `user_id`, not the physician's id.
  EXPECT_EQ((*off)["user_id"], settings);
  EXPECT_FALSE(active());
  ::testing::internal::CaptureStderr();
  // A switched-off enrolment is a success with nothing to do, not an error.
  EXPECT_TRUE(run(ensure_voice_enrollment(app.handle(), peer->user_id)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ENROLL-ENSURE] Voice_enrolment_activated=false pour " + peer->user_id + " → skip\n");
  // The list covers the whole test so far: saving, switching and checking have not called the
  // voice service either.
  EXPECT_TRUE(voice.all_requests().empty());

  ASSERT_TRUE(run(set_voice_enrolment_activated(app.handle(), settings, true)));
  EXPECT_TRUE(active());
  // The restore sends the stored sample, byte for byte as it was saved.
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(run(ensure_voice_enrollment(app.handle(), peer->user_id)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[ENROLL-ENSURE] OK – " + peer->user_id + " enrollé avec " + file_id + "\n");
  const auto wav = build_voice_sample_wav(samples);
  const auto restored = testing::multipart_parts(voice.requests(Route::enrolment).back());
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[1].data, std::string(wav.begin(), wav.end()));

  // A session start asks for enrolment and restores it in the background.
  const std::size_t before = voice.requests(Route::enrolment).size();
  auto started = run(transcription::start_transcription(app.handle(), peer->user_id, true));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["uuid"], "sess-0001");
  EXPECT_TRUE(voice.requests(Route::session_start).back().body.ends_with(R"("voice_enrollment":true})"));
  EXPECT_TRUE(eventually([&] { return voice.requests(Route::enrolment).size() == before + 1; }));

  // The voice service's own side: a new enrolment, its state, its removal.
  ASSERT_TRUE(run(enroll_voice(app.handle(), peer->user_id, std::vector<float>(160'000, 0.1f), 16000)));
  auto state = run(check_voice_enrollment(app.handle(), peer->user_id));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["active"], true);
  auto removed = run(delete_voice_enrollment(app.handle(), peer->user_id));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["status"], "ok");
}

TEST_F(AgainstDirectus, ASecondPhysicianCannotUseTheFirstOnesRecord) {
  const std::string settings = settings_id();
  // No samples are needed here, as the save asks for no minimum length. A save leaves the record
  // active, as the first test shows, so the `false` below comes from who is asking.
  ASSERT_TRUE(run(save_voice_enrollment_to_directus(app.handle(), {}, 16000, settings, peer->user_id)));
  testing::TestApp other;
  other.sign_in(peer->token2, "auth0-token");
  auto state = other.run(check_voice_enrolment_directus(other.handle(), peer->user_id));
  ASSERT_TRUE(state);
  // For the other user the check succeeds and says inactive, whereas the switch below fails with
  // the error of its PATCH request.
  EXPECT_EQ((*state)["active"], false);
  auto refused = other.run(set_voice_enrolment_activated(other.handle(), settings, false));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("PATCH User_settings ")) << refused.error();
}

}  // namespace
}  // namespace tevra::enrollment
