// Each recorded chunk extends the press-button consultation and updates its record at once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "directus/context.hpp"
#include "tests/auth/app_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "transcription/chunk_recording.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {
namespace {

using tevra::testing::FakeHttpServer;
using tevra::testing::ScriptedReply;
using namespace std::chrono_literals;

class ChunkRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    app.sign_in();
    server.on("GET", "/items/User_settings", ScriptedReply::json(200, R"({"data":[{"Specialty":3}]})"));
    server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":42}})"));
    server.on("PATCH", "/items/Consultations/42", ScriptedReply::json(200, R"({"data":{"id":42}})"));
  }
  std::shared_ptr<types::AppState> state() { return app.handle().try_state<types::AppState>(); }
  void record(std::string text) {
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
  std::vector<testing::RecordedRequest> requests(std::string_view method) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }

  tevra::testing::TestApp app;
  FakeHttpServer server;
  directus::ScopedServiceBase base{directus::Service::directus, server.base_url()};
};

TEST_F(ChunkRecording, TheFirstChunkCreatesTheConsultationOnceAndEveryChunkUpdatesItWhole) {
  put(state()->user_uuid, std::optional<std::string>("u-1"));
  put(state()->transcript_audio_uuid, std::optional<std::string>("sess-9"));
  record("Bonjour");
  app.clock().advance(1500ms);
  record("au revoir");

  EXPECT_EQ(requests("POST").size(), 1u);
  const auto patches = requests("PATCH");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].path, "/items/Consultations/42");
  const auto first = Json::parse(patches[0].body);
  EXPECT_EQ(first["Consultation_transcript"].size(), 1u);
  const auto second = Json::parse(patches[1].body);
  EXPECT_EQ(second.dump(), Json({{"Consultation_transcript",
                                  {{{"subject", "doctor"}, {"date", "2026-01-01T00:00:00+00:00"}, {"content", "Bonjour"}},
                                   {{"subject", "doctor"}, {"date", "2026-01-01T00:00:01.500+00:00"}, {"content", "au revoir"}}}},
                                 {"Dictated_letter", "Bonjour au revoir"},
                                 {"Transcript_audio_UUID", {"sess-9"}}})
                               .dump());
  EXPECT_EQ(read(state()->dictated_letter), "Bonjour au revoir");
  EXPECT_EQ(read(state()->last_press_button_activity_at), app.clock().now());
}

TEST_F(ChunkRecording, WithoutAUserNothingIsSentButTheChunkIsKept) {
  record("Bonjour");
  record("");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(read(state()->transcript_entries).size(), 2u);
  EXPECT_EQ(read(state()->dictated_letter), "Bonjour ") << "an empty chunk still adds its space";
}

TEST_F(ChunkRecording, TheLetterSentIsRebuiltFromTheEntries) {
  put(state()->consultation_id, std::optional<std::uint32_t>(42));
  record("un");
  put(state()->dictated_letter, std::string("édité par le médecin"));
  record("");
  record("trois");
  ASSERT_EQ(requests("POST").size(), 0u) << "an id already held is used";
  const auto last = Json::parse(requests("PATCH").back().body);
  EXPECT_EQ(last["Dictated_letter"], "un  trois");
  EXPECT_FALSE(last.contains("Transcript_audio_UUID"));
  EXPECT_EQ(last.size(), 2u);
}

TEST(AutosaveBody, EmptyWithoutEntriesOrSession) {
  EXPECT_TRUE(build_autosave_body({}, std::nullopt).empty());
  EXPECT_EQ(build_autosave_body({}, "s").dump(), R"({"Transcript_audio_UUID":["s"]})");
}

}  // namespace
}  // namespace tevra::transcription
