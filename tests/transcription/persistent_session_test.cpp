// A dictation that survives a reconnection, end to end on the loopback fakes (content back end,
// transcription service, WSS socket): the persistent session, acknowledged and unacknowledged
// frames, a dropped or silent link, the replay on the reopened session, routed text and commands,
// the end of the stream. Then the same road under a thousand seeded faults on the manual clock.
// Each runs against a service that gives the same session id at every start, and against one
// that gives a new id at every start (the unacknowledged audio then goes to the new session).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "simulation/insertion.hpp"
#include "directus/context.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fake_transcription_service.hpp"
#include "tests/transcription/socket_fixture.hpp"
#include "transcription/audio.hpp"
#include "transcription/dictation_routes.hpp"
#include "transcription/kept_letters.hpp"
#include "transcription/persistent_socket.hpp"

namespace tevra::transcription {
namespace {

using Kind = WsFrameRecord::Kind;
using tevra::testing::FakeHttpServer;
using tevra::testing::FakeTranscriptionService;
using tevra::testing::ScriptedReply;

std::uint64_t offset_of(const std::string& frame) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(frame[4 + i]);
  return v;
}

// A frame as the model knows it: first sample and sample count.
struct Sent {
  std::uint64_t offset = 0;
  std::uint64_t samples = 0;
  std::uint64_t end() const { return offset + samples; }
  bool operator==(const Sent&) const = default;
};

class PersistentSession : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    ASSERT_TRUE(handle().manage<ReaderRoutes>(make_dictation_routes()));
    // The routes paste a final text into the application in front.
    ASSERT_TRUE(handle().manage(std::make_shared<simulation::PasteState>()));
    for (const char* name : {"accumulated-text", "open-medical-recommendation"})
      handle().listen(name, [this, n = std::string(name)](const platform::shell::EmittedEvent& e) {
        std::lock_guard lock(mine_mutex);
        mine.push_back({n, e.payload});
      });
    directus.on("GET", "/items/Dictionnary", ScriptedReply::json(200, R"({"data":[]})"));
    directus.on("GET", "/items/Vocal_commands",
                ScriptedReply::json(200, R"({"data":[{"pronounced_form":"signature","content":"Dr Martin"}]})"));
    directus.on("GET", "/items/User_settings",
                ScriptedReply::json(200, R"({"data":[{"Audio_retention_enabled":false,"Specialty":3}]})"));
    directus.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":42}})"));
    directus.on("PATCH", "/items/Consultations", ScriptedReply::json(200, R"({"data":[{"id":42}]})"));
  }

  // The command, its pauses (the close pause, the opening's marker pause) passed on the manual
  // clock. After a silent link, `within` takes in the limit of the old writer's close too (the
  // silent peer never answers it).
  static constexpr runtime::Clock::duration kPauses =
      std::max<runtime::Clock::duration>(kPersistentClosePause, kCloseMarkerPause);
  Result<Json> ensure(runtime::Clock::duration within = kPauses) {
    auto future = start_ensure();
    if (!pass_pauses(future, within))
      return std::unexpected(std::string("<no answer>"));
    return future.get();
  }
  std::future<Result<Json>> start_ensure() {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    app.runtime().spawn([](platform::shell::AppHandle h, std::shared_ptr<std::promise<Result<Json>>> p) -> runtime::Task<void> {
      PersistentSocketArgs args{"user-1", "fr", "cardio", std::nullopt};
      p->set_value(co_await ensure_persistent_websocket(h, std::move(args)));
    }(handle(), promise));
    return future;
  }

  // One audio call, its real duration on the runtime kept. The test then waits until the sender
  // has written the frame, so that moving the clock never overtakes a write in progress.
  Sent send(std::uint64_t samples) {
    const Sent sent{state().audio_sample_offset->load(), samples};
    auto [reply, took] = run([](platform::shell::AppHandle h, std::vector<std::int16_t> chunk)
                                 -> runtime::Task<std::pair<Result<Json>, std::chrono::steady_clock::duration>> {
      const auto start = std::chrono::steady_clock::now();
      auto r = co_await send_audio_chunk(h, std::move(chunk));
      co_return std::pair{std::move(r), std::chrono::steady_clock::now() - start};
    }(handle(), std::vector<std::int16_t>(samples, 7)));
    EXPECT_EQ(reply, Json(nullptr));
    call_times.push_back(took);
    EXPECT_TRUE(sender_idle());
    return sent;
  }
  std::vector<std::chrono::steady_clock::duration> call_times;
  std::vector<Sent> received(std::size_t connection) {
    std::vector<Sent> out;
    for (const auto& f : server.frames(connection))
      if (f.kind == Kind::binary && f.data.starts_with("OFFS"))
        out.push_back({offset_of(f.data), (f.data.size() - types::kAudioFrameHeaderSize) / 2});
    return out;
  }
  bool wait_for_binary(std::size_t connection, std::size_t count) {
    // The client sends only audio on these connections, so every frame the fake records is one.
    return server.wait_for_frames(connection, count);
  }
  // Sends an acknowledgement and waits until the reader took it.
  bool acknowledge(std::size_t connection, std::uint64_t offset) {
    server.send_text(connection, fmt::format(R"({{"type":"audio.ack","message":{{"offset":{}}}}})", offset));
    return poll([&] { return read(state().last_acked_offset) == std::optional<std::uint64_t>(offset); });
  }
  bool wait_disconnected() {
    return poll([&] { return !read(state().ws_connected); });
  }
  template <class F>
  bool poll(F done) {
    return tevra::testing::eventually(done);
  }
  std::vector<Emitted> mine_named(std::string_view name) {
    std::lock_guard lock(mine_mutex);
    std::vector<Emitted> out;
    for (const auto& e : mine)
      if (e.name == name) out.push_back(e);
    return out;
  }

  std::mutex mine_mutex;
  std::vector<Emitted> mine;
  FakeHttpServer directus;
  FakeTranscriptionService service;
  directus::ScopedServiceBase directus_base{directus::Service::directus, directus.base_url()};
  directus::ScopedServiceBase service_base{directus::Service::transcription, service.base_url()};
};

