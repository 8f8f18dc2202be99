// The press-button saves against a loopback content back end, on the manual clock.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "directus/context.hpp"
#include "platform/shell/control.hpp"
#include "tests/transcription/capture_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/held_reply.hpp"
#include "transcription/chunk_recording.hpp"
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
  std::vector<RecordedRequest> sent(std::string_view method, std::string_view path = {}) {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && (path.empty() || r.path == path)) out.push_back(r);
    return out;
  }
  // A final chunk as the reader hands it over.
  runtime::Task<void> chunk(std::string text) {
    return record_press_button_chunk(app.handle(), app.handle().try_state<types::AppState>(), std::move(text));
  }
  // The letters of the record updates sent to `path` from request number `from` on, in order.
  std::vector<std::string> letters_sent_to(std::string_view path, std::size_t from) {
    std::vector<std::string> out;
    const auto all = server.requests();
    for (auto r = all.begin() + static_cast<std::ptrdiff_t>(from); r != all.end(); ++r)
      if (r->method == "PATCH" && r->path == path) out.push_back(Json::parse(r->body).value("Dictated_letter", ""));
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
  ASSERT_TRUE(state().press_button_save_lock->wait_for_waiting(1, 30s));
  EXPECT_EQ(server.request_count(), 0u);
  held->unlock();
  closing.join();
  EXPECT_EQ(sent("PATCH").size(), 2u);  // the transcript, then the letter
}

TEST_F(Saves, AChunkArrivingDuringASaveBelongsToExactlyOneRecord) {
  struct Case {
    int save_status;
    std::vector<std::string> to_12;  // the letters record 12 receives, in order
    std::vector<std::string> to_77;
  };
  const Case cases[] = {
      // The save completes record 12: the chunk opens the next record.
      {200, {"première", "Lettre relue"}, {"seconde"}},
      // The save fails: record 12 stays open and takes the chunk.
      {503, {"première", "Lettre relue", "première seconde"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save_status);
    dictation("", {}, 12u);
    const auto first = server.request_count();
    server.on("PATCH", "/items/Consultations/12", ScriptedReply::json(200, "{}"));
    finish(chunk("première"));
    ASSERT_TRUE(server.wait_for_requests(first + 1));
    // The update has its reply once it lets the save lock go (it holds it throughout).
    finish([](runtime::AsyncMutex& l) -> runtime::Task<void> { (void)co_await l.lock(); }(*state().press_button_save_lock));
    finish(update_press_button_dictated_letter_buffer(app.handle(), "Lettre relue"));  // the physician's edit

    testing::HeldReply held(ScriptedReply::json(c.save_status, "{}"));
    server.on("PATCH", "/items/Consultations/12", held.handler());
    auto saving = std::async(std::launch::async, [&] { return run(save_press_button_dictation_now(app.handle())); });
    ASSERT_TRUE(held.wait_held(1));
    app.runtime().spawn(chunk("seconde"));
    ASSERT_TRUE(eventually([&] { return read(state().dictated_letter).ends_with("seconde"); }));
    held.release();
    EXPECT_EQ(saving.get(), c.save_status == 200 ? "Lettre relue" : "");

    // The specialty and the creation come with a new record.
    const auto expected = first + c.to_12.size() + c.to_77.size() + (c.to_77.empty() ? 0 : 2);
    ASSERT_TRUE(server.wait_for_requests(expected));
    EXPECT_EQ(letters_sent_to("/items/Consultations/12", first), c.to_12);
    EXPECT_EQ(letters_sent_to("/items/Consultations/77", first), c.to_77);
    EXPECT_EQ(server.request_count(), expected);
  }
  EXPECT_EQ(read(state().consultation_id), 12u);
}

TEST_F(Saves, TheCloseRacingAChunkSavesTheLetterPendingAtTheClose) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    dictation("Lettre corrigée", {{"s", "d", "dictée"}}, 12u);
    const auto before = server.request_count();
    std::latch start(2);
    // Each starts as soon as both are on their worker; a stuck one is dropped with the runtime.
    auto together = [](std::latch& l, runtime::Task<void> t, std::shared_ptr<std::promise<void>> done) -> runtime::Task<void> {
      l.arrive_and_wait();
      co_await std::move(t);
      done->set_value();
    };
    auto closed = std::make_shared<std::promise<void>>();
    auto recorded = std::make_shared<std::promise<void>>();
    auto closing = closed->get_future();
    auto recording = recorded->get_future();
    app.runtime().spawn(together(start, save_on_close(app.handle(), close_save_cells(state())), closed));
    app.runtime().spawn(together(start, chunk("suite"), recorded));
    ASSERT_EQ(closing.wait_for(30s), std::future_status::ready) << "round " << round << ": the close save is stuck";
    ASSERT_EQ(recording.wait_for(30s), std::future_status::ready) << "round " << round << ": the chunk is stuck";
    const auto requests = server.requests();
    bool letter_saved = false;
    for (auto r = requests.begin() + static_cast<std::ptrdiff_t>(before); r != requests.end(); ++r)
      letter_saved |= r->method == "PATCH" && Json::parse(r->body).value("Dictated_letter", "").starts_with("Lettre corrigée");
    ASSERT_TRUE(letter_saved) << "round " << round;
    const auto left = read(state().dictated_letter);
    ASSERT_TRUE(left.empty() || left == "suite") << "round " << round << ": " << left;
  }
}

}  // namespace
}  // namespace tevra::transcription
