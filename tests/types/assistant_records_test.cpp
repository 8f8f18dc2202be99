/*
 * Checks how the chat request and letter-correction records are read from JSON and written back.
 * The reading tests pass a JSON text to read_value or value_error and compare the resulting record
 * or the exact failure text. The writing tests compare the exact JSON text, so key order and the
 * form of empty values are part of what they check.
 */
#include "types/assistant_records.hpp"

#include "tests/types/record_test_support.hpp"

namespace tevra::types {
namespace {

using testing::expect_written_form;
using testing::read_value;
using testing::value_error;

TEST(BodyTevraRecoChat, ReadsObjectAndArrayForms) {
  const BodyTevraRecoChat hello{std::nullopt, {}, "Bonjour"};
  EXPECT_EQ(read_value<BodyTevraRecoChat>(R"({"history":[],"question":"Bonjour"})").value(), hello);
  EXPECT_EQ(read_value<BodyTevraRecoChat>(R"({"uuid":null,"history":[],"question":"Bonjour"})").value(), hello);
  // In the array form, elements are matched by position: uuid, history, question. A null at
  // position 0 gives the same record as an object without uuid.
  EXPECT_EQ(read_value<BodyTevraRecoChat>(R"([null,[],"Bonjour"])").value(), hello);
  // History entries may mix the array and object forms within one list, and an object entry may
  // give content before role.
  EXPECT_EQ(read_value<BodyTevraRecoChat>(
                R"({"uuid":"s-1","history":[["user","Bonjour"],{"content":"Oui ?","role":"assistant"}],"question":"x"})")
                .value(),
            (BodyTevraRecoChat{"s-1", {{"user", "Bonjour"}, {"assistant", "Oui ?"}}, "x"}));
}

TEST(BodyTevraRecoChat, RefusesWithTheFirstFailure) {
  // An empty object is reported as lacking history: uuid is optional, and of the two required
  // members the first in declared order is named.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"uuid":5,"history":[],"question":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"question":"x"})", "missing field `history`"},
      {"{}", "missing field `history`"},
      {R"({"history":[]})", "missing field `question`"},
      {R"({"history":[{"role":"user"}],"question":"x"})", "missing field `content`"},
      {R"({"history":["Bonjour"],"question":"x"})",
       R"(invalid type: string "Bonjour", expected struct TevraRecoMessage)"},
      {R"({"history":[["user","a"],7],"question":"x"})", "invalid type: integer `7`, expected struct TevraRecoMessage"},
      {R"(["a",[]])", "invalid length 2, expected struct BodyTevraRecoChat with 3 elements"},
      {R"({"history":null,"question":"x"})", "invalid type: null, expected a sequence"},
  };
  for (const auto& [in, error] : cases) EXPECT_EQ(value_error<BodyTevraRecoChat>(in), error) << in;
}

TEST(BodySubmitASRCorrectLetter, ReadsAndIsSentUnchanged) {
  EXPECT_EQ(value_error<BodySubmitASRCorrectLetter>(R"({"transcription":"Lettre","language":"fr"})"),
            "missing field `user_uuid`");
  // An empty transcription counts as present, and the keys are written in declared order whatever
  // order they were read in.
  const auto body = read_value<BodySubmitASRCorrectLetter>(R"({"user_uuid":"u-1","language":"fr","transcription":""})");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(json::to_text(*body), R"({"transcription":"","language":"fr","user_uuid":"u-1"})");
  expect_written_form(BodySubmitASRCorrectLetter{"Cher confrère,\n\tvoici « ça »", "fr", "u-1"},
                      R"({"transcription":"Cher confrère,\n\tvoici « ça »","language":"fr","user_uuid":"u-1"})");
}

TEST(RecoHistoryToJson, WritesEachMessageInOrder) {
  EXPECT_EQ(reco_history_to_json({{"user", "a"}, {"user", "b"}}).dump(),
            R"([{"role":"user","content":"a"},{"role":"user","content":"b"}])");
  EXPECT_EQ(reco_history_to_json({}).dump(), "[]");
  expect_written_form(BodyTevraRecoChat{"s", {{"assistant", "x"}}, "q"},
                      R"({"uuid":"s","history":[{"role":"assistant","content":"x"}],"question":"q"})");
}

}  // namespace
}  // namespace tevra::types
