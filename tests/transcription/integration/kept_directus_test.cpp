// What is kept on disk for one physician (a take, a letter) on a real Directus with two
// physicians: it goes only under its own physician's sign-in, and never over a newer letter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "directus/crud_directus.hpp"
#include "platform/shell/control.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/directus_peer.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/consultation.hpp"
#include "transcription/kept_letters.hpp"
#include "transcription/saves.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::transcription {
namespace {

namespace fs = std::filesystem;

// Checks what happens to a take or a letter kept on disk when it is sent later to a live Directus
// server with two physicians. A test puts the item in a temporary folder with its owner's id, then
// runs the sending under one sign-in or the other. The folder and the server are read together: an
// item that was delivered leaves the folder, one that waits or is refused stays there. The
// application's clock is moved by hand, so a retry needs no real waiting.
class KeptOnDirectus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so peer() is not called there without a
    // value in peer_.
    if (!peer_) GTEST_SKIP() << "TEVRA_DIRECTUS_URL is not set (no Directus test server)";
    app.sign_in(peer().token, "auth0-token");
  }
  const testing::DirectusPeer& peer() { return *peer_; }
  void sign_in_as_second_physician() { app.sign_in(peer().token2, "auth0-token"); }
  Json get(const std::string& endpoint) {
    auto reply = app.run(directus::get_data_directus(app.handle(), endpoint, std::nullopt));
    EXPECT_TRUE(reply) << reply.error();
    // A failed request is recorded as a failure and gives a null Json; reading "data" from that
    // gives null again, so the test goes on to its own checks.
    return reply.value_or(Json());
  }
  std::uint32_t new_record(Json fields) {
    auto record = app.run(directus::create_data_directus(app.handle(), "/items/Consultations", std::move(fields)));
    EXPECT_TRUE(record) << record.error();
    return record ? (*record)["data"]["id"].get<std::uint32_t>() : 0;
  }
  // The physician's records that started at `start` (its "+" sent encoded).
  Json records_started_at(const std::string& start) {
    std::string encoded;
    // A bare "+" in a query is read as a space, which would spoil the time zone: "07.089+00:00"
    // goes out as "07.089%2B00:00".
    for (const char c : start) encoded += c == '+' ? std::string("%2B") : std::string(1, c);
    return get("/items/Consultations?fields=id,user_created,Dictated_letter&filter[Start_time][_eq]=" + encoded)["data"];
  }

  // Has to stay before `base`, whose initializer reads it: members are initialized in the order of
  // their declaration.
  std::optional<testing::DirectusPeer> peer_ = testing::directus_peer();
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir{testing::kTempFolderVariable, path_to_utf8(tmp.path())};
  directus::ScopedServiceBase base{directus::Service::directus, peer_ ? peer_->url : std::string()};
  testing::TestApp app;
};

TEST_F(KeptOnDirectus, ATakeOfOnePhysicianWaitsUnderAnotherAndGoesUpUnderItsOwn) {
  const auto record = new_record(Json{{"Status", "Completed"}});
  const auto folder = *take_folder();
  // The record's id makes the name unique on the server, where files are later searched by name:
  // record 57 gives tevra-dictee-2000057.wav.
  const auto name = "tevra-dictee-" + std::to_string(2'000'000 + record) + ".wav";
  std::ofstream(folder / name, std::ios::binary) << std::string(kWavHeaderBytes + 100, '\x44');
  // The marker beside the audio says where the take goes and whose it is. Its data_bytes is the
  // size without the header, the 100 bytes written above.
  std::ofstream(folder / (name + ".pending"))
      << Json({{"consultation_id", record}, {"data_bytes", 100}, {"owner", peer().user_id}}).dump();

  sign_in_as_second_physician();
  resume_pending_take_uploads(app.handle());
  // The next wake standing exactly one first retry away shows that the attempt is over and another
  // is planned. Looking at the files before that would prove nothing.
  ASSERT_TRUE(testing::eventually([&] { return app.clock().next_wake() == app.clock().now() + kPendingTakeFirstRetry; }))
      << "the take waits";
  EXPECT_TRUE(fs::exists(folder / name));
  EXPECT_TRUE(get("/files?fields=id&filter[filename_download][_eq]=" + name)["data"].empty())
      << "nothing went into the second physician's files";

  // The sign-in comes before the clock moves, since the retry runs under whoever is signed in when
  // it wakes.
  app.sign_in(peer().token, "auth0-token");
  app.clock().advance(kPendingTakeFirstRetry);
  // An empty folder means that the audio and its marker are both gone, so the link to the record
  // can be read.
  ASSERT_TRUE(testing::eventually([&] { return fs::is_empty(folder); }));
  const Json linked = get(consultation_record_path(record) + "?fields=Dictation_audio")["data"]["Dictation_audio"];
  ASSERT_TRUE(linked.is_string());
  EXPECT_EQ(get("/files/" + linked.get<std::string>() + "?fields=uploaded_by")["data"]["uploaded_by"], peer().user_id);
}

