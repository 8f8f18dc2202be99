// The press-button consultation's record made on a real Directus.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "directus/crud_directus.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/directus_peer.hpp"
#include "tests/support/eventually.hpp"
#include "transcription/chunk_recording.hpp"
#include "transcription/consultation.hpp"
#include "transcription/press_button.hpp"
#include "transcription/saves.hpp"
#include "tests/support/temp_dir.hpp"
#include "vocabulary/utf8_path.hpp"

namespace tevra::transcription {
namespace {

// Runs the press-button consultation against a live Directus server: the creation of its record,
// the updates made for each chunk, the save that completes it, and what follows when the record is
// closed, deleted or left behind by a change of physician. A test signs an application in with the
// peer's token, drives the transcription functions, then reads the record back, so the checks bear
// on what the server stored. AppState links the steps: the record id, the letter and the user set
// there decide where a chunk or a save goes. The later tests work through Dictating, whose chunk()
// returns once the record update is over.
TEST(ConsultationOnDirectus, OneRecordWithTheSpecialtyAndTheMetadataForTwoConcurrentWriters) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  // Declared before the application, so it is destroyed after it: the peer's address stays in
  // place for the application's whole life.
  directus::ScopedServiceBase base(directus::Service::directus, peer.url);
  testing::TestApp app;
  app.sign_in(peer.token, "auth0-token");
  const auto& handle = app.handle();

  // The physician's settings, with a specialty, made once.
  const std::string settings_path = "/items/User_settings?filter[User_id][_eq]=" + peer.user_id + "&limit=1";
  auto settings = app.run(directus::get_data_directus(handle, settings_path, std::nullopt));
  ASSERT_TRUE(settings) << settings.error();
  // The server keeps its data between runs, so the settings are made when the query finds none.
  // They are then read again, because the first reply still holds the empty list.
  if ((*settings)["data"].empty()) {
    auto made = app.run(directus::create_data_directus(handle, "/items/User_settings",
                                                       Json{{"User_id", peer.user_id}, {"Specialty", "Cardiologie"}}));
    ASSERT_TRUE(made) << made.error();
    settings = app.run(directus::get_data_directus(handle, settings_path, std::nullopt));
    ASSERT_TRUE(settings) << settings.error();
  }
  // Taken from the server and not assumed to be "Cardiologie": settings that were already there
  // may hold another specialty.
  const Json specialty = (*settings)["data"][0]["Specialty"];

  auto& state = handle.state<types::AppState>();
  auto set_metadata = [](types::AppState& s) -> runtime::Task<int> {
    Json metadata = {{"Name_patient", "Durand"}, {"Status", "draft"}};
    auto cell = co_await s.consultation_metadata->lock();
    *cell = std::move(metadata);
    co_return 0;
  };
  app.run(set_metadata(state));

  std::optional<std::uint32_t> a, b;
  // Both threads share the state's consultation_id but write to an optional of their own, so the
  // results need no lock of their own and are read after the joins.
  auto create = [&](std::optional<std::uint32_t>& out) {
    out = app.run(create_press_button_consultation(handle, state.consultation_id, peer.user_id));
  };
  // std::thread copies its arguments, and such a copy does not bind to the lambda's non-const
  // reference; std::ref lets the result reach `a`.
  std::thread first(create, std::ref(a));
  std::thread second(create, std::ref(b));
  first.join();
  second.join();
  ASSERT_TRUE(a);
  // With `a` known to hold an id, equality also proves that the second writer got one, and that it
  // is the same record: ids 12 and 13, or 12 and nothing, would fail.
  EXPECT_EQ(a, b);

