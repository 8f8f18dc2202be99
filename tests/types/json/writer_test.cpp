#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/types/json/test_records.hpp"
#include "types/json/record.hpp"

namespace tevra::types::testing {
namespace {

using nlohmann::ordered_json;

TEST(Writing, WritesRealsInTheShortestRoundTripForm) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {1.0, "1.0"},
           {2.0, "2.0"},
           {0.2574, "0.2574"},
           {0.3, "0.3"},
           {0.1 + 0.2, "0.30000000000000004"},
           {-0.5, "-0.5"},
           {0.0, "0.0"},
           {-0.0, "-0.0"},
           {123456.789, "123456.789"},
           {1e-5, "0.00001"},
           {9.99e-6, "9.99e-6"},
           {1.5e-7, "1.5e-7"},
           {9999999999999998.0, "9999999999999998.0"},
           {1e16, "1e+16"},
           {1.5e300, "1.5e+300"},
           {-2.5e20, "-2.5e+20"},
           {5e-324, "5e-324"},
           {1.7976931348623157e308, "1.7976931348623157e+308"},
           {std::nan(""), "null"},
           {inf, "null"},
           {-inf, "null"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::to_text(c.v), c.text);
    if (std::isfinite(c.v)) {
      auto back = json::from_text<double>(c.text);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, c.v);
    }
  }
}

TEST(Writing, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(json::to_text(std::string("q\" b\\ t\t é")), R"("q\" b\\ t\t é")");
  EXPECT_EQ(json::to_text(std::string("\b\f\n\r\x01\x1f\x7f/€")), R"("\b\f\n\r\u0001\u001f)"
                                                                     "\x7f"
                                                                     R"(/€")");
  EXPECT_EQ(json::to_text(std::string("\0", 1)), R"("\u0000")");
}

TEST(Writing, WritesMembersInDeclarationOrderWithNoneAsNullUnlessLeftOut) {
  Outer outer;
  outer.id = "o\"1";
  outer.items = {Sample{"a", 1, std::nullopt}, Sample{"b", 2, "n"}};
  outer.extra = ordered_json::parse(R"({"z":1,"a":[1.5e-7,-3,true,null]})");
  EXPECT_EQ(json::to_text(outer),
            R"({"id":"o\"1","inner":null,"items":[{"name":"a","count":1,"note":null},{"name":"b","count":2,"note":"n"}],)"
            R"("extra":{"z":1,"a":[1.5e-7,-3,true,null]}})");
  outer.left_out = false;
  outer.items.clear();
  outer.extra = nullptr;
  EXPECT_EQ(json::to_text(outer), R"({"id":"o\"1","inner":null,"items":[],"left_out":false,"extra":null})");
}

TEST(Writing, WritesValuesWithTheSameKeysOrderAndRules) {
  Outer outer;
  outer.id = "o";
  outer.inner = Sample{"i", 7, std::nullopt};
  outer.extra = ordered_json::parse(R"({"z":1,"a":2})");
  const ordered_json v = json::to_value(outer);
  EXPECT_EQ(v.dump(), R"({"id":"o","inner":{"name":"i","count":7,"note":null},"items":[],"extra":{"z":1,"a":2}})");
  auto back = json::from_value<Outer>(v);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json::to_text(*back), json::to_text(outer));

  One<double> nan{std::nan("")};
  EXPECT_TRUE(json::to_value(nan)["v"].is_null());
  One<std::vector<double>> reals{{std::numeric_limits<double>::infinity(), 2.0}};
  EXPECT_EQ(json::to_value(reals).dump(), R"({"v":[null,2.0]})");
}

TEST(Writing, WritesEnumerationsIntegersAndDefaultedMembersInFull) {
  One<Mode> mode{Mode::maximized};
  EXPECT_EQ(json::to_text(mode), R"({"v":"maximized"})");
  Field field{-3, "f", "input", {}, "", "s", {}};
  EXPECT_EQ(json::to_text(field),
            R"({"frameId":-3,"fieldId":"f","kind":"input","labels":[],"currentValue":"","signature":"s","options":[]})");
  One<std::uint64_t> big{18446744073709551615u};
  EXPECT_EQ(json::to_text(big), R"({"v":18446744073709551615})");
  One<std::int64_t> low{std::numeric_limits<std::int64_t>::min()};
  EXPECT_EQ(json::to_text(low), R"({"v":-9223372036854775808})");
  EXPECT_EQ(json::to_text(std::vector<Sample>{}), "[]");
}

}  // namespace
}  // namespace tevra::types::testing
