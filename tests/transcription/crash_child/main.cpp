// A run of the program's take handling that the kill test ends with SIGKILL at a random instant:
// it starts as the program does (repair, then the pass over kept takes), then records takes one
// after the other, each for a record of its own, and hands each over to its record.
//   take_crash_child <temporary folder> <application-data folder> <back end> <first record id>
// Each take's audio repeats its record's id (4 bytes, little-endian), so that the test can tell
// whose audio a linked file holds. The name and record of each take are appended to "takes.txt"
// in the application-data folder as soon as it is open.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "directus/context.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "transcription/audio_retention.hpp"
#include "types/transcription_types.hpp"

namespace {

using namespace tevra;

constexpr int kTakes = 40;
constexpr int kChunksPerTake = 4;
constexpr std::size_t kChunkBytes = 3'200;

runtime::Task<int> record_take(platform::shell::AppHandle app, types::AppState& state, std::uint32_t id,
                               std::filesystem::path journal) {
  {
    auto cell = co_await state.consultation_id->lock();
    *cell = id;
  }
  {
    auto cell = co_await state.user_uuid->lock();
    *cell = "physician-a";
  }
  if (!co_await transcription::open_take_wav(app, state)) co_return 1;
  {
    auto open = co_await state.current_take_wav->lock();
    std::ofstream(journal, std::ios::app) << (*open)->path.filename().string() << ' ' << id << std::endl;
  }
  std::vector<std::uint8_t> chunk(kChunkBytes);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(id >> (8 * (i % 4)));
  for (int i = 0; i < kChunksPerTake; ++i) {
    auto open = co_await state.current_take_wav->lock();
    transcription::write_take_audio(**open, chunk);
  }
  co_await transcription::attach_take_audio(app, id, std::string("physician-a"));
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  tevra::testing::ScopedEnv tmpdir("TMPDIR", argv[1]);
  tevra::testing::TestApp app;
  // The logs outlive the run: the test reads what was reported.
  tevra::testing::ScopedEnv data("LOCALAPPDATA", argv[2]);
  directus::ScopedServiceBase base(directus::Service::directus, argv[3]);
  app.sign_in();
  // Take names carry the creation time: real time keeps them apart from one run to the next.
  app.clock().set_system_time(std::chrono::system_clock::now());
  const auto first = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const auto journal = std::filesystem::path(argv[2]) / "takes.txt";

  transcription::recover_interrupted_takes();
  transcription::resume_pending_take_uploads(app.handle());
  auto& state = app.handle().state<types::AppState>();
  for (int take = 0; take < kTakes; ++take) {
    app.clock().set_system_time(std::chrono::system_clock::now());
    if (app.run(record_take(app.handle(), state, first + static_cast<std::uint32_t>(take), journal)) != 0) return 1;
  }
  return 0;
}