TEST_F(KeptOnDirectus, ALetterWithoutARecordIsMadeOnceAndOnlyForItsPhysician) {
  const std::string start = "2026-03-04T05:06:07.089+00:00";
  const Json update = build_letter_update({}, std::string("Lettre sans consultation"), std::nullopt, start);
  const Json creation = build_press_button_consultation_body(peer().user_id, start, std::nullopt, std::nullopt);
  // There is no record id to write to, so the body that creates the record is kept with the
  // letter, and its start time serves to find the record again.
  ASSERT_TRUE(keep_letter(peer().user_id, std::nullopt, update, &creation));

  sign_in_as_second_physician();
  // `waiting` and not `refused`: the letter stays on disk for its own physician's next sign-in.
  EXPECT_EQ(app.run(send_kept_letters(app.handle())), runtime::PassOutcome::waiting);
  EXPECT_TRUE(records_started_at(start).empty()) << "not in the second physician's list";

  app.sign_in(peer().token, "auth0-token");
  EXPECT_EQ(app.run(send_kept_letters(app.handle())), runtime::PassOutcome::done);
  const auto made = records_started_at(start);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["user_created"], peer().user_id);
  EXPECT_EQ(made[0]["Dictated_letter"], "Lettre sans consultation");

  // The same letter kept again, as when the creation's answer was lost: the record is found.
  ASSERT_TRUE(keep_letter(peer().user_id, std::nullopt, update, &creation));
  EXPECT_EQ(app.run(send_kept_letters(app.handle())), runtime::PassOutcome::done);
  // The second pass also ends as done and empties the folder, so finding the existing record
  // counts as a delivery.
  EXPECT_EQ(records_started_at(start).size(), 1u) << "one record, never two";
  EXPECT_TRUE(fs::is_empty(*kept_letters_folder()));
}

TEST_F(KeptOnDirectus, AKeptLetterGoesToItsRecordWhenNothingChangedItSince) {
  const auto record = new_record(Json{{"Status", "draft"}, {"Dictated_letter", "début"}});
  // Written once before the letter is kept (the chunks' updates do so): the record has a time of change.
  auto drafted = app.run(directus::update_data_directus(app.handle(), consultation_record_path(record),
                                                        Json{{"Dictated_letter", "début de lettre"}}));
  ASSERT_TRUE(drafted) << drafted.error();
  // Makes sure that the record really has a time of change, without which this would not test a
  // letter kept after an update.
  ASSERT_TRUE(get(consultation_record_path(record) + "?fields=date_updated")["data"]["date_updated"].is_string());
  const Json update = build_letter_update({}, std::string("Lettre dictée"), std::nullopt, "2026-03-04T06:00:00+00:00");
  // Kept after the draft's last change, so nothing newer stands in the record when the letter is
  // sent.
  ASSERT_TRUE(keep_letter(peer().user_id, record, update));
  EXPECT_EQ(app.run(send_kept_letters(app.handle())), runtime::PassOutcome::done);
  const auto stored = get(consultation_record_path(record) + "?fields=Dictated_letter,Status")["data"];
  EXPECT_EQ(stored["Dictated_letter"], "Lettre dictée");
  EXPECT_EQ(stored["Status"], "Completed");
  EXPECT_TRUE(fs::is_empty(*kept_letters_folder()));
}

TEST_F(KeptOnDirectus, AKeptLetterIsNotWrittenOverALetterCorrectedSince) {
  const std::string end_time = "2026-03-04T06:00:00+00:00";
  const Json update = build_letter_update({}, std::string("Lettre dictée"), std::nullopt, end_time);
  // The letter reached the record but its answer was lost; then the physician corrected it.
  const auto record = new_record(update);
  // Kept before the correction: the other way round, the correction would be older than the kept
  // letter, as the draft is in the previous test.
  ASSERT_TRUE(keep_letter(peer().user_id, record, update));
  auto corrected = app.run(directus::update_data_directus(app.handle(), consultation_record_path(record),
                                                          Json{{"Dictated_letter", "Lettre corrigée"}}));
  ASSERT_TRUE(corrected) << corrected.error();

  // The record already exists under the same physician, so neither the owner nor a missing record
  // explains this outcome: the corrected letter does.
  EXPECT_EQ(app.run(send_kept_letters(app.handle())), runtime::PassOutcome::refused);
  const auto now = get(consultation_record_path(record) + "?fields=Dictated_letter,End_time")["data"];
  EXPECT_EQ(now["Dictated_letter"], "Lettre corrigée");
  EXPECT_FALSE(fs::is_empty(*kept_letters_folder())) << "the kept letter stays for the physician";
  bool shown = false;
  // The events of the whole run are searched, and one that names this record is enough; later
  // events do not clear the flag.
  for (const auto& e : platform::shell::control::emitted_events(app.handle()))
    shown |= e.event == kKeptLetterEvent && e.payload["consultation_id"] == record;
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace tevra::transcription