  auto record = app.run(directus::get_data_directus(handle, "/items/Consultations/" + std::to_string(*a), std::nullopt));
  ASSERT_TRUE(record) << record.error();
  const Json& data = (*record)["data"];
  EXPECT_EQ(data["Status"], "draft");
  EXPECT_EQ(data["User_id"], peer.user_id);
  EXPECT_EQ(data["Name_patient"], "Durand");
  EXPECT_EQ(data["Medical_specialty"], specialty);
  EXPECT_EQ(data["isTevraDictation"], true);
  EXPECT_EQ(data["Label_event"], Json::array({"Dictée"}));
}

TEST(ConsultationOnDirectus, ASaveNowCompletesTheConsultation) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir(testing::kTempFolderVariable, path_to_utf8(tmp.path()));
  directus::ScopedServiceBase base(directus::Service::directus, peer.url);
  testing::TestApp app;
  app.sign_in(peer.token, "auth0-token");
  const auto& handle = app.handle();
  auto& state = handle.state<types::AppState>();
  auto dictate = [](types::AppState& s, std::string user) -> runtime::Task<int> {
    {
      // The inner blocks release each guard before the next lock is taken, so this coroutine holds
      // one of the three locks at a time.
      auto id = co_await s.user_uuid->lock();
      *id = std::move(user);
    }
    {
      auto letter = co_await s.dictated_letter->lock();
      *letter = "Patient vu ce jour.";
    }
    auto entries = co_await s.transcript_entries->lock();
    entries->push_back({"Dictée", "2026-12-16", "Patient vu ce jour."});
    co_return 0;
  };
  app.run(dictate(state, peer.user_id));

  // No chunk was recorded in this test and no record id was set, so the save has to make the
  // record as well as complete it. Its result is the text of the letter.
  EXPECT_EQ(app.run(save_press_button_dictation_now(handle)), "Patient vu ce jour.");
  // The save gives back the text and not the id, so the record is looked up by its letter. Earlier
  // runs may have left the same letter on the server: the descending sort with a limit of 1 takes
  // the newest.
  auto list = app.run(directus::get_data_directus(
      handle, "/items/Consultations?filter[Dictated_letter][_eq]=Patient%20vu%20ce%20jour.&sort=-id&limit=1", std::nullopt));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ((*list)["data"].size(), 1u) << list->dump();
  const Json& saved = (*list)["data"][0];
  EXPECT_EQ(saved["Status"], "Completed");
  EXPECT_EQ(saved["Visibility"], "Medical_structure");
  EXPECT_EQ(saved["Consultation_transcript"][0]["content"], "Patient vu ce jour.");
}

// A chunk's update carries a filter, so a record that is completed or belongs to someone else is
// simply not matched. The request then succeeds without changing anything, which is why each step
// checks the reply first and open_record_update_applied after it.
TEST(ConsultationOnDirectus, AChunkUpdateNeverAppliesToACompletedRecordNorToAnotherPhysiciansOne) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  directus::ScopedServiceBase base(directus::Service::directus, peer.url);
  testing::TestApp app;
  app.sign_in(peer.token, "auth0-token");
  const auto& handle = app.handle();
  auto& state = handle.state<types::AppState>();
  const auto id = app.run(create_press_button_consultation(handle, state.consultation_id, peer.user_id));
  ASSERT_TRUE(id);
  auto chunk = [&](std::uint32_t record, std::string text) {
    const std::vector<types::TranscriptEntry> entries{{"doctor", "2026-12-17T10:00:00+00:00", std::move(text)}};
    // Sent to the collection's path, with the record named inside the body, and not to the
    // record's own path as the final letter is below.
    return app.run(directus::_update_data_directus_(handle, std::string(kConsultationsPath),
                                                    open_record_update(record, build_autosave_body(entries, std::nullopt))));
  };
  auto field = [&](std::uint32_t record, const char* key) {
    auto read = app.run(directus::get_data_directus(handle, consultation_record_path(record), std::nullopt));
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a lambda returning Json
    // cannot do. A failed read gives a null Json, which differs from the expected texts.
    EXPECT_TRUE(read) << read.error();
    return read ? (*read)["data"][key] : Json();
  };

  // The draft must accept a chunk first; otherwise the refusals further down could come from an
  // update that does not work at all.
  auto open = chunk(*id, "brouillon");
  ASSERT_TRUE(open) << open.error();
  EXPECT_TRUE(open_record_update_applied(*open)) << open->dump();
  EXPECT_EQ(field(*id, "Dictated_letter"), "brouillon");

  // The final letter goes straight to the record and turns its status to Completed. The chunk sent
  // next stands for one that arrives late, after the save.
  auto letter = app.run(directus::_update_data_directus_(
      handle, consultation_record_path(*id), build_letter_update({}, "Lettre finale", std::nullopt, "2026-12-17T10:05:00+00:00")));
  ASSERT_TRUE(letter) << letter.error();
  auto late = chunk(*id, "transcription brute");
  ASSERT_TRUE(late) << late.error();
  EXPECT_FALSE(open_record_update_applied(*late)) << late->dump();
  EXPECT_EQ(field(*id, "Dictated_letter"), "Lettre finale");
  EXPECT_EQ(field(*id, "Status"), "Completed");

  // A record of another physician matches nothing: no change, and no refusal of the request.
  testing::TestApp other;
  // A second application with its own sign-in, so that the server makes the second physician the
  // owner of the record created through it.
  other.sign_in(peer.token2, "auth0-token");
  auto theirs = other.run(directus::create_data_directus(other.handle(), "/items/Consultations",
                                                         Json{{"Status", "draft"}, {"Dictated_letter", "leur lettre"}}));
  ASSERT_TRUE(theirs) << theirs.error();
  const auto their_id = (*theirs)["data"]["id"].get<std::uint32_t>();
  // chunk() still runs under the first physician's sign-in, though the record is the second one's
  // and still a draft: ownership alone has to stop it.
  auto foreign = chunk(their_id, "intrus");
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_FALSE(open_record_update_applied(*foreign));
  auto kept = other.run(directus::get_data_directus(other.handle(), consultation_record_path(their_id), std::nullopt));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["data"]["Dictated_letter"], "leur lettre");
}

