// Take audio files: their header, their folder, the commands, the start-up purge and the
// attachment to the consultation on a loopback content back end.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "directus/context.hpp"
#include "tests/transcription/capture_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/held_reply.hpp"
#include "tests/support/temp_dir.hpp"
#include "platform/shell/control.hpp"
#include "tests/support/eventually.hpp"
#include "transcription/audio.hpp"
#include "transcription/audio_retention.hpp"

namespace tevra::transcription {
namespace {

namespace fs = std::filesystem;
using tevra::testing::FakeHttpServer;
using tevra::testing::ScriptedReply;
using namespace std::chrono_literals;
using tevra::testing::eventually;

std::string bytes_of(const fs::path& file) { return tevra::testing::read_file(file); }

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

class TakeFiles : public CaptureTest {
 protected:
  fs::path folder() { return tmp.path() / ("tevra-dictee-" + std::to_string(::geteuid())); }
  std::vector<fs::path> take_files() {
    std::vector<fs::path> out;
    if (fs::exists(folder()))
      for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path());
    return out;
  }
  // Appends `n` bytes of audio to the open take, as the audio path does for each chunk.
  void record(std::size_t n) {
    auto write = [](types::AppState& s, std::size_t count) -> runtime::Task<int> {
      auto open = co_await s.current_take_wav->lock();
      if (open->has_value()) write_take_audio(**open, std::vector<std::uint8_t>(count, 0x11));
      co_return 0;
    };
    run(write(state(), n));
  }
  bool take_open() {
    auto check = [](types::AppState& s) -> runtime::Task<bool> { co_return (co_await s.current_take_wav->lock())->has_value(); };
    return run(check(state()));
  }
};

TEST(WavHeader, SizesAreLittleEndianAndCappedAtTheLargestRiffSize) {
  struct Case {
    std::uint64_t data;
    std::uint32_t riff, size;
  };
  const Case cases[] = {{0, 36, 0}, {32'000, 32'036, 32'000}, {kWavLargestDataSize, 4'294'967'295u, 4'294'967'259u},
                        {kWavLargestDataSize + 1000, 4'294'967'295u, 4'294'967'259u}};
  for (const auto& c : cases) {
    const auto h = wav_header(c.data);
    const std::string bytes(h.begin(), h.end());
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), c.riff) << c.data;
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(bytes.substr(16, 20), std::string("\x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\x00\x7d\0\0\x02\0\x10\0", 20));
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), c.size) << c.data;
  }
}

