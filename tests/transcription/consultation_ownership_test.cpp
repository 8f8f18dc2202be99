// A consultation belongs to one patient and one physician: what a step started for one
// consultation answers after it ended (a reset, a sign-in, a logout) goes nowhere else, and a
// record completed or deleted elsewhere is not written over.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/eventually.hpp"
#include "tests/support/held_reply.hpp"
#include "tests/support/start_line.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/transcription/capture_fixture.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/chunk_recording.hpp"
#include "transcription/consultation.hpp"
#include "transcription/kept_letters.hpp"
#include "transcription/press_button.hpp"
#include "transcription/saves.hpp"

namespace tevra::transcription {
namespace {

using tevra::testing::eventually;
using tevra::testing::RecordedRequest;
using tevra::testing::ScriptedReply;
using namespace std::chrono_literals;
using Entries = std::vector<types::TranscriptEntry>;

// Checks that the text, metadata and audio of one consultation never reach the record of another,
// by ending a consultation while its steps are still waiting for the back end. Tests start a
// creation, a chunk update or a save, hold or delay its reply, then reset or emit a sign-in event
// and dictate for the next patient. They judge by the requests the server received, grouped by
// record, and by the state cells, the kept letter files and the events. Since work goes on after a
// call returns, the save lock being free is the usual sign that the writes have ended.
class Ownership : public CaptureTest {
 protected:
  // Replaces the base class's setup, so it repeats its two steps before adding the consultation
  // routes.
  void SetUp() override {
    app.sign_in();
    serve_sign_ins();
    server.on("GET", "/items/User_settings", ScriptedReply::json(200, R"({"data":[]})"));
    // Each creation gets the next id from 77 on and its body is kept, so a test can tell which
    // patient a record was made for. Doubled braces are literal ones to fmt: id 77 gives
    // {"data":{"id":77}}.
    server.on("POST", "/items/Consultations", [this](const RecordedRequest& r) {
      std::lock_guard lock(mutex);
      const auto id = next_id++;
      creations[id] = Json::parse(r.body);
      return ScriptedReply::json(200, fmt::format(R"({{"data":{{"id":{}}}}})", id));
    });
    // Answers updates of any path that a test does not script itself. The data is an object,
    // unlike the empty list by which a later test says that no record matched.
    server.on("PATCH", "*", ScriptedReply::json(200, R"({"data":{}})"));
    put(state().user_uuid, std::optional<std::string>(kPhysician));
  }

  // Builds the task without running it; finish() runs it, and returns once the chunk is recorded,
  // possibly before its record is made or updated.
  runtime::Task<void> chunk(std::string text) {
    return record_press_button_chunk(app.handle(), app.handle().try_state<types::AppState>(), std::move(text));
  }
  // Every write of the record lets it go once it is over.
  bool writes_over() {
    // try_lock gives a guard that is dropped at once, so the probe does not keep the lock from a
    // writer.
    return eventually([&] { return state().press_button_save_lock->try_lock().has_value(); });
  }
  // The letters written into record `id` from request number `from` on, in order.
  std::vector<std::string> letters_of(std::uint32_t id, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto all = server.requests();
    for (auto r = all.begin() + static_cast<std::ptrdiff_t>(from); r != all.end(); ++r)
      if (const auto w = record_write(*r); w && w->path == consultation_record_path(id) && w->fields.contains("Dictated_letter"))
        out.push_back(w->fields["Dictated_letter"]);
    return out;
  }
  // Adds filler audio to the open take while holding its lock, and does nothing when no take is
  // open.
  void record_audio(std::size_t bytes) {
    app.run([](types::AppState& s, std::size_t n) -> runtime::Task<int> {
      auto open = co_await s.current_take_wav->lock();
      if (open->has_value()) write_take_audio(**open, std::vector<std::uint8_t>(n, 0x22));
      co_return 0;
    }(state(), bytes));
  }
  // Gives nothing when no take is open, which differs from an open take of zero bytes.
  std::optional<std::uint64_t> open_take_bytes() {
    return app.run([](types::AppState& s) -> runtime::Task<std::optional<std::uint64_t>> {
      auto open = co_await s.current_take_wav->lock();
      if (!open->has_value()) co_return std::nullopt;
      co_return (*open)->data_bytes;
    }(state()));
  }

