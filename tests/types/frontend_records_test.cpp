/*
 * Checks the records passed between the front end and the native side: query arguments, sign-in
 * values, window modes, form values and captured prints. Reading tests cover absent, null, object
 * and array input and compare exact failure texts. Writing tests compare the full JSON text.
 * DirectusStatusAttributes is read directly from a reply text, so its failures also carry a line
 * and column.
 */
#include "types/frontend_records.hpp"

#include <cmath>

#include "tests/types/record_test_support.hpp"

namespace tevra::types {
namespace {

using testing::expect_written_form;
using testing::read_value;
using testing::value_error;

TEST(QueryParams, ReadsAbsentNullAndRecordForms) {
  // Null means that no record was given, while an empty object gives a record whose members are
  // all unset. Callers can tell the two apart.
  EXPECT_EQ(read_value<std::optional<QueryParams>>("null").value(), std::nullopt);
  EXPECT_EQ(read_value<std::optional<QueryParams>>("{}").value(), QueryParams{});
  EXPECT_EQ(read_value<std::optional<QueryParams>>(R"({"limit":20,"offset":40})").value(),
            (QueryParams{.limit = 20, .offset = 40}));
  // The positions are limit, offset, start_date, end_date and search_word; a null leaves the
  // member at that position unset.
  EXPECT_EQ(read_value<QueryParams>(R"([1,null,"2026-01-01",null,"Dupont"])").value(),
            (QueryParams{.limit = 1, .start_date = "2026-01-01", .search_word = "Dupont"}));
}

TEST(QueryParams, RefusesBadArguments) {
  using Q = std::optional<QueryParams>;
  // The largest u32 is 4294967295, so 4294967296 fails on its range, while 2.5 fails on its type.
  // The array form needs all five elements although every member is optional: an unset one is
  // given as null. The optional wrapper accepts null itself, and for other wrong input the failure
  // names the record inside it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"offset":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"limit":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"search_word":3})", "invalid type: integer `3`, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected struct QueryParams)"},
      {"true", "invalid type: boolean `true`, expected struct QueryParams"},
      {"[1]", "invalid length 1, expected struct QueryParams with 5 elements"},
      {"[1,2,null,null,null,6]", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& [in, error] : cases) EXPECT_EQ(value_error<Q>(in), error) << in;
}

TEST(AuthPayload, ReadsAnyCombinationOfTheFourValues) {
  EXPECT_EQ(read_value<AuthPayload>("{}").value(), AuthPayload{});
  // The expiry 1767225600000 does not fit in 32 bits, so the member has to stay a 64-bit integer.
  // The undeclared key x is skipped.
  EXPECT_EQ(read_value<AuthPayload>(R"({"access_token_directus":"d","expires_auth0":1767225600000,"x":[1]})").value(),
            (AuthPayload{.access_token_directus = "d", .expires_auth0 = 1767225600000}));
  EXPECT_EQ(value_error<AuthPayload>(R"({"expires_directus":"soon"})"),
            R"(invalid type: string "soon", expected i64)");
  // The empty text stands for a successful read: a repeated key is not refused on this path.
  EXPECT_EQ(value_error<AuthPayload>(R"({"access_token_auth0":"a","access_token_auth0":"b"})"), "");
}

TEST(NarrowOptions, ReadsOptionalFlagsAndRatio) {
  using N = std::optional<NarrowOptions>;
  // An integer is accepted for the real-valued ratio, and 1 is read as 1.0.
  EXPECT_EQ(read_value<N>(R"({"ratio":1})").value(), (NarrowOptions{.ratio = 1.0}));
  EXPECT_EQ(read_value<N>("null").value(), std::nullopt);
  EXPECT_EQ(read_value<N>(R"({"alwaysOnTop":true,"adaptOtherWindows":false})").value(),
            (NarrowOptions{.always_on_top = true, .adapt_other_windows = false}));
  EXPECT_EQ(value_error<N>(R"({"alwaysOnTop":"yes"})"), R"(invalid type: string "yes", expected a boolean)");
  EXPECT_EQ(value_error<N>("7"), "invalid type: integer `7`, expected struct NarrowOptions");
}

TEST(WindowMode, ReadsExactStringsAndSingleKeyMaps) {
  EXPECT_EQ(read_value<WindowMode>(R"("normal")").value(), WindowMode::normal);
  EXPECT_EQ(read_value<WindowMode>(R"("maximized")").value(), WindowMode::maximized);
  // A mode may also be given as a map whose single key is the mode's name and whose value is null.
  EXPECT_EQ(read_value<WindowMode>(R"({"narrow":null})").value(), WindowMode::narrow);
  // Names are matched with their case, in the string form and in the map form alike. A known name
  // with any value other than null, even an empty map, fails on that value. An empty map and a map
  // with two keys share one failure text.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"("Narrow")", "unknown variant `Narrow`, expected one of `normal`, `maximized`, `narrow`"},
      {R"({"Narrow":null})", "unknown variant `Narrow`, expected one of `normal`, `maximized`, `narrow`"},
      {R"({"narrow":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"narrow":{}})", "invalid type: map, expected unit variant"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"normal":null,"narrow":null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {R"(["narrow"])", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& [in, error] : refused) EXPECT_EQ(value_error<WindowMode>(in), error) << in;
}

TEST(DirectusStatusAttributes, ReadsTheWholeReplyText) {
  // White space around the text and undeclared members with nested values are accepted.
  EXPECT_EQ(json::from_text<DirectusStatusAttributes>(" {\"status\":200, \"other\":[1,{}]}\n")->status, 200u);
  EXPECT_EQ(json::from_text<DirectusStatusAttributes>("[7]")->status, 7u);
  // The column is that of the last character read. In the first case the value \"200\" takes up
  // columns 11 to 15, so the failure is at 15; in the second, the stray x stands at column 16.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"status":"200"})", R"(invalid type: string "200", expected u32 at line 1 column 15)"},
      {R"({"status":200} x)", "trailing characters at line 1 column 16"},
      {"{}", "missing field `status` at line 1 column 2"},
  };
  for (const auto& [in, error] : refused) EXPECT_EQ(json::from_text<DirectusStatusAttributes>(in).error(), error);
}

TEST(FormFieldValue, ReadsAListOfObjectOrArrayElements) {
  using List = std::vector<FormFieldValue>;
  // Elements in array and object form may be mixed, and object keys may come in any order.
  EXPECT_EQ(read_value<List>(R"([[3,"text"],{"value":"b","index":0}])").value(),
            (List{{3, "text"}, {0, "b"}}));
  EXPECT_EQ(read_value<List>("[]").value(), List{});
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"([[3]])", "invalid length 1, expected struct FormFieldValue with 2 elements"},
      // Element 0 is the index: a lone text fails on its type before the length is known.
      {R"([["text"]])", R"(invalid type: string "text", expected usize)"},
      {R"([{"index":-1,"value":"a"}])", "invalid value: integer `-1`, expected usize"},
      {R"([[0,"a"],{"index":1}])", "missing field `value`"},
      {R"({"index":1,"value":"a"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const auto& [in, error] : refused) EXPECT_EQ(value_error<List>(in), error) << in;
}

TEST(FrontendRecords, WrittenFormsAreExact) {
  // The ratio is written in its short decimal form, 0.2574, without the extra digits of its binary
  // value.
  expect_written_form(WindowModeState{WindowMode::narrow, 0.2574, false},
                      R"({"mode":"narrow","ratio":0.2574,"otherAppResized":false})");
  expect_written_form(WindowModeState{WindowMode::normal, 0.3, false},
                      R"({"mode":"normal","ratio":0.3,"otherAppResized":false})");
  expect_written_form(WindowModeState{WindowMode::maximized, 1.0, true},
                      R"({"mode":"maximized","ratio":1.0,"otherAppResized":true})");
  expect_written_form(AuthEventPayload{200, "Success_authentication"},
                      R"({"status":200,"message":"Success_authentication"})");
  expect_written_form(AuthEventPayload{400, "Error_authentication"}, R"({"status":400,"message":"Error_authentication"})");
  // Coordinates may be negative, as for a window on a screen to the left of the main one.
  expect_written_form(AnchorRect{-1920, 0, 800, 600}, R"({"x":-1920,"y":0,"width":800,"height":600})");
  // The size is the largest 64-bit unsigned value, which a signed or floating-point writer would
  // get wrong. Backslashes are escaped, while the accented letter is written as it is.
  expect_written_form(CapturedPrint{"C:\\Users\\é\\queue\\a.pdf", "a.pdf", 18446744073709551615u,
                                    "2026-03-02T14:05:09.123+01:00"},
                      R"({"path":"C:\\Users\\é\\queue\\a.pdf","fileName":"a.pdf","size":18446744073709551615,)"
                      R"("capturedAt":"2026-03-02T14:05:09.123+01:00"})");
  expect_written_form(std::vector<FormField>{}, "[]");
  expect_written_form(std::vector<FormField>{{0, "Nom \"famille\"", "txtNom", "Dupont", 10, -20},
                                             {1, "", "", "", 0, 0}},
                      R"([{"index":0,"name":"Nom \"famille\"","automation_id":"txtNom","value":"Dupont","x":10,"y":-20},)"
                      R"({"index":1,"name":"","automation_id":"","value":"","x":0,"y":0}])");
  // Unset members are written as null rather than left out, so the five keys are present whatever
  // is set.
  expect_written_form(QueryParams{.limit = 20, .search_word = "a"},
                      R"({"limit":20,"offset":null,"start_date":null,"end_date":null,"search_word":"a"})");
}

TEST(WindowModeState, WritesANonFiniteRatioAsNull) {
  // NaN and infinity have no JSON form. Writing null keeps the text valid, and the other members
  // are written as usual.
  EXPECT_EQ(json::to_text(WindowModeState{WindowMode::narrow, std::nan(""), true}),
            R"({"mode":"narrow","ratio":null,"otherAppResized":true})");
  EXPECT_EQ(json::to_text(WindowModeState{WindowMode::narrow, INFINITY, false}),
            R"({"mode":"narrow","ratio":null,"otherAppResized":false})");
}

}  // namespace
}  // namespace tevra::types
