/*
 * Checks the records exchanged when a medical record page is scanned and filled: page fields, fill
 * assignments, report sections and scan results. The reading tests cover which members may be left
 * out, in object and in array form, and the exact failure texts. The writing tests compare whole
 * JSON texts, because key names, key order and number forms must match exactly.
 */
#include "types/ehr_records.hpp"

#include <cmath>

#include "tests/types/record_test_support.hpp"

namespace tevra::types {
namespace {

using testing::expect_written_form;
using testing::read_value;
using testing::value_error;

TEST(PageField, DefaultsCurrentValueAndOptionsWhenLeftOut) {
  // The minimal record has an empty current value and no options, which is what the reader fills
  // in when those two are absent.
  const PageField minimal{0, "f1", "input", {}, "", "s", {}};
  EXPECT_EQ(read_value<PageField>(R"({"frameId":0,"fieldId":"f1","kind":"input","labels":[],"signature":"s"})").value(),
            minimal);
  // Six elements are enough in array form because only options, the last member, is left out. The
  // current value stands before the required signature, so it has to be given here, even if empty.
  EXPECT_EQ(read_value<PageField>(R"([0,"f1","input",[],"","s"])").value(), minimal);
  // The undeclared key extra is skipped along with its nested value, and the integer weight 1 is
  // read as the real 1.0.
  EXPECT_EQ(read_value<PageField>(
                R"({"frameId":-2,"fieldId":"f1","kind":"select","labels":[{"text":"Motif","source":"s","weight":1}],)"
                R"("currentValue":"Oui","signature":"s","options":["Oui","Non"],"extra":{"a":[]}})")
                .value(),
            (PageField{-2, "f1", "select", {{"Motif", "s", 1.0}}, "Oui", "s", {"Oui", "Non"}}));
  EXPECT_EQ(read_value<PageField>(R"([3,"f","input",[["t","s",0.5]],"v","sig",["a"]])").value(),
            (PageField{3, "f", "input", {{"t", "s", 0.5}}, "v", "sig", {"a"}}));
}

TEST(PageField, RefusesWithTheTextsOfTheReader) {
  // A defaulted member may be absent but not null, so null fails on its type. The number
  // 9223372036854775808 is 2^63, one past the largest i64, and fails on its range, while 1.5 fails
  // on its type. Arrays of four and of five elements both report length 5: a missing current value
  // takes its default, and the reader then stops at the signature, element 5. Eight elements are
  // one more than the record has members.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"frameId":0,"fieldId":"f1","kind":"input","labels":[],"signature":"s","options":"Oui"})",
       R"(invalid type: string "Oui", expected a sequence)"},
      {R"({"frameId":0,"fieldId":"f1","kind":"input","labels":[],"signature":"s","options":null})",
       "invalid type: null, expected a sequence"},
      {R"({"frameId":0,"fieldId":"f1","kind":"input","labels":[],"signature":"s","currentValue":null})",
       "invalid type: null, expected a string"},
      {R"({"frameId":9223372036854775808,"fieldId":"f","kind":"k","labels":[],"signature":"s"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"frameId":1.5,"fieldId":"f","kind":"k","labels":[],"signature":"s"})",
       "invalid type: floating point `1.5`, expected i64"},
      {"{}", "missing field `frameId`"},
      {R"({"frameId":0,"fieldId":"f","kind":"k","labels":[]})", "missing field `signature`"},
      {R"({"frameId":0,"fieldId":"f","kind":"k","signature":"s","currentValue":""})", "missing field `labels`"},
      {R"([0,"f1","input",[]])", "invalid length 5, expected struct PageField with 7 elements"},
      {R"([0,"f1","input",[],""])", "invalid length 5, expected struct PageField with 7 elements"},
      {R"([0,"f1"])", "invalid length 2, expected struct PageField with 7 elements"},
      {R"([0,"f1","input",[],"","s",[],8])", "invalid length 8, expected fewer elements in array"},
      {R"({"frameId":0,"fieldId":"f","kind":"k","labels":[{"text":"Motif","source":"s"}],"signature":"s"})",
       "missing field `weight`"},
      {R"("champ")", R"(invalid type: string "champ", expected struct PageField)"},
  };
  for (const auto& [in, error] : cases) EXPECT_EQ(value_error<PageField>(in), error) << in;
}

TEST(PageFieldFromJson, ReadsTheFieldsListOrGivesTheFirstFailure) {
  // The list may mix array and object entries, and the entry without currentValue and options is
  // accepted.
  const auto fields = page_field_from_json(nlohmann::ordered_json::parse(
      R"([[1,"a","input",[],"","s1"],{"frameId":2,"fieldId":"b","kind":"select","labels":[],"signature":"s2"}])"));
  ASSERT_TRUE(fields.has_value()) << fields.error();
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[1].field_id, "b");
  // One bad entry fails the whole list, even though the entry before it was good. The failure
  // names fieldId, the first member missing after frameId.
  EXPECT_EQ(page_field_from_json(nlohmann::ordered_json::parse(R"([[1,"a","input",[],"","s1"],{"frameId":2}])")).error(),
            "missing field `fieldId`");
}

