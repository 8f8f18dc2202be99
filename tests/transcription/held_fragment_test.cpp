// A command start held back at the end of a chunk, on a real reader and the application's own
// routing: the recording's stop and the link's end deliver it, so it never opens the text of the
// next recording or of the next connection.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "simulation/insertion.hpp"
#include "tests/support/eventually.hpp"
#include "tests/transcription/socket_fixture.hpp"
#include "transcription/audio.hpp"
#include "transcription/dictation_routes.hpp"

namespace tevra::transcription {
namespace {

class HeldStart : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    ASSERT_TRUE(handle().manage<ReaderRoutes>(make_dictation_routes()));
    ASSERT_TRUE(handle().manage(std::make_shared<simulation::PasteState>()));
    attach(1, true, true);
    ASSERT_TRUE(server.wait_for_connections(1));
  }
  void say(std::size_t connection, const std::string& text) {
    server.send_text(connection, Json{{"type", "transcript"}, {"message", {{"transcript", text}}}}.dump());
  }
  // Nothing else is in front: the dictation goes to the front end's running text.
  bool running_text_becomes(const std::string& expected) {
    return tevra::testing::eventually([&] { return read(state().accumulated_text) == expected; }, 10s);
  }
};

TEST_F(HeldStart, TheRecordingsStopDeliversItBeforeTheNextRecordingSpeaks) {
  ASSERT_TRUE(run(start_audio_buffering(handle())));
  say(0, "Il faut aller à la");
  ASSERT_TRUE(running_text_becomes("Il faut aller "));
  ASSERT_TRUE(run(stop_audio_capture(handle())));
  EXPECT_TRUE(running_text_becomes("Il faut aller à la"));
  say(0, "Bonjour.");
  EXPECT_TRUE(running_text_becomes("Il faut aller à la Bonjour."));
}

TEST_F(HeldStart, TheLinksEndDeliversItAndTheNextConnectionStartsWithNothingHeld) {
  ASSERT_TRUE(run(start_audio_buffering(handle())));
  say(0, "Il faut aller à la");
  ASSERT_TRUE(running_text_becomes("Il faut aller "));
  server.close(0, 1000);
  ASSERT_TRUE(reader_ended());
  EXPECT_TRUE(running_text_becomes("Il faut aller à la"));
  attach(2, true, true);
  ASSERT_TRUE(server.wait_for_connections(2));
  say(1, "ligne");
  EXPECT_TRUE(running_text_becomes("Il faut aller à la ligne")) << "a word of the next connection, not a line break";
}

// The late chunk of a stopped take ends with a command start: nothing is held while no take runs,
// so it goes out whole and the next take's first words are not joined to it.
TEST_F(HeldStart, NothingIsHeldWhileNoTakeRuns) {
  say(0, "Il faut aller à la");
  ASSERT_TRUE(running_text_becomes("Il faut aller à la"));
  ASSERT_TRUE(run(start_audio_buffering(handle())));
  say(0, "ligne");
  EXPECT_TRUE(running_text_becomes("Il faut aller à la ligne")) << "a word of the next take, not a line break";
}

}  // namespace
}  // namespace tevra::transcription
