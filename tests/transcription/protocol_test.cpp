/*
 * Checks the parts of the transcription protocol that need no connection: the socket address, the
 * bytes of the client's frames, and the recognition of the service's texts. Most tests compare
 * whole strings or byte sequences, so a change in parameter order or an added separator fails as
 * well. The recogniser table puts every text through all six functions, which also shows what each
 * must not claim. The last test covers the scoped replacement of the socket's base address.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "directus/context.hpp"
#include "directus/endpoints.hpp"
#include "transcription/frames.hpp"
#include "transcription/recognizers.hpp"
#include "transcription/socket.hpp"
#include "transcription/ws_url.hpp"

namespace tevra::transcription {
namespace {

constexpr std::string_view kBase = "wss://transcribe.example/ws/transcribe";

// One address per session kind. Only dictation_mode and the tail after voice_enrollment differ
// between the cases, so only these are stored.
struct UrlCase {
  const char* name;
  bool is_dictation;
  bool is_external;
  const char* dictation_mode;
  const char* tail;
};

// Either flag selects the chunking tail, but dictation_mode follows is_dictation alone: an
// external session that is no dictation gets partials=true together with dictation_mode=false.
TEST(SocketAddress, ChoosesChunkingForDictationLikeSessionsAndDiarisationOtherwise) {
  const UrlCase cases[] = {
      {"dictation", true, false, "true", "&partials=true&chunk_offset_s=0.3&pause_multiplier=1.5&sample_rate=16000&canaux=1"},
      {"external only", false, true, "false", "&partials=true&chunk_offset_s=0.3&pause_multiplier=1.5&sample_rate=16000&canaux=1"},
      {"both", true, true, "true", "&partials=true&chunk_offset_s=0.3&pause_multiplier=1.5&sample_rate=16000&canaux=1"},
      {"conversation", false, false, "false", "&partials=false&activate_diarization=true&sample_rate=16000&canaux=1"},
  };
  for (const auto& c : cases) {
    const std::string url = build_transcription_ws_url(kBase, "3f2a-11", "eyJ.a_b-c", "user-9", "fr", "cardiologie",
                                                       "true", c.is_dictation, c.is_external);
    EXPECT_EQ(url, std::string(kBase) + "/3f2a-11?token=eyJ.a_b-c&user_uuid=user-9&language=fr&full_text=true" +
                       "&dictation_mode=" + c.dictation_mode + "&medical_specialty=cardiologie&voice_enrollment=true" +
                       c.tail)
        << c.name;
  }
}

// Each argument must stay a single path segment or a single value. "/" and "?" become %2F and %3F,
// so "../x?y" cannot climb out of the path, and "u&voice_enrollment=true" remains one user id.
// Accented letters are encoded byte by byte in UTF-8 (é is %C3%A9), and a space is %20, not "+".
TEST(SocketAddress, EncodesValuesSoTheyCannotAddParametersOrChangeThePath) {
  const std::string url = build_transcription_ws_url(kBase, "../x?y", "t&k", "u&voice_enrollment=true", "fr#x",
                                                     "médecine générale", "false", true, false);
  EXPECT_EQ(url, std::string(kBase) +
                     "/..%2Fx%3Fy?token=t%26k&user_uuid=u%26voice_enrollment%3Dtrue&language=fr%23x&full_text=true"
                     "&dictation_mode=true&medical_specialty=m%C3%A9decine%20g%C3%A9n%C3%A9rale&voice_enrollment=false"
                     "&partials=true&chunk_offset_s=0.3&pause_multiplier=1.5&sample_rate=16000&canaux=1");
}

TEST(SocketAddress, ScrubsTokenValuesFromErrorTexts) {
  // The value ends at "&", so the parameters after it stay readable in the message.
  EXPECT_EQ(scrub_token("connect wss://h/ws/s?token=abc.def&user_uuid=u failed"),
            "connect wss://h/ws/s?token=***&user_uuid=u failed");
  // The key is matched in either case and keeps its spelling, a space also ends the value, and
  // later occurrences are replaced too. A key with no value is left as it is.
  EXPECT_EQ(scrub_token("TOKEN=secret \"x\" token=two"), "TOKEN=*** \"x\" token=***");
  EXPECT_EQ(scrub_token("no secret here, token= alone"), "no secret here, token= alone");
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The audio frame's bytes are checked beside its layout (tests/types/audio_frames_test.cpp).
TEST(ClientFrames, HaveTheirExactBytes) {
  // The id follows the prefix directly, with no separator or length, and its UTF-8 bytes pass
  // through unchanged. An empty id leaves just the prefix.
  EXPECT_EQ(encode_correlation_start("corr-é1"), bytes_of("CORRcorr-é1"));
  EXPECT_EQ(encode_correlation_start(""), bytes_of("CORR"));
  EXPECT_EQ(encode_correlation_end("corr-1"), bytes_of("ENDCORRcorr-1"));
  EXPECT_EQ(encode_correlation_end(""), bytes_of("ENDCORR"));
  EXPECT_EQ(encode_end_of_stream(), bytes_of("EOF"));

  EXPECT_EQ(binary_message(bytes_of("EOF")), (ClientMessage{ClientMessage::Kind::binary, bytes_of("EOF")}));
  EXPECT_EQ(keepalive_ping(), (ClientMessage{ClientMessage::Kind::ping, {}}));
  EXPECT_EQ(close_message(), (ClientMessage{ClientMessage::Kind::close, {}}));
}

// What each of the six recognisers answers for one text.
struct Answers {
  bool ping = false;
  // "audio.all_processed" is also a final kind, so its rows set both flags.
  bool final_kind = false;
  bool all_processed = false;
  std::optional<std::uint64_t> ack;
  std::optional<PartialTranscript> partial;
  std::optional<std::optional<std::string>> command;  // outer: a command; inner: its id
};

// Fields a row does not name keep their defaults, so {} means that none of the six recognisers
// accepts the text.
struct RecogniserCase {
  const char* text;
  Answers expected;
};

TEST(Recognisers, AnswerSingleValuesSequencesAndArrayForms) {
  using P = PartialTranscript;
  // A text may hold several JSON values in a row. A final kind or an acknowledgement behind a ping
  // is not counted, while a command or a partial is found behind another value, unless something
  // unreadable such as "oops" comes before it. In the array form the fields go by position:
  // ["transcript.partial",["jour","s3"]] gives text, then segment.
  const RecogniserCase cases[] = {
      {R"({"type":"ping"})", {.ping = true}},
      {R"({"type":"ping","seq":3})", {.ping = true}},
      {R"(["ping"])", {.ping = true}},
      {R"({"type":"Ping"})", {}},
      {R"({"type":"ping"} {"type":"transcript"})", {.ping = true}},
      {R"({"type":"transcript","message":{"transcript":"Bonjour"}})", {.final_kind = true}},
      {R"({"type":"session.end"})", {.final_kind = true}},
      {R"({"type":"session.ending"})", {.final_kind = true}},
      {R"({"type":"segment_skipped"})", {.final_kind = true}},
      {R"({"type":"audio.all_processed"})", {.final_kind = true, .all_processed = true}},
      {R"(["audio.all_processed"])", {.final_kind = true, .all_processed = true}},
      {R"({"type":"x"} {"type":"command","message":{"command_id":"undo"}})", {.command = std::optional<std::string>("undo")}},
      {R"({"type":"command"})", {}},
      {R"({"type":"command","message":{}})", {.command = std::optional<std::string>()}},
      {R"({"type":"command","message":{"command_id":null}})", {.command = std::optional<std::string>()}},
      {R"(["command",["new_line"]])", {.command = std::optional<std::string>("new_line")}},
      {R"({"type":"x"} oops {"type":"command","message":{"command_id":"undo"}})", {}},
      {R"({"type":"transcript.partial"})", {}},
      {R"({"type":"transcript.partial","message":{"transcript":null}})", {}},
      {R"({"type":"transcript.partial","message":{"transcript":""}})", {.partial = P{"", std::nullopt}}},
      {R"({"type":"transcript.partial","message":{"transcript":"bon","segment_id":"s2"}})", {.partial = P{"bon", "s2"}}},
      {R"(["transcript.partial",["jour","s3"]])", {.partial = P{"jour", "s3"}}},
      {R"({"type":"ping"}{"type":"transcript.partial","message":{"transcript":"a"}})", {.ping = true, .partial = P{"a", std::nullopt}}},
      // The first partial decides, even when it carries no text.
      {R"({"type":"transcript.partial"} {"type":"transcript.partial","message":{"transcript":"b"}})", {}},
      {R"({"type":"audio.ack","message":{"offset":48000}})", {.ack = 48000}},
      {R"({"type":"audio.ack","message":{"offset":-5}})", {}},
      {R"({"type":"audio.ack","message":{"offset":1.5}})", {}},
      {R"({"type":"audio.ack","message":{}})", {}},
      {R"({"type":"audio.ack"})", {}},
      {R"({"type":"ping"} {"type":"audio.ack","message":{"offset":1}})", {.ping = true}},
      {"", {}},
      {" \n\t ", {}},
      {"42", {}},
      {R"("ping")", {}},
      {R"({"type":"ping")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_ping_message(c.text), c.expected.ping);
    EXPECT_EQ(is_final_message_type(c.text), c.expected.final_kind);
    EXPECT_EQ(is_audio_all_processed(c.text), c.expected.all_processed);
    EXPECT_EQ(parse_audio_ack(c.text), c.expected.ack);
    EXPECT_EQ(parse_partial_transcript(c.text), c.expected.partial);
    const auto command = parse_command_message(c.text);
    // Must hold before the comparison below, which dereferences the expected command. A command
    // without an id is still a command: the outer optional is set and the inner one is empty.
    ASSERT_EQ(command.has_value(), c.expected.command.has_value());
    if (command) {
      EXPECT_EQ(command->command_id, *c.expected.command);
    }
  }
}

}  // namespace
}  // namespace tevra::transcription

namespace tevra::transcription {
namespace {

TEST(SocketAddress, TheBaseIsTheConfiguredOneUnlessATestPointsItElsewhere) {
  // The expected value is looked up rather than written out, so the test holds for whichever
  // address is configured.
  const auto configured = directus::env_config_value("TRANSCRIPTION_WEBSOCKET_ENDPOINT");
  EXPECT_EQ(socket_target().base_url, configured);
  {
    ScopedSocketTarget fake({"wss://127.0.0.1:4443/ws/transcribe", "PEM"});
    EXPECT_EQ(socket_target().base_url, "wss://127.0.0.1:4443/ws/transcribe");
    EXPECT_EQ(socket_target().extra_ca_pem, "PEM");
  }
  // The end of the block undoes the replacement: both the address and the extra certificate are
  // back to what they were.
  EXPECT_EQ(socket_target().base_url, configured);
  EXPECT_FALSE(socket_target().extra_ca_pem);
}

}  // namespace
}  // namespace tevra::transcription