  // Guards the two members below, which the server's handlers change while a test reads them.
  std::mutex mutex;
  std::uint32_t next_id = 77;
  std::map<std::uint32_t, Json> creations;  // the body each record was made with
};

TEST_F(Ownership, ACreationAnsweredAfterAResetLeavesTheNextPatientARecordOfTheirOwn) {
  // Patient A's record is being made when the physician resets for patient B.
  tevra::testing::HeldReply held(ScriptedReply::json(200, R"({"data":{"id":77}})"));
  // Takes the place of the numbering handler, so the id 77 is given out only when the test
  // releases it.
  server.on("POST", "/items/Consultations", held.handler());
  finish(chunk("Patient A : douleur thoracique"));
  ASSERT_TRUE(held.wait_held(1));
  // The reset comes while the creation is unanswered: the id that arrives later belongs to a
  // consultation that has ended.
  finish(reset_press_button_state(app.handle()));
  held.release();
  // The late answer has to be dealt with before the id is checked, or the check would pass merely
  // because nothing had arrived yet.
  ASSERT_TRUE(writes_over());
  EXPECT_FALSE(read(state().consultation_id)) << "A's record is not the next patient's";

  server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":78}})"));
  EXPECT_TRUE(run(set_press_button_consultation_metadata(app.handle(), Json{{"Name_patient", "B"}})));
  finish(chunk("Patient B : toux"));
  ASSERT_TRUE(eventually([&] { return !letters_of(78).empty(); }));
  // The server sees the letter before the client has its answer; waiting for the lock lets the
  // update finish before the state is read.
  ASSERT_TRUE(writes_over());
  EXPECT_EQ(read(state().consultation_id), 78u);
  // One letter holding B's text alone shows that A's entries were cleared as well as the id.
  EXPECT_EQ(letters_of(78), std::vector<std::string>{"Patient B : toux"});
  for (const auto& r : server.requests())
    EXPECT_NE(r.path, consultation_record_path(77)) << "nothing of B goes into A's record: " << r.body;
}

TEST_F(Ownership, ASaveEndingAfterAResetHandsOverOnlyTheTakeItStartedWith) {
  put(state().dictated_letter, std::string("Lettre A"));
  put(state().transcript_entries, Entries{{"doctor", "d", "Lettre A"}});
  put(state().consultation_id, std::optional<std::uint32_t>(12));
  // The microphone counts as on throughout, so the reset has to leave a new take open for what is
  // said next.
  put(state().microphone_recording, true);
  put(state().audio_retention_enabled, std::optional<bool>(true));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record_audio(5 * kWavBytesPerSecond);  // A's five seconds

  std::atomic<int> uploads{0};
  // Uploads are numbered, f-1 then f-2, so a second take handed over by mistake would show in the
  // links as well as in the count.
  server.on("POST", "/files", [&](const RecordedRequest&) {
    return ScriptedReply::json(200, fmt::format(R"({{"data":{{"id":"f-{}"}}}})", ++uploads));
  });
  tevra::testing::HeldReply held(ScriptedReply::json(200, "{}"));
  server.on("PATCH", "/items/Consultations/12", held.handler());
  // The save waits for the held reply, so it runs on its own thread while this one resets the
  // consultation.
  auto saving = std::async(std::launch::async, [&] { return run(save_press_button_dictation_now(app.handle())); });
  ASSERT_TRUE(held.wait_held(1));
  // The physician moves on to patient B, the microphone still on: B's first second.
  finish(reset_press_button_state(app.handle()));
  // Goes into the take opened by the reset. The sizes differ, five seconds for A and one for B, so
  // that the two can be told apart.
  record_audio(kWavBytesPerSecond);
  held.release();
  // The save returns the letter it started with, although the reset has emptied the cell since.
  EXPECT_EQ(saving.get(), "Lettre A");

  ASSERT_TRUE(eventually([&] { return uploads.load() >= 1; }));
  // The audio is uploaded and linked beside the save, so its return does not mean that the link
  // has been written.
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : server.requests())
      if (r.method == "PATCH" && Json::parse(r.body).contains("Dictation_audio")) return true;
    return false;
  }));
  std::vector<Json> links;
  for (const auto& r : server.requests())
    if (r.method == "PATCH" && Json::parse(r.body).contains("Dictation_audio")) links.push_back(Json::parse(r.body)["Dictation_audio"]);
  EXPECT_EQ(links, std::vector<Json>{"f-1"}) << "A's record keeps A's audio";
  EXPECT_EQ(uploads.load(), 1);
  // One second, not six: B's audio was neither added to A's take nor sent away with it.
  EXPECT_EQ(open_take_bytes(), kWavBytesPerSecond) << "B's take stays open for B's record";
  EXPECT_EQ(completed_events(), 1u) << "only the reset announced the end; B's consultation goes on";
}

