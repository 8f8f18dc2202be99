// Each recorded chunk extends the press-button consultation and updates its record beside the
// reader, which goes on reading while the back end answers.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "simulation/insertion.hpp"
#include "directus/context.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/held_reply.hpp"
#include "tests/transcription/socket_fixture.hpp"
#include "transcription/chunk_recording.hpp"
#include "transcription/consultation.hpp"
#include "transcription/dictation_routes.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {
namespace {

using tevra::testing::FakeHttpServer;
using tevra::testing::ScriptedReply;
using namespace std::chrono_literals;

// Sends dictation chunks through record_press_button_chunk against a loopback back end and a
// manual clock, then checks the requests received and the state cells left behind. Recording a
// chunk returns before its record update is answered, so a test first waits for a number of
// requests or for the save lock before it looks at results. The retry pauses pass when a test
// advances the clock. The second fixture holds the update's reply back while a real socket reader
// and keep-alive task run, to show that neither waits for it.
class ChunkRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    app.sign_in();
    // Making a record takes two requests, the specialty and the creation, and the chunk's update
    // is the third. A test that scripts PATCH again replaces the last of these replies.
    server.on("GET", "/items/User_settings", ScriptedReply::json(200, R"({"data":[{"Specialty":3}]})"));
    server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":42}})"));
    server.on("PATCH", "/items/Consultations", ScriptedReply::json(200, R"({"data":[{"id":42}]})"));
  }
  std::shared_ptr<types::AppState> state() { return app.handle().try_state<types::AppState>(); }
  void record(std::string text) {
    // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
    // its parameters in its own frame while captures would stay in the lambda object.
    auto task = [](platform::shell::AppHandle app, std::shared_ptr<types::AppState> s,
                   std::string t) -> runtime::Task<int> {
      co_await record_press_button_chunk(std::move(app), std::move(s), std::move(t));
      co_return 0;
    };
    app.run(task(app.handle(), state(), std::move(text)));
  }
  template <class T>
  T read(types::Cell<T>& cell) {
    auto read_cell = [](types::Cell<T> c) -> runtime::Task<T> {
      auto held = co_await c->lock();
      co_return *held;
    };
    return app.run(read_cell(cell));
  }
  template <class T, class V>
  void put(types::Cell<T>& cell, V value) {
    auto write_cell = [](types::Cell<T> c, V v) -> runtime::Task<int> {
      auto held = co_await c->lock();
      *held = std::move(v);
      co_return 0;
    };
    app.run(write_cell(cell, std::move(value)));
  }
  // Records `chunks` while the save lock is held, then lets their updates run and returns once
  // all have ended: the lock goes to its waiters in order, and an update holds it throughout.
  void record_behind_a_save(const std::vector<std::string>& chunks) {
    // The reference outlives the temporary shared pointer because the application goes on holding
    // the state.
    auto& lock = *state()->press_button_save_lock;
    using Held = std::optional<runtime::AsyncMutex::Guard>;
    auto held = app.run([](runtime::AsyncMutex& l) -> runtime::Task<Held> { co_return co_await l.lock(); }(lock));
    // A failed assertion here leaves this helper, not the test that called it.
    ASSERT_TRUE(held);
    for (const auto& chunk : chunks) record(chunk);
    // Each chunk's update must be queued before the lock is released, or the first could run
    // before the next one waits and the number of requests would depend on timing. The limit is
    // real time, not the manual clock's.
    ASSERT_TRUE(lock.wait_for_waiting(chunks.size(), 30s));
    held->unlock();
    // This request for the lock joins the queue last, so getting it means the updates ahead have
    // ended. The guard is dropped at once.
    app.run([](runtime::AsyncMutex& l) -> runtime::Task<int> {
      (void)co_await l.lock();
      co_return 0;
    }(lock));
  }
  std::vector<tevra::testing::RecordedRequest> requests(std::string_view method) {
    std::vector<tevra::testing::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }

  tevra::testing::TestApp app;
  FakeHttpServer server;
  // Members are built in order of declaration, so the server has to stand above this line, which
  // reads its address.
  directus::ScopedServiceBase base{directus::Service::directus, server.base_url()};
};