enum class SessionIds { same_at_every_start, new_at_every_start };

// The session starts answer as GetParam() says. Time moves only to wake a sleep due within the
// reconnection's pauses (see `ensure`), so a dictation's frames stay far inside the ring's age
// limit however long the test runs, except where a test moves the clock on purpose.
class EverySessionStart : public PersistentSession, public ::testing::WithParamInterface<SessionIds> {
 protected:
  void SetUp() override {
    PersistentSession::SetUp();
    service.set_new_session_per_start(GetParam() == SessionIds::new_at_every_start);
  }
  // The id the `n`-th session start (from 1) gave.
  std::string session_of(int n) const {
    return GetParam() == SessionIds::new_at_every_start ? fmt::format("sess-{:04}", n) : "sess-0001";
  }
};

INSTANTIATE_TEST_SUITE_P(, EverySessionStart,
                         ::testing::Values(SessionIds::same_at_every_start, SessionIds::new_at_every_start),
                         [](const auto& info) {
                           return info.param == SessionIds::same_at_every_start ? "SameIdAtEveryStart"
                                                                                : "NewIdAtEveryStart";
                         });

TEST_P(EverySessionStart, ADictationSurvivesAReconnection) {
  auto first = ensure();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, Json(1));
  ASSERT_TRUE(server.wait_for_connections(1));
  EXPECT_NE(server.target(0).find(session_of(1)), std::string::npos) << server.target(0);

  std::vector<Sent> sent;
  for (int i = 0; i < 4; ++i) sent.push_back(send(100));
  ASSERT_TRUE(wait_for_binary(0, 4));
  EXPECT_EQ(received(0), sent);
  ASSERT_TRUE(acknowledge(0, 200));  // the first two frames are safe

  server.drop(0);
  ASSERT_TRUE(wait_for_event("ws-closed"));
  ASSERT_TRUE(wait_disconnected());
  sent.push_back(send(50));  // while the link is down: held
  sent.push_back(send(50));

  auto second = ensure();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, Json(2));
  EXPECT_NE(server.target(1).find(session_of(2)), std::string::npos) << server.target(1);
  ASSERT_TRUE(wait_for_binary(1, 4));
  EXPECT_EQ(received(1), (std::vector<Sent>(sent.begin() + 2, sent.end()))) << "only unacknowledged frames again";

  server.send_text(1, R"({"type":"transcript","message":{"transcript":"Le patient va bien."}})");
  server.send_text(1, R"({"type":"command","message":{"command_id":"medical_recommendation"}})");
  ASSERT_TRUE(poll([&] { return !mine_named("open-medical-recommendation").empty(); }));
  const auto text = mine_named("accumulated-text");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].payload, "Le patient va bien.");
  ASSERT_TRUE(poll([&] {
    for (const auto& r : directus.requests())
      if (r.method == "PATCH" && r.path == "/items/Consultations") return true;
    return false;
  })) << "the chunk was recorded in the consultation";

  EXPECT_EQ(run(send_ending_session(handle())), Json(nullptr));
  ASSERT_TRUE(server.wait_for_frames(1, 5));
  server.send_text(1, R"({"type":"audio.all_processed"})");
  ASSERT_TRUE(wait_for_event("audio-all-processed"));
  ASSERT_TRUE(acknowledge(1, sent.back().end()));
  EXPECT_TRUE(poll([&] { return read(state().audio_ring).empty(); }));

  // The audio-retention setting, once known, is not asked again.
  std::size_t setting_reads = 0;
  for (const auto& r : directus.requests())
    if (r.query.find("fields=Audio_retention_enabled") != std::string::npos) ++setting_reads;
  EXPECT_EQ(setting_reads, 1u);
  EXPECT_EQ(read(state().audio_retention_enabled), std::optional<bool>(false));
}