TEST_F(TakeFiles, ATakeIsCompletedWithItsRealSizesAndHandedToTheFrontEnd) {
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  ASSERT_EQ(take_files().size(), 1u);
  const auto file = take_files()[0];
  EXPECT_EQ(u32_at(bytes_of(file), 40), 0u);  // until completed, the header announces no audio
  record(32'000);
  record(13'000);

  auto reply = run(stop_audio_retention(app.handle(), false));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["path"], file.string());
  EXPECT_EQ((*reply)["duration_seconds"], 1.40625);
  const auto bytes = bytes_of(file);
  ASSERT_EQ(bytes.size(), 44u + 45'000u);
  const auto header = wav_header(45'000);
  EXPECT_EQ(bytes.substr(0, 44), std::string(header.begin(), header.end()));
  EXPECT_EQ(u32_at(bytes, 4), 45'036u);

  EXPECT_EQ(run(stop_audio_retention(app.handle(), false)), Json(nullptr));  // no take any more
  EXPECT_EQ(run(stop_audio_retention(app.handle(), true)), Json(nullptr));
}

TEST_F(TakeFiles, AnEmptyTakeCompletesAtZeroAndADiscardedOneIsDeleted) {
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  auto empty = run(stop_audio_retention(app.handle(), false));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["duration_seconds"], 0.0);
  EXPECT_EQ(bytes_of((*empty)["path"].get<std::string>()).size(), 44u);
  ASSERT_TRUE(delete_audio_retention_file((*empty)["path"].get<std::string>()));

  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));  // the first take is thrown away
  EXPECT_EQ(take_files().size(), 1u);
  EXPECT_EQ(run(stop_audio_retention(app.handle(), true)), Json(nullptr));
  EXPECT_TRUE(take_files().empty());
  record(100);  // no open take: nothing retained
  EXPECT_TRUE(take_files().empty());
}

TEST_F(TakeFiles, TakesOfTheSameMillisecondNeverShareAFileAndStayPrivate) {
  const auto now = app.clock().system_now();
  auto first = create_take_wav(now);
  auto second = create_take_wav(now);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  EXPECT_EQ(second->path.filename(), "tevra-dictee-" + std::to_string(ms + 1) + ".wav");
  EXPECT_EQ(fs::status(first->path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);

  auto before_1970 = create_take_wav(std::chrono::system_clock::time_point(-5s));
  ASSERT_TRUE(before_1970);
  EXPECT_EQ(before_1970->path.filename(), "tevra-dictee-0.wav");
}

TEST_F(TakeFiles, OpeningKeepsAnOpenTake) {
  ASSERT_TRUE(run(open_take_wav(app.handle(), state())));
  ASSERT_TRUE(run(open_take_wav(app.handle(), state())));
  EXPECT_EQ(take_files().size(), 1u);
}

TEST_F(TakeFiles, AFolderThatIsALinkIsRefused) {
  tevra::testing::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), folder());
  auto take = run(start_audio_retention(app.handle()));
  ASSERT_FALSE(take);
  EXPECT_TRUE(take.error().starts_with("Fichier audio de dictée impossible à ouvrir : ")) << take.error();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(TakeFiles, DeletionTakesOnlyTakeFilesOfTheTakeFolder) {
  ASSERT_TRUE(take_folder());
  std::ofstream(tmp.path() / "tevra-dictee-1.wav") << "x";  // right name, wrong folder
  std::ofstream(folder() / "notes.txt") << "x";            // right folder, wrong name
  tevra::testing::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "tevra-dictee-2.wav") << "x";
  fs::create_symlink(elsewhere.path() / "tevra-dictee-2.wav", folder() / "tevra-dictee-3.wav");
  fs::create_directory_symlink(elsewhere.path(), folder() / "sub");

  for (const auto& path : {tmp.path() / "tevra-dictee-1.wav", folder() / "notes.txt",
                           folder() / "sub" / "tevra-dictee-2.wav", folder() / ".." / "tevra-dictee-1.wav"}) {
    auto refused = delete_audio_retention_file(path.string());
    ASSERT_FALSE(refused) << path;
    EXPECT_TRUE(refused.error().starts_with("Suppression impossible : ")) << refused.error();
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "tevra-dictee-1.wav"));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "tevra-dictee-2.wav"));

  // A link named like a take is removed itself; what it points to stays.
  ASSERT_TRUE(delete_audio_retention_file((folder() / "tevra-dictee-3.wav").string()));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "tevra-dictee-2.wav"));
  auto missing = delete_audio_retention_file((folder() / "tevra-dictee-9.wav").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Suppression impossible : No such file or directory");
}