// A physician dictating on this device, against the real server: the chunks as the session
// records them, the consultation's record, and the record's fields as the server keeps them.
struct Dictating {
  // The members are built in the order of their declaration, whatever this list says: the
  // temporary folder, its variable and the server's address are in place before the application
  // exists.
  explicit Dictating(const testing::DirectusPeer& peer) : base(directus::Service::directus, peer.url) {
    app.sign_in(peer.token, "auth0-token");
    set_user(peer.user_id);
  }
  platform::shell::AppHandle handle() { return app.handle(); }
  std::shared_ptr<types::AppState> state() { return app.handle().try_state<types::AppState>(); }
  void set_user(std::string user) {
    // The state and the user are parameters and not captures, because a coroutine's frame keeps
    // its parameters, while captures stay in the lambda object.
    app.run([](types::AppState& s, std::string u) -> runtime::Task<int> {
      *co_await s.user_uuid->lock() = std::move(u);
      co_return 0;
    }(*state(), std::move(user)));
  }
  std::optional<std::uint32_t> record_id() {
    return app.run([](types::AppState& s) -> runtime::Task<std::optional<std::uint32_t>> {
      // Copies the id while the lock is held; empty means that no record is attached to the
      // consultation at this moment.
      co_return *co_await s.consultation_id->lock();
    }(*state()));
  }
  // A chunk recorded, and its record update (with the record's creation) over.
  void chunk(std::string text, std::optional<std::uint32_t> not_in = std::nullopt) {
    app.run([](platform::shell::AppHandle h, std::shared_ptr<types::AppState> s, std::string t) -> runtime::Task<int> {
      co_await record_press_button_chunk(h, s, std::move(t));
      co_return 0;
    }(handle(), state(), std::move(text)));
    // Read once a round: a record let go has no id until the next one is made, and two reads
    // could see the old id, then none.
    ASSERT_TRUE(testing::eventually([&] {
      // With not_in = 7, an id of 7 or no id keeps the wait going and 8 ends it. Without not_in,
      // whichever id comes first ends it.
      const auto id = record_id();
      return id && id != not_in;
    }));
    // The id can be there while the update is still under way. Getting this lock shows that its
    // holder has finished; the guard is a temporary, so the lock is free again at once.
    ASSERT_TRUE(testing::eventually([&] { return state()->press_button_save_lock->try_lock().has_value(); }));
  }
  Json field(std::uint32_t record, const char* key) {
    auto read = app.run(directus::get_data_directus(handle(), consultation_record_path(record), std::nullopt));
    // A failed read gives a text that no test expects, so the comparison fails and shows it.
    return read ? (*read)["data"][key] : Json("<illisible>");
  }

  testing::TempDir tmp;
  testing::ScopedEnv tmpdir{testing::kTempFolderVariable, path_to_utf8(tmp.path())};
  directus::ScopedServiceBase base;
  testing::TestApp app;
};

