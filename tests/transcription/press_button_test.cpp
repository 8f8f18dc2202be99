// The press-button state commands and the consultation record's creation, against a loopback
// content back end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/local_time.hpp"
#include "directus/context.hpp"
#include "platform/shell/control.hpp"
#include "tests/transcription/capture_fixture.hpp"
#include "tests/support/fake_http_server.hpp"
#include "transcription/consultation.hpp"
#include "transcription/press_button.hpp"
#include "types/transcription_types.hpp"

namespace tevra::transcription {
namespace {

using tevra::testing::FakeHttpServer;
using tevra::testing::ScriptedReply;
using namespace std::chrono_literals;

// Adds a count of the requests received, since two equal ids alone would not show that a second
// POST was made and its answer dropped.
class PressButton : public CaptureTest {
 protected:
  std::size_t requests(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) ++n;
    return n;
  }
};

// Each field checked below is first given a non-empty value, so a reset that skips one of them
// fails here. The user id is the value expected to survive.
TEST_F(PressButton, ResetClearsTheConsultationButKeepsTheUserAndAnnouncesItOnce) {
  put(state().user_uuid, std::optional<std::string>("u-1"));
  put(state().accumulated_text, std::string("texte"));
  put(state().dictated_letter, std::string("lettre"));
  put(state().consultation_id, std::optional<std::uint32_t>(12));
  put(state().transcript_entries, std::vector<types::TranscriptEntry>{{"s", "d", "c"}});
  put(state().transcript_audio_uuid, std::optional<std::string>("a-1"));
  put(state().consultation_metadata, std::optional<Json>(Json{{"k", 1}}));
  put(state().last_press_button_activity_at, std::optional<types::Instant>(app.clock().now()));

  finish(reset_press_button_state(app.handle()));

  EXPECT_EQ(read(state().accumulated_text), "");
  EXPECT_EQ(read(state().dictated_letter), "");
  EXPECT_FALSE(read(state().consultation_id));
  EXPECT_TRUE(read(state().transcript_entries).empty());
  EXPECT_FALSE(read(state().transcript_audio_uuid));
  EXPECT_FALSE(read(state().consultation_metadata));
  EXPECT_FALSE(read(state().last_press_button_activity_at));
  EXPECT_EQ(read(state().user_uuid), "u-1");
  EXPECT_EQ(completed_events(), 1u);

  finish(reset_press_button_state(app.handle()));  // on the empty state: announced again
  EXPECT_EQ(completed_events(), 2u);
  // Both resets are local: no request goes out, even though the first one drops a held record id.
  EXPECT_EQ(server.request_count(), 0u);
}

// Unlike a reset, this empties only the two texts. Id 7 and the metadata stay, so the link to the
// record is kept, and no completion event goes out.
TEST_F(PressButton, ClearEmptiesTheTextsAndKeepsTheRecord) {
  put(state().accumulated_text, std::string("texte"));
  put(state().dictated_letter, std::string("lettre"));
  put(state().consultation_id, std::optional<std::uint32_t>(7));
  put(state().consultation_metadata, std::optional<Json>(Json{{"k", 1}}));
  EXPECT_EQ(run(get_press_button_accumulated_text(app.handle())), "texte");

  finish(clear_press_button_accumulated_text(app.handle()));

  EXPECT_EQ(run(get_press_button_accumulated_text(app.handle())), "");
  EXPECT_EQ(read(state().dictated_letter), "");
  EXPECT_EQ(read(state().consultation_id), 7u);
  EXPECT_TRUE(read(state().consultation_metadata));
  EXPECT_EQ(completed_events(), 0u);
}

// The new text replaces the old one as it stands: three blanks are neither trimmed nor treated as
// a missing letter.
TEST_F(PressButton, TheFrontEndsLetterReplacesTheLetterAndMarksActivity) {
  put(state().dictated_letter, std::string("ancienne"));
  // Moves the clock off its starting instant, so a stamp taken there would not equal now().
  app.clock().advance(42s);
  finish(update_press_button_dictated_letter_buffer(app.handle(), "   "));
  EXPECT_EQ(read(state().dictated_letter), "   ");
  EXPECT_EQ(read(state().last_press_button_activity_at), app.clock().now());
}

TEST_F(PressButton, MetadataIsStoredWholeAndWrittenIntoAnExistingRecord) {
  EXPECT_TRUE(run(set_press_button_consultation_metadata(app.handle(), Json{{"a", 1}})));
  EXPECT_TRUE(run(set_press_button_consultation_metadata(app.handle(), Json{{"b", 2}})));
  // The second call replaces the first value instead of merging with it, so "a" is gone. With no
  // record id held, both calls only touch the state.
  EXPECT_EQ(read(state().consultation_metadata), (Json{{"b", 2}}));
  EXPECT_EQ(server.request_count(), 0u);

  // Once an id is held, the setter also patches that record, and the request body is the metadata
  // itself, without a wrapper.
  put(state().consultation_id, std::optional<std::uint32_t>(12));
  server.on("PATCH", "/items/Consultations/12", ScriptedReply::json(200, R"({"data":{"id":12}})"));
  EXPECT_TRUE(run(set_press_button_consultation_metadata(app.handle(), Json{{"c", 3}})));
  EXPECT_EQ(Json::parse(server.last_request().body), (Json{{"c", 3}}));

  server.on("PATCH", "/items/Consultations/12", ScriptedReply::json(403, R"({"errors":[]})"));
  auto refused = run(set_press_button_consultation_metadata(app.handle(), Json{{"d", 4}}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("HTTP 403"), std::string::npos) << refused.error();
  // A refusal does not roll the state back: it holds d=4 although the last body the back end
  // accepted was c=3.
  EXPECT_EQ(read(state().consultation_metadata), (Json{{"d", 4}}));
}

TEST_F(PressButton, ANewTakeStartsWithAnEmptyAccumulatedText) {
  put(state().accumulated_text, std::string("reste"));
  // The closure must stay alive until run() has finished the task, because a coroutine lambda
  // reads its captures through the closure object.
  auto clear = [this]() -> runtime::Task<int> {
    co_await clear_accumulated_text_on_new_take(state());
    co_return 0;
  };
  run(clear());
  EXPECT_EQ(read(state().accumulated_text), "");
}

// ---- the record's body ----

TEST(ConsultationBody, RelationIdsTakeOnlyUsableValues) {
  struct Case {
    Json value;
    std::optional<Json> id;
  };
  // A string counts as an id when it holds more than blanks, and it keeps its outer spaces. An
  // object counts through its "id" member, so {"id":7} gives 7, whereas a bare 7, null or an array
  // gives nothing.
  const Case cases[] = {
      {" cardio ", Json(" cardio ")},
      {"   ", std::nullopt},
      {Json{{"id", 7}, {"name", "x"}}, Json(7)},
      {Json{{"id", nullptr}}, std::nullopt},
      {Json{{"name", "x"}}, std::nullopt},
      {7, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({"a"}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(directus_relation_id(c.value), c.id) << c.value.dump();
}

// Metadata is applied last and wins. A key already in the body keeps its place and takes the new
// value, even null: "cardio" becomes null ahead of "Extra", which is new and goes to the end.
// Comparing the dumped text pins this order too.
TEST(ConsultationBody, FixedKeysThenSpecialtyThenMetadataInPlaceOrAppended) {
  auto body = build_press_button_consultation_body("u-1", "2026-01-02T03:04:05+00:00", Json("cardio"),
                                                   Json{{"Status", "autre"}, {"Extra", 1}, {"Medical_specialty", nullptr}});
  EXPECT_EQ(body.dump(),
            R"({"Status":"autre","User_id":"u-1","user_created":"u-1","Device_consultation":"Luvex_app",)"
            R"("Consultation_type":"At the office","Ambient_mode":false,"isTevraDictation":true,)"
            R"("Label_event":["Dictée"],"Start_time":"2026-01-02T03:04:05+00:00","Medical_specialty":null,"Extra":1})");
  // Metadata that is not an object adds nothing, and without a specialty the key is left out
  // rather than set to null. That leaves the nine fixed keys.
  auto plain = build_press_button_consultation_body("u", "t", std::nullopt, Json::array({1}));
  EXPECT_FALSE(plain.contains("Medical_specialty"));
  EXPECT_EQ(plain.size(), 9u);
}

TEST(ConsultationBody, StartTimesAreUtcWithTheFewestFractionDigits) {
  using namespace std::chrono;
  const sys_time<nanoseconds> base = sys_days{2026y / 3 / 4} + 5h + 6min + 7s;
  EXPECT_EQ(core::format_rfc3339_utc(base), "2026-03-04T05:06:07+00:00");
  // Fraction digits come in groups of three: none for a whole second, three for 120 ms (.120, not
  // .12), six for 5 µs and nine for 1 ns.
  EXPECT_EQ(core::format_rfc3339_utc(base + 120ms), "2026-03-04T05:06:07.120+00:00");
  EXPECT_EQ(core::format_rfc3339_utc(base + 5us), "2026-03-04T05:06:07.000005+00:00");
  EXPECT_EQ(core::format_rfc3339_utc(base + 1ns), "2026-03-04T05:06:07.000000001+00:00");
}

// ---- the record's creation ----

TEST_F(PressButton, AnIdAlreadyHeldIsReturnedWithoutARequest) {
  put(state().consultation_id, std::optional<std::uint32_t>(12));
  // The held id is returned before the specialty is looked up, so not even the GET is sent.
  EXPECT_EQ(run(create_press_button_consultation(app.handle(), state().consultation_id, "u-1")), 12u);
  EXPECT_EQ(server.request_count(), 0u);
}

// The user id contains a space, "&" and "=", which would split the query if sent raw. They must
// arrive as %20, %26 and %3D in the filter, yet unescaped in the JSON body.
TEST_F(PressButton, CreationReadsTheSpecialtyEncodesTheUserAndAddsTheMetadata) {
  server.on("GET", "/items/User_settings",
            ScriptedReply::json(200, R"({"data":[{"Specialty":{"id":7,"name":"Cardiologie"}}]})"));
  server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":42}})"));
  put(state().consultation_metadata, std::optional<Json>(Json{{"Name_patient", "Durand"}}));

  EXPECT_EQ(run(create_press_button_consultation(app.handle(), state().consultation_id, "u 1&x=y")), 42u);
  EXPECT_EQ(read(state().consultation_id), 42u);

  const auto requests = server.requests();
  // The indexes below rely on exactly two requests in this order: the specialty is read first
  // because the new record's body needs it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].query.find("filter[User_id][_eq]=u%201%26x%3Dy&fields=Specialty&limit=1"), std::string::npos)
      << requests[0].query;
  const auto body = Json::parse(requests[1].body);
  EXPECT_EQ(body["Medical_specialty"], 7);
  EXPECT_EQ(body["Name_patient"], "Durand");
  EXPECT_EQ(body["User_id"], "u 1&x=y");
  EXPECT_EQ(requests[1].header("Prefer"), "return=representation");
}

TEST_F(PressButton, ASpecialtyThatCannotBeReadLeavesItOut) {
  server.on("GET", "/items/User_settings", ScriptedReply::json(500, "{}"));
  server.on("POST", "/items/Consultations", ScriptedReply::json(200, R"({"data":{"id":5}})"));
  EXPECT_EQ(run(create_press_button_consultation(app.handle(), state().consultation_id, "u")), 5u);
  // The failed lookup does not stop the creation; the record is made without the key.
  EXPECT_FALSE(Json::parse(server.last_request().body).contains("Medical_specialty"));
}

TEST_F(PressButton, CreationRepliesWithoutAUsableIdGiveNoId) {
  server.on("GET", "/items/User_settings", ScriptedReply::json(200, R"({"data":[]})"));
  struct Case {
    std::string reply;
    std::optional<std::uint32_t> id;
  };
  // A numeric top-level "id" decides, even when it is unusable: 0 gives no id and "data" is not
  // tried. A string such as "9" is passed over, so data.id 5 is used. Strings and negatives in
  // data.id give nothing, and neither does 4294967296, one more than 32 bits can hold.
  const Case cases[] = {
      {R"({"data":{"id":42}})", 42u},
      {R"({"id":9,"data":{"id":5}})", 9u},
      {R"({"id":0,"data":{"id":5}})", std::nullopt},
      {R"({"id":"9","data":{"id":5}})", 5u},
      {R"({"data":{"id":"5"}})", std::nullopt},
      {R"({"data":{"id":-3}})", std::nullopt},
      {R"({"data":{"id":4294967296}})", std::nullopt},
      {R"({"data":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this, the id stored by the previous case would be returned at once and the new reply
    // would never be requested.
    put(state().consultation_id, std::optional<std::uint32_t>());
    server.on("POST", "/items/Consultations", ScriptedReply::json(200, c.reply));
    EXPECT_EQ(run(create_press_button_consultation(app.handle(), state().consultation_id, "u")), c.id) << c.reply;
    EXPECT_EQ(read(state().consultation_id), c.id) << c.reply;
  }
  put(state().consultation_id, std::optional<std::uint32_t>());
  server.on("POST", "/items/Consultations", ScriptedReply::json(400, R"({"errors":[]})"));
  // An HTTP error also ends as "no id"; the caller gets no separate error value.
  EXPECT_EQ(run(create_press_button_consultation(app.handle(), state().consultation_id, "u")), std::nullopt);
}

TEST_F(PressButton, TwoConcurrentCreationsMakeOneRecord) {
  server.on("GET", "/items/User_settings", ScriptedReply::json(200, R"({"data":[]})"));
  // Each POST handled would hand out a new number, so a second record would show up as id 101. The
  // counter is atomic so that overlapping handler calls cannot corrupt it.
  std::atomic<int> next{100};
  server.on("POST", "/items/Consultations", [&](const tevra::testing::RecordedRequest&) {
    auto reply = ScriptedReply::json(200, "{\"data\":{\"id\":" + std::to_string(next++) + "}}");
    reply.delay = 50ms;  // both callers are in flight before the first record exists
    return reply;
  });
  std::optional<std::uint32_t> a, b;
  auto create = [this](std::optional<std::uint32_t>& out) {
    out = run(create_press_button_consultation(app.handle(), state().consultation_id, "u"));
  };
  // Each run() holds its thread until the creation is done, so overlapping the two calls takes two
  // threads. Both pass the same id cell, and the results are read only after both joins.
  std::thread first(create, std::ref(a));
  std::thread second(create, std::ref(b));
  first.join();
  second.join();
  EXPECT_EQ(a, 100u);
  EXPECT_EQ(b, 100u);
  EXPECT_EQ(requests("POST", "/items/Consultations"), 1u);
}

}  // namespace
}  // namespace tevra::transcription
