/*
 * Checks how nested and JSON-valued arguments travel from a page to a command. The first tests
 * send values around the depth limit through the application and then ask the store what it kept.
 * The last one needs no page: it reads the same key with arg and take_json_arg and compares the
 * results, error texts included.
 */
#include "commands/command_call.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vocabulary/json_depth.hpp"
#include "tests/lib/lib_fixture.hpp"
#include "tests/support/nested_json.hpp"

namespace tevra::lib::test {
namespace {

// `levels` arrays inside each other around 1.
Json nested(int levels) { return testing::nested_arrays(levels); }

// An object of arguments whose `key` holds `value`, without copying it.
Json args_with(Json base, const std::string& key, Json value) {
  // A move hands over the root alone. Copying a nlohmann value goes one call deeper for each
  // level, which at 100,000 levels could exhaust the stack.
  base[key] = std::move(value);
  return base;
}

class DeepArgumentsTest : public AppFixture {
 protected:
  TestApp app = build();
  platform::shell::Window main = *app.handle().get_window("main");
};

TEST_F(DeepArgumentsTest, AValueNestedAHundredThousandLevelsGetsTheDepthErrorAndTheProgramGoesOn) {
  const Json store{{"path", "settings.json"}, {"key", "k"}};
  // Through an own command's argument and through the store plugin's value.
  EXPECT_EQ(error_of(page(main).invoke("write_diag_log", args_with(Json::object(), "message", nested(100'000)))),
            "recursion limit exceeded");
  EXPECT_EQ(error_of(page(main).invoke("plugin:store|set", args_with(store, "value", nested(100'000)))),
            "recursion limit exceeded");
  // Nothing was stored, and the program still answers.
  EXPECT_EQ(json_of(page(main).invoke("plugin:store|get", store)), nullptr);
  EXPECT_EQ(json_of(page(main).invoke("write_diag_log", Json{{"message", "[X] toujours là"}})), nullptr);
}

TEST_F(DeepArgumentsTest, TheArgumentsObjectCountsAsOneLevelOfTheLimit) {
  const Json store{{"path", "settings.json"}, {"key", "k"}};
  // The object and limit - 1 arrays together make exactly the limit, which still passes; inner + 1
  // arrays make one level too many.
  const int inner = vocabulary::json_depth_limit - 1;  // inside the arguments object
  EXPECT_EQ(json_of(page(main).invoke("plugin:store|set", args_with(store, "value", nested(inner)))), nullptr);
  EXPECT_EQ(json_of(page(main).invoke("plugin:store|get", store)), nested(inner));
  EXPECT_EQ(error_of(page(main).invoke("plugin:store|set", args_with(store, "value", nested(inner + 1)))),
            "recursion limit exceeded");
  // The refused call must leave the value stored before it untouched.
  EXPECT_EQ(json_of(page(main).invoke("plugin:store|get", store)), nested(inner));
}

TEST_F(DeepArgumentsTest, TakingAJsonArgumentGivesWhatReadingItGivesAndLeavesANull) {
  // Covers a value, a null, a missing key, and three bodies that are no object.
  const platform::shell::InvokeBody bodies[] = {
      Json{{"body", {{"a", {1, 2}}}}}, Json{{"body", nullptr}}, Json{{"other", 1}},
      Json::array({1}),                Json(nullptr),           platform::shell::Bytes{1, 2},
  };
  for (const auto& body : bodies) {
    commands::CommandCall call{"cmd", body, "main", app.handle()};
    SCOPED_TRACE(std::holds_alternative<Json>(body) ? std::get<Json>(body).dump() : "bytes");
    // Read before taking: afterwards the key holds null and there would be nothing left to compare
    // with.
    const auto read = call.arg<Json>("body");
    const auto taken = call.take_json_arg("body");
    EXPECT_EQ(taken, read);
    // When the reading failed, taken holds the same error and no null was left behind to check.
    if (taken) {
      EXPECT_EQ(call.arg<Json>("body"), Json(nullptr));
    }
  }
}

}  // namespace
}  // namespace tevra::lib::test
