// The press-button saves against a loopback content back end, on the manual clock.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "directus/context.hpp"
#include "platform/shell/control.hpp"
#include "tests/transcription/capture_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "transcription/press_button.hpp"
#include "transcription/saves.hpp"

namespace tevra::transcription {
namespace {

using tevra::testing::eventually;

using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using namespace std::chrono_literals;
using Entries = std::vector<types::TranscriptEntry>;

class Saves : public CaptureTest {
 protected:
  void SetUp() override {
    app.sign_in();
    server.on("GET", "/items/User_settings", ScriptedReply::json(200, R"({"data":[]})"));
    server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":77}})"));
    server.on("PATCH", "*", ScriptedReply::json(200, R"({"data":{}})"));
  }

  void dictation(std::string letter, Entries entries = {}, std::optional<std::uint32_t> id = std::nullopt) {
    put(state().user_uuid, std::optional<std::string>("u-1"));
    put(state().dictated_letter, std::move(letter));
    put(state().transcript_entries, std::move(entries));
    put(state().consultation_id, id);
    put(state().last_press_button_activity_at, std::optional<types::Instant>(app.clock().now()));
  }
  std::vector<RecordedRequest> sent(std::string_view method) {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }
};

TEST(LetterUpdate, KeysInOrderAndOnlyWhatIsThere) {
  const Entries entries{{"s", "d", "un"}, {"s", "d", "deux"}};
  EXPECT_EQ(build_letter_update(entries, " lettre ", std::string("a-1"), "T").dump(),
            R"({"Consultation_transcript":[{"subject":"s","date":"d","content":"un"},{"subject":"s","date":"d","content":"deux"}],)"
            R"("Dictated_letter":" lettre ","Transcript_audio_UUID":["a-1"],"End_time":"T","Doctor_notes":"",)"
            R"("Status":"Completed","Visibility":"Medical_structure"})");
  EXPECT_EQ(build_letter_update({}, "x", std::nullopt, "T").begin().key(), "Dictated_letter");
}

TEST_F(Saves, OnDemandSaveWritesTheLetterClearsTheConsultationAndAnnouncesIt) {
  dictation(" Bonjour é ", {{"s", "d", "Bonjour"}}, 12u);
  put(state().transcript_audio_uuid, std::optional<std::string>("a-1"));
  put(state().accumulated_text, std::string("routé"));

  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), " Bonjour é ");
  const auto patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].path, "/items/Consultations/12");
  const auto body = Json::parse(patches[0].body);
  EXPECT_EQ(body["Dictated_letter"], " Bonjour é ");
  EXPECT_EQ(body["Transcript_audio_UUID"], Json::array({"a-1"}));
  EXPECT_EQ(body["Status"], "Completed");
  EXPECT_TRUE(sent("POST").empty());  // the record existed

  EXPECT_EQ(read(state().dictated_letter), "");
  EXPECT_TRUE(read(state().transcript_entries).empty());
  EXPECT_FALSE(read(state().consultation_id));
  EXPECT_FALSE(read(state().transcript_audio_uuid));
  EXPECT_FALSE(read(state().last_press_button_activity_at));
  EXPECT_EQ(read(state().accumulated_text), "routé");
  EXPECT_EQ(read(state().user_uuid), "u-1");
  EXPECT_EQ(completed_events(), 1u);

  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");  // nothing left
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Saves, NothingIsSentForABlankLetterOrAnUnknownUser) {
  dictation(" \t\n");
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");
  dictation("lettre");
  put(state().user_uuid, std::optional<std::string>());
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Saves, AFailedUpdateKeepsEverythingAndTheRetryUpdatesTheSameRecord) {
  dictation("lettre", {{"s", "d", "c"}});
  server.on("PATCH", "*", ScriptedReply::json(503, "{}"));
  app.clock().advance(5s);
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");
  EXPECT_EQ(read(state().dictated_letter), "lettre");
  EXPECT_EQ(read(state().consultation_id), 77u);
  EXPECT_EQ(read(state().last_press_button_activity_at), app.clock().now());
  EXPECT_EQ(completed_events(), 0u);

  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "lettre");
  EXPECT_EQ(sent("POST").size(), 1u);
  EXPECT_EQ(sent("PATCH").back().path, "/items/Consultations/77");
}