TEST_F(ChunkRecording, TheFirstChunkCreatesTheConsultationOnceAndEveryChunkUpdatesItWhole) {
  // A record is made for a known user; without one, as the next test shows, nothing is sent.
  put(state()->user_uuid, std::optional<std::string>("u-1"));
  put(state()->transcript_audio_uuid, std::optional<std::string>("sess-9"));
  record("Bonjour");
  ASSERT_TRUE(server.wait_for_requests(3));  // specialty, creation, update
  // Moves the second entry's date, so that the two entries read 00:00:00 and 00:00:01.500.
  app.clock().advance(1500ms);
  record("au revoir");
  ASSERT_TRUE(server.wait_for_requests(4));

  EXPECT_EQ(requests("POST").size(), 1u);
  const auto patches = requests("PATCH");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].path, "/items/Consultations");
  EXPECT_EQ(Json::parse(patches[0].body)["query"], open_record_update(42, {})["query"]) << "only while record 42 is open";
  const auto first = Json::parse(patches[0].body)["data"];
  EXPECT_EQ(first["Consultation_transcript"].size(), 1u);
  const auto second = Json::parse(patches[1].body)["data"];
  // Comparing the whole dump also catches an extra field. The second update carries both entries
  // and the joined letter, not just the new chunk.
  EXPECT_EQ(second.dump(), Json({{"Consultation_transcript",
                                  {{{"subject", "doctor"}, {"date", "2026-01-01T00:00:00+00:00"}, {"content", "Bonjour"}},
                                   {{"subject", "doctor"}, {"date", "2026-01-01T00:00:01.500+00:00"}, {"content", "au revoir"}}}},
                                 {"Dictated_letter", "Bonjour au revoir"},
                                 {"Transcript_audio_UUID", {"sess-9"}}})
                               .dump());
  EXPECT_EQ(read(state()->dictated_letter), "Bonjour au revoir");
  // The clock has moved 1.5 s since the first chunk, so this equality holds only if the second one
  // stamped its own time.
  EXPECT_EQ(read(state()->last_press_button_activity_at), app.clock().now());
}

TEST_F(ChunkRecording, WithoutAUserNothingIsSentButTheChunkIsKept) {
  // Going through the lock makes the count of zero meaningful: both updates have run and ended by
  // the time it is read.
  record_behind_a_save({"Bonjour", ""});
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(read(state()->transcript_entries).size(), 2u);
  EXPECT_EQ(read(state()->dictated_letter), "Bonjour ") << "an empty chunk still adds its space";
}

TEST_F(ChunkRecording, TheLetterSentIsRebuiltFromTheEntriesAndWaitingUpdatesSendItOnce) {
  // With an id in place the specialty and the creation are skipped, so the first request is
  // already the update.
  put(state()->consultation_id, std::optional<std::uint32_t>(42));
  record("un");
  ASSERT_TRUE(server.wait_for_requests(1));
  // Changes the letter's cell but not the entries, to tell which of the two the update is built
  // from.
  put(state()->dictated_letter, std::string("édité par le médecin"));
  record_behind_a_save({"", "trois"});
  ASSERT_EQ(requests("POST").size(), 0u) << "an id already held is used";
  ASSERT_EQ(requests("PATCH").size(), 2u) << "the last chunk's update carries the one before it";
  const auto last = Json::parse(requests("PATCH").back().body)["data"];
  // The entries "un", "" and "trois" joined by single spaces give two spaces in a row, and the
  // edited text does not appear.
  EXPECT_EQ(last["Dictated_letter"], "un  trois");
  // No audio session was set, so its field is left out rather than sent empty; the transcript and
  // the letter remain.
  EXPECT_FALSE(last.contains("Transcript_audio_UUID"));
  EXPECT_EQ(last.size(), 2u);
}

TEST_F(ChunkRecording, AFailedUpdateIsTriedAgainFurtherAndFurtherApartUntilALaterChunkTakesOver) {
  struct Case {
    const char* name;
    std::size_t failures;      // replies refused before the back end answers
    std::size_t updates_sent;  // for the first chunk
    int status = 503;          // of the refusals
  };
  // Two refusals and then a success make three updates. A 503 that never ends stops after the
  // first attempt and kChunkUpdateRetries more, while a 400 is not tried again at all.
  const Case cases[] = {
      {"back after two failures", 2, 3},
      {"down for good", 100, 1 + kChunkUpdateRetries},
      {"refused for good", 100, 1, 400},
  };
  put(state()->consultation_id, std::optional<std::uint32_t>(42));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = server.request_count();
    std::atomic<std::size_t> refused{0};
    server.on("PATCH", "/items/Consultations", [&](const tevra::testing::RecordedRequest&) {
      // The counter is compared before it grows: with two failures, requests 0 and 1 are refused
      // and request 2 is answered 200.
      return refused++ < c.failures ? ScriptedReply::json(c.status, "{}") : ScriptedReply::json(200, "{}");
    });
    record("un");
    auto delay = kChunkUpdateFirstRetryDelay;
    // Each turn waits for the refused request and then for the sleeping retry before it moves the
    // clock; advancing earlier would start the pause from a later time. The expected pauses are d,
    // 2d, 4d and so on.
    for (std::size_t sent = 1; sent < c.updates_sent; ++sent) {
      ASSERT_TRUE(server.wait_for_requests(before + sent));
      ASSERT_TRUE(app.clock().wait_for_sleepers(1));
      EXPECT_EQ(app.clock().next_wake(), app.clock().now() + delay);
      app.clock().advance(delay);
      delay *= 2;
    }
    ASSERT_TRUE(server.wait_for_requests(before + c.updates_sent));
    // The last attempt has to be over before an empty clock can mean that no retry was planned.
    // The handler also refers to this turn's counter, so no request may still be running when the
    // turn ends.
    ASSERT_TRUE(tevra::testing::eventually([&] { return state()->press_button_save_lock->try_lock().has_value(); }));
    EXPECT_FALSE(app.clock().next_wake()) << "no more attempts";
    EXPECT_EQ(server.request_count(), before + c.updates_sent);
  }

  // A later chunk's update carries the failed one's text: the failed one is not tried again.
  server.on("PATCH", "/items/Consultations", ScriptedReply::json(503, "{}"));
  const auto before = server.request_count();
  record("deux");
  ASSERT_TRUE(server.wait_for_requests(before + 1));
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  server.on("PATCH", "/items/Consultations", ScriptedReply::json(200, "{}"));
  // The clock has not moved since the refusal, so the second request can only come from this chunk
  // and not from the retry.
  record("trois");
  ASSERT_TRUE(server.wait_for_requests(before + 2));
  // Passes the moment when the failed update would have been retried; the count must stay at two.
  app.clock().advance(kChunkUpdateFirstRetryDelay);
  ASSERT_TRUE(tevra::testing::eventually([&] { return !app.clock().next_wake(); }));
  EXPECT_EQ(server.request_count(), before + 2);
}