TEST(PageFieldKeyFromStr, NamesTheSevenKeysExactly) {
  // The match is exact: another case, an underscore spelling, an empty key or a trailing space all
  // give ignored, the same as an unknown key.
  const std::pair<std::string_view, PageFieldKey> cases[] = {
      {"frameId", PageFieldKey::frame_id},         {"fieldId", PageFieldKey::field_id},
      {"kind", PageFieldKey::kind},                {"labels", PageFieldKey::labels},
      {"currentValue", PageFieldKey::current_value}, {"signature", PageFieldKey::signature},
      {"options", PageFieldKey::options},          {"FrameId", PageFieldKey::ignored},
      {"frame_id", PageFieldKey::ignored},         {"", PageFieldKey::ignored},
      {"options ", PageFieldKey::ignored},
  };
  for (const auto& [key, member] : cases) EXPECT_EQ(page_field_key_from_str(key), member) << key;
}

TEST(FillAssignment, RequiresEveryMemberAndSendsOnlyFour) {
  EXPECT_EQ(value_error<FillAssignment>(R"({"frameId":-3,"fieldId":"a","value":"b","mode":"c","signature":"s"})"),
            "missing field `sectionTitle`");
  // The signature and section title are required when reading but are not sent on: the six values
  // read here come out as four keys.
  const auto read = read_value<std::vector<FillAssignment>>(R"([[-3,"a","b","c","s","Motif"]])");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(fill_assignments_to_json(*read).dump(), R"([{"frameId":-3,"fieldId":"a","value":"b","mode":"c"}])");
  EXPECT_EQ(fill_assignments_to_json({}).dump(), "[]");
}

TEST(ReportSection, ReadsAndWritesItsThreeKeys) {
  EXPECT_EQ(read_value<ReportSection>(R"(["motif","Motif","Douleur"])").value(),
            (ReportSection{"motif", "Motif", "Douleur"}));
  EXPECT_EQ(value_error<ReportSection>(R"({"key":"k","title":"t"})"), "missing field `content`");
  expect_written_form(ReportSection{"motif", "Motif", "Douleur\nthoracique"},
                      R"({"key":"motif","title":"Motif","content":"Douleur\nthoracique"})");
}

TEST(EhrScanResult, WrittenFormIsExact) {
  EhrScanResult result;
  // The result's host is left unset and is written as an empty text, and the empty options list is
  // written as [] rather than left out.
  result.fields.push_back(PageField{7, "f1", "input", {{"Motif", "label", 1.0}}, "", "sig", {}});
  result.proposals.push_back(SectionMatch{{"motif", "Motif", "Douleur"},
                                          0,
                                          0.93,
                                          MatchStatus::sure,
                                          false,
                                          true,
                                          {{0, 0.5, "Motif"}}});
  // A section without a chosen field has its index written as null, which keeps it apart from
  // index 0, a real choice in the first proposal. Its score is written as 0.0, with the decimal
  // part kept.
  result.proposals.push_back(SectionMatch{{"cat", "CAT", "Repos"}, std::nullopt, 0.0, MatchStatus::none, false, false, {}});
  const std::string expected =
      R"({"host":"","fields":[{"frameId":7,"fieldId":"f1","kind":"input","labels":[{"text":"Motif","source":"label",)"
      R"("weight":1.0}],"currentValue":"","signature":"sig","options":[]}],"proposals":[{"section":{"key":"motif",)"
      R"("title":"Motif","content":"Douleur"},"chosen":0,"score":0.93,"status":"sure","ambiguous":false,)"
      R"("remembered":true,"alternatives":[{"fieldIndex":0,"score":0.5,"matchedLabel":"Motif"}]},)"
      R"({"section":{"key":"cat","title":"CAT","content":"Repos"},"chosen":null,"score":0.0,"status":"none",)"
      R"("ambiguous":false,"remembered":false,"alternatives":[]}]})";
  // The dedicated function and the general record writer are held to the same text, so a change in
  // one must be made in the other.
  EXPECT_EQ(ehr_scan_result_to_json(result), expected);
  expect_written_form(result, expected);
}

TEST(SectionMatch, WritesANonFiniteScoreAsNullAndEveryStatus) {
  // JSON has no form for NaN or infinity, so both the match score and the alternative's score are
  // written as null. The rest of the record is unaffected.
  SectionMatch match{{"k", "t", "c"}, 2, std::nan(""), MatchStatus::review, true, false, {{1, INFINITY, "x"}}};
  EXPECT_EQ(json::to_text(match),
            R"({"section":{"key":"k","title":"t","content":"c"},"chosen":2,"score":null,"status":"review",)"
            R"("ambiguous":true,"remembered":false,"alternatives":[{"fieldIndex":1,"score":null,"matchedLabel":"x"}]})");
}

}  // namespace
}  // namespace tevra::types