// The physician completes the record in the web application, or deletes it, while this device
// dictates into it: the server's filter leaves the record alone, and what this device dictates
// next, and its save, go to a new record, never over the other client's letter.
TEST(ConsultationOnDirectus, ARecordCompletedOrDeletedElsewhereIsNotWrittenOverAndTheDictationGoesOn) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "completed elsewhere");
    // Made anew in each round, so the second one starts with its own folder and application state,
    // and no record from the first.
    Dictating dr(peer);
    dr.chunk("brouillon");
    // Copied now, because the state will hold another id once this record is let go.
    const auto first = *dr.record_id();
    ASSERT_EQ(dr.field(first, "Dictated_letter"), "brouillon");

    if (deleted) {
      auto gone = dr.app.run(directus::delete_data_directus(dr.handle(), consultation_record_path(first)));
      ASSERT_TRUE(gone) << gone.error();
    } else {
      // The other client's letter, as the web application sends it.
      auto theirs = dr.app.run(directus::update_data_directus(
          dr.handle(), consultation_record_path(first), Json{{"Status", "Completed"}, {"Dictated_letter", "Lettre de l'autre poste"}}));
      ASSERT_TRUE(theirs) << theirs.error();
    }
    // Passing the first id makes the wait last until a different record is attached; otherwise the
    // old id, still in the state, could end it at once.
    dr.chunk("suite", first);
    const auto next = *dr.record_id();
    // The new record starts from the new dictation alone: "brouillon" stayed with the first record
    // and is not carried over.
    EXPECT_EQ(dr.field(next, "Dictated_letter"), "suite");

    EXPECT_EQ(dr.app.run(save_press_button_dictation_now(dr.handle())), "suite");
    EXPECT_EQ(dr.field(next, "Status"), "Completed");
    EXPECT_EQ(dr.field(next, "Dictated_letter"), "suite");
    // A deleted record has no fields left to read, so the other client's letter is checked in the
    // first round.
    if (!deleted) {
      EXPECT_EQ(dr.field(first, "Dictated_letter"), "Lettre de l'autre poste");
      EXPECT_EQ(dr.field(first, "Status"), "Completed");
    }
  }
}

// Dr A dictates, then Dr B signs in on the same device: B's dictation goes to a record of B's
// own, and A's record keeps A's letter alone (the owner filter would refuse B's save there).
TEST(ConsultationOnDirectus, AnotherPhysiciansSignInEndsTheConsultationAndTheirDictationGoesToTheirOwnRecord) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  Dictating dr(peer);
  // The watcher has to be in place before the sign-in event is emitted below, or the change of
  // physician would go unnoticed.
  watch_sign_in_changes(dr.handle());
  dr.chunk("lettre du Dr A pour le patient A");
  const auto theirs = *dr.record_id();

  // Read before the sign-in, so that the wait below compares with the value of A's consultation.
  const auto consultation = dr.state()->consultation_generation->load();
  dr.app.sign_in(peer.token2, "auth0-token");
  dr.handle().emit("auth-complete", Json{{"status", 200}, {"message", "Success_authentication"}});
  // B's user id and first chunk must come after the generation has moved; sent earlier, the chunk
  // could still join A's consultation.
  ASSERT_TRUE(testing::eventually([&] { return dr.state()->consultation_generation->load() != consultation; }));
  dr.set_user(peer.user2_id);
  dr.chunk("patient du Dr B");
  const auto mine = *dr.record_id();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(dr.app.run(save_press_button_dictation_now(dr.handle())), "patient du Dr B");
  EXPECT_EQ(dr.field(mine, "Dictated_letter"), "patient du Dr B");
  EXPECT_EQ(dr.field(mine, "User_id"), peer.user2_id);

  // The device is now signed in as B, so A's record is read through an application signed in as
  // its owner.
  testing::TestApp dr_a;
  dr_a.sign_in(peer.token, "auth0-token");
  auto kept = dr_a.run(directus::get_data_directus(dr_a.handle(), consultation_record_path(theirs), std::nullopt));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["data"]["Dictated_letter"], "lettre du Dr A pour le patient A");
}

}  // namespace
}  // namespace tevra::transcription
