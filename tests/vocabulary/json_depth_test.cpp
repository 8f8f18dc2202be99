#include "vocabulary/json_depth.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/nested_json.hpp"

namespace tevra::core {
namespace {

using testing::nested_arrays;

// `levels` objects inside each other, each holding its child under "k" beside a scalar.
Json nested_objects(int levels) {
  Json value = nullptr;
  for (int i = 0; i < levels; ++i) {
    Json outer = Json::object();
    outer["a"] = i;
    outer["k"] = std::move(value);
    value = std::move(outer);
  }
  return value;
}

TEST(JsonDepth, CountsEveryArrayAndObjectOnTheDeepestPath) {
  struct Case {
    const char* text;
    int depth;
  };
  const Case cases[] = {
      {"1", 0},          {"\"x\"", 0},       {"null", 0},
      {"[]", 1},         {"{}", 1},          {"[1,2,3]", 1},
      {"[[]]", 2},       {"{\"a\":{}}", 2},  {"[1,[2,[3]],4]", 3},
      {"[[[1]],[2]]", 3}, {"[{},[[[]]],{}]", 4}, {"{\"a\":[1],\"b\":{\"c\":[[1]]},\"d\":2}", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = Json::parse(c.text);
    EXPECT_TRUE(vocabulary::within_json_depth(value, c.depth));
    if (c.depth > 0) {
      EXPECT_FALSE(vocabulary::within_json_depth(value, c.depth - 1));
    }
  }
}

TEST(JsonDepth, AdmitsTheLimitAndRefusesOneLevelMore) {
  EXPECT_TRUE(vocabulary::within_json_depth(nested_arrays(vocabulary::json_depth_limit)));
  EXPECT_FALSE(vocabulary::within_json_depth(nested_arrays(vocabulary::json_depth_limit + 1)));
  EXPECT_TRUE(vocabulary::within_json_depth(nested_objects(vocabulary::json_depth_limit)));
  EXPECT_FALSE(vocabulary::within_json_depth(nested_objects(vocabulary::json_depth_limit + 1)));
}

TEST(JsonDepth, MeasuresAHundredThousandLevelsWithoutRecursion) {
  // Measuring (and destroying, which nlohmann 3.11 does with a heap stack) such a value must not
  // touch the call stack once per level.
  const Json deep_arrays = nested_arrays(100'000);
  EXPECT_FALSE(vocabulary::within_json_depth(deep_arrays));
  const Json deep_objects = nested_objects(100'000);
  EXPECT_FALSE(vocabulary::within_json_depth(deep_objects));
  // Wide is not deep: many siblings at the limit's edge.
  Json wide = Json::array();
  for (int i = 0; i < 1000; ++i) wide.push_back(nested_arrays(vocabulary::json_depth_limit - 1));
  EXPECT_TRUE(vocabulary::within_json_depth(wide));
  wide.push_back(nested_arrays(vocabulary::json_depth_limit));
  EXPECT_FALSE(vocabulary::within_json_depth(wide));
}

}  // namespace
}  // namespace tevra::core
