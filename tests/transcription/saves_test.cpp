// The press-button saves against a loopback content back end, on the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "directus/context.hpp"
#include "platform/shell/control.hpp"
#include "tests/transcription/capture_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/held_reply.hpp"
#include "tests/support/start_line.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/chunk_recording.hpp"
#include "transcription/consultation.hpp"
#include "transcription/kept_letters.hpp"
#include "transcription/press_button.hpp"
#include "transcription/saves.hpp"

namespace tevra::transcription {
namespace {

using tevra::testing::eventually;

using tevra::testing::FakeHttpServer;
using tevra::testing::RecordedRequest;
using tevra::testing::ScriptedReply;
using namespace std::chrono_literals;
using Entries = std::vector<types::TranscriptEntry>;

// Shared setup for the save tests. Each test seeds the application state directly, scripts the
// replies it cares about over the defaults, runs a save, chunk or idle check, then looks at both
// ends: the requests the loopback server recorded and what is left in the state. Time moves only
// when a test advances the manual clock, so a save that waits on the clock has to run on another
// thread or as a spawned task while the test moves time forward.
class Saves : public CaptureTest {
 protected:
  void SetUp() override {
    app.sign_in();
    server.on("GET", "/items/User_settings", ScriptedReply::json(200, R"({"data":[]})"));
    // A creation answers with id 77, while the tests seed id 12 for a record that already exists.
    // A request to record 77 therefore means that the code under test made a record, and one to
    // record 12 that it used the seeded one.
    server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":77}})"));
    server.on("PATCH", "*", ScriptedReply::json(200, R"({"data":{}})"));
    // The record read back after an update without success: it does not hold the letter.
    server.on("GET", "*", ScriptedReply::json(200, R"({"data":{"Status":"draft","Dictated_letter":""}})"));
    serve_sign_ins();
  }

  // Overwrites the five cells a save starts from, so a loop can call it again to begin a new
  // round; leaving out the id clears the previous one. The metadata, the audio id and the closed
  // flag are not touched, and a test that depends on them sets them itself. The activity stamp is
  // the manual clock's present time, so advancing by 900 s gives exactly 900 s of inactivity.
  void dictation(std::string letter, Entries entries = {}, std::optional<std::uint32_t> id = std::nullopt) {
    put(state().user_uuid, std::optional<std::string>(kPhysician));
    put(state().dictated_letter, std::move(letter));
    put(state().transcript_entries, std::move(entries));
    put(state().consultation_id, id);
    put(state().last_press_button_activity_at, std::optional<types::Instant>(app.clock().now()));
  }
  // Searches the whole log since the server started, not just the requests of the last step, so
  // the counts in a test with several steps are cumulative. The path must match exactly; an empty
  // path accepts every path.
  std::vector<RecordedRequest> sent(std::string_view method, std::string_view path = {}) {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method && (path.empty() || r.path == path)) out.push_back(r);
    return out;
  }
  // A final chunk as the reader hands it over.
  runtime::Task<void> chunk(std::string text) {
    // The task ends once the text is in the state; the update to the back end runs beside it. A
    // test that needs the update finished must wait for its request or for the save lock, not just
    // for this task.
    return record_press_button_chunk(app.handle(), app.handle().try_state<types::AppState>(), std::move(text));
  }
  // The letters of the record updates sent to `path` from request number `from` on, in order.
  std::vector<std::string> letters_sent_to(std::string_view path, std::size_t from) {
    // The comparison uses the path that record_write reports, not the request's own path, so a
    // chunk update sent to the collection route still counts for the record it is meant for.
    // `from` must not exceed the number of requests logged so far. A write without a letter shows
    // up as an empty string.
    std::vector<std::string> out;
    const auto all = server.requests();
    for (auto r = all.begin() + static_cast<std::ptrdiff_t>(from); r != all.end(); ++r)
      if (const auto write = record_write(*r); write && write->path == path)
        out.push_back(write->fields.value("Dictated_letter", ""));
    return out;
  }
};

TEST(LetterUpdate, KeysInOrderAndOnlyWhatIsThere) {
  const Entries entries{{"s", "d", "un"}, {"s", "d", "deux"}};
  // Comparing the dumped text rather than parsed values makes the key order part of the check. The
  // letter keeps its outer spaces, and the single audio id becomes an array of one element.
  EXPECT_EQ(build_letter_update(entries, " lettre ", std::string("a-1"), "T").dump(),
            R"({"Consultation_transcript":[{"subject":"s","date":"d","content":"un"},{"subject":"s","date":"d","content":"deux"}],)"
            R"("Dictated_letter":" lettre ","Transcript_audio_UUID":["a-1"],"End_time":"T","Doctor_notes":"",)"
            R"("Status":"Completed","Visibility":"Medical_structure"})");
  // With no entries and no audio id those two keys are left out altogether, not sent empty, which
  // makes the letter the first key.
  EXPECT_EQ(build_letter_update({}, "x", std::nullopt, "T").begin().key(), "Dictated_letter");
}

