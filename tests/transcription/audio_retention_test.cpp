// Take audio files: their header, their folder, the commands, the start-up purge and the
// attachment to the consultation on a loopback content back end.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/logs.hpp"
#include "directus/context.hpp"
#include "platform/system/child_process.hpp"
#include "tests/transcription/capture_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/held_reply.hpp"
#include "tests/support/temp_dir.hpp"
#include "platform/shell/control.hpp"
#include "platform/system/system.hpp"
#include "tests/support/eventually.hpp"
#include "transcription/audio.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/press_button.hpp"

namespace tevra::transcription {
namespace {

namespace fs = std::filesystem;
using tevra::testing::FakeHttpServer;
using tevra::testing::ScriptedReply;
using namespace std::chrono_literals;
using tevra::testing::eventually;

using tevra::testing::read_file;

// Reads four bytes, lowest first, by starting from the highest and shifting: 24 00 00 00 in
// hexadecimal gives 36. The cast to an unsigned byte keeps a value above 127 from filling the
// upper bits with its sign. The caller must make sure that `at + 3` lies inside `bytes`.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

// Drives the take commands on the fixture's application and looks at their results from three
// sides: the files in the take folder, the requests the back end received and the open take in the
// shared state.
class TakeFiles : public CaptureTest {
 protected:
  // The user's take folder under the test's temporary folder, named as the system names it; the
  // tests start without it.
  fs::path folder_ = [] {
    // Asking for the folder also creates it, which is the only way to learn its name here; it is
    // removed again at once. If the call fails, the empty path stands in and the expectation
    // reports why.
    auto made = platform::system::private_temp_folder("tevra-dictee");
    EXPECT_TRUE(made) << made.error();
    // `remove` takes away an empty folder only and throws on a full one, so files left there by
    // something else cannot slip into a test's counts.
    fs::remove(made.value_or(fs::path()));
    return made.value_or(fs::path());
  }();
  fs::path folder() { return folder_; }
  // Lists everything in the folder, so a take and its ".pending" note count as two. A missing
  // folder gives an empty list, and the order is whatever the file system returns.
  std::vector<fs::path> take_files() {
    std::vector<fs::path> out;
    if (fs::exists(folder()))
      for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path());
    return out;
  }
  // Appends `n` bytes of audio to the open take, as the audio path does for each chunk.
  void record(std::size_t n) {
    // The coroutine captures nothing: the state and the count are parameters, which its frame
    // keeps across the wait for the lock.
    auto write = [](types::AppState& s, std::size_t count) -> runtime::Task<int> {
      auto open = co_await s.current_take_wav->lock();
      // Without an open take the bytes are dropped, which lets a test show that audio arriving
      // then is not retained.
      if (open->has_value()) write_take_audio(**open, std::vector<std::uint8_t>(count, 0x11));
      co_return 0;
    };
    run(write(state(), n));
  }
  // The extension is the part after the last dot, so "x.wav.pending" has ".pending" and is left
  // out.
  std::vector<fs::path> wav_files() {
    auto files = take_files();
    std::erase_if(files, [](const fs::path& f) { return f.extension() != ".wav"; });
    return files;
  }
  // Method and path must both match exactly; a path that only begins the same is not counted.
  std::size_t sent_to(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : work_requests()) n += r.method == method && r.path == path;
    return n;
  }
  // The lock is held for this one look only, so the answer can be out of date as soon as it is
  // returned; tests that wait for a change ask again.
  bool take_open() {
    auto check = [](types::AppState& s) -> runtime::Task<bool> { co_return (co_await s.current_take_wav->lock())->has_value(); };
    return run(check(state()));
  }
};

// The back end's file store and the records' links, as the content back end keeps them.
struct FileStore {
  // `body` is the whole multipart request, not the audio alone: a size taken from it includes the
  // wrapping, and the audio must be searched for.
  struct Upload {
    std::string id;
    std::string name;
    std::string body;
  };
  // Guards `uploads` and `links`, which the server's handlers change while a test reads them. A
  // test that waits for a link must let go of it between looks, or the handler could never record
  // one.
  std::mutex mutex;
  std::vector<Upload> uploads;
  std::map<std::uint32_t, std::vector<std::string>> links;  // record → file ids linked, in order

  // The handlers keep `this`, so the store must stay in place for as long as the server may
  // receive a request.
  void serve(FakeHttpServer& server) {
    server.on("POST", "/files", [this](const testing::RecordedRequest& r) {
      // `filename="` is 10 characters long: the name starts at `at + 10` and runs up to the next
      // quote.
      const auto at = r.body.find("filename=\"");
      const auto name = r.body.substr(at + 10, r.body.find('"', at + 10) - at - 10);
      std::lock_guard lock(mutex);
      // The identifier is the number of uploads so far: "f-0" for the first, or "f-1" when a test
      // has put one in beforehand.
      uploads.push_back({"f-" + std::to_string(uploads.size()), name, r.body});
      return ScriptedReply::json(200, Json({{"data", {{"id", uploads.back().id}}}}).dump());
    });
    // Looks up uploads by their exact file name and returns all that match, or an empty list. This
    // is how a take whose upload was never acknowledged can be found again.
    server.on("GET", "/files", [this](const testing::RecordedRequest& r) {
      std::string name;
      for (const auto& [key, value] : r.query_pairs())
        if (key == "filter[filename_download][_eq]") name = value;
      std::lock_guard lock(mutex);
      Json found = Json::array();
      for (const auto& u : uploads)
        if (u.name == name) found.push_back({{"id", u.id}});
      return ScriptedReply::json(200, Json({{"data", found}}).dump());
    });
    server.on("PATCH", "*", [this](const testing::RecordedRequest& r) {
      // The record is the last segment of the path: "/items/Consultations/12" gives 12.
      const auto id = static_cast<std::uint32_t>(std::stoul(r.path.substr(r.path.rfind('/') + 1)));
      std::lock_guard lock(mutex);
      // Links are added, never replaced, so a file linked twice shows up as two entries.
      links[id].push_back(Json::parse(r.body)["Dictation_audio"].get<std::string>());
      return ScriptedReply::json(200, "{}");
    });
  }
};