TEST_F(Ownership, ASignInOrALogoutKeepsTheLetterForItsRecordAndTheNextPhysicianStartsClean) {
  // Without this watch the events emitted below would not end the consultation.
  watch_sign_in_changes(app.handle());
  struct Case {
    const char* event;
    std::optional<std::uint32_t> record;  // A's record, when made
    bool user_kept;                       // who dictates stays known until the session says otherwise
  };
  // A logout forgets the user while a new sign-in keeps it. The last case has no record yet, so
  // the letter must be kept with what is needed to make one.
  const Case cases[] = {
      {"logout-complete", 12u, false},
      {"auth-complete", 12u, true},
      {"logout-complete", std::nullopt, false},
  };
  // Running total of completions announced. Each case adds two, one for the event and one for the
  // reset at its end, so the cases wait for 1, 3 and 5.
  std::size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + (c.record ? " with a record" : " without a record"));
    // Removes the letter kept by the case before, as exactly one file is expected further down.
    for (const auto& f : std::filesystem::directory_iterator(*kept_letters_folder())) std::filesystem::remove(f.path());
    put(state().user_uuid, std::optional<std::string>(kPhysician));
    put(state().dictated_letter, std::string("lettre du Dr A pour le patient A"));
    put(state().transcript_entries, Entries{{"doctor", "d", "lettre du Dr A pour le patient A"}});
    put(state().consultation_id, c.record);
    put(state().consultation_metadata, std::optional<Json>(Json{{"Name_patient", "A"}}));

    app.handle().emit(c.event, Json{{"status", 200}});
    ASSERT_TRUE(eventually([&] { return completed_events() == events + 1; }));
    ++events;
    // The user is waited for separately, since the announcement does not tell that the user's cell
    // has been settled.
    ASSERT_TRUE(eventually([&] { return read(state().user_uuid).has_value() == c.user_kept; }));
    EXPECT_EQ(read(state().dictated_letter), "");
    EXPECT_TRUE(read(state().transcript_entries).empty());
    EXPECT_FALSE(read(state().consultation_id));
    EXPECT_FALSE(read(state().consultation_metadata));

    // A's letter waits on disk for A's record (or with what makes it, for A).
    std::vector<Json> kept;
    for (const auto& f : std::filesystem::directory_iterator(*kept_letters_folder()))
      kept.push_back(Json::parse(testing::read_file(f.path())));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["update"]["Dictated_letter"], "lettre du Dr A pour le patient A");
    // A letter with a record is kept under its id. One without is kept with the creation's fields,
    // and these must name physician A and patient A, not whoever signs in next.
    if (c.record) {
      EXPECT_EQ(kept[0]["consultation_id"], *c.record);
    } else {
      EXPECT_EQ(kept[0]["creation"]["User_id"], kPhysician);
      EXPECT_EQ(kept[0]["creation"]["Name_patient"], "A");
    }

    // Dr B's first chunk makes a record of its own with B's text alone.
    put(state().user_uuid, std::optional<std::string>(kOtherPhysician));
    // Marks where B's requests start, so letters sent in earlier cases are not counted as B's.
    const auto before = server.request_count();
    finish(chunk("patient du Dr B"));
    ASSERT_TRUE(eventually([&] { return server.request_count() >= before + 3; }));  // specialty, creation, update
    ASSERT_TRUE(writes_over());
    const auto id = read(state().consultation_id);
    ASSERT_TRUE(id);
    // In the last case there is no earlier id, and any id differs from an empty one.
    EXPECT_NE(id, c.record);
    EXPECT_EQ(letters_of(*id, before), std::vector<std::string>{"patient du Dr B"});
    std::lock_guard lock(mutex);
    EXPECT_FALSE(creations[*id].contains("Name_patient")) << "A's metadata stays with A";
    // Clears B's consultation for the next case, and announces a completion that the running total
    // has to include.
    finish(reset_press_button_state(app.handle()));
    ++events;
  }
}

TEST_F(Ownership, ALetterNoRecordCanBeKeptForGoesToTheFrontEndWithItsText) {
  watch_sign_in_changes(app.handle());
  // With neither a physician nor a record, the letter has no owner under whom it could be kept on
  // disk.
  put(state().user_uuid, std::optional<std::string>());  // no physician known, no record made
  put(state().dictated_letter, std::string("lettre sans dossier"));
  app.handle().emit("logout-complete", Json{{"status", 200}});
  ASSERT_TRUE(eventually([&] { return completed_events() == 1; }));
  std::vector<Json> told;
  // The events are read as soon as the completion is seen, so the unsaved letter has to be
  // announced no later than the completion.
  for (const auto& e : platform::shell::control::emitted_events(app.handle()))
    if (e.event == kLetterUnsavedEvent) told.push_back(e.payload);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["letter"], "lettre sans dossier");
  // The text travels in the event itself because the cell is emptied and no file is written: the
  // front end then holds the letter.
  EXPECT_TRUE(told[0]["consultation_id"].is_null());
  EXPECT_TRUE(std::filesystem::is_empty(*kept_letters_folder()));
  EXPECT_EQ(read(state().dictated_letter), "");
}

