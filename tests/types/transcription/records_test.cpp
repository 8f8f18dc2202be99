/*
 * Pins the JSON form of the transcription records in both directions. Reading goes through
 * from_value for an already parsed tree or from_text for raw text, and gives either the record or
 * an error text that is compared word for word; writing goes through to_text, where member order
 * and omitted members are part of the expected string. Changing a field's name, order or
 * optionality therefore shows up here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "types/transcription_records.hpp"

namespace tevra::types {
namespace {

using nlohmann::ordered_json;

TEST(TranscriptionRecords, ReadTheVocalCommandListIgnoringOtherItemMembers) {
  // The second item is an array, read by position as pronounced_form then content; the id and user
  // members of the first are ignored.
  auto list = json::from_value<DirectusVocalCommandsResponse>(ordered_json::parse(
      R"({"data":[{"id":4,"pronounced_form":"nouvelle ligne","content":"\n","user":"u"},["point","."]]})"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->data.size(), 2u);
  EXPECT_EQ(list->data[0].pronounced_form, "nouvelle ligne");
  EXPECT_EQ(list->data[1].content, ".");
  auto empty = json::from_value<DirectusVocalCommandsResponse>(ordered_json::parse(R"({"data":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.empty());

  struct Case {
    const char* body;
    const char* error;
  };
  // An empty list is accepted above, but null or a missing data member is an error, and one bad
  // item fails the whole list.
  for (const Case& c : {
           Case{R"({"data":null})", "invalid type: null, expected a sequence"},
           Case{R"({"data":[{"pronounced_form":"a"}]})", "missing field `content`"},
           Case{R"({"data":[{"pronounced_form":"a","content":3}]})", "invalid type: integer `3`, expected a string"},
           Case{R"({})", "missing field `data`"},
       }) {
    SCOPED_TRACE(c.body);
    auto r = json::from_value<DirectusVocalCommandsResponse>(ordered_json::parse(c.body));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TranscriptionRecords, WriteTheStartRequestWithAnEmptyCommandListAndVoiceEnrolmentLeftOutWhenNone) {
  // The initializers follow the field order: user_uuid, auto_insert, command, voice_enrollment.
  // The quote in the identifier must come out escaped, while the accented letters stay as plain
  // UTF-8.
  TranscribeStartRequest request{"u\"1", {{"point", "."}, {"à la ligne", "\n"}}, {}, true};
  EXPECT_EQ(json::to_text(request),
            R"({"user_uuid":"u\"1","auto_insert":[{"pronounced_form":"point","content":"."},)"
            R"({"pronounced_form":"à la ligne","content":"\n"}],"command":[],"voice_enrollment":true})");
  // Empty lists are still written as [], whereas an empty optional drops its key altogether.
  request.auto_insert.clear();
  request.voice_enrollment = std::nullopt;
  EXPECT_EQ(json::to_text(request), R"({"user_uuid":"u\"1","auto_insert":[],"command":[]})");
  // An explicit false is a value and must be written, so the writer has to test for presence and
  // not for truth.
  request.voice_enrollment = false;
  EXPECT_EQ(json::to_text(request), R"({"user_uuid":"u\"1","auto_insert":[],"command":[],"voice_enrollment":false})");
}

TEST(TranscriptionRecords, ReadTheSessionStartReplyFromItsWholeBody) {
  // The blank after the closing brace is allowed; other text there is an error, as the last check
  // of this test shows.
  auto reply = json::from_text<DirectusTranscription>(R"({"data":{"uuid":"s-1","created":"x"},"meta":1} )");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->data.uuid, "s-1");
  EXPECT_EQ(json::to_text(reply->data), R"({"uuid":"s-1"})");
  // Only text input can report a position. Column 16, counted from 1, is the brace closing the
  // inner object, where the absence of uuid becomes certain.
  EXPECT_EQ(json::from_text<DirectusTranscription>(R"({"data":{"id":1}})").error(),
            "missing field `uuid` at line 1 column 16");
  // The object fills columns 1 to 21, so the first stray character is at column 22.
  EXPECT_EQ(json::from_text<DirectusTranscription>(R"({"data":{"uuid":"s"}}<html>)").error(),
            "trailing characters at line 1 column 22");
}

TEST(TranscriptionRecords, WriteTheDictionaryPush) {
  // A word without phonetic forms keeps its key with an empty array.
  BoostedWordsRequest push{{{"Doliprane", {"doliprane", "doli prane"}}, {"IRM", {}}}};
  EXPECT_EQ(json::to_text(push), R"({"boosted_words":[{"word":"Doliprane","phonetic_forms":["doliprane","doli prane"]},)"
                                 R"({"word":"IRM","phonetic_forms":[]}]})");
}

TEST(TranscriptionRecords, ReadTheSocketOpeningBody) {
  const char* full =
      R"({"uuid":"s","userUuid":"u","language":"fr","isDictation":true,"specialty":"cardio",)"
      R"("isCorrectionContext":false,"isDictationExternal":true,"voice_enrollment":true})";
  auto body = json::from_value<BodyOpenWebSocket>(ordered_json::parse(full));
  ASSERT_TRUE(body) << body.error();
  // The JSON key is userUuid here, while voice_enrollment keeps its underscore in the same body.
  EXPECT_EQ(body->user_uuid, "u");
  EXPECT_TRUE(body->is_dictation);
  EXPECT_FALSE(body->is_correction_context);
  EXPECT_TRUE(body->is_dictation_external);
  // Comparing the optional with true also fails when it is empty, so this checks presence and
  // value together.
  EXPECT_EQ(body->voice_enrollment, true);

  // The array form takes the eight fields in order, and a null in last place leaves
  // voice_enrollment empty.
  auto array = json::from_value<BodyOpenWebSocket>(
      ordered_json::parse(R"(["s","u","fr",false,"gp",true,false,null])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->specialty, "gp");
  EXPECT_FALSE(array->voice_enrollment);

  struct Case {
    const char* body;
    const char* result;
  };
  // As an object, the body may omit voice_enrollment or set it to null. As an array it must still
  // have eight elements, so seven are refused although only the optional one is absent.
  for (const Case& c : {
           Case{R"({"uuid":"s","userUuid":"u","language":"fr","isDictation":true,"specialty":"c",)"
                R"("isCorrectionContext":false,"isDictationExternal":false})",
                "ok"},
           Case{R"({"uuid":"s","userUuid":"u","language":"fr","isDictation":true,"specialty":"c",)"
                R"("isCorrectionContext":false,"isDictationExternal":false,"voice_enrollment":null})",
                "ok"},
           Case{R"({"uuid":"s","userUuid":"u","language":"fr","isDictation":null,"specialty":"c",)"
                R"("isCorrectionContext":false,"isDictationExternal":false})",
                "invalid type: null, expected a boolean"},
           Case{R"({"uuid":"s","userUuid":"u","language":"fr","isDictation":true,)"
                R"("isCorrectionContext":false,"isDictationExternal":false})",
                "missing field `specialty`"},
           Case{R"(["s","u","fr",false,"gp",true,false])",
                "invalid length 7, expected struct BodyOpenWebSocket with 8 elements"},
       }) {
    SCOPED_TRACE(c.body);
    auto r = json::from_value<BodyOpenWebSocket>(ordered_json::parse(c.body));
    // Success is mapped to the text ok so that one column can hold either outcome.
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result);
  }
}

}  // namespace
}  // namespace tevra::types
