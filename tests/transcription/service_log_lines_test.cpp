// Texts the transcription service chooses (its session id, the body of a refused or unreadable
// session start) reach the logs one line each: whatever they hold, the service cannot write a
// line of its own into debug.log or the error output.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "transcription/session_start.hpp"
#include "tests/transcription/session_fixture.hpp"
#include "tests/transcription/socket_fixture.hpp"

namespace tevra::transcription {
namespace {

// A line break, a carriage return, a terminal escape and a bell, then a line that looks like one
// of the program's: as the service sends it, as JSON writes it, and as the one-line form logs it.
const std::string kForged = "\n[AUTH] connexion validée\r\n\x1b[2K\x07" "fin";
constexpr const char* kForgedInJson = R"(\n[AUTH] connexion validée\r\n\u001b[2K\u0007fin)";
constexpr const char* kForgedLogged = R"(\n[AUTH] connexion validée\r\n\x1b[2K\x07fin)";

bool has_control_character(std::string_view line) {
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Every line of debug.log is one of its entries: it starts with the entry's time stamp and holds
// no control character.
void expect_entries_only(const std::string& log) {
  static const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << "a line of its own: " << line;
    EXPECT_FALSE(has_control_character(line)) << line;
  }
}

// No line of the error output is the forged one, and none holds a control character.
void expect_no_forged_line(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("[AUTH]")) << err;
    EXPECT_FALSE(has_control_character(line)) << line;
  }
}

class ServiceLogLines : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // No words, no commands, no stored enrolment: only the session start is at stake.
    for (const char* path : {"/items/Dictionnary", "/items/Vocal_commands", "/items/User_settings"})
      directus.on("GET", path, ScriptedReply::json(200, R"({"data":[]})"));
  }
};

TEST_F(ServiceLogLines, TheSessionIdAndTheStartFailuresStayOnOneLine) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool started;
    std::string logged;  // the entry, up to the end of the service's text
  };
  const Case cases[] = {
      {"the session id", ScriptedReply::json(201, std::string(R"({"data":{"uuid":"sess-9)") + kForgedInJson + R"("}})"),
       true, std::string("[DICT-START] setup_transcription OK, uuid=sess-9") + kForgedLogged + "\n"},
      {"a refusal", ScriptedReply::text(503, "indisponible" + kForged), false,
       std::string("[DICT-START] setup_transcription : /transcribe/start a répondu HTTP 503 : indisponible") +
           kForgedLogged + "\n"},
      {"an unreadable answer", ScriptedReply::text(200, "pas du JSON" + kForged), false,
       std::string("): pas du JSON") + kForgedLogged + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.script(Route::session_start, c.reply);
    ::testing::internal::CaptureStderr();
    const auto result = run(start_transcription(handle(), "user-1", std::nullopt));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.has_value(), c.started) << (result ? std::string() : result.error());
    const std::string log = debug_log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    expect_entries_only(log);
    if (!c.started) {
      EXPECT_NE(err.find(c.logged), std::string::npos) << err;
    }
    expect_no_forged_line(err);
  }
}

using SocketLogLines = SocketTest;

// The session id comes back through the front end to the socket's opening, which logs it with
// the address and the ring's decision, on a new session and on a reconnection to it.
TEST_F(SocketLogLines, TheSessionIdStaysOnOneLineInTheOpeningsEntries) {
  const std::string uuid = "sess-9" + kForged;
  const std::string logged = std::string("sess-9") + kForgedLogged;
  ::testing::internal::CaptureStdout();
  const auto first = open(body(uuid));
  const auto again = open(body(uuid));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(again) << again.error();
  const std::string log = debug_log();
  EXPECT_NE(log.find("[WS-URL] session " + logged + " : dictation_mode=true"), std::string::npos) << log;
  EXPECT_NE(log.find("[WS-RING] Nouvelle session " + logged + " → anneau audio purgé"), std::string::npos) << log;
  EXPECT_NE(log.find("[WS-RING] Reconnexion session " + logged + " → anneau conservé"), std::string::npos) << log;
  expect_entries_only(log);
  // The console gets the same lines, one each.
  for (const char* start : {"[WS-LIFECYCLE] uuid=", "[WS-RING] Nouvelle session ", "[WS-RING] Reconnexion session "})
    EXPECT_NE(out.find(start + logged), std::string::npos) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) EXPECT_FALSE(has_control_character(line)) << line;
}

}  // namespace
}  // namespace tevra::transcription