// A record that matches nothing is completed elsewhere (another device, the web application) or
// deleted: this device writes it no more, and the dictation that follows reaches a new record.
TEST_F(Ownership, ARecordCompletedOrDeletedElsewhereIsNotWrittenOverAndTheDictationGoesOn) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "completed elsewhere");
    FakeRecord theirs;
    std::atomic<bool> gone{false};
    // Both turns start from record 12 with no text, whatever record the turn before ended on.
    put(state().consultation_id, std::optional<std::uint32_t>(12));
    put(state().dictated_letter, std::string());
    put(state().transcript_entries, Entries{});
    // The chunk updates: filtered on the record being open (and there).
    server.on("PATCH", "/items/Consultations", [&](const RecordedRequest& r) {
      const auto write = record_write(r);
      // Updates of any other record, such as the one made for what follows, are told that one
      // record matched.
      if (write->path != consultation_record_path(12)) return ScriptedReply::json(200, R"({"data":[{}]})");
      // A deleted record and a completed one look the same to a chunk's update: it succeeds with
      // an empty list.
      if (gone) return ScriptedReply::json(200, R"({"data":[]})");
      return theirs.reply(theirs.applies(r));
    });
    // This path has no filter on the status, so a write sent here would replace a completed
    // letter; the last check of the test requires that none is.
    server.on("PATCH", "/items/Consultations/12", [&](const RecordedRequest& r) {
      if (gone) return ScriptedReply::json(403, R"({"errors":[{"message":"forbidden"}]})");
      return theirs.reply(theirs.applies(r));
    });
    finish(chunk("premier"));
    ASSERT_TRUE(eventually([&] { return theirs.get("Dictated_letter") == "premier"; }));
    ASSERT_TRUE(writes_over());

    if (deleted) {
      gone = true;
    } else {
      // Stands for the other device, which completes the record with a letter of its own between
      // two chunks.
      std::lock_guard lock(theirs.mutex);
      theirs.fields["Status"] = "Completed";
      theirs.fields["Dictated_letter"] = "Lettre de l'autre poste";
    }
    const auto before = server.request_count();
    finish(chunk("suite"));
    // The id may be empty between the old record and the new one, and empty also differs from 12,
    // hence the second condition.
    ASSERT_TRUE(eventually([&] { return read(state().consultation_id) != 12u && read(state().consultation_id); }));
    ASSERT_TRUE(writes_over());
    const auto next = *read(state().consultation_id);
    // The new record gets "suite" and not "premier suite", as the first chunk already belongs to
    // record 12.
    EXPECT_EQ(letters_of(next, before), std::vector<std::string>{"suite"}) << "what follows, in a record of its own";

    // The final save has to follow the dictation to the new record too, and leave the other letter
    // as it was.
    EXPECT_EQ(run(save_press_button_dictation_now(app.handle())), "suite");
    EXPECT_EQ(letters_of(next, before).back(), "suite");
    EXPECT_EQ(theirs.get("Dictated_letter"), deleted ? "premier" : "Lettre de l'autre poste");
    for (const auto& r : server.requests())
      if (r.path == consultation_record_path(12)) ADD_FAILURE() << "written over: " << r.body;
  }
}