// The service stops reading and writing with the connection open, for 90 s of dictation: the
// link watch declares it dead, and the reconnection gets every frame since the acknowledgement,
// those sent into the silence first, then those held once the link was down.
TEST_P(EverySessionStart, ANinetySecondSilentLinkDuringDictationLosesNoFrame) {
  constexpr auto kChunkEvery = 100ms;
  constexpr auto kSilence = 90s;
  ASSERT_TRUE(ensure());
  std::vector<Sent> pending;
  for (int i = 0; i < 4; ++i) pending.push_back(send(16));
  ASSERT_TRUE(wait_for_binary(0, 4));
  ASSERT_TRUE(acknowledge(0, pending[1].end()));
  pending.erase(pending.begin(), pending.begin() + 2);

  server.silence(0);
  for (auto silent = 0ms; silent < kSilence; silent += kChunkEvery) {
    clock().advance(kChunkEvery);
    pending.push_back(send(16));
  }
  ASSERT_TRUE(wait_for_event("ws-closed"));
  EXPECT_EQ(emitted("ws-closed")[0].payload["code"], 1006);
  ASSERT_TRUE(wait_disconnected());

  ASSERT_TRUE(ensure(kCloseLimit));
  ASSERT_TRUE(wait_for_binary(1, pending.size()));
  EXPECT_EQ(received(1), pending);
  server.drop(0);
}