// The record whose id the audio of an uploaded take repeats, and whether its header announces the
// audio the file holds.
std::optional<std::uint32_t> audio_owner(const std::string& body) {
  // The multipart headers come first, so the audio file starts wherever its "RIFF" mark is found.
  const auto wav = body.find("RIFF");
  // Four bytes beyond the header are needed, as the record's number is read from the first four
  // bytes of audio.
  if (wav == std::string::npos || body.size() < wav + kWavHeaderBytes + 4) return std::nullopt;
  const auto announced = u32_at(body, wav + 40);
  // A size of zero means that the header was never completed, and a body shorter than announced
  // was cut. Neither yields an owner, so a comparison with a record fails.
  if (announced == 0 || body.size() < wav + kWavHeaderBytes + announced) return std::nullopt;
  return u32_at(body, wav + kWavHeaderBytes);
}

TEST(WavHeader, SizesAreLittleEndianAndCappedAtTheLargestRiffSize) {
  struct Case {
    std::uint64_t data;
    std::uint32_t riff, size;
  };
  // The RIFF size is the audio plus 36: the 44 header bytes less the 8 that hold the mark and the
  // size itself, so 32,000 gives 32,036. The largest audio size is 4,294,967,295 - 36 =
  // 4,294,967,259; a thousand bytes more must give the same two numbers and not wrap round to
  // small ones.
  const Case cases[] = {{0, 36, 0}, {32'000, 32'036, 32'000}, {kWavLargestDataSize, 4'294'967'295u, 4'294'967'259u},
                        {kWavLargestDataSize + 1000, 4'294'967'295u, 4'294'967'259u}};
  for (const auto& c : cases) {
    const auto h = wav_header(c.data);
    const std::string bytes(h.begin(), h.end());
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), c.riff) << c.data;
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    // The length is given because the text holds zero bytes, at the first of which a plain literal
    // would end.
    EXPECT_EQ(bytes.substr(16, 20), std::string("\x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\x00\x7d\0\0\x02\0\x10\0", 20));
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), c.size) << c.data;
  }
}

