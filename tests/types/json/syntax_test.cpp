#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/types/json/test_records.hpp"
#include "types/json/record.hpp"

namespace tevra::types::testing {
namespace {

using nlohmann::ordered_json;

TEST(TextSyntax, NamesEachMalformationWithItsPosition) {
  struct Case {
    std::string input;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"1e9223372036854775808", "number out of range at line 1 column 21"},
      {"10e9223372036854775807", "number out of range at line 1 column 22"},
      {"-0.001e+99999999999999999999999999", "number out of range at line 1 column 34"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[]\n\n  ]", "trailing characters at line 3 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = json::from_text<ordered_json>(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(TextSyntax, DecodesEscapesAndKeepsUtf8) {
  auto r = json::from_text<ordered_json>(R"(["\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é€😀", "a\u0000b"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*r)[1], "é😀");
  EXPECT_EQ((*r)[2], "é€😀");
  EXPECT_EQ((*r)[3], std::string("a\0b", 3));
}

TEST(TextSyntax, ClassifiesNumbersAsUnsignedSignedOrReal) {
  auto r = json::from_text<ordered_json>("[0, 18446744073709551615, -9223372036854775808, 18446744073709551616, 1.5, -0]");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)[0].is_number_unsigned());
  EXPECT_TRUE((*r)[1].is_number_unsigned());
  EXPECT_TRUE((*r)[2].is_number_integer() && !(*r)[2].is_number_unsigned());
  EXPECT_TRUE((*r)[3].is_number_float());
  EXPECT_TRUE((*r)[4].is_number_float());
  EXPECT_EQ((*r)[5], 0);
}

// Digits and plain string bytes are taken eight or sixteen at a time: every length and every
// place of a stop byte, across those blocks, reads as nlohmann reads it.
TEST(TextSyntax, ReadsNumbersAndStringsOfEveryLengthAsNlohmannDoes) {
  const std::string digits = "9876543210123456789012345";
  for (std::size_t n = 1; n <= 24; ++n) {
    for (const std::string& text : {digits.substr(0, n), "-" + digits.substr(0, n), std::string(n, '9'),
                                    "1" + std::string(n - 1, '0'), "0." + digits.substr(0, n),
                                    digits.substr(0, n) + "e-" + std::to_string(n)}) {
      SCOPED_TRACE(text);
      const auto r = json::from_text<ordered_json>(text);
      ASSERT_TRUE(r) << r.error();
      const auto expected = ordered_json::parse(text);
      EXPECT_EQ(*r, expected);
      EXPECT_EQ(r->type(), expected.type());
    }
  }
  for (std::size_t n = 0; n <= 40; ++n) {
    for (const std::string stop : {"", "\u00e9", "é", "\\n", "\\\"", "😀"}) {
      const std::string text = "\"" + std::string(n, 'a') + stop + std::string(n % 7, 'b') + "\"";
      SCOPED_TRACE(text);
      const auto r = json::from_text<ordered_json>(text);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, ordered_json::parse(text));
    }
    const std::string control = "\"" + std::string(n, 'a') + "\x01\"";
    EXPECT_EQ(json::from_text<ordered_json>(control).error(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(n + 2));
    const std::string unended = "\"" + std::string(n, 'a');
    EXPECT_EQ(json::from_text<ordered_json>(unended).error(),
              "EOF while parsing a string at line 1 column " + std::to_string(n + 1));
  }
}

// Below eight digits a number is counted and valued in one word where eight bytes remain, byte by
// byte nearer the end, and a real is divided out of its digits where that is exact (digits within
// 2^53, at most 22 after the point): every length of each part, on both sides of 2^53, before
// every kind of stop and at every distance from the text's end, reads as nlohmann reads it.
TEST(TextSyntax, ReadsNumbersOfEveryShapeBeforeEveryStopAsNlohmannDoes) {
  for (const std::string digits : {"9876543210987654321098765432109876543210987654",
                                   "9007199254740992000100012345678901234567890123",
                                   "9007199254740993000000001234567890123456789012"}) {
    for (std::size_t whole = 0; whole <= 20; ++whole) {
      for (std::size_t fraction = 0; fraction <= 23; ++fraction) {
        if (whole == 0 && fraction == 0) continue;
        const std::string number = (whole == 0 ? "0" : digits.substr(0, whole)) +
                                   (fraction == 0 ? "" : "." + digits.substr(whole, fraction));
        for (const std::string sign : {"", "-"}) {
          for (const std::string stop : {"]", ",7]", "e2]", " ]", "E-1]"}) {
            for (std::size_t pad = 0; pad <= 8; pad += 4) {
              const std::string text = "[" + sign + number + stop + std::string(pad, ' ');
              SCOPED_TRACE(text);
              const auto r = json::from_text<ordered_json>(text);
              ASSERT_TRUE(r) << r.error();
              const auto expected = ordered_json::parse(text);
              ASSERT_EQ(*r, expected);
              ASSERT_EQ((*r)[0].type(), expected[0].type());
            }
          }
          // At the very end of the text, with no byte after the number.
          const auto alone = json::from_text<ordered_json>(sign + number);
          ASSERT_TRUE(alone) << alone.error();
          EXPECT_EQ(*alone, ordered_json::parse(sign + number));
        }
      }
    }
  }
  // A negative zero stays negative on the exact path.
  const auto zero = json::from_text<ordered_json>("-0.0");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(std::signbit(zero->get<double>()));
}

// Where enough of the text remains, integers of up to fifteen digits (for integer members) and
// numbers of up to nineteen digits with no exponent are read on short paths; a number nearer the
// end of the text is read in full. Each shape at the edges of those paths reads the same, value,
// kind and failure text, from a text that ends right after it as from one padded past them.
TEST(TextSyntax, ReadsNumbersOnTheirShortPathsAsInFull) {
  std::vector<std::string> numbers = {"0", "-0", "00", "-00", "01", "-01", "-", "-x", "1.", "1.x", "1.5", "-0.0", "0.5",
                                      "1e5", "1E5", "1.5e5", "1.5E-5", "12.e1", "-9223372036854775808",
                                      "-9223372036854775809", "9223372036854775808", "18446744073709551615",
                                      "9007199254740993.5", "900719925474099.35", "0.12345678901234567",
                                      "0.1234567890123456789", "1234567890.123456789", "1234567890123456789",
                                      "12345678901234567890", "4294967296", "65536", "2147483648", "-2147483649"};
  for (std::size_t n = 1; n <= 17; ++n) {
    numbers.push_back(std::string(n, '9'));
    numbers.push_back("-" + std::string(n, '9'));
    numbers.push_back("1" + std::string(n - 1, '0'));
    numbers.push_back(std::string(n, '7') + ".25");
    numbers.push_back("0." + std::string(n, '3'));
  }
  const std::string pad(40, ' ');
  for (const std::string& number : numbers) {
    for (const std::string stop : {"}", " }", ",\"w\":1}", "]}"}) {
      const std::string text = "{\"v\":" + number + stop;
      SCOPED_TRACE(text);
      EXPECT_EQ(text_result<One<std::uint64_t>>(text + pad), text_result<One<std::uint64_t>>(text));
      EXPECT_EQ(text_result<One<std::int64_t>>(text + pad), text_result<One<std::int64_t>>(text));
      EXPECT_EQ(text_result<One<std::int32_t>>(text + pad), text_result<One<std::int32_t>>(text));
      EXPECT_EQ(text_result<One<std::uint16_t>>(text + pad), text_result<One<std::uint16_t>>(text));
      EXPECT_EQ(text_result<One<double>>(text + pad), text_result<One<double>>(text));
      const auto padded = json::from_text<ordered_json>(text + pad);
      const auto alone = json::from_text<ordered_json>(text);
      ASSERT_EQ(padded.has_value(), alone.has_value());
      if (!alone) {
        EXPECT_EQ(padded.error(), alone.error());
        continue;
      }
      EXPECT_EQ((*padded)["v"], (*alone)["v"]);
      EXPECT_EQ((*padded)["v"].type(), (*alone)["v"].type());
      if ((*alone)["v"].is_number_float()) {
        EXPECT_EQ((*padded)["v"].get<double>(), std::strtod(number.c_str(), nullptr));
        EXPECT_EQ(std::signbit((*padded)["v"].get<double>()), number[0] == '-');
      }
      const auto record = json::from_text<One<std::uint64_t>>(text + pad);
      if (record) {
        EXPECT_EQ(record->v, std::stoull(number));
      }
    }
  }
}

// From a string's first escape on, its bytes are copied into the reader's own buffer sixteen at a
// time, which grows as the string does: every length after an escape, with accents, escapes and
// malformed bytes after it, reads as nlohmann reads it or fails at the byte that is wrong.
TEST(TextSyntax, CopiesAStringFromItsFirstEscapeOn) {
  for (std::size_t n = 0; n <= 300; n += n < 40 ? 1 : 37) {
    const std::string head = "\"\\n" + std::string(n, 'a');
    for (const std::string tail : {"\"", "\u00e9\"", "\\u00e9\"", "\\ud83d\\ude00b\"", "\xe2\x82\xac" "bcdefghijklmnopq\"",
                                   "\\\"\\\\\\/\\b\\f\\r\\t\""}) {
      const std::string text = head + tail + " ";
      SCOPED_TRACE(text);
      const auto r = json::from_text<ordered_json>(text);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, ordered_json::parse(text));
    }
    const std::string column = std::to_string(n + 4);
    EXPECT_EQ(text_result<ordered_json>(head + "\x01\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(text_result<ordered_json>(head + "\xff\""), "invalid unicode code point at line 1 column " + column);
    EXPECT_EQ(text_result<ordered_json>(head + "\\x\""), "invalid escape at line 1 column " + std::to_string(n + 5));
    EXPECT_EQ(text_result<ordered_json>(head), "EOF while parsing a string at line 1 column " + std::to_string(n + 3));
  }
  // The buffer is the reader's: a second escaped string does not keep bytes of the first.
  const auto pair = json::from_text<ordered_json>("[\"\\t" + std::string(200, 'x') + "\",\"\\ty\"]");
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ((*pair)[1], "\ty");
}

// An exponent may run to any length: beyond a double's range its size alone decides, where the
// digits before it do not bring the value back within range.
TEST(TextSyntax, ReadsExponentsOfAnyLength) {
  struct Case {
    std::string input;
    double value;
  };
  const std::vector<Case> cases = {
      {"11e-9223372036854775809", 0.0},
      {"-1e-9223372036854775808", -0.0},
      {"1e-99999999999999999999999999999", 0.0},
      {"0e9223372036854775808", 0.0},
      {"0.0e99999999999999999999999999999", 0.0},
      {"1e-0000000000000000000000000000001", 0.1},
      {"1.5e+00000000000000000000000000300", 1.5e300},
      {"123e-00000000000000000000000000000000000002", 1.23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    for (const std::string& text : {c.input, "[" + c.input + "]", "{\"v\":" + c.input + "}"}) {
      const auto r = json::from_text<ordered_json>(text);
      ASSERT_TRUE(r) << r.error();
      const double value = r->is_number() ? r->get<double>() : r->front().get<double>();
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
    const auto record = json::from_text<One<double>>("{\"v\":" + c.input + "}");
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->v, c.value);
  }
  // A member that is skipped is read in full where its exponent is beyond a long.
  EXPECT_EQ(json::from_text<One<double>>(R"({"v":1,"w":10e9223372036854775807})").error(),
            "number out of range at line 1 column 33");
}

// A real of up to nineteen digits is divided out of its digits, where the quotient may fall on or
// within a hair of the midpoint between two doubles. At the midpoints themselves, and at the
// nineteen-digit decimals nearest to them, it reads as the correctly rounding strtod reads it.
TEST(TextSyntax, ReadsRealsOnAndBesideTheMidpointOfTwoDoublesAsStrtodDoes) {
  std::mt19937_64 random(20261216);
  for (int exponent = -4; exponent <= 58; ++exponent) {
    for (int n = 0; n < 64; ++n) {
      const double low = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52, exponent);
      const long double midpoint = (static_cast<long double>(low) + std::nextafter(low, INFINITY)) / 2;
      const int whole_digits = midpoint < 1 ? 1 : static_cast<int>(std::floor(std::log10(midpoint))) + 1;
      char text[64];
      // The exact midpoint where it has few enough digits, and the nearest of nineteen digits.
      for (int fraction : {-1, 19 - whole_digits}) {
        if (fraction < 0) {
          const int exact = exponent >= 53 ? 1 : 53 - exponent;
          if (whole_digits + exact > 19) continue;
          std::snprintf(text, sizeof text, "%.*Lf", exact, midpoint);
        } else if (fraction > 0) {
          std::snprintf(text, sizeof text, "%.*Lf", fraction, midpoint);
        } else {
          continue;
        }
        SCOPED_TRACE(text);
        const auto r = json::from_text<double>(text);
        ASSERT_TRUE(r) << r.error();
        const double expected = std::strtod(text, nullptr);
        ASSERT_EQ(*r, expected);
        ASSERT_EQ(json::from_text<double>(std::string("-") + text).value(), -expected);
      }
    }
  }
}

// A member the record does not declare is skipped: its numbers are only scanned where their value
// cannot fail, and every number fails, or not, as reading it does, at the same place.
TEST(TextSyntax, SkipsAnUndeclaredMembersNumberWithTheFailuresOfReadingIt) {
  std::vector<std::string> numbers{
      "0", "-0", "7", "-12.5", "0.000", "1734300000123", "18446744073709551616", "1e5", "1E+5", "-2.5e-3",
      "1e400", "-1e400", "1e-400", "01", "-01", "-", "--1", "1.", "1.e5", ".5", "1e", "1e+", "-a", "1.x",
      std::string(300, '9'), std::string(301, '9'), std::string(320, '9'), "-" + std::string(320, '9'),
      std::string(320, '9') + ".5", "0." + std::string(400, '0') + "1"};
  // Digits that end at every place of the text's last eight bytes.
  for (std::size_t n = 1; n <= 17; ++n) {
    numbers.push_back(std::string(n, '4'));
    numbers.push_back("3." + std::string(n, '6'));
  }
  for (const std::string& number : numbers) {
    for (const std::string after : {"", "}", ",\"text\":\"t\"}", " }", "x}"}) {
      const std::string text = "{\"n\":" + number + after;
      SCOPED_TRACE(text);
      const auto read = json::from_text<ordered_json>(text);
      const auto skipped = json::from_text<OneOptional>(text);
      ASSERT_EQ(skipped.has_value(), read.has_value());
      if (!read) {
        EXPECT_EQ(skipped.error(), read.error());
      }
    }
  }
}

// Two-byte sequences are taken sixteen bytes at a time; every other non-ASCII byte, and a sequence
// that is not well formed, is checked one sequence at a time. Wherever the sequence falls in a block
// (a lead as the last byte of a block, or right before the quote), a string reads as nlohmann reads
// it, and a malformed one fails at its first bad lead as before.
TEST(TextSyntax, ChecksNonAsciiStringBytesAtEveryPlaceInABlock) {
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string head = "\"" + std::string(n, 'a');
    for (const std::string good : {"\u00e9", "\xc3\xa9\xc2\xb0", "\xc3\xa9" "a" "\xc3\xa9", "\xe2\x82\xac",
                                   "\xc3\xa9\xe2\x82\xac", "\xf0\x9f\x98\x80\xc3\xa9", "\xdf\xbf\xc2\x80"}) {
      for (const std::string& tail :
           {std::string("\""), std::string("b\""), std::string("\\n\""), std::string(17, 'c') + "\""}) {
        const std::string text = head + good + tail;
        SCOPED_TRACE(text);
        const auto r = json::from_text<ordered_json>(text);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, ordered_json::parse(text));
        EXPECT_TRUE(json::from_text<OneOptional>("{" + text + ":1," + R"("text":")" + good + "\"}"));
      }
    }
    // The offset within the bad part of its first byte that does not begin a well-formed sequence.
    for (const auto& [bad, at] : std::initializer_list<std::pair<std::string, std::size_t>>{
             {"\xc3(", 0}, {"\x80", 0}, {"\xc0\xaf", 0}, {"\xc1\xbf", 0}, {"\xc3\xa9\xc3", 2},
             {"\xc3\xa9\xbf", 2}, {"\xc3\xa9\xc3\xc3\xa9", 2}, {"\xed\xa0\x80", 0}, {"\xf5\x80\x80\x80", 0},
             {"\xe2\x82", 0}, {"\xff", 0}}) {
      for (const std::string& tail : {std::string("\""), std::string(17, 'c') + "\""}) {
        const std::string text = head + bad + tail;
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(text_result<ordered_json>(text),
                  "invalid unicode code point at line 1 column " + std::to_string(n + at + 2));
      }
    }
  }
}

