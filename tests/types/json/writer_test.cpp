#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bench/types/bench_records.hpp"
#include "tests/types/json/test_records.hpp"
#include "types/json/record.hpp"
#include "vocabulary/utf8.hpp"

namespace tevra::types::testing {
namespace {

using nlohmann::ordered_json;

TEST(Writing, WritesBytesThatAreNotUtf8AsReplacementsSoTheTextReadsBack) {
  struct Case {
    std::string in;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},
      {"\xFF\"x", "\"\xEF\xBF\xBD\\\"x\""},  // the escapes after it still apply
      // Past sixteen bytes, where the scan reads whole blocks: valid runs of two, three and four
      // bytes, an ill-formed byte between accents, a surrogate, and a sequence cut at the end.
      {"une douleur thoracique \xC3\xA9\xE9\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80\tfin",
       "\"une douleur thoracique \xC3\xA9\xEF\xBF\xBD\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80\\tfin\""},
      {"0123456789abcdef\xED\xA0\x80 0123456789abcdef\xE2\x82",
       "\"0123456789abcdef\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD 0123456789abcdef\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::to_text(c.in), c.text);
    EXPECT_TRUE(json::from_text<std::string>(json::to_text(c.in)));
    EXPECT_EQ(json::to_text(std::vector<std::string>{c.in}), "[" + c.text + "]");
    // The escaping of error texts and of the readers' found values, the same rules.
    std::string appended;
    json::append_escaped(appended, c.in);
    EXPECT_EQ("\"" + appended + "\"", c.text);
  }
}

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

// What a text is, to compare it with the text written before without keeping a megabyte here.
struct Digest {
  std::size_t size = 0;
  std::uint64_t fnv = 0;
  bool operator==(const Digest&) const = default;
};

Digest digest_of(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return {text.size(), h};
}

// The benchmark's list and reals of every exponent are written byte for byte as they always were.
TEST(Writing, WritesTheBenchmarkListAndRealsOfEveryExponentAsBefore) {
  const std::string& list = bench_records::list_text();
  EXPECT_EQ(bench_records::list_items().size(), 6166u);
  EXPECT_EQ(digest_of(list), (Digest{1048605, 0x24ABA494802C8CA5}));
  EXPECT_EQ(json::from_text<std::vector<bench_records::Item>>(list).value(), bench_records::list_items());

  std::mt19937_64 random(20261217);
  std::vector<double> reals;
  for (int n = 0; n < 20000; ++n) {
    const std::uint64_t bits = random();
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    reals.push_back(v);
    reals.push_back(static_cast<double>(bits % 100000) / 1000.0);
  }
  EXPECT_EQ(digest_of(json::to_text(reals)), (Digest{604463, 0x253F105AE064E8AE}));
}

// A long array makes room for its rest from its first items: the benchmark's list fills the buffer
// it grew to, and first items far longer than the rest make a bounded room, not one for the rest
// at their size, which the text does not keep once written.
TEST(Writing, ALongArrayGrowsItsBufferOnceAndWithinABound) {
  const std::string list = json::to_text(bench_records::list_items());
  EXPECT_EQ(list, bench_records::list_text());
  EXPECT_LT(list.capacity(), list.size() + list.size() / 4);

  std::vector<std::string> uneven(16, std::string(256 << 10, 'a'));
  uneven.resize(100'000);
  const std::string text = json::to_text(uneven);
  std::string expected = "[";
  for (std::size_t i = 0; i < uneven.size(); ++i) expected += (i ? ",\"" : "\"") + uneven[i] + "\"";
  EXPECT_EQ(text, expected + "]");
  EXPECT_LE(text.capacity(), text.size() * 2);
}

// Strings are scanned for bytes to escape many at a time: each kind of byte, at every place
// within and across those blocks, is written as a byte-by-byte escape writes it.
TEST(Writing, EscapesEachByteWhereverItStands) {
  auto escaped = [](std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b == '"') out += "\\\"";
      else if (b == '\\') out += "\\\\";
      else if (b == '\b') out += "\\b";
      else if (b == '\t') out += "\\t";
      else if (b == '\n') out += "\\n";
      else if (b == '\f') out += "\\f";
      else if (b == '\r') out += "\\r";
      else if (b < 0x20) out += "\\u00" + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 0xF];
      else out.push_back(c);
    }
    return out + "\"";
  };
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (const std::string& stop : {std::string("\""), std::string("\\"), std::string("\n"), std::string(1, '\0'),
                                     std::string("\x1f"), std::string(" "), std::string("\x7f"), std::string("é"),
                                     std::string("\xff")}) {
        const std::string s = std::string(at, 'a') + stop + std::string(n - at, 'b') + stop;
        SCOPED_TRACE(::testing::PrintToString(s));
        // A byte that is not UTF-8 ("\xff") is written as U+FFFD.
        ASSERT_EQ(json::to_text(s), escaped(tevra::replace_invalid_utf8(s)));
      }
    }
  }
}

struct OddKeys {
  std::int32_t v = 0;
  std::int32_t w = 0;
  static constexpr auto json_record() {
    return json::record("OddKeys", json::member("q\"b\\s\x01\t", &OddKeys::v), json::member("é", &OddKeys::w));
  }
};

TEST(Writing, EscapesDeclaredKeysAsAnyString) {
  EXPECT_EQ(json::to_text(OddKeys{1, 2}), R"({"q\"b\\s\u0001\t":1,"é":2})");
  EXPECT_EQ(json::to_value(OddKeys{1, 2}).dump(), R"({"q\"b\\s\u0001\t":1,"é":2})");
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