// Chunks of patient A, the consultation's end (a reset, a sign-in, a logout), then patient B's
// metadata and chunk, racing on the real clock: nothing of A reaches a record B's text or
// metadata reaches, and B's text always reaches a record.
TEST_F(Ownership, AChangeOfConsultationRacingItsStepsNeverMixesTwoPatients) {
  watch_sign_in_changes(app.handle());
  // Taken in turn by round % 3, so 300 rounds give each ending 100 tries.
  const char* const endings[] = {"reset", "auth-complete", "logout-complete"};
  // The seed is fixed, so the sequence of pauses is the same in each run, though the threads still
  // interleave freely. The generator is not thread-safe, which is why it has its own lock.
  std::mt19937 jitter(7);
  std::mutex jitter_mutex;
  server.on("POST", "/items/Consultations", [&](const RecordedRequest& r) {
    std::uint32_t id = 0;
    {
      // The lock covers the numbering and the body, not the pause below, so a delayed answer does
      // not hold up another creation.
      std::lock_guard lock(mutex);
      id = next_id++;
      creations[id] = Json::parse(r.body);
    }
    // Up to 400 microseconds, enough to put the answer on either side of the consultation's end.
    std::uniform_int_distribution<int> pause(0, 400);
    int us = 0;
    {
      std::lock_guard lock(jitter_mutex);
      us = pause(jitter);
    }
    // The back end's answer comes now before, now after the end of the consultation.
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    return ScriptedReply::json(200, fmt::format(R"({{"data":{{"id":{}}}}})", id));
  });
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    const std::string ending = endings[round % 3];
    // The round number keeps the texts apart. A search for "B1" would also match "B12", but that
    // text is written only in a later round.
    const std::string a = fmt::format("A{}", round), b = fmt::format("B{}", round);
    put(state().user_uuid, std::optional<std::string>(kPhysician));
    // Requests before this point belong to earlier rounds and are skipped when the records are
    // examined.
    const auto before = server.request_count();
    finish(chunk(a));  // recorded; its record is made beside
    // Both threads wait here for each other, so the end of the consultation and the save start as
    // close together as possible.
    tevra::testing::StartLine start(2);
    std::thread ending_thread([&] {
      start.arrive_and_wait();
      // Read before the ending starts, so that a change can be noticed. The reset has ended when
      // finish() returns, but emitting an event does not wait for its effect, so that branch
      // watches this number before B dictates.
      const auto consultation = state().consultation_generation->load();
      if (ending == "reset") {
        finish(reset_press_button_state(app.handle()));
      } else {
        app.handle().emit(ending, Json{{"status", 200}});
        // B dictates once A's consultation has ended.
        if (!eventually([&] { return state().consultation_generation->load() != consultation; })) return;
        // The next physician's session says who dictates.
        put(state().user_uuid, std::optional<std::string>(kOtherPhysician));
      }
      (void)run(set_press_button_consultation_metadata(app.handle(), Json{{"Name_patient", b}}));
      finish(chunk(b));
    });
    // The save may find A's consultation, or what came after it, depending on which thread wins.
    // Its result is ignored for that reason; what counts is the record it writes to.
    std::thread more_of_a([&] {
      start.arrive_and_wait();
      (void)run(save_press_button_dictation_now(app.handle()));
    });
    // Both threads must have ended before the requests are examined, or a step of this round could
    // still be starting.
    ending_thread.join();
    more_of_a.join();
    ASSERT_TRUE(eventually([&] {
      // B's text has to arrive, not merely stay apart from A's: without this check, a chunk lost
      // in the race would pass. The free lock then tells that the writes have ended.
      for (const auto& r : server.requests())
        if (const auto w = record_write(r); w && w->fields.value("Dictated_letter", "").find(b) != std::string::npos)
          return state().press_button_save_lock->try_lock().has_value();
      return false;
    })) << "round " << round << " (" << ending << "): B's text reached no record";

    std::map<std::string, std::set<std::string>> seen;  // per record path: "A", "B", "meta B"
    const auto requests = server.requests();
    for (auto r = requests.begin() + static_cast<std::ptrdiff_t>(before); r != requests.end(); ++r) {
      const auto w = record_write(*r);
      if (!w) continue;
      // An update without a letter gives an empty text, which matches neither patient.
      const auto letter = w->fields.value("Dictated_letter", "");
      if (letter.find(a) != std::string::npos) seen[w->path].insert("A");
      if (letter.find(b) != std::string::npos) seen[w->path].insert("B");
      // A patient's name counts like dictated text, so B's metadata written into A's record fails
      // the round even without a word of B's letter.
      if (w->fields.value("Name_patient", "") == b) seen[w->path].insert("B");
    }
    {
      std::lock_guard lock(mutex);
      // The name may also reach a record through the body it was made with. Bodies of earlier
      // rounds are still here, but their names differ from this round's.
      for (const auto& [id, body] : creations)
        if (body.value("Name_patient", "") == b) seen[consultation_record_path(id)].insert("B");
    }
    for (const auto& [path, who] : seen)
      ASSERT_FALSE(who.contains("A") && who.contains("B")) << "round " << round << " (" << ending << "): " << path << " holds both patients";
    // Ends B's consultation, so the next round's first chunk makes a record of its own instead of
    // extending this one.
    finish(reset_press_button_state(app.handle()));
  }
}

}  // namespace
}  // namespace tevra::transcription