TEST(TextSyntax, AcceptsA127LevelNestingAndRefusesThe128th) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json::from_text<ordered_json>(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(json::from_text<ordered_json>(deep).error(), "recursion limit exceeded at line 1 column 128");
  // The record's own object is a level; so are the levels of a skipped member.
  EXPECT_TRUE(json::from_text<Outer>("{\"id\":\"o\",\"items\":[],\"extra\":" + std::string(126, '[') +
                                     std::string(126, ']') + "}"));
  EXPECT_EQ(text_result<Sample>("{\"x\":" + std::string(127, '[')), "recursion limit exceeded at line 1 column 132");
  EXPECT_EQ(text_result<ordered_json>(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(TextSyntax, KeepsTheLastOfARepeatedKeyAtTheFirstPlaceInAFreeValue) {
  auto r = json::from_text<ordered_json>(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"a":3,"b":2})");
  // Past the first few keys the reader looks keys up in an index: the same rule holds there, for
  // keys repeated early and late, and nested objects keep their own keys apart.
  std::string wide = "{";
  std::string expected = "{";
  for (int i = 0; i < 300; ++i) {
    const std::string key = "\"k" + std::to_string(i) + "\":";
    wide += key + std::to_string(i) + ",";
    expected += key + (i == 3 ? "-3" : i == 250 ? R"({"k3":2})" : i == 299 ? "-299" : std::to_string(i)) + ",";
  }
  wide += R"("k3":-3,"k250":{"k3":1,"k3":2},"k299":-299,"k3":-3})";
  expected.back() = '}';
  auto w = json::from_text<ordered_json>(wide);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->size(), 300u);
  EXPECT_EQ(w->dump(), expected);
  EXPECT_EQ(*w, ordered_json::parse(wide));
}

TEST(ValueStream, ReadsValuesOneAtATimeUntilTheTextEndsOrAValueFails) {
  json::ValueStream stream(R"( {"name":"a","count":1}["b",2,null]
 {"name":"c"} {"name":"d","count":4})");
  auto first = stream.next<Sample>();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->name, "a");
  auto second = stream.next<Sample>();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->name, "b");
  auto third = stream.next<Sample>();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->error(), "missing field `count` at line 2 column 13");
  EXPECT_FALSE(stream.next<Sample>());

  json::ValueStream blank(" \n\t ");
  EXPECT_FALSE(blank.next<Sample>());
}