TEST_F(Saves, OnDemandSaveWritesTheLetterClearsTheConsultationAndAnnouncesIt) {
  // The outer spaces and the accented letter show that the text reaches the record and the return
  // value unchanged, neither trimmed nor re-encoded.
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
  // Only the cells of the saved consultation are cleared. The accumulated text and the signed-in
  // user outlive it.
  EXPECT_EQ(read(state().accumulated_text), "routé");
  EXPECT_EQ(read(state().user_uuid), kPhysician);
  EXPECT_EQ(completed_events(), 1u);

  // A second save checks that the cleared state is really seen as empty: it returns nothing, and
  // the request count stays at the single update of the first save.
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");  // nothing left
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Saves, NothingIsSentForABlankLetterOrAnUnknownUser) {
  dictation(" \t\n");
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");
  dictation("lettre");
  // This has to follow the seeding, which sets a user each time. The letter is then valid, and the
  // missing user is the sole reason to send nothing.
  put(state().user_uuid, std::optional<std::string>());
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Saves, AFailedUpdateKeepsEverythingAndTheRetryUpdatesTheSameRecord) {
  dictation("lettre", {{"s", "d", "c"}});
  server.on("PATCH", "*", ScriptedReply::json(503, "{}"));
  // Moves the clock off the time stamped by the seeding. The later check on the activity time can
  // then tell a stamp renewed by the failed save from the old one, which would be 5 s behind.
  app.clock().advance(5s);
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");
  EXPECT_EQ(read(state().dictated_letter), "lettre");
  // The id from the creation is kept although the update failed. That is what lets the retry go
  // straight to record 77 and leaves the total number of creations at one.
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
  // Taken before the handler runs and equal to the clock after its 3 s advance, so the expected
  // activity time is that of the text which arrived during the save.
  const auto later = app.clock().now() + 3s;
  server.on("PATCH", "*", [&](const RecordedRequest&) {
    // The session keeps dictating while the update is in flight.
    app.clock().advance(3s);
    // Imitates a session that appends text while the save waits for its reply. The server answers
    // only after this has run, so a save that held one of these cells locked across its request
    // would never get an answer.
    auto more = [](types::AppState& s, types::Instant at) -> runtime::Task<int> {
      {
        // The inner blocks release each cell before the next is locked, so this task never holds
        // two of them at once.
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
  // The save removes just what it sent. The letter had become "première seconde"; taking off
  // "première" and the joining space leaves "seconde", and of the two entries the first one goes.
  EXPECT_EQ(read(state().dictated_letter), "seconde");
  EXPECT_EQ(read(state().transcript_entries), (Entries{{"s", "d", "seconde"}}));
  // With text still waiting, the activity time is not cleared. The idle delay for the remainder
  // counts from the moment it was dictated.
  EXPECT_EQ(read(state().last_press_button_activity_at), later);
  EXPECT_FALSE(read(state().consultation_id));  // the next text makes a new consultation
}

TEST_F(Saves, TheIdleSaveWaitsForFifteenMinutesWithoutActivity) {
  dictation("lettre");
  // Tests both sides of the limit: nothing is sent at 899 s, and one second more, at exactly 900
  // s, the save goes out.
  app.clock().advance(899s);
  finish(idle_save_cycle(app.handle()));
  EXPECT_EQ(server.request_count(), 0u);
  app.clock().advance(1s);
  finish(idle_save_cycle(app.handle()));
  EXPECT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(completed_events(), 1u);
  EXPECT_FALSE(read(state().last_press_button_activity_at));
  // The successful save cleared the activity time, so a further check has nothing to act on and
  // the update count stays at one.
  finish(idle_save_cycle(app.handle()));  // nothing new
  EXPECT_EQ(sent("PATCH").size(), 1u);
}

TEST_F(Saves, AFailedIdleSaveWaitsAnotherFifteenMinutes) {
  dictation("lettre");
  server.on("PATCH", "*", ScriptedReply::json(500, "{}"));
  app.clock().advance(900s);
  finish(idle_save_cycle(app.handle()));
  // The failure renews the activity time at 900 s. At the next check, 1500 s after the dictation,
  // only 600 s have passed since that stamp, so no second update is sent; measured from the
  // dictation it would already be due.
  EXPECT_EQ(read(state().last_press_button_activity_at), app.clock().now());
  app.clock().advance(600s);
  finish(idle_save_cycle(app.handle()));
  EXPECT_EQ(sent("PATCH").size(), 1u);
}

TEST_F(Saves, TheIdleSaverStartsOnceAndChecksEveryThirtySeconds) {
  dictation("lettre");
  start_press_button_idle_saver(app.handle());
  // The second start must have no effect. A second loop could save or announce the same dictation
  // again, which the final counts of one would reveal.
  start_press_button_idle_saver(app.handle());
  // The loop has to be asleep before the clock moves. If time advanced first, its sleep would
  // start from the later time and the check the test expects would not come.
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  app.clock().advance(30s);  // first check: too early
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  EXPECT_EQ(server.request_count(), 0u);
  // 30 s and 870 s add up to the 900 s limit, so the check that wakes here is the first one
  // allowed to save.
  app.clock().advance(870s);  // the next check finds 900 s without activity
  eventually([&] { return completed_events() != 0; });
  EXPECT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(completed_events(), 1u);
}

TEST_F(Saves, TheCloseSaveSendsTheTranscriptThenTheLetterToTheSameRecord) {
  // With an empty letter, the text of the two entries is joined with a space and sent as the
  // letter, in one update.
  dictation("", {{"s", "d", "deux"}, {"s", "d", "mots"}}, 12u);
  finish(save_on_close(app.handle(), close_save_cells(state())));
  auto patches = sent("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(Json::parse(patches[0].body)["Dictated_letter"], "deux mots");

  dictation("lettre", {{"s", "d", "x"}}, 12u);
  finish(save_on_close(app.handle(), close_save_cells(state())));
  patches = sent("PATCH");
  // The count includes the update from the first half. The second close adds two: the transcript
  // first, then the letter. That order matters because both write the same field of record 12 and
  // the last one stays.
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[1].path, "/items/Consultations/12");
  EXPECT_EQ(patches[2].path, "/items/Consultations/12");
  EXPECT_EQ(Json::parse(patches[2].body)["Dictated_letter"], "lettre");
  EXPECT_TRUE(sent("POST").empty());
  EXPECT_EQ(read(state().dictated_letter), "");
  EXPECT_EQ(read(state().consultation_id), 12u);  // the close keeps the id
  // Unlike the on-demand save, the close announces no completed consultation.
  EXPECT_EQ(completed_events(), 0u);
}

TEST_F(Saves, TheCloseSaveCreatesTheRecordForALetterAndSendsNothingWithoutOne) {
  // A known user with neither letter nor transcript: the close must not create an empty record.
  put(state().user_uuid, std::optional<std::string>("u-1"));
  finish(save_on_close(app.handle(), close_save_cells(state())));
  EXPECT_EQ(server.request_count(), 0u);

  dictation("é");
  finish(save_on_close(app.handle(), close_save_cells(state())));
  EXPECT_EQ(sent("POST").size(), 1u);
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(sent("PATCH")[0].path, "/items/Consultations/77");
}

TEST_F(Saves, TheSaveSendsItsLetterWhateverChunkUpdatesAreInFlight) {
  struct Case {
    const char* name;
    bool close;
  };
  for (const auto& c : {Case{"close", true}, Case{"on demand", false}}) {
    SCOPED_TRACE(c.name);
    // The close case runs first and leaves the button closed, which would make the next case's
    // chunks and save send nothing.
    state().press_button_closed.store(false);
    dictation("", {}, 12u);
    // Chunk updates (no "Status") hang; letter updates are answered.
    tevra::testing::HeldReply held(ScriptedReply::json(200, "{}"));
    // The two kinds of update arrive on different routes: chunk updates on the collection, the
    // letter on the record's own path. Holding the first route alone lets the letter through while
    // a chunk update hangs.
    server.on("PATCH", "/items/Consultations", held.handler());
    server.on("PATCH", "/items/Consultations/12", ScriptedReply::json(200, "{}"));
    // Read once more after the cancelled update: it holds the letter.
    server.on("GET", "/items/Consultations/12",
              ScriptedReply::json(200, R"({"data":{"Status":"Completed","Dictated_letter":"un deux"}})"));
    const auto first = server.request_count();
    finish(chunk("un"));
    ASSERT_TRUE(held.wait_held(1));
    finish(chunk("deux"));
    // The first update keeps the save lock for as long as its request hangs, so the second queues
    // behind it. The save then meets one update in flight and one waiting.
    ASSERT_TRUE(state().press_button_save_lock->wait_for_waiting(1, 30s)) << "the second update waits";

    // The save blocks until the manual clock passes the grace period, so it runs on its own thread
    // and leaves the test free to advance the clock.
    auto saving = std::async(std::launch::async, [&] {
      if (c.close) {
        finish(save_on_close(app.handle(), close_save_cells(state())));
      } else {
        (void)run(save_press_button_dictation_now(app.handle()));
      }
    });
    // The update in flight has a moment to end, then the save goes without it.
    ASSERT_TRUE(app.clock().wait_for_sleepers(1));
    app.clock().advance(kOvertakeGrace);
    ASSERT_EQ(saving.wait_for(20s), std::future_status::ready) << "the save waited for a chunk update";
    held.release();
    // Being able to take the lock shows that the held update and the queued one have both ended,
    // so the list of letters read next is final.
    ASSERT_TRUE(eventually([&] { return state().press_button_save_lock->try_lock().has_value(); }));
    const auto letters = letters_sent_to("/items/Consultations/12", first);
    ASSERT_FALSE(letters.empty());
    EXPECT_EQ(letters.back(), "un deux") << "the letter went last";
    // On close the letters are "un", then "un deux" as transcript, then "un deux" as letter, which
    // makes three. On demand they are "un" and "un deux". One more would mean that the queued
    // chunk update was sent as well.
    EXPECT_EQ(letters.size(), c.close ? 3u : 2u) << "the first update, then the save's (the second is superseded)";
  }
}

TEST_F(Saves, AChunkUpdateThatReachesTheServerAfterTheLetterLeavesTheLetterInPlace) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "on demand");
    state().press_button_closed.store(false);
    dictation("", {}, 12u);
    FakeRecord record;
    // The chunk's update is held on its way, cancelled by the client after the grace, and
    // applied by the server only after the letter (as a slow proxy would deliver it).
    testing::HeldReply held(ScriptedReply::json(200, "{}"));
    std::atomic<bool> late_done{false};
    // Blocks until the test releases the reply, and only then offers the update to the record. The
    // order in which the server applies the writes is thus the reverse of the order in which they
    // arrived.
    auto late = [&, hold = held.handler()](const RecordedRequest& r) {
      (void)hold(r);
      const bool applied = record.applies(r);
      late_done = true;
      return record.reply(applied);
    };
    server.on("PATCH", "/items/Consultations", late);
    server.on("PATCH", "/items/Consultations/12", [&](const RecordedRequest& r) {
      // The "Status" field is present only in a letter update, so its absence marks a chunk's.
      // Such an update takes the late path on this route too, so it would also be applied after
      // the letter.
      if (!Json::parse(r.body).contains("Status")) return late(r);  // a chunk's, unfiltered
      return record.reply(record.applies(r));
    });
    server.on("GET", "/items/Consultations/12", [&](const RecordedRequest&) { return record.read(); });
    finish(chunk("dictée brute"));
    ASSERT_TRUE(held.wait_held(1));
    // The edit makes the letter differ from the transcript "dictée brute". Without it, a late
    // update that overwrote the letter could go unnoticed.
    finish(update_press_button_dictated_letter_buffer(app.handle(), "Lettre relue"));  // the physician's edit
    auto saving = std::async(std::launch::async, [&] {
      if (close) {
        finish(save_on_close(app.handle(), close_save_cells(state())));
      } else {
        (void)run(save_press_button_dictation_now(app.handle()));
      }
    });
    ASSERT_TRUE(app.clock().wait_for_sleepers(1));
    app.clock().advance(kOvertakeGrace);
    ASSERT_EQ(saving.wait_for(20s), std::future_status::ready);
    held.release();
    // The flag is set whether or not the record accepted the late update. Checking the record
    // before this point would prove nothing, as the late write might still be to come.
    ASSERT_TRUE(eventually([&] { return late_done.load(); }));
    EXPECT_EQ(record.get("Dictated_letter"), "Lettre relue");
    EXPECT_EQ(record.get("Status"), "Completed");
  }
}

TEST_F(Saves, ALetterStoredAfterItsReadBackIsNotOverwrittenByTheNextChunk) {
  dictation("Lettre relue", {{"s", "d", "dictée"}}, 12u);
  FakeRecord record;
  std::mutex mutex;
  std::optional<RecordedRequest> in_the_server;  // the letter, its answer lost, applied late
  server.on("PATCH", "/items/Consultations/12", [&](const RecordedRequest& r) {
    if (!Json::parse(r.body).contains("Status")) return record.reply(record.applies(r));  // a chunk's, unfiltered
    // The update and the read-back share the stored request and may be served on different
    // threads.
    std::lock_guard lock(mutex);
    in_the_server = r;
    ScriptedReply lost;
    lost.drop = true;
    return lost;
  });
  server.on("GET", "/items/Consultations/12", [&](const RecordedRequest&) {
    // The answer is built before the letter is applied, so the save reads an open record that
    // becomes completed right afterwards. The exchange empties the slot, so later reads do not
    // apply the letter again.
    auto before = record.read();
    std::lock_guard lock(mutex);
    if (in_the_server) (void)record.applies(*std::exchange(in_the_server, std::nullopt));
    return before;
  });
  server.on("PATCH", "/items/Consultations", [&](const RecordedRequest& r) { return record.reply(record.applies(r)); });
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "") << "the read-back found the record open";
  ASSERT_EQ(record.get("Status"), "Completed");
  const auto before = server.request_count();
  // The save still regards record 12 as open, so this chunk's update is meant for it. The record
  // has been completed since, and the update must leave the letter as it is.
  finish(chunk("suite"));
  ASSERT_TRUE(server.wait_for_requests(before + 1));
  ASSERT_TRUE(eventually([&] { return state().press_button_save_lock->try_lock().has_value(); }));
  EXPECT_EQ(record.get("Dictated_letter"), "Lettre relue");
}

