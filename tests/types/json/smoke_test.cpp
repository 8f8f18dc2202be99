/*
 * Takes a Widget from JSON text to a struct, back to text, then through an nlohmann value to a
 * second struct, using the member tables that the structs declare.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include "types/json/record.hpp"
namespace tevra::types {
enum class Colour { red, dark_blue };
// Only the argument's type matters: it selects this table, which spells dark_blue with a hyphen.
constexpr auto json_enum(Colour) {
  return json::enumeration<Colour>({{Colour::red, "red"}, {Colour::dark_blue, "dark-blue"}});
}
struct Part {
  std::string label;
  double weight = 0.0;
  static constexpr auto json_record() {
    return json::record("Part", json::member("label", &Part::label), json::member("weight", &Part::weight));
  }
};
struct Widget {
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<Part> parts;
  Colour colour = Colour::red;
  std::uint64_t slot = 0;
  std::string note;
  std::optional<bool> flag;
  nlohmann::ordered_json extra;
  static constexpr auto json_record() {
    return json::record("Widget", json::member("name", &Widget::name), json::member("count", &Widget::count),
                        json::member("parts", &Widget::parts), json::member("colour", &Widget::colour),
                        json::member("slot", &Widget::slot, json::usize),
                        json::member("note", &Widget::note, json::defaulted),
                        json::member("flag", &Widget::flag, json::omit_when_none),
                        json::member("extra", &Widget::extra));
  }
};
TEST(Smoke, RoundTrip) {
  auto w = json::from_text<Widget>(R"({"name":"a","count":3,"parts":[{"label":"x","weight":2}],"colour":"dark-blue","slot":4,"extra":{"k":[1,2.5]}})");
  // Stops the test here on failure, since the lines below dereference w.
  ASSERT_TRUE(w) << w.error();
  // The input lacks note and flag: the defaulted note is written as an empty string, the unset
  // flag is omitted, and weight 2 becomes 2.0 because the member is a double.
  EXPECT_EQ(json::to_text(*w), R"({"name":"a","count":3,"parts":[{"label":"x","weight":2.0}],"colour":"dark-blue","slot":4,"note":"","extra":{"k":[1,2.5]}})");
  auto v = json::to_value(*w);
  auto w2 = json::from_value<Widget>(v);
  ASSERT_TRUE(w2) << w2.error();
  // Widget defines no operator==, so the two are compared as text.
  EXPECT_EQ(json::to_text(*w2), json::to_text(*w));
}
}