// A reading whose failure is dropped builds no failure text: it fails where a described reading
// fails, ends the stream the same way, and leaves the next described reading its whole text.
TEST(ValueStream, FailsWithoutATextWhereTheCallerDropsIt) {
  auto same = []<class T>(std::type_identity<T>, const std::string& text) {
    SCOPED_TRACE(text);
    json::ValueStream described(text);
    json::ValueStream quiet(text);
    const auto full = described.next<T>();
    ASSERT_TRUE(full);
    ASSERT_FALSE(*full);
    EXPECT_FALSE(quiet.next_if<T>());
    EXPECT_FALSE(quiet.next_if<T>());
  };
  for (const char* text : {R"({"name":"a"})", R"({"name":"a","count":1,"name":"b"})", R"({"name":1,"count":1})",
                           R"({"name":"a","count":-1})", R"({"name":"a","count":4294967296})",
                           R"({"name":"a","count":1.5})", R"(["a"])", R"(["a",1,null,2])", R"("Sample")",
                           R"({"name":"a","count":1,"note":{}})", R"({"name":"a",)", R"({"name":"a" "count":1})"})
    same(std::type_identity<Sample>{}, text);
  for (const char* text : {R"({"v":"wide"})", R"({"v":{"normal":1}})", R"({"v":{"normal":null,"narrow":null}})"})
    same(std::type_identity<One<Mode>>{}, text);
  same(std::type_identity<Outer>{}, R"({"id":"o","items":[{"name":"a","count":1},{"name":"b"}],"extra":0})");

  json::ValueStream mixed(R"({"name":"a","count":1} {"name":"b"})");
  ASSERT_TRUE(mixed.next_if<Sample>());
  const auto second = mixed.next<Sample>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error(), "missing field `count` at line 1 column 35");
}

}  // namespace
}  // namespace tevra::types::testing