TEST_F(TakeFiles, ATakeIsCompletedWithItsRealSizesAndHandedToTheFrontEnd) {
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  ASSERT_EQ(wav_files().size(), 1u);
  const auto file = wav_files()[0];
  EXPECT_TRUE(fs::exists(file.string() + ".pending")) << "noted from its opening";
  EXPECT_EQ(u32_at(read_file(file), 40), 0u);  // until completed, the header announces no audio
  record(32'000);
  record(13'000);

  auto reply = run(stop_audio_retention(app.handle(), false));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["path"], file.string());
  // 45,000 bytes at 32,000 a second. The quotient is exact in binary, so the test can ask for
  // equality.
  EXPECT_EQ((*reply)["duration_seconds"], 1.40625);
  const auto bytes = read_file(file);
  ASSERT_EQ(bytes.size(), 44u + 45'000u);
  const auto header = wav_header(45'000);
  EXPECT_EQ(bytes.substr(0, 44), std::string(header.begin(), header.end()));
  // 45,000 bytes of audio plus 36: both sizes in the header are rewritten at completion, not the
  // one at 40 alone.
  EXPECT_EQ(u32_at(bytes, 4), 45'036u);
  EXPECT_FALSE(fs::exists(file.string() + ".pending")) << "the front end has it now";

  // The first stop took the take out of the state, so a further one, keeping or discarding, finds
  // nothing and succeeds with null.
  EXPECT_EQ(run(stop_audio_retention(app.handle(), false)), Json(nullptr));  // no take any more
  EXPECT_EQ(run(stop_audio_retention(app.handle(), true)), Json(nullptr));
}

TEST_F(TakeFiles, AnEmptyTakeCompletesAtZeroAndADiscardedOneIsDeleted) {
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  // Stopping with nothing recorded is no error: the front end gets a path to a file that holds the
  // header alone.
  auto empty = run(stop_audio_retention(app.handle(), false));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["duration_seconds"], 0.0);
  EXPECT_EQ(read_file((*empty)["path"].get<std::string>()).size(), 44u);
  // Removed so that the counts below start from an empty folder.
  ASSERT_TRUE(delete_audio_retention_file((*empty)["path"].get<std::string>()));

  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));  // the first take is thrown away
  EXPECT_EQ(wav_files().size(), 1u);
  // Discarding returns null in place of a path and takes the note away with the audio, hence the
  // empty folder.
  EXPECT_EQ(run(stop_audio_retention(app.handle(), true)), Json(nullptr));
  EXPECT_TRUE(take_files().empty());
  record(100);  // no open take: nothing retained
  EXPECT_TRUE(take_files().empty());
}

TEST_F(TakeFiles, TakesOfTheSameMillisecondNeverShareAFileAndStayPrivate) {
  const auto now = app.clock().system_now();
  auto first = create_take_wav(now);
  // The file name is the time in milliseconds. The second call finds that name in use and moves on
  // to the next millisecond instead of opening the first take's file.
  auto second = create_take_wav(now);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  EXPECT_EQ(second->path.filename(), "tevra-dictee-" + std::to_string(ms + 1) + ".wav");
  // POSIX modes (Windows: the owner-only descriptor, which the system capability's tests check).
  if (const auto mode = testing::posix_mode(first->path)) {
    EXPECT_EQ(*mode, 0600u);
  }
  if (const auto mode = testing::posix_mode(folder())) {
    EXPECT_EQ(*mode, 0700u);
  }

  // Five seconds before 1970 would be -5000; the number stops at zero, so the name keeps its form
  // without a sign.
  auto before_1970 = create_take_wav(std::chrono::system_clock::time_point(-5s));
  ASSERT_TRUE(before_1970);
  EXPECT_EQ(before_1970->path.filename(), "tevra-dictee-0.wav");
}

// `open_take_wav` leaves an open take as it is, where `start_audio_retention` throws it away and
// begins another.
TEST_F(TakeFiles, OpeningKeepsAnOpenTake) {
  ASSERT_TRUE(run(open_take_wav(app.handle(), state())));
  ASSERT_TRUE(run(open_take_wav(app.handle(), state())));
  EXPECT_EQ(wav_files().size(), 1u);
}

TEST_F(TakeFiles, AFolderThatIsALinkIsRefused) {
  tevra::testing::TempDir elsewhere;
  // Possible because the fixture removed the folder: its place is free for a link of the same
  // name.
  fs::create_directory_symlink(elsewhere.path(), folder());
  auto take = run(start_audio_retention(app.handle()));
  ASSERT_FALSE(take);
  EXPECT_TRUE(take.error().starts_with("Fichier audio de dictée impossible à ouvrir : ")) << take.error();
  // The refusal must come before anything is written, or audio would end up where the link points.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(TakeFiles, DeletionTakesOnlyTakeFilesOfTheTakeFolder) {
  // Creates the folder, without which the streams below would silently write nothing.
  ASSERT_TRUE(take_folder());
  std::ofstream(tmp.path() / "tevra-dictee-1.wav") << "x";  // right name, wrong folder
  std::ofstream(folder() / "notes.txt") << "x";            // right folder, wrong name
  tevra::testing::TempDir elsewhere;
  std::ofstream(elsewhere.path() / "tevra-dictee-2.wav") << "x";
  fs::create_symlink(elsewhere.path() / "tevra-dictee-2.wav", folder() / "tevra-dictee-3.wav");
  fs::create_directory_symlink(elsewhere.path(), folder() / "sub");

  // Each path breaks one condition: the wrong folder, the wrong name, a folder reached through a
  // link, and a way out through "..". The last two begin with the take folder's own path, so
  // comparing the start of the text would not be enough to refuse them.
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
  // Right folder and right name, but no file: the rules let it through and the system's own error
  // is what comes back.
  auto missing = delete_audio_retention_file((folder() / "tevra-dictee-9.wav").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Suppression impossible : No such file or directory");
}

TEST_F(TakeFiles, ThePurgeDeletesTakesOlderThanADayThatNoRecordWaitsFor) {
  ASSERT_TRUE(take_folder());
  // Whole seconds: the Windows build's standard library sets and reads a file's time in whole
  // seconds, and a time cut to them would put the take of exactly a day past the day.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // File times use another clock than `now`; the conversion keeps the age the same on both.
  const auto file_time = [&](std::chrono::system_clock::duration ago) {
    return std::chrono::file_clock::from_sys(now - ago);
  };
  struct Case {
    std::string name;
    std::chrono::system_clock::duration age;
    bool stays;
  };
  // Only an age above 86,400 seconds deletes: exactly a day stays, one millisecond more goes. The
  // name must match in its case and end in ".wav", so the capitals and the ".bak" stay at two days
  // old.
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
    // Set after the stream, a temporary, has been closed at the end of its own statement; a later
    // write would put the present time back.
    fs::last_write_time(folder() / c.name, file_time(c.age));
  }
  // The note alone protects take 7, which is as old as take 1.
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
  // The identifier is read inside "data" when that is present. In the third reply it is a number
  // there, and the text "f-3" beside it is not used in its place.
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
    const auto before = work_request_count();
    finish(attach_take_audio(app.handle(), 12, kPhysician));
    const auto requests = work_requests();
    // An upload and a link, or the upload alone when there is no identifier to link. `before`
    // leaves out the earlier rounds' requests.
    ASSERT_EQ(requests.size() - before, c.linked ? 2u : 1u) << c.reply;
    EXPECT_NE(requests[before].body.find("filename=\"tevra-dictee-"), std::string::npos);
    if (c.linked) {
      EXPECT_EQ(Json::parse(requests.back().body), (Json{{"Dictation_audio", *c.linked}})) << c.reply;
    }
    // The upload was accepted in all three cases, so the local file goes even where no link was
    // made.
    EXPECT_TRUE(take_files().empty()) << c.reply;
  }
}