TEST_F(Saves, TextArrivingDuringASaveStaysForTheNextOne) {
  dictation("première", {{"s", "d", "première"}}, 12u);
  const auto later = app.clock().now() + 3s;
  server.on("PATCH", "*", [&](const RecordedRequest&) {
    // The session keeps dictating while the update is in flight.
    app.clock().advance(3s);
    auto more = [](types::AppState& s, types::Instant at) -> runtime::Task<int> {
      {
        auto letter = co_await s.dictated_letter->lock();
        *letter += " seconde";
      }
      {
        auto entries = co_await s.transcript_entries->lock();
        entries->push_back({"s", "d", "seconde"});
      }
      auto activity = co_await s.last_press_button_activity_at->lock();
      *activity = at;
      co_return 0;
    };
    app.run(more(state(), later));
    return ScriptedReply::json(200, "{}");
  });
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "première");
  EXPECT_EQ(read(state().dictated_letter), "seconde");
  EXPECT_EQ(read(state().transcript_entries), (Entries{{"s", "d", "seconde"}}));
  EXPECT_EQ(read(state().last_press_button_activity_at), later);
  EXPECT_FALSE(read(state().consultation_id));  // the next text makes a new consultation
}

TEST_F(Saves, TheIdleSaveWaitsForFifteenMinutesWithoutActivity) {
  dictation("lettre");
  app.clock().advance(899s);
  finish(idle_save_cycle(app.handle()));
  EXPECT_EQ(server.request_count(), 0u);
  app.clock().advance(1s);
  finish(idle_save_cycle(app.handle()));
  EXPECT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(completed_events(), 1u);
  EXPECT_FALSE(read(state().last_press_button_activity_at));
  finish(idle_save_cycle(app.handle()));  // nothing new
  EXPECT_EQ(sent("PATCH").size(), 1u);
}

TEST_F(Saves, AFailedIdleSaveWaitsAnotherFifteenMinutes) {
  dictation("lettre");
  server.on("PATCH", "*", ScriptedReply::json(500, "{}"));
  app.clock().advance(900s);
  finish(idle_save_cycle(app.handle()));
  EXPECT_EQ(read(state().last_press_button_activity_at), app.clock().now());
  app.clock().advance(600s);
  finish(idle_save_cycle(app.handle()));
  EXPECT_EQ(sent("PATCH").size(), 1u);
}

TEST_F(Saves, TheIdleSaverStartsOnceAndChecksEveryThirtySeconds) {
  dictation("lettre");
  start_press_button_idle_saver(app.handle());
  start_press_button_idle_saver(app.handle());
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  app.clock().advance(30s);  // first check: too early
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  EXPECT_EQ(server.request_count(), 0u);
  app.clock().advance(870s);  // the next check finds 900 s without activity
  eventually([&] { return completed_events() != 0; });
  EXPECT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(completed_events(), 1u);
}

TEST_F(Saves, TheCloseSaveSendsTheTranscriptThenTheLetterToTheSameRecord) {
  dictation("", {{"s", "d", "deux"}, {"s", "d", "mots"}}, 12u);
  finish(save_on_close(app.handle(), close_save_cells(state())));
  auto patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Json::parse(patches[0].body)["Dictated_letter"], "deux mots");

  dictation("lettre", {{"s", "d", "x"}}, 12u);
  finish(save_on_close(app.handle(), close_save_cells(state())));
  patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[1].path, "/items/Consultations/12");
  EXPECT_EQ(patches[2].path, "/items/Consultations/12");
  EXPECT_EQ(Json::parse(patches[2].body)["Dictated_letter"], "lettre");
  EXPECT_TRUE(sent("POST").empty());
  EXPECT_EQ(read(state().dictated_letter), "");
  EXPECT_EQ(read(state().consultation_id), 12u);  // the close keeps the id
  EXPECT_EQ(completed_events(), 0u);
}

TEST_F(Saves, TheCloseSaveCreatesTheRecordForALetterAndSendsNothingWithoutOne) {
  put(state().user_uuid, std::optional<std::string>("u-1"));
  finish(save_on_close(app.handle(), close_save_cells(state())));
  EXPECT_EQ(server.request_count(), 0u);

  dictation("é");
  finish(save_on_close(app.handle(), close_save_cells(state())));
  EXPECT_EQ(sent("POST").size(), 1u);
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(sent("PATCH")[0].path, "/items/Consultations/77");
}

TEST_F(Saves, TheCloseSaveWaitsForARunningSave) {
  dictation("lettre", {}, 12u);
  auto held = state().press_button_save_lock->try_lock();
  ASSERT_TRUE(held);
  std::thread closing([&] { finish(save_on_close(app.handle(), close_save_cells(state()))); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.request_count(), 0u);
  held->unlock();
  closing.join();
  EXPECT_EQ(sent("PATCH").size(), 2u);  // the transcript, then the letter
}

}  // namespace
}  // namespace tevra::transcription