TEST_F(TakeFiles, ThePurgeDeletesTakesOlderThanADayThatNoRecordWaitsFor) {
  ASSERT_TRUE(take_folder());
  const auto now = std::chrono::system_clock::now();
  const auto file_time = [&](std::chrono::system_clock::duration ago) {
    return std::chrono::file_clock::from_sys(now - ago);
  };
  struct Case {
    std::string name;
    std::chrono::system_clock::duration age;
    bool stays;
  };
  const Case cases[] = {
      {"tevra-dictee-1.wav", 48h, false},
      {"tevra-dictee-2.wav", 86'400s, true},
      {"tevra-dictee-3.wav", 86'400s + 1ms, false},
      {"tevra-dictee-4.wav", -1h, true},  // from the future
      {"TEVRA-DICTEE-5.wav", 48h, true},
      {"tevra-dictee-6.wav.bak", 48h, true},
      {"tevra-dictee-7.wav", 48h, true},  // kept for its record, below
  };
  for (const auto& c : cases) {
    std::ofstream(folder() / c.name) << "x";
    fs::last_write_time(folder() / c.name, file_time(c.age));
  }
  std::ofstream(folder() / "tevra-dictee-7.wav.pending") << R"({"consultation_id":12,"data_bytes":1})";
  purge_stale_take_wavs(now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder() / c.name), c.stays) << c.name;
}

// ---- attachment ----

TEST_F(TakeFiles, AttachmentLinksOnlyAStringFileId) {
  struct Case {
    std::string reply;
    std::optional<std::string> linked;
  };
  const Case cases[] = {
      {R"({"data":{"id":"f-1"}})", "f-1"},
      {R"({"id":"f-2"})", "f-2"},
      {R"({"id":"f-3","data":{"id":4}})", std::nullopt},
  };
  server.on("PATCH", "/items/Consultations/12", ScriptedReply::json(200, "{}"));
  for (const auto& c : cases) {
    server.on("POST", "/files", ScriptedReply::json(200, c.reply));
    ASSERT_TRUE(run(start_audio_retention(app.handle())));
    record(32'000);
    const auto before = server.request_count();
    finish(attach_take_audio(app.handle(), 12));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size() - before, c.linked ? 2u : 1u) << c.reply;
    EXPECT_NE(requests[before].body.find("filename=\"tevra-dictee-"), std::string::npos);
    if (c.linked) {
      EXPECT_EQ(Json::parse(requests.back().body), (Json{{"Dictation_audio", *c.linked}})) << c.reply;
    }
    EXPECT_TRUE(take_files().empty()) << c.reply;
  }
}

TEST_F(TakeFiles, AFailedUploadIsKeptOnDiskAndSentFirstAtTheNextSaveOfAnyRecord) {
  server.on("POST", "/files", ScriptedReply::json(500, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(32'000);
  finish(attach_take_audio(app.handle(), 12));
  EXPECT_EQ(server.request_count(), 1u);
  ASSERT_EQ(take_files().size(), 2u) << "the take and the note of its record";
  fs::path kept;
  for (const auto& f : take_files())
    if (f.extension() == ".wav") kept = f;
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(bytes_of(kept).size(), kWavHeaderBytes + 32'000) << "completed";

  server.on("POST", "/files", ScriptedReply::json(200, R"({"data":{"id":"f-9"}})"));
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(100);
  finish(attach_take_audio(app.handle(), 13));  // another record's save
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[1].body.find(kept.filename().string()), std::string::npos) << "the older take first";
  EXPECT_EQ(requests[2].path, "/items/Consultations/12");
  EXPECT_EQ(Json::parse(requests[2].body), (Json{{"Dictation_audio", "f-9"}}));
  EXPECT_EQ(requests[4].path, "/items/Consultations/13");
  EXPECT_TRUE(take_files().empty());
  finish(attach_take_audio(app.handle(), 12));
  EXPECT_EQ(server.request_count(), 5u) << "sent once";
}

TEST_F(TakeFiles, KeptTakesAreSentAgainAfterABackOffAndAtStartUp) {
  server.on("POST", "/files", ScriptedReply::json(503, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(32'000);
  finish(attach_take_audio(app.handle(), 12));
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  EXPECT_EQ(app.clock().next_wake(), app.clock().now() + kPendingTakeFirstRetry);
  app.clock().advance(kPendingTakeFirstRetry);
  ASSERT_TRUE(server.wait_for_requests(2));
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  EXPECT_EQ(app.clock().next_wake(), app.clock().now() + 2 * kPendingTakeFirstRetry) << "twice as long";

  // A later run finds the take and its record on disk (the link is still to make when the
  // audio went up before the end of the run).
  std::ofstream(folder() / "tevra-dictee-5.wav.pending") << R"({"consultation_id":14,"data_bytes":8,"file_id":"f-5"})";
  server.on("POST", "/files", ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"));
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  state().pending_take_retry_scheduled.store(false);  // as at a start
  resume_pending_take_uploads(app.handle());
  ASSERT_TRUE(eventually([&] { return take_files().empty(); }));
  std::vector<std::string> links;
  for (const auto& r : server.requests())
    if (r.method == "PATCH") links.push_back(r.path + " " + Json::parse(r.body)["Dictation_audio"].get<std::string>());
  EXPECT_EQ(links, (std::vector<std::string>{"/items/Consultations/14 f-5", "/items/Consultations/12 f-1"}))
      << "oldest first";
}

TEST_F(TakeFiles, AnAttachmentDoesNotWaitForAnotherTakeGoingUp) {
  tevra::testing::HeldReply held(ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"));
  server.on("POST", "/files", held.handler());
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(100);
  auto first = std::async(std::launch::async, [&] { finish(attach_take_audio(app.handle(), 12)); });
  ASSERT_TRUE(held.wait_held(1));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(100);
  auto second = std::async(std::launch::async, [&] { finish(attach_take_audio(app.handle(), 13)); });
  EXPECT_EQ(second.wait_for(20s), std::future_status::ready) << "the second save waited for the first upload";
  held.release();
  first.get();
  ASSERT_TRUE(eventually([&] { return take_files().empty(); })) << "the pass under way took the second take";
  std::vector<std::string> links;
  for (const auto& r : server.requests())
    if (r.method == "PATCH") links.push_back(r.path);
  EXPECT_EQ(links, (std::vector<std::string>{"/items/Consultations/12", "/items/Consultations/13"}));
}

TEST_F(TakeFiles, ATakeThatCannotBeKeptIsReportedToTheLogAndTheFrontEnd) {
  struct Case {
    std::string why;
    ScriptedReply upload;
    std::string note;  // a note a previous run left, or none
  };
  const Case cases[] = {
      {"the back end refuses the file", ScriptedReply::json(413, "{}"), ""},
      {"the note is unreadable", ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"), "{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    server.on("POST", "/files", c.upload);
    server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
    const auto before = platform::shell::control::emitted_events(app.handle()).size();
    if (c.note.empty()) {
      ASSERT_TRUE(run(start_audio_retention(app.handle())));
      record(100);
    } else {
      std::ofstream(folder() / "tevra-dictee-3.wav") << "x";
      std::ofstream(folder() / "tevra-dictee-3.wav.pending") << c.note;
    }
    finish(attach_take_audio(app.handle(), 12));
    EXPECT_TRUE(take_files().empty());
    const auto events = platform::shell::control::emitted_events(app.handle());
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().event, kTakeLostEvent);
    EXPECT_EQ(events.back().payload["consultation_id"], c.note.empty() ? Json(12) : Json(nullptr));
  }
}

TEST_F(TakeFiles, ThePendingTakesAreBounded) {
  server.on("POST", "/files", ScriptedReply::json(503, "{}"));
  for (std::size_t i = 0; i <= kPendingTakesKept; ++i) {
    ASSERT_TRUE(run(start_audio_retention(app.handle())));
    record(10);
    finish(attach_take_audio(app.handle(), static_cast<std::uint32_t>(100 + i)));
  }
  EXPECT_EQ(take_files().size(), 2 * kPendingTakesKept);
  const auto events = platform::shell::control::emitted_events(app.handle());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, kTakeLostEvent);
  EXPECT_EQ(events.back().payload["consultation_id"], 100) << "the oldest goes";
}

TEST_F(TakeFiles, AnEmptyTakeIsDeletedWithoutRequest) {
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  finish(attach_take_audio(app.handle(), 12));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(take_files().empty());
}

TEST_F(TakeFiles, AudioArrivingDuringTheUploadGoesIntoTheNextTake) {
  put(state().microphone_recording, true);
  put(state().audio_retention_enabled, std::optional<bool>(true));
  tevra::testing::HeldReply held(ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"));
  server.on("POST", "/files", held.handler());
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(100);
  auto attaching = std::async(std::launch::async, [&] { finish(attach_take_audio(app.handle(), 12)); });
  ASSERT_TRUE(held.wait_held(1));
  record(60);
  held.release();
  attaching.get();
  auto next_bytes = [](types::AppState& s) -> runtime::Task<std::uint64_t> {
    auto open = co_await s.current_take_wav->lock();
    co_return open->has_value() ? (*open)->data_bytes : 0;
  };
  EXPECT_EQ(run(next_bytes(state())), 60u);
  EXPECT_EQ(take_files().size(), 1u) << "the next take only";
}

TEST_F(TakeFiles, TheNextTakeOpensOnlyWhileRecordingWithRetentionOn) {
  struct Case {
    bool recording;
    std::optional<bool> retention;
    bool next_take;
  };
  const Case cases[] = {{true, true, true}, {true, false, false}, {true, std::nullopt, false}, {false, true, false}};
  for (const auto& c : cases) {
    put(state().microphone_recording, c.recording);
    put(state().audio_retention_enabled, c.retention);
    finish(attach_take_audio(app.handle(), 12));
    EXPECT_EQ(take_open(), c.next_take);
    EXPECT_EQ(take_files().size(), c.next_take ? 1u : 0u);
    (void)run(stop_audio_retention(app.handle(), true));
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TakeFiles, ATakeThatSpansAReconnectionKeepsItsNextTake) {
  put(state().audio_retention_enabled, std::optional<bool>(true));
  ASSERT_TRUE(run(start_audio_buffering(app.handle())));
  // The link comes back in the middle of the take: the replay ends the buffering, not the take.
  EXPECT_TRUE(run(replay_pending_audio(app.handle(), app.handle().try_state<types::AppState>(),
                                       state().ws_generation->load())));
  finish(attach_take_audio(app.handle(), 12));
  EXPECT_TRUE(take_open());
}

}  // namespace
}  // namespace tevra::transcription