TEST_F(Saves, TheCloseWhileTheMicrophoneRecordsKeepsTheDictationsAudioInTheRecord) {
  dictation("Lettre", {{"s", "d", "Lettre"}}, 12u);
  put(state().microphone_recording, true);
  put(state().audio_retention_enabled, std::optional<bool>(true));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  auto record_audio = [this](std::size_t bytes) {
    app.run([](types::AppState& s, std::size_t n) -> runtime::Task<int> {
      auto open = co_await s.current_take_wav->lock();
      // A request can arrive when no take is open any more, and the handler below calls this for
      // every update to the record, hence the check before the take is used.
      if (open->has_value()) write_take_audio(**open, std::vector<std::uint8_t>(n, 0x11));
      co_return 0;
    }(state(), bytes));
  };
  record_audio(32'000);
  std::atomic<int> uploads{0};
  server.on("POST", "/files", [&](const RecordedRequest&) {
    // Numbering the uploads makes a second one visible: it would be linked as "f-2", and the list
    // of links would no longer be just "f-1".
    return ScriptedReply::json(200, fmt::format(R"({{"data":{{"id":"f-{}"}}}})", ++uploads));
  });
  server.on("PATCH", "/items/Consultations/12", [&](const RecordedRequest&) {
    record_audio(3'200);  // the microphone goes on during each request
    return ScriptedReply::json(200, "{}");
  });
  finish(save_on_close(app.handle(), close_save_cells(state())));
  std::vector<Json> links;
  for (const auto& r : sent("PATCH"))
    if (Json::parse(r.body).contains("Dictation_audio")) links.push_back(Json::parse(r.body)["Dictation_audio"]);
  EXPECT_EQ(links, std::vector<Json>{"f-1"}) << "one link, to the dictation's audio";
  const auto upload = sent("POST", "/files");
  ASSERT_EQ(upload.size(), 1u);
  // The take had 32,000 bytes before the close. The transcript and letter updates each add 3,200
  // while they are served, so an upload made after both carries at least 38,400 bytes of audio.
  EXPECT_GT(upload[0].body.size(), 32'000u + 2 * 3'200u) << "the audio recorded during the close goes with it";
}

TEST_F(Saves, ACloseWhoseUpdatesFailKeepsTheAudioAndTheLetterForTheNextStart) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> record;  // the record the chunks went to
  };
  for (const auto& c : {Case{"record made by the chunks", 12u}, Case{"no record could be made", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    state().press_button_closed.store(false);
    dictation("Lettre du patient", {{"s", "d", "Lettre du patient"}}, c.record);
    server.on("PATCH", "*", ScriptedReply::json(503, "{}"));
    server.on("POST", "*", ScriptedReply::json(503, "{}"));
    ASSERT_TRUE(run(start_audio_retention(app.handle())));
    // Puts audio in the take so that there is something to keep. The take can be used without a
    // check because the start just above was required to succeed.
    app.run([](types::AppState& s) -> runtime::Task<int> {
      auto open = co_await s.current_take_wav->lock();
      write_take_audio(**open, std::vector<std::uint8_t>(32'000, 0x11));
      co_return 0;
    }(state()));
    finish(save_on_close(app.handle(), close_save_cells(state())));

    // The take waits on disk for the record (there is none to wait for without one).
    std::size_t kept_takes = 0;
    for (const auto& f : std::filesystem::directory_iterator(*take_folder())) {
      if (f.path().extension() != ".pending") continue;
      const auto note = Json::parse(testing::read_file(f.path()));
      // The test on the record comes first so that an absent id is never dereferenced. A note
      // counts only if it gives the size of its audio and names the record the chunks went to.
      kept_takes += c.record && note.contains("data_bytes") && note.value("consultation_id", 0u) == *c.record;
    }
    EXPECT_EQ(kept_takes, c.record ? 1u : 0u);

    // The letter waits in its file, and the next start gives it to its record.
    server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
    server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":78}})"));
    const auto before = work_request_count();
    EXPECT_EQ(run(send_kept_letters(app.handle())), runtime::PassOutcome::done);
    const auto requests = work_requests();
    // Read first: the record itself, or the record an earlier creation may have made.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "GET");
    EXPECT_TRUE(requests[before].path.starts_with("/items/Consultations"));
    const auto& resent = requests.back();
    // With a record, the letter goes to record 12. Without one, a single write to the collection
    // carries both the letter and its status, so no separate update follows the creation.
    EXPECT_EQ(resent.path, c.record ? "/items/Consultations/12" : "/items/Consultations");
    EXPECT_EQ(Json::parse(resent.body)["Dictated_letter"], "Lettre du patient");
    EXPECT_EQ(Json::parse(resent.body)["Status"], "Completed");
    EXPECT_TRUE(std::filesystem::is_empty(*kept_letters_folder()));
    // Both cases use the same folder, so a take left by the first would be counted in the second.
    for (const auto& f : std::filesystem::directory_iterator(*take_folder())) std::filesystem::remove(f.path());
  }
}

TEST_F(Saves, ASaveThatWritesNothingLeavesTheTranscriptToTheChunkUpdates) {
  dictation("", {}, 12u);
  testing::HeldReply held(ScriptedReply::json(200, "{}"));
  server.on("PATCH", "/items/Consultations", held.handler());
  finish(chunk("un"));
  ASSERT_TRUE(held.wait_held(1));
  finish(chunk("deux"));
  // The buffer is now blank while the transcript still holds "un" and "deux". The save waits out
  // the grace period, finds no letter to send and returns an empty string.
  finish(update_press_button_dictated_letter_buffer(app.handle(), "  "));  // the physician empties the letter
  auto saving = std::async(std::launch::async, [&] { return run(save_press_button_dictation_now(app.handle())); });
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  app.clock().advance(kOvertakeGrace);
  ASSERT_EQ(saving.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(saving.get(), "");
  held.release();
  ASSERT_TRUE(eventually([&] {
    // Searching from request zero is enough, since the test sends nothing before its own chunks.
    // What matters is the last letter, because the held "un" comes before the full "un deux".
    const auto letters = letters_sent_to("/items/Consultations/12", 0);
    return !letters.empty() && letters.back() == "un deux";
  })) << "the transcript superseded by the blank save still reaches the record";
}

TEST_F(Saves, ARecordWhoseCreationLostItsAnswerIsTakenNotMadeTwice) {
  put(state().user_uuid, std::optional<std::string>("u-1"));
  std::mutex mutex;
  std::vector<std::string> made;  // the "Start_time" of each record the server made
  server.on("POST", "/items/Consultations", [&](const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    // The server notes the record before it drops the connection: the creation took place, but the
    // client never learns the id.
    made.push_back(Json::parse(r.body)["Start_time"]);
    ScriptedReply lost;
    lost.drop = true;
    return lost;
  });
  server.on("GET", "/items/Consultations", [&](const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    for (const auto& [key, value] : r.query_pairs())
      for (std::size_t i = 0; i < made.size(); ++i)
        if (key == "filter[Start_time][_eq]" && value == made[i])
          return ScriptedReply::json(200, Json({{"data", {{{"id", 55 + i}}}}}).dump());
    return ScriptedReply::json(200, R"({"data":[]})");
  });
  auto create = [&] { return run(create_press_button_consultation(app.handle(), state().consultation_id, "u-1")); };
  EXPECT_FALSE(create());
  // The second attempt looks for a record with the start time of the first and takes its id. No
  // new creation is sent, so the list still has one element.
  EXPECT_EQ(create(), 55u) << "the record the first creation made";
  EXPECT_EQ(made.size(), 1u);

  // Metadata set in between is not on that record: a new one is made.
  put(state().consultation_id, std::optional<std::uint32_t>());
  // With the id cleared, a second record is made and its answer is lost too. The metadata then
  // changes, so the following attempt must not take that record and makes a third.
  EXPECT_FALSE(create());
  put(state().consultation_metadata, std::optional<Json>(Json{{"Name_patient", "B"}}));
  EXPECT_FALSE(create());
  EXPECT_EQ(made.size(), 3u);
}

TEST_F(Saves, NothingIsWrittenAfterTheClose) {
  dictation("Lettre", {{"s", "d", "Lettre"}}, 12u);
  finish(save_on_close(app.handle(), close_save_cells(state())));
  const auto after_close = server.request_count();
  finish(chunk("suite"));
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");
  // Makes the idle save due, so that its silence comes from the close and not from an early check.
  app.clock().advance(kIdleThreshold);
  finish(idle_save_cycle(app.handle()));
  EXPECT_EQ(server.request_count(), after_close);
  EXPECT_EQ(read(state().dictated_letter), "suite") << "kept, not filed";
}

TEST_F(Saves, TheCloseOnDemandIdleSavesAndAChunkRacingPutEveryTextInExactlyOneRecord) {
  std::atomic<std::uint32_t> next_id{100};
  server.on("POST", "/items/Consultations", [&](const RecordedRequest&) {
    return ScriptedReply::json(200, fmt::format(R"({{"data":{{"id":{}}}}})", next_id++));
  });
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    // Each round ends closed; without the reset, the chunk and the other saves would have nothing
    // to race from the second round on.
    state().press_button_closed.store(false);
    dictation("Lettre", {{"s", "d", "Lettre"}}, 12u);
    // Makes the idle save due at once, so that it really competes with the other three.
    app.clock().advance(kIdleThreshold);
    const auto before = server.request_count();
    tevra::testing::StartLine start(4);
    std::atomic<std::size_t> after_close{0};
    auto on_thread = [&](auto body) {
      // The body is copied into the thread because the parameter is gone once this helper returns.
      // The start line is captured by reference and outlives the threads, which are joined in the
      // same round.
      return std::thread([&, body] {
        start.arrive_and_wait();
        body();
      });
    };
    std::vector<std::thread> threads;
    threads.push_back(on_thread([&] {
      finish(save_on_close(app.handle(), close_save_cells(state())));
      // The number of requests at the moment the close returned. A write with this index or a
      // higher one in the log reached the server after the close.
      after_close = server.request_count();
    }));
    threads.push_back(on_thread([&] { (void)run(save_press_button_dictation_now(app.handle())); }));
    threads.push_back(on_thread([&] { finish(idle_save_cycle(app.handle())); }));
    threads.push_back(on_thread([&] { finish(chunk("suite")); }));
    for (auto& t : threads) t.join();
    // The chunk's update runs beside its recording: wait until every write has ended.
    ASSERT_TRUE(eventually([&] { return state().press_button_save_lock->try_lock().has_value(); }));

    const auto requests = server.requests();
    // A later write to the same record replaces the earlier one, so the map ends with the text
    // each record finally holds.
    std::map<std::string, std::string> final_letter;  // per record
    for (auto r = requests.begin() + static_cast<std::ptrdiff_t>(before); r != requests.end(); ++r) {
      const auto write = record_write(*r);
      if (!write) continue;
      if (write->fields.contains("Dictated_letter")) final_letter[write->path] = write->fields["Dictated_letter"];
      ASSERT_LT(static_cast<std::size_t>(r - requests.begin()), after_close.load())
          << "round " << round << ": " << r->path << " written after the close: " << r->body;
    }
    const auto left = read(state().dictated_letter);
    for (const std::string text : {"Lettre", "suite"}) {
      // A text counts once if it is still in the state and once for each record whose final letter
      // contains it. Zero means it was lost, two that it was filed twice. If the chunk comes after
      // the close, "Lettre" is in record 12 and "suite" stays in the state; if it comes early
      // enough, both can be in record 12 with nothing left.
      int places = left.find(text) != std::string::npos ? 1 : 0;
      for (const auto& [path, letter] : final_letter) places += letter.find(text) != std::string::npos ? 1 : 0;
      if (places != 1) {
        for (auto r = requests.begin() + static_cast<std::ptrdiff_t>(before); r != requests.end(); ++r)
          std::cerr << r->method << " " << r->path << " " << r->body.substr(0, 300) << "\n";
      }
      ASSERT_EQ(places, 1) << "round " << round << ": " << text << " (left: \"" << left << "\")";
    }
  }
}

TEST_F(Saves, ALetterUpdateWithoutAnswerIsCheckedAgainstTheRecord) {
  struct Case {
    const char* name;
    bool stored;     // the server stored the letter before the answer was lost
    bool readable;   // the record can be read back
    std::string result;
    std::optional<std::uint32_t> id_after;
  };
  // The read-back decides the outcome. A stored letter counts as saved. A record that is still a
  // draft without the letter stays open under id 12. If the record cannot be read, the save
  // reports nothing but gives up the id, as the letter may be there.
  const Case cases[] = {
      {"stored and read back", true, true, "Lettre", std::nullopt},
      {"not stored", false, true, "", 12u},
      {"unreadable", true, false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dictation("Lettre", {{"s", "d", "Lettre"}}, 12u);
    std::mutex mutex;
    Json record = {{"Status", "draft"}, {"Dictated_letter", ""}};
    server.on("PATCH", "/items/Consultations/12", [&](const RecordedRequest& r) {
      std::lock_guard lock(mutex);
      if (c.stored) record.update(Json::parse(r.body));
      ScriptedReply lost;
      lost.drop = true;
      return lost;
    });
    server.on("GET", "/items/Consultations/12", [&](const RecordedRequest&) {
      std::lock_guard lock(mutex);
      return c.readable ? ScriptedReply::json(200, Json({{"data", record}}).dump()) : ScriptedReply::json(503, "{}");
    });
    EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), c.result);
    EXPECT_EQ(read(state().consultation_id), c.id_after);
    // The next dictation never writes into a record that may hold the completed letter.
    const auto before = server.request_count();
    finish(chunk("suite"));
    ASSERT_TRUE(eventually([&] { return state().press_button_save_lock->try_lock().has_value() && server.request_count() > before; }));
    // The first wait can end between two requests of the same update, since it needs just one new
    // request. This one makes sure the lock is free again before the log is read.
    ASSERT_TRUE(eventually([&] { return state().press_button_save_lock->try_lock().has_value(); }));
    bool chunk_to_12 = false;
    const auto all = server.requests();
    for (auto r = all.begin() + static_cast<std::ptrdiff_t>(before); r != all.end(); ++r)
      if (const auto w = record_write(*r); w && w->path == "/items/Consultations/12" && !w->fields.contains("Status"))
        chunk_to_12 = true;
    // The chunk may go to record 12 only where the read-back showed the letter absent. In the
    // other two cases it must go elsewhere.
    EXPECT_EQ(chunk_to_12, c.id_after == 12u);
    put(state().consultation_id, std::optional<std::uint32_t>());
  }
}

TEST_F(Saves, ALetterInDoubtStaysWithItsRecordAndTheNextPatientStartsClean) {
  dictation("dictée A", {{"s", "d", "dictée A"}}, 12u);
  put(state().consultation_metadata, std::optional<Json>(Json{{"Name_patient", "A"}}));
  std::atomic<bool> back{false};
  server.on("PATCH", "/items/Consultations/12", [&](const RecordedRequest&) {
    if (back) return ScriptedReply::json(200, "{}");
    ScriptedReply lost;
    lost.drop = true;
    return lost;
  });
  server.on("GET", "/items/Consultations/12", [&](const RecordedRequest&) {
    return back ? ScriptedReply::json(200, R"({"data":{"Status":"draft","Dictated_letter":""}})")
                : ScriptedReply::json(503, "{}");
  });
  EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "");
  // The save returned nothing, yet the state is cleared. Left in place, A's letter, metadata and
  // id would be mixed into the next patient's dictation.
  EXPECT_EQ(read(state().dictated_letter), "");
  EXPECT_FALSE(read(state().consultation_metadata));
  EXPECT_FALSE(read(state().consultation_id));

  const auto before = server.request_count();
  finish(chunk("Patient B : toux"));
  ASSERT_TRUE(server.wait_for_requests(before + 3));  // specialty, creation, update
  ASSERT_TRUE(eventually([&] { return state().press_button_save_lock->try_lock().has_value(); }));
  const auto creation = sent("POST", "/items/Consultations");
  ASSERT_EQ(creation.size(), 1u);
  EXPECT_FALSE(Json::parse(creation[0].body).contains("Name_patient")) << "A's metadata stays with A";
  EXPECT_EQ(letters_sent_to("/items/Consultations/77", before), std::vector<std::string>{"Patient B : toux"});

  // The letter of A waits on disk for its record, and goes there once the back end answers.
  back = true;
  state().press_button_closed.store(false);
  ASSERT_TRUE(eventually([&] {
    // Each poll moves the clock by the longest retry delay. One advance might come before the
    // retry has gone to sleep, so it is repeated until the letter arrives.
    app.clock().advance(kKeptLetterLongestRetry);
    for (const auto& w : letters_sent_to("/items/Consultations/12", before))
      if (w == "dictée A") return true;
    return false;
  }));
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
    server.on("PATCH", "/items/Consultations", ScriptedReply::json(200, "{}"));
    finish(chunk("première"));
    ASSERT_TRUE(server.wait_for_requests(first + 1));
    // The update has its reply once it lets the save lock go (it holds it throughout).
    finish([](runtime::AsyncMutex& l) -> runtime::Task<void> { (void)co_await l.lock(); }(*state().press_button_save_lock));
    // Changes the letter but not the transcript. That is why, after a failed save, the chunk
    // update sends "première seconde" and not the edited text.
    finish(update_press_button_dictated_letter_buffer(app.handle(), "Lettre relue"));  // the physician's edit

    tevra::testing::HeldReply held(ScriptedReply::json(c.save_status, "{}"));
    server.on("PATCH", "/items/Consultations/12", held.handler());
    auto saving = std::async(std::launch::async, [&] { return run(save_press_button_dictation_now(app.handle())); });
    ASSERT_TRUE(held.wait_held(1));
    app.runtime().spawn(chunk("seconde"));
    // The chunk must be in the state before the reply is released; otherwise it could arrive after
    // the save and the case would test nothing.
    ASSERT_TRUE(eventually([&] { return read(state().dictated_letter).ends_with("seconde"); }));
    held.release();
    EXPECT_EQ(saving.get(), c.save_status == 200 ? "Lettre relue" : "");

    // The specialty and the creation come with a new record.
    // A failed update is followed by the record's read-back.
    const auto expected =
        first + c.to_12.size() + c.to_77.size() + (c.to_77.empty() ? 0 : 2) + (c.save_status == 200 ? 0 : 1);
    ASSERT_TRUE(server.wait_for_requests(expected));
    EXPECT_EQ(letters_sent_to("/items/Consultations/12", first), c.to_12);
    EXPECT_EQ(letters_sent_to("/items/Consultations/77", first), c.to_77);
    EXPECT_EQ(server.request_count(), expected);
  }
  // The last case is the failed save, so record 12 is still the open one.
  EXPECT_EQ(read(state().consultation_id), 12u);
}

TEST_F(Saves, TheCloseRacingAChunkSavesTheLetterPendingAtTheClose) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    dictation("Lettre corrigée", {{"s", "d", "dictée"}}, 12u);
    const auto before = server.request_count();
    tevra::testing::StartLine start(2);
    // Each starts as soon as both are on their worker; a stuck one is dropped with the runtime.
    auto together = [](tevra::testing::StartLine& line, runtime::Task<void> t, std::shared_ptr<std::promise<void>> done) -> runtime::Task<void> {
      line.arrive_and_wait();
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
    // The chunk was either saved with the letter, leaving nothing, or came later and stays whole.
    // A remainder that still held "Lettre corrigée" would be sent a second time by a later save.
    ASSERT_TRUE(left.empty() || left == "suite") << "round " << round << ": " << left;
  }
}

}  // namespace
}  // namespace tevra::transcription