TEST_F(TakeFiles, AFailedUploadIsKeptOnDiskAndSentFirstAtTheNextSaveOfAnyRecord) {
  server.on("POST", "/files", ScriptedReply::json(500, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(32'000);
  finish(attach_take_audio(app.handle(), 12, kPhysician));
  EXPECT_EQ(work_request_count(), 1u);
  ASSERT_EQ(take_files().size(), 2u) << "the take and the note of its record";
  fs::path kept;
  for (const auto& f : take_files())
    if (f.extension() == ".wav") kept = f;
  ASSERT_FALSE(kept.empty());
  // The take was completed before the upload was tried, so what stays on disk is a full file that
  // can be sent again unchanged.
  EXPECT_EQ(read_file(kept).size(), kWavHeaderBytes + 32'000) << "completed";

  server.on("POST", "/files", ScriptedReply::json(200, R"({"data":{"id":"f-9"}})"));
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(100);
  finish(attach_take_audio(app.handle(), 13, kPhysician));  // another record's save
  const auto requests = work_requests();
  // One failed upload, then an upload and a link for record 12, then the same for 13. The indexes
  // below follow this order.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[1].body.find(kept.filename().string()), std::string::npos) << "the older take first";
  EXPECT_EQ(requests[2].path, "/items/Consultations/12");
  EXPECT_EQ(Json::parse(requests[2].body), (Json{{"Dictation_audio", "f-9"}}));
  EXPECT_EQ(requests[4].path, "/items/Consultations/13");
  EXPECT_TRUE(take_files().empty());
  // With no take open and none kept, a save sends nothing.
  finish(attach_take_audio(app.handle(), 12, kPhysician));
  EXPECT_EQ(work_request_count(), 5u) << "sent once";
}

TEST_F(TakeFiles, KeptTakesAreSentAgainAfterABackOffAndAtStartUp) {
  server.on("POST", "/files", ScriptedReply::json(503, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(32'000);
  finish(attach_take_audio(app.handle(), 12, kPhysician));
  // The retry sleeps on the test's clock from a background task. Waiting until it sleeps matters:
  // before that there is no wake time to read, and advancing the clock could come too early to
  // wake it.
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  EXPECT_EQ(app.clock().next_wake(), app.clock().now() + kPendingTakeFirstRetry);
  app.clock().advance(kPendingTakeFirstRetry);
  ASSERT_TRUE(wait_for_work_requests(2));
  ASSERT_TRUE(app.clock().wait_for_sleepers(1));
  // The second failure doubles the delay, counted from the moment of that failure.
  EXPECT_EQ(app.clock().next_wake(), app.clock().now() + 2 * kPendingTakeFirstRetry) << "twice as long";

  // A later run finds the take and its record on disk (the link is still to make when the
  // audio went up before the end of the run).
  std::ofstream(folder() / "tevra-dictee-5.wav.pending")
      << R"({"consultation_id":14,"data_bytes":8,"file_id":"f-5","owner":"physician-a"})";
  server.on("POST", "/files", ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"));
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  // The flag tells that a retry is already planned; left set by the failures above, it could keep
  // the resumption from starting a pass.
  state().pending_take_retry_scheduled.store(false);  // as at a start
  resume_pending_take_uploads(app.handle());
  ASSERT_TRUE(eventually([&] { return take_files().empty(); }));
  std::vector<std::string> links;
  for (const auto& r : work_requests())
    if (r.method == "PATCH") links.push_back(r.path + " " + Json::parse(r.body)["Dictation_audio"].get<std::string>());
  // The number in the name gives the age: 5 is far below the clock's milliseconds, so record 14
  // comes before 12. Its link carries the identifier from the note, while 12 gets the one from the
  // new upload.
  EXPECT_EQ(links, (std::vector<std::string>{"/items/Consultations/14 f-5", "/items/Consultations/12 f-1"}))
      << "oldest first";
}

TEST_F(TakeFiles, AnAttachmentDoesNotWaitForAnotherTakeGoingUp) {
  tevra::testing::HeldReply held(ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"));
  server.on("POST", "/files", held.handler());
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(100);
  auto first = std::async(std::launch::async, [&] { finish(attach_take_audio(app.handle(), 12, kPhysician)); });
  // From here the first upload is known to be under way, its answer held back. Starting the second
  // save earlier could let it run first and prove nothing.
  ASSERT_TRUE(held.wait_held(1));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(100);
  auto second = std::async(std::launch::async, [&] { finish(attach_take_audio(app.handle(), 13, kPhysician)); });
  // The first answer is still held, so the second save can only finish by leaving its take on disk
  // for the pass already running. The 20 seconds merely bound a failure.
  EXPECT_EQ(second.wait_for(20s), std::future_status::ready) << "the second save waited for the first upload";
  held.release();
  first.get();
  ASSERT_TRUE(eventually([&] { return take_files().empty(); })) << "the pass under way took the second take";
  std::vector<std::string> links;
  for (const auto& r : work_requests())
    if (r.method == "PATCH") links.push_back(r.path);
  // One link for each take and in order: the second was neither sent twice nor ahead of the first.
  EXPECT_EQ(links, (std::vector<std::string>{"/items/Consultations/12", "/items/Consultations/13"}));
}

TEST_F(TakeFiles, ATakeThatCannotBeSentIsReportedToTheLogAndTheFrontEnd) {
  struct Case {
    std::string why;
    ScriptedReply upload;
    std::string note;  // a note a previous run left, or none
    bool stays;        // on disk for the physician
  };
  // In the first case the take is opened and refused now. In the second a file and a broken note
  // lie there as if from an earlier run, and the save, with no take open, only goes through what
  // was kept.
  const Case cases[] = {
      {"the back end refuses the file", ScriptedReply::json(413, "{}"), "", true},
      {"the note is unreadable", ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"), "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const auto& f : take_files()) fs::remove(f);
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
    finish(attach_take_audio(app.handle(), 12, kPhysician));
    EXPECT_EQ(!take_files().empty(), c.stays);
    const auto events = platform::shell::control::emitted_events(app.handle());
    // One report for one take, even when its files stay on disk.
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().event, kTakeLostEvent);
    // A broken note cannot tell its record, so the report carries null; otherwise it names the
    // record being saved.
    EXPECT_EQ(events.back().payload["consultation_id"], c.note.empty() ? Json(12) : Json(nullptr));
  }
}

TEST_F(TakeFiles, OnlyTheBackEndsStatusGivesATakeUp) {
  // The server's body is quoted in the failure text: a temporary failure that quotes a 404 must
  // not read as one.
  const std::string quoting = R"j({"errors":[{"message":"upstream said (HTTP 404) : Error Directus (404 Not Found)"}]})j";
  // A take refused for good stays too (its note says so), is reported, and is not sent again.
  struct Case {
    std::string why;
    ScriptedReply upload;
    ScriptedReply link;
    bool refused;
  };
  // A 503 or a 401 may pass, so the take waits for another try. A 404 or a 403 from the back end
  // itself is final, on the upload as on the link. The first two bodies mention a 404 under a
  // status of 503, so reading the text instead of the status would give those takes up.
  const Case cases[] = {
      {"upload 503 quoting a 404", ScriptedReply::json(503, quoting), ScriptedReply::json(200, "{}"), false},
      {"link 503 quoting a 404", ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"), ScriptedReply::json(503, quoting), false},
      {"upload 401", ScriptedReply::json(401, "{}"), ScriptedReply::json(200, "{}"), false},
      {"upload 404", ScriptedReply::json(404, "{}"), ScriptedReply::json(200, "{}"), true},
      {"link 403", ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"), ScriptedReply::json(403, "{}"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const auto& f : take_files()) fs::remove(f);
    server.on("POST", "/files", c.upload);
    server.on("PATCH", "*", c.link);
    ASSERT_TRUE(run(start_audio_retention(app.handle())));
    record(100);
    const auto events_before = platform::shell::control::emitted_events(app.handle()).size();
    finish(attach_take_audio(app.handle(), 12, kPhysician));
    std::optional<Json> note;
    for (const auto& f : take_files())
      if (f.extension() == ".pending") note = Json::parse(read_file(f));
    ASSERT_TRUE(note) << "the take is never deleted";
    // A note without the mark counts as not refused, which is how a take still to be sent reads.
    EXPECT_EQ(note->value("refused", false), c.refused);
    const auto events = platform::shell::control::emitted_events(app.handle());
    EXPECT_EQ(events.size(), events_before + (c.refused ? 1 : 0));
    if (c.refused) {
      EXPECT_EQ(events.back().event, kTakeLostEvent);
      const auto sent = work_request_count();
      state().pending_take_retry_scheduled.store(false);
      resume_pending_take_uploads(app.handle());
      // The flag falls when the pass is over; only then does an unchanged count show that the take
      // was passed over, not merely not reached yet.
      ASSERT_TRUE(eventually([&] { return !state().pending_take_retry_scheduled.load(); }));
      EXPECT_EQ(work_request_count(), sent) << "not sent again";
    }
    // Cleared so that a retry planned by this case does not count as planned for the next.
    state().pending_take_retry_scheduled.store(false);
  }
}

TEST_F(TakeFiles, AResetOrAChangeOfPhysicianEndsTheConsultationsTake) {
  struct Case {
    const char* change;
    std::optional<std::uint32_t> record;  // patient A's record, when it exists
  };
  // Three changes end a take, with and without a record to attach it to. Without one, the audio
  // has nowhere to go and must be reported.
  const Case cases[] = {{"reset", 12u}, {"reset", std::nullopt}, {"auth-complete", 12u}, {"logout-complete", std::nullopt}};
  watch_sign_in_changes(app.handle());
  FileStore store;
  store.serve(server);
  put(state().user_uuid, std::optional<std::string>(kPhysician));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.change) + (c.record ? " with a record" : " without a record"));
    const auto events_before = platform::shell::control::emitted_events(app.handle()).size();
    put(state().consultation_id, c.record);
    put(state().audio_retention_enabled, std::optional<bool>(true));
    ASSERT_TRUE(run(open_take_wav(app.handle(), state())));
    // Ten seconds for patient A against two for B, so that the size of an upload tells whose audio
    // it holds.
    record(10 * kWavBytesPerSecond);  // patient A
    // The reset is called and waited for. The other two are events handled in the background, so
    // the test looks again until the take is closed and the setting forgotten.
    if (std::string_view(c.change) == "reset") {
      finish(reset_press_button_state(app.handle()));
    } else {
      app.handle().emit(c.change, nullptr);
      ASSERT_TRUE(eventually([&] { return !take_open() && !read(state().audio_retention_enabled); }))
          << "the next physician's setting is read again";
    }
    // A take left open here would receive patient B's audio after A's, in one file.
    ASSERT_FALSE(take_open());
    put(state().consultation_id, std::optional<std::uint32_t>(13));
    ASSERT_TRUE(run(open_take_wav(app.handle(), state())));
    record(2 * kWavBytesPerSecond);  // patient B
    finish(attach_take_audio(app.handle(), 13, kPhysician));
    // The reset does not wait for A's upload: it goes beside.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(store.mutex);
      // For a case with a record both links must arrive, in either order, as the two uploads run
      // independently.
      return !store.links[13].empty() && (!c.record || !store.links[*c.record].empty());
    }));

    std::lock_guard lock(store.mutex);
    ASSERT_EQ(store.links[13].size(), 1u);
    for (const auto& u : store.uploads) {
      if (u.id == store.links[13].back()) {
        // B's two seconds and the multipart wrapping stay under three seconds' worth of bytes;
        // with A's ten they could not.
        EXPECT_LT(u.body.size(), 3 * kWavBytesPerSecond) << "B's audio alone";
      }
    }
    if (c.record) {
      EXPECT_EQ(store.links[*c.record].size(), 1u) << "A's audio went to A's record";
    } else {
      const auto events = platform::shell::control::emitted_events(app.handle());
      bool lost = false;
      // Only events after `events_before` count, so a report from an earlier case cannot satisfy
      // this one.
      for (auto e = events.begin() + static_cast<std::ptrdiff_t>(events_before); e != events.end(); ++e)
        lost |= e->event == kTakeLostEvent;
      EXPECT_TRUE(lost) << "A's audio, with no record to go to, is reported";
    }
    // The records' numbers come back in the next case. The uploads stay, since their count makes
    // the next identifier: emptied, "f-0" would be given out again.
    store.links.clear();
  }
}

TEST_F(TakeFiles, TheStartCompletesWhatAKilledRunLeft) {
  fs::create_directories(folder());
  auto leave = [&](const std::string& name, std::optional<std::string> audio, std::string note) {
    // Audio goes behind a header that still announces zero, as in a take that was never completed.
    // `nullopt` writes the note alone, while an empty string leaves a file with just its header.
    if (audio) std::ofstream(folder() / name, std::ios::binary) << std::string(reinterpret_cast<const char*>(wav_header(0).data()), kWavHeaderBytes) << *audio;
    std::ofstream(folder() / (name + ".pending")) << note;
  };
  leave("tevra-dictee-1.wav", std::string(32'000, '\x11'), R"({"consultation_id":12,"owner":"physician-a"})");  // cut while recorded
  leave("tevra-dictee-2.wav", std::string(100, '\x22'), "{}");                            // no record known yet
  leave("tevra-dictee-3.wav", std::string(), R"({"consultation_id":13})");                 // cut before any audio
  leave("tevra-dictee-4.wav", std::nullopt, R"({"consultation_id":14})");                  // cut before its file
  // Uploaded by the killed run, which never heard the answer.
  leave("tevra-dictee-5.wav", std::string(10, '\x55'),
        R"({"consultation_id":15,"data_bytes":10,"uploading":true,"owner":"physician-a"})");
  // A note that was being written under a temporary name when the run ended; the expected folder
  // content below shows that it is cleared away.
  std::ofstream(folder() / ".tevra-dictee-6.wav.pending.tmp-77-0") << "{}";
  FileStore store;
  store.serve(server);
  // The server already holds take 5, so asking for its name finds "f-earlier".
  store.uploads.push_back({"f-earlier", "tevra-dictee-5.wav", ""});

  // Completing comes before sending: the headers must tell the real sizes before any file goes up.
  recover_interrupted_takes();
  EXPECT_EQ(u32_at(read_file(folder() / "tevra-dictee-1.wav"), 40), 32'000u) << "the header tells the audio it holds";
  EXPECT_EQ(u32_at(read_file(folder() / "tevra-dictee-2.wav"), 40), 100u);
  resume_pending_take_uploads(app.handle());
  ASSERT_TRUE(eventually([&] { return !state().pending_take_retry_scheduled.load(); }));

  std::vector<std::string> left;
  for (const auto& f : take_files()) left.push_back(f.filename().string());
  // Takes 1 and 5 reached their records, 3 and 4 had no audio to save. Take 2 has audio but no
  // record, so the file is kept and only its note goes.
  EXPECT_EQ(left, std::vector<std::string>{"tevra-dictee-2.wav"}) << "kept for the physician, without a note";
  std::lock_guard lock(store.mutex);
  // "f-1" and not "f-0", because the upload put in beforehand is counted.
  EXPECT_EQ(store.links[12], std::vector<std::string>{"f-1"});
  EXPECT_EQ(store.links[15], std::vector<std::string>{"f-earlier"}) << "found, not uploaded again";
  // The one put in beforehand and take 1: nothing was sent for the four others.
  EXPECT_EQ(store.uploads.size(), 2u);
  const auto log = read_file(*core::log_folder() / "debug.log");
  EXPECT_NE(log.find("tevra-dictee-2.wav interrompue par un arrêt, rattachée à aucune consultation"), std::string::npos);
}

TEST_F(TakeFiles, EachKeptTakeIsTriedOncePerPassWhateverTheOthersDo) {
  fs::create_directories(folder());
  // An old take the server keeps failing, a newer one it takes, and a note that cannot be removed.
  std::ofstream(folder() / "tevra-dictee-1.wav") << "x";
  std::ofstream(folder() / "tevra-dictee-1.wav.pending") << R"({"consultation_id":11,"data_bytes":1,"owner":"physician-a"})";
  std::ofstream(folder() / "tevra-dictee-2.wav") << "y";
  std::ofstream(folder() / "tevra-dictee-2.wav.pending") << R"({"consultation_id":12,"data_bytes":1,"owner":"physician-a"})";
  // A folder with something in it, under the name of a note: it can be neither read as one nor
  // removed as a file. A pass that started over until no note was left would never end.
  fs::create_directories(folder() / "tevra-dictee-3.wav.pending" / "inside");
  server.on("POST", "/files", [](const testing::RecordedRequest& r) {
    return r.body.find("tevra-dictee-1.wav") != std::string::npos ? ScriptedReply::json(503, "{}")
                                                                   : ScriptedReply::json(200, R"({"data":{"id":"f-2"}})");
  });
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  auto attaching = std::async(std::launch::async, [&] { finish(attach_take_audio(app.handle(), 20, kPhysician)); });
  // The time limit turns an endless pass into a failure with a message.
  ASSERT_EQ(attaching.wait_for(20s), std::future_status::ready) << "the pass spins";
  EXPECT_EQ(sent_to("PATCH", "/items/Consultations/12"), 1u) << "the newer take went on";
  // Take 1 fails and take 2 is accepted. The failure neither stops the pass nor is tried again
  // within it.
  EXPECT_EQ(sent_to("POST", "/files"), 2u) << "each take once";
  std::size_t lost = 0;
  for (const auto& e : platform::shell::control::emitted_events(app.handle())) lost += e.event == kTakeLostEvent;
  EXPECT_EQ(lost, 1u);
}

TEST_F(TakeFiles, ANewTakeNeverTakesTheNameOfATakeWaitingForItsLink) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
  fs::create_directories(folder());
  // The note stands alone, its audio already uploaded and removed. A new take of that name would
  // share the note and could end up with the other's record, so the number moves on by one.
  std::ofstream(folder() / "tevra-dictee-1700000000000.wav.pending") << R"({"consultation_id":12,"data_bytes":8,"file_id":"f-1"})";
  auto take = create_take_wav(now);
  ASSERT_TRUE(take);
  EXPECT_EQ(take->path.filename(), "tevra-dictee-1700000000001.wav");
}

TEST_F(TakeFiles, TheTakeBeingUploadedIsNeverTheOneGivenUp) {
  testing::HeldReply held(ScriptedReply::json(200, R"({"data":{"id":"f-0"}})"));
  // Atomic because handlers overlap: the first is still held while later uploads are answered.
  std::atomic<int> uploads{0};
  auto hold_first = held.handler();
  server.on("POST", "/files", [&, hold_first](const testing::RecordedRequest& r) {
    return uploads++ == 0 ? hold_first(r) : ScriptedReply::json(503, "{}");
  });
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(10);
  auto first = std::async(std::launch::async, [&] { finish(attach_take_audio(app.handle(), 100, kPhysician)); });
  ASSERT_TRUE(held.wait_held(1));
  // With the one being uploaded, this makes one take more than may be kept, so one has to go. The
  // oldest would be record 100, whose upload is still waiting for its answer; another must be
  // chosen.
  for (std::uint32_t i = 1; i <= kPendingTakesKept; ++i) {
    ASSERT_TRUE(run(start_audio_retention(app.handle())));
    record(10);
    finish(attach_take_audio(app.handle(), 100 + i, kPhysician));
  }
  held.release();
  first.get();
  for (const auto& e : platform::shell::control::emitted_events(app.handle())) {
    if (e.event == kTakeLostEvent) {
      EXPECT_NE(e.payload["consultation_id"], 100) << "reported lost, then linked";
    }
  }
  // The held upload is answered last, and its take must still be there to be linked, once.
  EXPECT_EQ(sent_to("PATCH", "/items/Consultations/100"), 1u);
}

TEST_F(TakeFiles, ThePendingTakesAreBounded) {
  server.on("POST", "/files", ScriptedReply::json(503, "{}"));
  // The bound is included, so one take more than the limit is saved, for records 100 and up.
  for (std::size_t i = 0; i <= kPendingTakesKept; ++i) {
    ASSERT_TRUE(run(start_audio_retention(app.handle())));
    record(10);
    finish(attach_take_audio(app.handle(), static_cast<std::uint32_t>(100 + i), kPhysician));
  }
  // Two files for each take kept, the audio and its note; those of the dropped one are both gone.
  EXPECT_EQ(take_files().size(), 2 * kPendingTakesKept);
  const auto events = platform::shell::control::emitted_events(app.handle());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, kTakeLostEvent);
  EXPECT_EQ(events.back().payload["consultation_id"], 100) << "the oldest goes";
}

TEST_F(TakeFiles, AnEmptyTakeIsDeletedWithoutRequest) {
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  finish(attach_take_audio(app.handle(), 12, kPhysician));
  // The header alone is not worth an upload: the files go and neither a file nor a link is sent.
  EXPECT_EQ(work_request_count(), 0u);
  EXPECT_TRUE(take_files().empty());
}

TEST_F(TakeFiles, AudioArrivingDuringTheUploadGoesIntoTheNextTake) {
  // Both are needed for the save to open a next take at once; without it the 60 bytes below would
  // have nowhere to go.
  put(state().microphone_recording, true);
  put(state().audio_retention_enabled, std::optional<bool>(true));
  tevra::testing::HeldReply held(ScriptedReply::json(200, R"({"data":{"id":"f-1"}})"));
  server.on("POST", "/files", held.handler());
  server.on("PATCH", "*", ScriptedReply::json(200, "{}"));
  ASSERT_TRUE(run(start_audio_retention(app.handle())));
  record(100);
  auto attaching = std::async(std::launch::async, [&] { finish(attach_take_audio(app.handle(), 12, kPhysician)); });
  // The first take is now closed and on its way, so what is recorded next can only belong to its
  // successor.
  ASSERT_TRUE(held.wait_held(1));
  record(60);
  held.release();
  attaching.get();
  auto next_bytes = [](types::AppState& s) -> runtime::Task<std::uint64_t> {
    auto open = co_await s.current_take_wav->lock();
    co_return open->has_value() ? (*open)->data_bytes : 0;
  };
  // Exactly the late bytes: none went into the file being uploaded and none were lost.
  EXPECT_EQ(run(next_bytes(state())), 60u);
  EXPECT_EQ(take_files().size(), 2u) << "the next take only, with its note";
}

TEST_F(TakeFiles, TheNextTakeOpensOnlyWhileRecordingWithRetentionOn) {
  struct Case {
    bool recording;
    std::optional<bool> retention;
    bool next_take;
  };
  // A setting not yet known counts as off. Of the four combinations only recording with retention
  // on leaves a take open.
  const Case cases[] = {{true, true, true}, {true, false, false}, {true, std::nullopt, false}, {false, true, false}};
  for (const auto& c : cases) {
    put(state().microphone_recording, c.recording);
    put(state().audio_retention_enabled, c.retention);
    finish(attach_take_audio(app.handle(), 12, kPhysician));
    EXPECT_EQ(take_open(), c.next_take);
    EXPECT_EQ(take_files().size(), c.next_take ? 2u : 0u) << "a take opens with its note";
    (void)run(stop_audio_retention(app.handle(), true));
  }
  // The takes opened here stay empty and are discarded at the end of each round, so nothing is
  // ever sent.
  EXPECT_EQ(work_request_count(), 0u);
}

TEST_F(TakeFiles, ATakeThatSpansAReconnectionKeepsItsNextTake) {
  put(state().audio_retention_enabled, std::optional<bool>(true));
  ASSERT_TRUE(run(start_audio_buffering(app.handle())));
  // The link comes back in the middle of the take: the replay ends the buffering, not the take.
  EXPECT_TRUE(run(replay_pending_audio(app.handle(), app.handle().try_state<types::AppState>(),
                                       state().ws_generation->load())));
  finish(attach_take_audio(app.handle(), 12, kPhysician));
  // A next take opens only while recording, so this also shows that the replay left the recording
  // state on.
  EXPECT_TRUE(take_open());
}


// Starts a child program that makes takes against this server, kills it at a random instant, and
// repeats this on the same folders. Each start inherits what the last left. At the end every take
// in the child's journal must be linked to its own record, still on disk with its note, or named
// in a log.
TEST_F(TakeFiles, AKillAtAnyInstantOfATakesLifeLeavesItLinkedToItsRecordKeptOrReported) {
  constexpr int kRuns = 200;
  FileStore store;
  store.serve(server);
  const auto data = tmp.path() / "child-data";
  fs::create_directories(data);
  // A fixed seed repeats the same delays, though what each kill interrupts still depends on the
  // machine.
  std::mt19937 random(20261217);
  // Each run gets its own range of numbers: 1000 for run 0, 2000 for run 1. The measuring child
  // below uses `kRuns`, thus 201000, and meets none of them.
  const auto command_of = [&](int run) {
    return platform::system::ChildCommand{
        TEVRA_TAKE_CRASH_CHILD,
        {tmp.path().string(), data.string(), server.base_url(), std::to_string(1000 * (run + 1))},
        tmp.path() / "child-output.txt"};
  };
  // The kills fall within twice the time a child takes, as this machine runs it now, to open its
  // first take (a loaded machine starts it slower): a first child, left to its end, gives it.
  const auto journal_path = data / "takes.txt";
  const auto started = std::chrono::steady_clock::now();
  // Used only if the journal never shows a take in time.
  auto first_take = std::chrono::milliseconds(60);
  {
    auto child = platform::system::start_child(command_of(kRuns));
    ASSERT_TRUE(child) << child.error();
    if (eventually([&] { return fs::exists(journal_path) && fs::file_size(journal_path) > 0; }))
      first_take = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const auto ended = (*child)->wait();
    // This child is not killed, so it must end by itself with 0; otherwise the runs below would
    // say nothing about kills.
    ASSERT_TRUE(ended && *ended == 0) << read_file(tmp.path() / "child-output.txt");
  }
  // A first take after 40 ms would give 80, raised to 120; one after 300 ms gives 600; one after
  // 900 ms would give 1800, cut to 1000 so that 200 runs stay bearable.
  const int latest_kill_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(2 * first_take.count(), 120, 1000));
  for (int run = 0; run < kRuns; ++run) {
    auto child = platform::system::start_child(command_of(run));
    ASSERT_TRUE(child) << child.error();
    // The instant of the kill is the point of the test: it falls anywhere in the child's start,
    // its takes, their hand-over and the pass over kept takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, latest_kill_ms)(random)));
    ASSERT_TRUE((*child)->kill());
    // The child must be gone before the next one starts, as both work on the same take folder and
    // journal.
    const auto ended = (*child)->wait();
    ASSERT_TRUE(ended);
    // 128 + 9 is an end by signal 9, the kill. 0 means that the child had finished before it came.
    ASSERT_TRUE(*ended == 128 + 9 || *ended == 0) << "run " << run << ": " << read_file(tmp.path() / "child-output.txt");
  }
  // The next start completes what the last run left.
  recover_interrupted_takes();
  resume_pending_take_uploads(app.handle());
  ASSERT_TRUE(eventually([&] { return !state().pending_take_retry_scheduled.load(); }));

  // Losses are reported in the log of whichever process noticed them: a child, or this one during
  // the final recovery.
  std::string reported = read_file(data / core::kLogFolderName / "debug.log");
  if (const auto own = core::log_folder(); own && fs::exists(*own / "debug.log")) reported += read_file(*own / "debug.log");
  std::lock_guard lock(store.mutex);
  std::map<std::string, const FileStore::Upload*> by_id;
  std::map<std::string, int> uploads_of;
  for (const auto& u : store.uploads) {
    by_id[u.id] = &u;
    ++uploads_of[u.name];
  }
  // A take whose upload was cut before its answer must be found by name afterwards, not sent a
  // second time.
  for (const auto& [name, count] : uploads_of) EXPECT_EQ(count, 1) << name << " uploaded more than once";
  for (const auto& [record, files] : store.links) {
    for (const auto& file : files) {
      ASSERT_TRUE(by_id.contains(file)) << file;
      // The audio repeats its record's number, so this catches a take linked to another's record.
      // A file sent with an uncompleted header has no owner and fails here too.
      EXPECT_EQ(audio_owner(by_id[file]->body), record) << by_id[file]->name << " linked to " << record;
    }
  }
  std::ifstream journal(data / "takes.txt");
  std::string name;
  std::uint32_t record = 0;
  int takes = 0, linked = 0;
  while (journal >> name >> record) {
    ++takes;
    bool is_linked = false;
    for (const auto& file : store.links[record]) is_linked |= by_id[file]->name == name;
    linked += is_linked ? 1 : 0;
    // The audio alone is not enough: without its note nothing tells which record it waits for.
    const bool kept = fs::exists(folder() / name) && fs::exists(folder() / (name + ".pending"));
    const bool told = reported.find(name) != std::string::npos;
    // One of the three is enough. The child's journal is the reference, so a take that vanished
    // without trace is noticed here.
    EXPECT_TRUE(is_linked || kept || told) << name << " of record " << record << " is lost";
  }
  // Guards the loop above, which would pass on an empty journal: over 100 takes for 200 runs shows
  // that the kills fell late enough.
  EXPECT_GT(takes, kRuns / 2) << "the kills came before most takes opened";
  EXPECT_GT(linked, 0);
}

}  // namespace
}  // namespace tevra::transcription