// A dictation whose back end is slow to answer the record update.
class SlowBackEnd : public SocketTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, since the lines below use its handle and state.
    SocketTest::SetUp();
    ASSERT_TRUE(handle().manage<ReaderRoutes>(make_dictation_routes()));
    // The routes paste a final text into the application in front.
    ASSERT_TRUE(handle().manage(std::make_shared<simulation::PasteState>()));
    // With the user and the record id known, a final text leads straight to the PATCH that the
    // test holds.
    write(state().user_uuid, std::optional<std::string>("user-1"));
    write(state().consultation_id, std::optional<std::uint32_t>(42));
    directus.on("PATCH", "/items/Consultations", held.handler());
  }
  Instant frame_at(const LastFrameAt& l) {
    return run([](LastFrameAt l) -> runtime::Task<Instant> { co_return *co_await l->lock(); }(l));
  }

  FakeHttpServer directus;
  // Before "::" the compiler looks up namespaces and types only, so this names the namespace
  // although the member above has the same name; the later directus.base_url() is the member.
  directus::ScopedServiceBase base{directus::Service::directus, directus.base_url()};
  tevra::testing::HeldReply held{ScriptedReply::json(200, "{}")};
};

TEST_F(SlowBackEnd, TheReaderKeepsReadingAndTheLinkStaysAliveWhileAnUpdateIsInFlight) {
  auto last_frame_at = attach(1, true, true);
  // The keep-alive shares the cell that the reader stamps on each frame, which lets the test see
  // the pongs being read.
  app.runtime().spawn(ws_keepalive_task(handle(), state_ptr(), last_frame_at, 1));
  server.send_text(0, R"({"type":"transcript","message":{"transcript":"Le patient va bien."}})");
  ASSERT_TRUE(held.wait_held(1));

  // Sent while the update is unanswered, so its event can appear only if the reader did not wait
  // for the reply.
  server.send_text(0, R"({"type":"transcript.partial","message":{"transcript":"Il tou","segment_id":"B"}})");
  ASSERT_TRUE(wait_for_event("partial-transcript", 2)) << "after the empty one of the final message";
  // Longer than the keep-alive's silence limit: each ping's pong is read as it comes.
  for (auto waited = 0s; waited <= kSilenceLimit; waited += kKeepalivePeriod) {
    // The keep-alive must be asleep for a full period before the clock moves, or its next ping
    // would be timed from a later moment. The loop still runs when waited equals the limit, so the
    // total time passed goes beyond it.
    ASSERT_TRUE(tevra::testing::eventually([&] { return clock().next_wake() == clock().now() + kKeepalivePeriod; }));
    clock().advance(kKeepalivePeriod);
    // Waiting for the pong here keeps the silence to one period; otherwise the next step would add
    // to it and could end the link for want of a frame.
    ASSERT_TRUE(tevra::testing::eventually([&] { return frame_at(last_frame_at) == clock().now(); }))
        << "the pong after " << (waited + kKeepalivePeriod).count() << " s was not read";
  }
  EXPECT_TRUE(emitted("ws-closed").empty());
  EXPECT_TRUE(read(state().ws_connected));

  held.release();
  // The request was received before its reply was held, so it can be read without another wait.
  const auto update = directus.last_request();
  EXPECT_EQ(Json::parse(update.body)["data"]["Dictated_letter"], "Le patient va bien.");
}

TEST(AutosaveBody, EmptyWithoutEntriesOrSession) {
  // With neither entries nor a session there is no field to write, and the body is empty; a
  // session alone gives a list of one.
  EXPECT_TRUE(build_autosave_body({}, std::nullopt).empty());
  EXPECT_EQ(build_autosave_body({}, "s").dump(), R"({"Transcript_audio_UUID":["s"]})");
}

}  // namespace
}  // namespace tevra::transcription
