/*
 * Checks the record reader along its two paths: straight from a JSON text, and from an already
 * parsed JSON value. Most tests hand check_cases a table in which each input has one expected
 * result per path, either ok or an exact failure text. Failures from text end with a line and
 * column, and those from a value do not. The later tests look at the values read, at lists of many
 * lengths, at member order and at white space between tokens.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/types/json/test_records.hpp"
#include "types/json/record.hpp"

namespace tevra::types::testing {
namespace {

// One input read through both paths. value == nullptr: the input is not JSON, so
// only the text path applies.
struct Case {
  // The JSON text given to both paths, also shown in the trace when a check fails.
  const char* input;
  // The expected result of the text path: ok, or the failure text with its line and column.
  const char* text;
  // The expected result of the value path, where no position is known. It differs from the text
  // path beyond the position for repeated keys and for arrays that are too long.
  const char* value;
};

// T is the record to read. Only the result text is compared, so ok says that reading succeeded and
// nothing about the values read; tests that care about values check them separately.
template <class T>
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_result<T>(c.input), c.text);
    // Input that is not valid JSON cannot be parsed into a value, so the second path is left out
    // for it.
    if (c.value) {
      EXPECT_EQ(value_result<T>(c.input), c.value);
    }
  }
}

// The two paths differ on repeated keys. The text path sees both occurrences and refuses the
// second. A parsed value holds only the last one, so reading succeeds, or fails on that last
// value: with name given as \"a\" and then as 1, the text path reports a duplicate and the value
// path a wrong type. An array with a fourth element differs too: the text path stops at that
// element, while the value path knows the full length, 4.
TEST(RecordReading, GivesTheRecordOrTheFailureTextOfBothPaths) {
  // A column counts the characters consumed so far. A wrong number or string is read to its end
  // first, so the 5 in the name member is reported at its own column, 9. A list or map in place of
  // a string is refused before its bracket is consumed, so the note case reports column 29, the
  // colon. The count 18446744073709551616 is 2^64, too large for any 64-bit integer, and is
  // therefore treated as a real and refused for its type. Reading stops at the first failure, so a
  // wrong type is reported even when the text breaks off later.
  check_cases<Sample>({
      {R"({"name":"a","count":1})", "ok", "ok"},
      {R"({"note":null,"name":"x","count":0})", "ok", "ok"},
      {R"({"x":1,"x":2,"name":"a","count":1})", "ok", "ok"},
      {R"({"name":"a","count":1,"extra":{"deep":[1,2,{"x":null}]}})", "ok", "ok"},
      {R"({"name":"a","count":1,"note":"q\"x"})", "ok", "ok"},
      {R"({"n\u0061me":"a","count":1,"name":"b"})", "duplicate field `name` at line 1 column 33", "ok"},
      {R"(["a",1,null])", "ok", "ok"},
      {"  {\"name\":\"a\",\"count\":1}  \n\t\r ", "ok", "ok"},
      {"{}", "missing field `name` at line 1 column 2", "missing field `name`"},
      {R"({"count":1})", "missing field `name` at line 1 column 11", "missing field `name`"},
      {R"({"name":"a"})", "missing field `count` at line 1 column 12", "missing field `count`"},
      {R"({"name":"a","name":"a","count":1})", "duplicate field `name` at line 1 column 18", "ok"},
      {R"({"name":"a","count":1,"name":1})", "duplicate field `name` at line 1 column 28",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":5,"count":1})", "invalid type: integer `5`, expected a string at line 1 column 9",
       "invalid type: integer `5`, expected a string"},
      {R"({"name":null,"count":1})", "invalid type: null, expected a string at line 1 column 12",
       "invalid type: null, expected a string"},
      {R"({"name":"a","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 23",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"name":"a","count":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u32 at line 1 column 40",
       "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {R"({"name":"a\"b","count":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 26",
       "invalid type: string \"7\", expected u32"},
      {"{\"name\":\"a\",\n\"count\":true}", "invalid type: boolean `true`, expected u32 at line 2 column 12",
       "invalid type: boolean `true`, expected u32"},
      {R"({"name":"a","count":false})", "invalid type: boolean `false`, expected u32 at line 1 column 25",
       "invalid type: boolean `false`, expected u32"},
      {R"({"name":"a","count":1,"note":[]})", "invalid type: sequence, expected a string at line 1 column 29",
       "invalid type: sequence, expected a string"},
      {R"({"name":"a","count":1,"note":{}})", "invalid type: map, expected a string at line 1 column 29",
       "invalid type: map, expected a string"},
      {"[]", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2",
       "invalid length 0, expected struct Sample with 3 elements"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 3 elements at line 1 column 5",
       "invalid length 1, expected struct Sample with 3 elements"},
      {R"(["a",1])", "invalid length 2, expected struct Sample with 3 elements at line 1 column 7",
       "invalid length 2, expected struct Sample with 3 elements"},
      {R"(["a",1,null,4])", "trailing characters at line 1 column 13",
       "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3",
       "invalid type: string \"x\", expected struct Sample"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1",
       "invalid type: integer `5`, expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4",
       "invalid type: null, expected struct Sample"},
      // Text only: malformed after the record, or a type failure met before malformed text.
      {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24", nullptr},
      {R"({"name":"a","count":1}{})", "trailing characters at line 1 column 23", nullptr},
      {R"({"name":"a","count":1,})", "trailing comma at line 1 column 23", nullptr},
      {R"(["a",1,null,])", "trailing comma at line 1 column 13", nullptr},
      {R"({"name":5,"count":)", "invalid type: integer `5`, expected a string at line 1 column 9", nullptr},
      {R"({"name":"a","count":1,"x":[1,})", "expected value at line 1 column 30", nullptr},
      {R"({"name":"a","count":1,"x":tru})", "expected ident at line 1 column 30", nullptr},
  });
}

// A key's bytes are matched against the declared keys where they stand: a key that only starts
// like one, an escaped spelling, a key cut short by the end of the text or a malformed one give
// what reading the key as a string gives.
TEST(RecordReading, TellsDeclaredKeysFromKeysThatOnlyResembleThem) {
  check_cases<Sample>({
      {R"({"name":"a","names":1,"nam":2,"count":1})", "ok", "ok"},
      {"{\"name\":\"a\",\"count\":1,\"nam\xc3\xa9\":1}", "ok", "ok"},
      {R"({"na\me":1})", "invalid escape at line 1 column 6", nullptr},
      {"{\"name\":\"a\",\"count\":1,\"nam\xc3\":1}", "invalid unicode code point at line 1 column 27", nullptr},
      {R"({"name":"a","count":1,"n\u0061me":"b"})", "duplicate field `name` at line 1 column 33", "ok"},
      {"{\"count\" :1,\"name\"\n :\"a\",\"count\"\t:2}", "duplicate field `count` at line 2 column 14", "ok"},
      {R"({"count":1,"name":"a","count")", "duplicate field `count` at line 1 column 29", nullptr},
      {R"({"name":"a","count":1,"name)", "EOF while parsing a string at line 1 column 27", nullptr},
      {R"({"name")", "EOF while parsing an object at line 1 column 7", nullptr},
      {R"({"name)", "EOF while parsing a string at line 1 column 6", nullptr},
  });
}

TEST(RecordReading, TakesEveryOptionalMemberAsNoneWhenNullOrAbsent) {
  auto empty = json::from_text<AllOptional>("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->text);
  EXPECT_FALSE(empty->ratio);
  auto nulls = json::from_value<AllOptional>(nlohmann::ordered_json::parse(R"({"text":null,"ratio":null})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->text);
  // In array form an optional member may be null, but its place may not be left out: the empty
  // array is refused where the empty object is accepted.
  check_cases<AllOptional>({
      {"[null,null]", "ok", "ok"},
      {"[]", "invalid length 0, expected struct AllOptional with 2 elements at line 1 column 2",
       "invalid length 0, expected struct AllOptional with 2 elements"},
  });
  // With a single member the failure text says element, not elements.
  check_cases<OneOptional>({
      {"[null]", "ok", "ok"},
      {"[]", "invalid length 0, expected struct OneOptional with 1 element at line 1 column 2",
       "invalid length 0, expected struct OneOptional with 1 element"},
  });
}

TEST(RecordReading, ChecksIntegerRangesPerTypeWord) {
  // The largest u16 is 65535. One more is still an integer, so it fails on its range and not on
  // its type.
  check_cases<One<std::uint16_t>>({
      {R"({"v":65535})", "ok", "ok"},
      {R"({"v":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 10",
       "invalid value: integer `65536`, expected u16"},
  });
  // Negative zero is accepted as zero even for an unsigned type. A number written with an exponent
  // is a real, so 1e2 is refused although its value is whole.
  check_cases<One<std::uint32_t>>({
      {R"({"v":4294967295})", "ok", "ok"},
      {R"({"v":-0})", "ok", "ok"},
      {R"({"v":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 8",
       "invalid type: floating point `100.0`, expected u32"},
  });
  check_cases<One<std::uint64_t>>({
      {R"({"v":18446744073709551615})", "ok", "ok"},
      {R"({"v":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 7",
       "invalid value: integer `-1`, expected u64"},
  });
  // The second template argument changes only the type word in the failure text: the member is
  // still a 64-bit unsigned integer, but it is named usize instead of u64.
  check_cases<One<std::uint64_t, json::usize>>({
      {R"({"v":-1})", "invalid value: integer `-1`, expected usize at line 1 column 7",
       "invalid value: integer `-1`, expected usize"},
      {R"({"v":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 8",
       "invalid type: floating point `1.5`, expected usize"},
  });
  // Both ends of the range are checked: the smallest value is accepted, and one step past either
  // end fails on its range.
  check_cases<One<std::int32_t>>({
      {R"({"v":-2147483648})", "ok", "ok"},
      {R"({"v":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 15",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"v":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 16",
       "invalid value: integer `-2147483649`, expected i32"},
  });
  // The two values just outside the range fail differently. 9223372036854775808 still fits an
  // unsigned 64-bit integer, so it is an integer out of range. -9223372036854775809 fits no 64-bit
  // integer, so it becomes a real, is refused for its type and is shown rounded.
  check_cases<One<std::int64_t>>({
      {R"({"v":-9223372036854775808})", "ok", "ok"},
      {R"({"v":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"v":-9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 25",
       "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {R"({"v":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 8",
       "invalid type: string \"1\", expected i64"},
  });
}

TEST(RecordReading, WritesARealInAFailureTextInPlainDecimalNotation) {
  // This local type hides the outer Case inside the test. It holds strings because some expected
  // texts are put together at run time.
  struct Case {
    std::string number;
    std::string shown;
  };
  // The shown number has the shortest digits that identify the double, then zeros up to its full
  // size, and no exponent. A whole value ends in .0. For 1.7976931348623157e308 that is 17 digits
  // and 292 zeros, 309 digits before the point; for 5e-324 it is 323 zeros after the point and
  // then the 5.
  const Case cases[] = {
      {"1e16", "10000000000000000.0"},
      {"18446744073709551616", "18446744073709552000.0"},
      {"-9223372036854775809", "-9223372036854776000.0"},
      {"1e300", "1" + std::string(300, '0') + ".0"},
      {"1.5e-7", "0.00000015"},
      {"-1.5E-7", "-0.00000015"},
      {"5e-324", "0." + std::string(323, '0') + "5"},
      {"1.7976931348623157e308", "17976931348623157" + std::string(292, '0') + ".0"},
      {"123.456e3", "123456.0"},
      {"0.1", "0.1"},
      {"-0.0", "-0.0"},
      {"1e-5", "0.00001"},
      {"2.5", "2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string text = R"({"v":)" + c.number + "}";
    // The number is followed only by the closing brace, so its last character stands at the text's
    // length minus one: {\"v\":0.1} has 9 characters and fails at column 8.
    const std::string column = " at line 1 column " + std::to_string(text.size() - 1);
    // The integer readers and the type failures of both readers name the real the same way.
    const std::string as_integer = "invalid type: floating point `" + c.shown + "`, expected u32";
    EXPECT_EQ(text_result<One<std::uint32_t>>(text), as_integer + column);
    EXPECT_EQ(value_result<One<std::uint32_t>>(text), as_integer);
    const std::string as_string = "invalid type: floating point `" + c.shown + "`, expected a string";
    EXPECT_EQ(text_result<One<std::string>>(text), as_string + column);
    EXPECT_EQ(value_result<One<std::string>>(text), as_string);
  }
}

TEST(RecordReading, PlacesADuplicateFieldAtTheColonAfterTheKey) {
  // The reported column is that of the last character before the colon: 18 when the colon follows
  // the key directly, 19 with one space between. A line break right before the colon gives column
  // 0 of the new line. In the last case the text ends before any colon, and the duplicate is still
  // what is reported, at the end of the text.
  check_cases<Sample>({
      {R"({"name":"a","name":"b","count":1})", "duplicate field `name` at line 1 column 18", "ok"},
      {R"({"name":"a","name" :"b","count":1})", "duplicate field `name` at line 1 column 19", "ok"},
      {"{\"name\":\"a\",\"name\"\t \t:\"b\",\"count\":1}", "duplicate field `name` at line 1 column 21", "ok"},
      {"{\"name\":\"a\",\"name\"\n:\"b\",\"count\":1}", "duplicate field `name` at line 2 column 0", "ok"},
      {"{\"name\":\"a\",\n \"name\" \r\n\t  :\"b\",\"count\":1}", "duplicate field `name` at line 3 column 3", "ok"},
      {"{\"count\":1,\"name\":\"a\",\"count\"  ", "duplicate field `count` at line 1 column 31", nullptr},
  });
}

TEST(RecordReading, ReadsOtherMemberKindsWithTheirExpectedTexts) {
  // Null is not taken as a real, although the record writer gives null for NaN and infinity, so
  // such a value cannot be read back into a plain double.
  check_cases<One<double>>({
      {R"({"v":"3"})", "invalid type: string \"3\", expected f64 at line 1 column 8",
       "invalid type: string \"3\", expected f64"},
      {R"({"v":null})", "invalid type: null, expected f64 at line 1 column 9", "invalid type: null, expected f64"},
  });
  check_cases<One<bool>>({
      {R"({"v":1})", "invalid type: integer `1`, expected a boolean at line 1 column 6",
       "invalid type: integer `1`, expected a boolean"},
  });
  // An empty list is a value, but null is not a list. The last case is malformed between two
  // elements, so it has no value path.
  check_cases<One<std::vector<std::string>>>({
      {R"({"v":[]})", "ok", "ok"},
      {R"({"v":null})", "invalid type: null, expected a sequence at line 1 column 9",
       "invalid type: null, expected a sequence"},
      {R"({"v":["a",2]})", "invalid type: integer `2`, expected a string at line 1 column 11",
       "invalid type: integer `2`, expected a string"},
      {R"({"v":["a" "b"]})", "expected `,` or `]` at line 1 column 11", nullptr},
  });
  check_cases<One<Sample>>({
      {R"({"v":[]})", "invalid length 0, expected struct Sample with 3 elements at line 1 column 7",
       "invalid length 0, expected struct Sample with 3 elements"},
      {R"({"v":"s"})", "invalid type: string \"s\", expected struct Sample at line 1 column 8",
       "invalid type: string \"s\", expected struct Sample"},
  });
  // Only null gives an unset member. Any other input is read as the record itself and fails with
  // that record's own texts, so an empty map lacks name.
  check_cases<One<std::optional<Sample>>>({
      {R"({"v":null})", "ok", "ok"},
      {R"({"v":5})", "invalid type: integer `5`, expected struct Sample at line 1 column 6",
       "invalid type: integer `5`, expected struct Sample"},
      {R"({"v":{}})", "missing field `name` at line 1 column 7", "missing field `name`"},
  });
}

TEST(RecordReading, ReadsARealFromAnyNumber) {
  // The same number written as an integer, with a fraction and with an exponent must give the same
  // double on both paths.
  for (const char* text : {R"({"v":3})", R"({"v":3.0})", R"({"v":0.3e1})"}) {
    auto r = json::from_text<One<double>>(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->v, 3.0);
    auto v = json::from_value<One<double>>(nlohmann::ordered_json::parse(text));
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->v, 3.0);
  }
  // This is -2^63, which a double holds exactly, so the comparison needs no tolerance.
  EXPECT_EQ(json::from_text<One<double>>(R"({"v":-9223372036854775808})")->v, -9223372036854775808.0);
  // A number too small for a double becomes zero, whereas one too large is a failure.
  EXPECT_EQ(json::from_text<One<double>>(R"({"v":1e-400})")->v, 0.0);
  EXPECT_EQ(json::from_text<One<double>>(R"({"v":1e400})").error(), "number out of range at line 1 column 10");
}

TEST(RecordReading, ReadsEnumerationsFromTheirStringOrASingleKeyMap) {
  // The name is checked as soon as it is read, so an unknown name in a map is reported at the end
  // of the key, column 12, before its value is looked at. A map with two keys fails at the end of
  // the second one, column 28.
  check_cases<One<Mode>>({
      {R"({"v":"narrow"})", "ok", "ok"},
      {R"({"v":{"narrow":null}})", "ok", "ok"},
      {R"({"v":"Narrow"})",
       "unknown variant `Narrow`, expected one of `normal`, `maximized`, `narrow` at line 1 column 13",
       "unknown variant `Narrow`, expected one of `normal`, `maximized`, `narrow`"},
      {R"({"v":{"wide":null}})",
       "unknown variant `wide`, expected one of `normal`, `maximized`, `narrow` at line 1 column 12",
       "unknown variant `wide`, expected one of `normal`, `maximized`, `narrow`"},
      {R"({"v":{"narrow":1}})", "invalid type: integer `1`, expected unit variant at line 1 column 16",
       "invalid type: integer `1`, expected unit variant"},
      {R"({"v":{}})", "invalid value: map, expected map with a single key at line 1 column 7",
       "invalid value: map, expected map with a single key"},
      {R"({"v":{"normal":null,"narrow":null}})",
       "invalid value: map, expected map with a single key at line 1 column 28",
       "invalid value: map, expected map with a single key"},
      {R"({"v":5})", "invalid type: integer `5`, expected string or map at line 1 column 6",
       "invalid type: integer `5`, expected string or map"},
  });
  // The table above only shows that reading succeeds, so the mode that was read is checked here.
  EXPECT_EQ(json::from_text<One<Mode>>(R"({"v":{"maximized":null}})")->v, Mode::maximized);
}

TEST(RecordReading, FillsDefaultedMembersOnlyWhereTheyMayBeLeftOut) {
  // The current value and the options have defaults, so objects may omit them, but null is still
  // refused. In an array only the trailing options can be left out. With four elements, the
  // missing current value takes its default and the signature, element 5, is the first one that
  // cannot be filled, which is why the text says length 5. The five-element array stops at the
  // same place and reports the same length.
  check_cases<Field>({
      {R"({"frameId":0,"fieldId":"f1","kind":"input","labels":[],"signature":"s"})", "ok", "ok"},
      {R"([0,"f1","input",[],"","s"])", "ok", "ok"},
      {R"([0,"f1","input",[],"","s",["o"]])", "ok", "ok"},
      {R"([0,"f1","input",[]])", "invalid length 5, expected struct Field with 7 elements at line 1 column 19",
       "invalid length 5, expected struct Field with 7 elements"},
      {R"([0,"f1","input",[],""])", "invalid length 5, expected struct Field with 7 elements at line 1 column 22",
       "invalid length 5, expected struct Field with 7 elements"},
      {R"([0,"f1","input",[],"","s",[],1])", "trailing characters at line 1 column 30",
       "invalid length 8, expected fewer elements in array"},
      {R"({"frameId":0,"fieldId":"f1","kind":"input","labels":[],"currentValue":null,"signature":"s"})",
       "invalid type: null, expected a string at line 1 column 74", "invalid type: null, expected a string"},
      {R"({"frameId":0,"fieldId":"f1","kind":"input","labels":[],"signature":"s","options":null})",
       "invalid type: null, expected a sequence at line 1 column 85", "invalid type: null, expected a sequence"},
      {R"({"frameId":0,"fieldId":"f1","kind":"input","labels":[]})",
       "missing field `signature` at line 1 column 55", "missing field `signature`"},
      {R"({"frameId":-2,"fieldId":"f1","kind":"input","labels":[],"signature":"s"})", "ok", "ok"},
  });
  // A full array of seven elements fills the defaulted members from the input instead of from
  // their defaults.
  auto field = json::from_value<Field>(nlohmann::ordered_json::parse(R"([7,"f1","input",["a"],"v","s",["Oui","Non"]])"));
  ASSERT_TRUE(field) << field.error();
  EXPECT_EQ(field->frame_id, 7);
  EXPECT_EQ(field->current_value, "v");
  EXPECT_EQ(field->options, (std::vector<std::string>{"Oui", "Non"}));
  auto short_form = json::from_text<Field>(R"([0,"f1","input",[],"","s"])");
  ASSERT_TRUE(short_form);
  // With six elements, options falls back to an empty list.
  EXPECT_TRUE(short_form->options.empty());
}

TEST(RecordReading, ReadsNestedRecordsListsAndFreeValues) {
  const char* text =
      R"({"id":"o","inner":["n",2,"t"],"items":[{"name":"a","count":1},["b",2,null]],"extra":{"k":[1,-2,2.5,"s",true,null]}})";
  // Both paths read the same text, and the checks in the loop body hold for each result.
  for (auto r : {json::from_text<Outer>(text), json::from_value<Outer>(nlohmann::ordered_json::parse(text))}) {
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->inner);
    EXPECT_EQ(r->inner->note, "t");
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[1].name, "b");
    // The first item is an object and the second an array; both are read into the same record
    // type.
    EXPECT_EQ(r->items[1].count, 2u);
    // The free value is kept as it came, with its nesting and its number kinds: 1 stays an integer
    // and 2.5 a real.
    EXPECT_EQ(r->extra.dump(), R"({"k":[1,-2,2.5,"s",true,null]})");
  }
  // A failure inside a list element fails the whole record.
  EXPECT_EQ(text_result<Outer>(R"({"id":"o","items":[{"name":"a","count":1},{"name":"b"}],"extra":0})"),
            "missing field `count` at line 1 column 54");
}

// A list of strings or numbers read from text holds its first elements aside and is allocated
// once at their count: every length across those held, and a wrong element at every place,
// reads as element-by-element reading would.
TEST(RecordReading, ReadsListsOfEveryLengthAndFailsAtTheirWrongElement) {
  for (std::size_t n = 0; n <= 20; ++n) {
    std::vector<std::string> words;
    std::vector<std::int32_t> numbers;
    // Both texts are left without their closing brackets, so that each check below can end them in
    // its own way: properly, with a wrong element, or cut short.
    std::string word_text = "{\"v\":[", number_text = "{\"v\":[";
    for (std::size_t i = 0; i < n; ++i) {
      // The words grow from 1 character to 59, so short and long strings both pass through the
      // reader. The last one is 57 letters followed by 19.
      words.push_back(std::string(i * 3, 'w') + std::to_string(i));
      numbers.push_back(-static_cast<std::int32_t>(i * 1000));
      word_text += (i ? "," : "") + nlohmann::ordered_json(words.back()).dump();
      number_text += (i ? "," : "") + std::to_string(numbers.back());
    }
    SCOPED_TRACE(word_text);
    const auto read_words = json::from_text<One<std::vector<std::string>>>(word_text + "]}");
    ASSERT_TRUE(read_words) << read_words.error();
    EXPECT_EQ(read_words->v, words);
    const auto read_numbers = json::from_text<One<std::vector<std::int32_t>>>(number_text + "]}");
    ASSERT_TRUE(read_numbers) << read_numbers.error();
    EXPECT_EQ(read_numbers->v, numbers);
    // A wrong element after the n good ones, and the list cut short there.
    const std::string bad_word = word_text + (n ? "," : "") + "7]}";
    // The wrong element is followed only by ]}, so it ends two characters before the end of the
    // text. With n = 0 the text is {\"v\":[7]}, 9 characters long, and the failure is at column 7.
    EXPECT_EQ(text_result<One<std::vector<std::string>>>(bad_word),
              "invalid type: integer `7`, expected a string at line 1 column " + std::to_string(bad_word.size() - 2));
    const std::string bad_number = number_text + (n ? "," : "") + "\"x\"]}";
    EXPECT_EQ(text_result<One<std::vector<std::int32_t>>>(bad_number),
              "invalid type: string \"x\", expected i32 at line 1 column " + std::to_string(bad_number.size() - 2));
    // After a comma an element is due, so the missing part is a value. With n = 0 nothing follows
    // the opening bracket, so it is the list that is unfinished. The comma adds one to the column.
    EXPECT_EQ(text_result<One<std::vector<std::string>>>(word_text + (n ? "," : "")),
              std::string(n ? "EOF while parsing a value" : "EOF while parsing a list") + " at line 1 column " +
                  std::to_string(word_text.size() + (n ? 1 : 0)));
  }
}

// Members are compared first with the next declared key: in order, out of order, repeated after
// an ordered run, with undeclared keys between, each reads as a search of every key would.
TEST(RecordReading, ReadsMembersInAnyOrderAsInTheDeclaredOne) {
  // A member passed over is still found later, as in name, note, count. When it never comes, the
  // failure is reported at the closing brace: with name and note given, count is missing although
  // a later member was read.
  check_cases<Sample>({
      {R"({"name":"a","count":1,"note":"n"})", "ok", "ok"},
      {R"({"note":"n","count":1,"name":"a"})", "ok", "ok"},
      {R"({"name":"a","note":"n","count":1})", "ok", "ok"},
      {R"({"name":"a","x":0,"count":1,"note":null})", "ok", "ok"},
      {R"({"name":"a","count":1,"name":"b"})", "duplicate field `name` at line 1 column 28", "ok"},
      {R"({"name":"a","count":1,"note":null,"count":2})", "duplicate field `count` at line 1 column 41", "ok"},
      {R"({"name":"a","note":null})", "missing field `count` at line 1 column 24", "missing field `count`"},
      {R"({"count":1})", "missing field `name` at line 1 column 11", "missing field `name`"},
      {R"({"name":"a","count":1,})", "trailing comma at line 1 column 23", nullptr},
      {R"({"name":"a","count":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 23", "invalid type: string \"1\", expected u32"},
  });
}

// The text with white space around every `{}[],:` outside its strings.
std::string spread_out(std::string_view compact) {
  std::string out;
  // Tracks whether the current character lies inside a string, where brackets, commas and colons
  // are plain text and must not be spread out.
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out.push_back(c);
      // The character after a backslash is copied without being looked at, so an escaped quote
      // does not end the string. This relies on a backslash being followed by another character,
      // as it is in valid JSON.
      if (c == '\\') out.push_back(compact[++i]);
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      out.push_back(c);
      in_string = true;
    } else if (std::string_view("{}[],:").find(c) != std::string_view::npos) {
      // A space, a line break and a tab go before the token and a carriage return and a space
      // after it, so the four JSON white space characters all occur.
      out += " \n\t";
      out.push_back(c);
      out += "\r ";
    } else {
      // Digits, letters and signs are copied unchanged, since white space inside a number or a
      // word such as null would break the token.
      out.push_back(c);
    }
  }
  return out;
}

// T reads the same from the compact text as from the text spread out.
template <class T>
void expect_same_spread_out(std::string_view compact) {
  SCOPED_TRACE(compact);
  const auto tight = json::from_text<T>(compact);
  // A failed assertion here ends only this helper, and the calling test goes on with its next
  // text.
  ASSERT_TRUE(tight) << tight.error();
  const std::string loose_text = spread_out(compact);
  const auto loose = json::from_text<T>(loose_text);
  ASSERT_TRUE(loose) << loose_text << ": " << loose.error();
  // Comparing the written forms covers the members of any record type without needing an equality
  // operator for it.
  EXPECT_EQ(json::to_text(*loose), json::to_text(*tight));
}

// White space may stand before and after every token: each kind of member reads the same from
// the spread-out text as from the compact one.
TEST(RecordReading, ReadsEveryMemberKindWithWhiteSpaceAroundEveryToken) {
  expect_same_spread_out<Outer>(
      R"({"id":"o","inner":["n",2,"t"],"items":[{"name":"a","count":1},["b",2,null]],"extra":{"k":[1,-2,2.5,"s",true,null]}})");
  // The undeclared members skipped and left_out hold nested lists, an empty map and an escaped
  // quote, so skipping a value must cope with white space as well as reading one does.
  expect_same_spread_out<Outer>(
      R"({"skipped":{"a":[true,false,null,-1.5e3,"x\"y",{}],"b":[]},"id":"\u00e9","items":[],"extra":[[]],"left_out":false})");
  expect_same_spread_out<One<Mode>>(R"({"v":{"maximized":null}})");
  // Here the record itself is in array form, and the mode is its only element.
  expect_same_spread_out<One<Mode>>(R"(["narrow"])");
  // The last number is larger than the largest signed 64-bit integer and is still read into a
  // double.
  expect_same_spread_out<One<std::vector<double>>>(R"({"v":[0,-0.5,1e2,12345678901234567890]})");
  expect_same_spread_out<One<std::vector<std::optional<bool>>>>(R"({"v":[true,null,false]})");
  // The list is the outermost value here, with no record around it, and its elements leave out
  // different members.
  expect_same_spread_out<std::vector<AllOptional>>(R"([{"text":null,"ratio":3},{"ratio":null},{}])");
}

}  // namespace
}  // namespace tevra::types::testing
