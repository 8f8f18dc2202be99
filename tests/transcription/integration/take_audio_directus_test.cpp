// A take's audio attached to a consultation on a real Directus.
#include <gtest/gtest.h>


#include <fstream>

#include <nlohmann/json.hpp>

#include "directus/crud_directus.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/directus_peer.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"
#include "transcription/audio_retention.hpp"
#include "vocabulary/utf8_path.hpp"
#include "platform/system/system.hpp"

namespace tevra::transcription {
namespace {

// Follows a take's audio from the local folder to a file on a live Directus server, linked from
// the consultation's Dictation_audio field. The first test records a take and attaches it in one
// go; the second starts from the files that an interrupted run leaves behind and lets the recovery
// finish the work. Both end with an empty local folder and a link read back from the server.
TEST(TakeAudioOnDirectus, TheTakeIsUploadedLinkedAndRemovedLocally) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir(testing::kTempFolderVariable, path_to_utf8(tmp.path()));
  directus::ScopedServiceBase base(directus::Service::directus, peer.url);
  testing::TestApp app;
  app.sign_in(peer.token, "auth0-token");
  const auto& handle = app.handle();

  auto record = app.run(directus::create_data_directus(handle, "/items/Consultations", Json{{"Status", "draft"}}));
  ASSERT_TRUE(record) << record.error();
  const auto id = (*record)["data"]["id"].get<std::uint32_t>();

  // Opens the take's file in the state; the write below dereferences it and so depends on this
  // having succeeded.
  ASSERT_TRUE(app.run(start_audio_retention(handle)));
  auto write = [](types::AppState& s) -> runtime::Task<int> {
    auto open = co_await s.current_take_wav->lock();
    write_take_audio(**open, std::vector<std::uint8_t>(16'000, 0x22));
    co_return 0;
  };
  app.run(write(handle.state<types::AppState>()));
  auto attach = [](platform::shell::AppHandle h, std::uint32_t consultation, std::string owner) -> runtime::Task<int> {
    co_await attach_take_audio(h, consultation, std::move(owner));
    co_return 0;
  };
  app.run(attach(handle, id, peer.user_id));

  const auto folder = platform::system::private_temp_folder("tevra-dictee").value();
  // The local copy goes once the take is attached, so the server's file, downloaded below, is the
  // one left to check.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  auto linked = app.run(directus::get_data_directus(handle, "/items/Consultations/" + std::to_string(id), std::nullopt));
  ASSERT_TRUE(linked) << linked.error();
  const Json& audio = (*linked)["data"]["Dictation_audio"];
  // The field is null while nothing is linked, and reading null as a string would throw.
  ASSERT_TRUE(audio.is_string()) << linked->dump();
  auto file = app.run(directus::download_file_directus(handle, audio.get<std::string>()));
  ASSERT_TRUE(file) << file.error();
  // The 44 bytes of the WAV header and the 16,000 written above: 16,044 in all, so nothing was cut
  // or added.
  EXPECT_EQ(file->size(), 44u + 16'000u);
}

TEST(TakeAudioOnDirectus, ATakeWhoseUploadAnswerWasLostIsFoundNotUploadedAgain) {
  TEVRA_REQUIRE_DIRECTUS(peer);
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  directus::ScopedServiceBase base(directus::Service::directus, peer.url);
  testing::TestApp app;
  app.sign_in(peer.token, "auth0-token");
  const auto& handle = app.handle();
  auto record = app.run(directus::create_data_directus(handle, "/items/Consultations", Json{{"Status", "draft"}}));
  ASSERT_TRUE(record) << record.error();
  const auto id = (*record)["data"]["id"].get<std::uint32_t>();

  // A run killed after its upload reached the server, before it heard the file's id.
  const auto folder = *take_folder();
  // Record 57 gives tevra-dictee-1000057.wav, a name of its own, so the count by name at the end
  // sees this take's uploads alone.
  const auto name = "tevra-dictee-" + std::to_string(1'000'000 + id) + ".wav";
  std::ofstream(folder / name, std::ios::binary) << std::string(44 + 100, '\x33');
  auto earlier = app.run(directus::upload_file_directus(handle, (folder / name).string()));
  ASSERT_TRUE(earlier) << earlier.error();
  // Written after the upload, with `uploading` set: the marker of a run that had begun to send and
  // did not note the result. The 100 data bytes are the file's 144 less its header.
  std::ofstream(folder / (name + ".pending")) << Json({{"consultation_id", id}, {"data_bytes", 100}, {"uploading", true}, {"owner", peer.user_id}}).dump();

  // The recovery goes over the leftover files first, then the pending uploads are resumed, as
  // after a restart.
  recover_interrupted_takes();
  resume_pending_take_uploads(handle);
  ASSERT_TRUE(tevra::testing::eventually([&] { return std::filesystem::is_empty(folder); }));
  auto linked = app.run(directus::get_data_directus(handle, "/items/Consultations/" + std::to_string(id), std::nullopt));
  ASSERT_TRUE(linked) << linked.error();
  // The link must be the earlier upload's id. A second upload would have an id of its own, and the
  // count below would be 2.
  EXPECT_EQ((*linked)["data"]["Dictation_audio"], (*earlier)["data"]["id"]);
  auto files = app.run(directus::get_data_directus(handle, "/files?filter[filename_download][_eq]=" + name, std::nullopt));
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ((*files)["data"].size(), 1u) << "uploaded once";
}

}  // namespace
}  // namespace tevra::transcription