TEST(AudioRetentionSetting, TheUserIsEncodedAndOnlyABoolOfTheFirstItemCounts) {
  EXPECT_EQ(audio_retention_settings_endpoint("u 1&x=y/é"),
            "/items/User_settings?filter[User_id][_eq]=u%201%26x%3Dy%2F%C3%A9&fields=Audio_retention_enabled&limit=1");
  struct Case {
    const char* reply;
    std::optional<bool> value;
  };
  const Case cases[] = {{R"({"data":[{"Audio_retention_enabled":true}]})", true},
                        {R"({"data":[{"Audio_retention_enabled":false},{"Audio_retention_enabled":true}]})", false},
                        {R"({"data":[]})", std::nullopt},
                        {R"({"data":[{"Audio_retention_enabled":null}]})", std::nullopt},
                        {R"({"data":[{"Audio_retention_enabled":"true"}]})", std::nullopt},
                        {R"({"data":{}})", std::nullopt},
                        {R"({})", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(audio_retention_of(Json::parse(c.reply)), c.value) << c.reply;
}

TEST_F(PersistentSession, TheCachedCommandsStandInWhenTheyCannotBeLoaded) {
  ASSERT_TRUE(ensure());
  directus.on("GET", "/items/Vocal_commands", ScriptedReply::json(500, "{}"));
  ::testing::internal::CaptureStderr();
  auto again = ensure();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(err.find("– fallback sur 1 commandes en cache"), std::string::npos) << err;
  const auto start = Json::parse(service.requests(FakeTranscriptionService::Route::session_start).back().body);
  EXPECT_EQ(start["auto_insert"].size(), 1u);
  EXPECT_EQ(read(state().vocal_commands_cache).size(), 1u);
}

TEST_F(PersistentSession, WithoutCommandsOrCacheTheCallFailsWithTheSocketAlreadyClosed) {
  directus.on("GET", "/items/Vocal_commands", ScriptedReply::json(500, "{}"));
  write(state().accumulated_text, std::string("texte d'avant"));
  auto refused = ensure();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Impossible de charger les commandes vocales et aucun cache disponible: "))
      << refused.error();
  EXPECT_EQ(read(state().accumulated_text), "");
  EXPECT_EQ(read(state().user_uuid), std::optional<std::string>("user-1"));
  EXPECT_FALSE(read(state().ws_connected));
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(PersistentSession, AnotherPhysiciansSessionEndsTheConsultationUnderWayAndKeepsItsLetterForItsRecord) {
  struct Case {
    const char* previous;  // who dictated before this session
    bool ends;
  };
  for (const auto& c : {Case{"user-1", false}, Case{"user-0", true}}) {
    SCOPED_TRACE(c.previous);
    for (const auto& f : std::filesystem::directory_iterator(*kept_letters_folder())) std::filesystem::remove(f.path());
    write(state().user_uuid, std::optional<std::string>(c.previous));
    write(state().dictated_letter, std::string("lettre du patient de l'autre médecin"));
    write(state().consultation_id, std::optional<std::uint32_t>(12));
    write(state().audio_retention_enabled, std::optional<bool>(true));  // the previous physician's setting
    ASSERT_TRUE(ensure());
    // This physician's own setting (off) is read when the physician changed.
    EXPECT_EQ(read(state().audio_retention_enabled), std::optional<bool>(!c.ends));
    EXPECT_EQ(read(state().user_uuid), std::optional<std::string>("user-1"));
    EXPECT_EQ(read(state().consultation_id), c.ends ? std::nullopt : std::optional<std::uint32_t>(12));
    EXPECT_EQ(read(state().dictated_letter).empty(), c.ends);
    std::size_t kept = 0;
    for (const auto& f : std::filesystem::directory_iterator(*kept_letters_folder())) {
      const auto letter = Json::parse(testing::read_file(f.path()));
      kept += letter["consultation_id"] == 12 && letter["update"]["Dictated_letter"] == "lettre du patient de l'autre médecin";
    }
    EXPECT_EQ(kept, c.ends ? 1u : 0u);
  }
}

// Faults injected between the chunks of short dictations; each dictation ends acknowledged whole,
// so that no frame outlives the ring's bound. A silent link takes the clock through the link
// watch's limits, so it ends its dictation; so do two silent links in a row (the replay goes into
// the second one, nothing acknowledged between them) and a stall of a service that answers the
// pings only, with pauses in the dictation. A share of the reconnections meet failing session
// starts (5xx, 401, a cut reply, one that times out), with the dictation going on meanwhile.
TEST_P(EverySessionStart, AThousandFaultsLoseNoFrameAndResendNoneAfterItsAcknowledgement) {
  int faults = 1000;
  if (const char* given = std::getenv("TEVRA_FAULT_COUNT")) faults = std::atoi(given);
  constexpr int kFaultsPerDictation = 10;
  std::uint64_t seed = 20261216;
  if (const char* given = std::getenv("TEVRA_FAULT_SEED")) seed = std::strtoull(given, nullptr, 10);
  SCOPED_TRACE(fmt::format("seed {} (set TEVRA_FAULT_SEED to replay)", seed));
  std::mt19937_64 random(seed);
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
  auto samples = [&] { return std::uniform_int_distribution<std::uint64_t>(1, 160)(random); };

  std::vector<Sent> pending;   // sent, not yet acknowledged (as the client took the acknowledgements)
  std::vector<Sent> expected;  // what the current connection's peer must receive, in order
  std::uint64_t acked = 0;     // the client's last acknowledgement
  std::size_t connection = 0;  // the fake's index of the current connection
  bool reading = false;        // the current connection's peer reads (a stalled one does not)
  int drops = 0, refusals = 0, stalls = 0, silences = 0, double_silences = 0, paused_stalls = 0, lost_acks = 0,
      failed_starts = 0;

  // The dictation goes on for `length` while no connection takes it: chunks wait in the ring.
  auto dictate_for = [&](runtime::Clock::duration length) {
    for (auto spent = runtime::Clock::duration{}; spent < length; spent += kWatchdogPeriod) {
      clock().advance(kWatchdogPeriod);
      pending.push_back(send(samples()));
    }
  };
  // A session start that fails; the front end tries again a little later, the dictation going on.
  // The command's pauses, and the close of a silent link's writer before them, are passed.
  auto failing_start = [&]() -> bool {
    ++failed_starts;
    const int how = std::uniform_int_distribution<int>(0, 3)(random);
    ScriptedReply reply = ScriptedReply::json(how == 0 ? 503 : 401, R"({"detail":"refus"})");
    if (how == 2) {
      reply = ScriptedReply::json(201, R"({"data":{"uuid":"sess-cut"}})");
      reply.missing_bytes = 16;
    }
    if (how == 3) reply.hang = true;
    service.script_once(FakeTranscriptionService::Route::session_start, reply);
    const auto starts = service.requests(FakeTranscriptionService::Route::session_start).size();
    auto attempt = start_ensure();
    if (how == 3) {
      // Unanswered until the client's time limit, which the clock reaches while audio comes.
      // The command's pauses before the request are passed as `ensure` passes them.
      if (!poll([&] {
            const auto next = clock().next_wake();
            if (next && *next <= clock().now() + kCloseLimit) clock().advance(*next - clock().now());
            return service.requests(FakeTranscriptionService::Route::session_start).size() > starts;
          }))
        return false;
      dictate_for(directus::kReadLimit + kWatchdogPeriod);
    }
    if (!pass_pauses(attempt, kCloseLimit) || attempt.get()) return false;
    dictate_for(std::uniform_int_distribution<int>(1, 4)(random) * kWatchdogPeriod);
    return true;
  };
  // Reconnects through the front end's one call (refused first when asked, after failing session
  // starts when `starts_may_fail`) and checks that the replay is exactly the pending frames.
  auto reopen = [&](bool refuse_first, bool stall, bool after_silence = false, bool starts_may_fail = true) -> bool {
    if (starts_may_fail && chance(20)) {
      for (int n = std::uniform_int_distribution<int>(1, 2)(random); n > 0; --n)
        if (!failing_start()) return false;
    }
    if (refuse_first) {
      server.set_mode(FakeWsServer::Mode::refuse);
      if (ensure()) return false;
    }
    server.set_mode(stall ? FakeWsServer::Mode::accept_mute : FakeWsServer::Mode::accept);
    if (after_silence ? !ensure(kCloseLimit) : !ensure()) return false;
    connection = server.connection_count() - 1;
    reading = !stall;
    expected = pending;
    if (!reading) return true;
    // The replay comes first and whole, before any new chunk is sent.
    if (!wait_for_binary(connection, expected.size())) return false;
    return received(connection) == expected;
  };
  auto cut = [&] {
    server.drop(connection);
    return wait_disconnected();
  };
  // Until the link watch has declared the connection dead: on a busy machine it can fall a turn
  // behind the clock moved in a row (it sleeps again from a later instant), so it is nudged on a
  // watchdog period at a time. The extra time stays well inside the ring's bound.
  auto nudge_until_dead = [&] {
    for (auto extra = 0s; extra < kKeepalivePeriod + kWatchdogPeriod; extra += kWatchdogPeriod) {
      if (tevra::testing::eventually([&] { return !read(state().ws_connected); }, 2s)) return true;
      clock().advance(kWatchdogPeriod);
    }
    return wait_disconnected();
  };
  // The dictation goes on while the link watch finds the silent link dead (within its silence
  // limit and one keep-alive turn): chunks go into the silence, then are held.
  auto dictate_into_silence = [&] {
    for (auto spent = 0s; spent < kSilenceLimit + 2 * kKeepalivePeriod; spent += kWatchdogPeriod) {
      clock().advance(kWatchdogPeriod);
      pending.push_back(send(samples()));
    }
    return nudge_until_dead();
  };
  // The service answers the pings and nothing else while the doctor dictates with pauses of 15 s:
  // the stall is declared within the stall limit and a turn of the oldest unacknowledged frame.
  auto stall_with_pauses = [&]() -> bool {
    const auto first_at = clock().now();
    pending.push_back(send(samples()));
    int turn = 0;
    while (clock().now() - first_at < kStallLimit + kWatchdogPeriod && read(state().ws_connected)) {
      clock().advance(kWatchdogPeriod);
      if (++turn % 4 == 0) pending.push_back(send(samples()));
    }
    return nudge_until_dead() && clock().now() - first_at <= kStallLimit + kKeepalivePeriod + 2 * kWatchdogPeriod;
  };

  ASSERT_TRUE(reopen(false, false, false, false));
  int in_dictation = 0;
  for (int fault = 0; fault < faults; ++fault) {
    // Some dictation: frames go out (or wait in the ring while the link is down).
    const int chunks = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < chunks; ++i) {
      pending.push_back(send(samples()));
      expected.push_back(pending.back());
    }
    if (reading) {
      ASSERT_TRUE(wait_for_binary(connection, expected.size())) << "fault " << fault;
      ASSERT_EQ(received(connection), expected) << "fault " << fault;
    }

    // Often the service acknowledges part of what it received on this connection.
    if (reading && !pending.empty() && chance(60)) {
      std::vector<std::uint64_t> ends;
      for (const auto& f : received(connection))
        if (f.end() > acked) ends.push_back(f.end());
      if (!ends.empty()) {
        if (chance(25)) {
          ++lost_acks;  // this acknowledgement never arrives: its frames must come again
        } else {
          const auto to = ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(random)];
          ASSERT_TRUE(acknowledge(connection, to)) << "fault " << fault;
          acked = to;
          std::erase_if(pending, [&](const Sent& s) { return s.end() <= acked; });
        }
      }
    }

    // The fault: the link drops, a reconnection is refused once, the new peer stalls, the
    // service goes silent with the connection open (once, or twice in a row), or it answers
    // only the pings while the dictation pauses.
    const int kind = std::uniform_int_distribution<int>(0, 5)(random);
    bool dictation_ends = ++in_dictation == kFaultsPerDictation;
    if (kind == 3 || kind == 4) {
      kind == 3 ? ++silences : ++double_silences;
      auto silent = connection;
      server.silence(silent);
      ASSERT_TRUE(dictate_into_silence()) << "fault " << fault;
      if (kind == 4) {
        // The replay goes into a second silent link: nothing is acknowledged between the two.
        ASSERT_TRUE(reopen(false, false, true, false)) << "fault " << fault << " after a silent link";
        server.drop(silent);
        silent = connection;
        server.silence(silent);
        ASSERT_TRUE(dictate_into_silence()) << "fault " << fault << " second silent link";
      }
      ASSERT_TRUE(reopen(false, false, true, kind == 3)) << "fault " << fault << " after a silent link";
      server.drop(silent);
      dictation_ends = true;
    } else if (kind == 5) {
      ++paused_stalls;
      ASSERT_TRUE(stall_with_pauses()) << "fault " << fault << ": the stall was not declared in time";
      ASSERT_TRUE(reopen(false, false)) << "fault " << fault << " after a stall with pauses";
      dictation_ends = true;
    } else {
      ASSERT_TRUE(cut()) << "fault " << fault;
      if (chance(50)) pending.push_back(send(samples()));  // while down: held for the replay
      kind == 0 ? ++drops : kind == 1 ? ++refusals : ++stalls;
      ASSERT_TRUE(reopen(kind == 1, kind == 2)) << "fault " << fault << " kind " << kind;
      if (kind == 2) {
        pending.push_back(send(samples()));  // into the stalled link: sent, never received
        ASSERT_TRUE(cut()) << "fault " << fault;
        ASSERT_TRUE(reopen(false, false)) << "fault " << fault << " after a stall";
      }
    }

    // The end of a dictation: everything acknowledged, nothing left to replay.
    if (dictation_ends) {
      in_dictation = 0;
      if (!pending.empty()) {
        acked = pending.back().end();
        ASSERT_TRUE(acknowledge(connection, acked)) << "fault " << fault;
        pending.clear();
      }
      ASSERT_TRUE(poll([&] { return read(state().audio_ring).empty(); })) << "fault " << fault;
    }
  }
  EXPECT_EQ(drops + refusals + stalls + silences + double_silences + paused_stalls, faults);
  EXPECT_TRUE(emitted("audio-lost").empty()) << "the ring dropped audio";
  std::sort(call_times.begin(), call_times.end());
  const auto micros = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  };
  std::cout << fmt::format("seed {}: {} drops, {} refused reconnections, {} stalls, {} silent links, {} two silent "
                           "links in a row, {} stalls with pauses, {} failed session starts, {} lost "
                           "acknowledgements; {} audio calls, 99.9th percentile {} µs, longest {} µs\n",
                           seed, drops, refusals, stalls, silences, double_silences, paused_stalls, failed_starts,
                           lost_acks, call_times.size(), micros(call_times[call_times.size() * 999 / 1000]),
                           micros(call_times.back()));
}

}  // namespace
}  // namespace tevra::transcription
