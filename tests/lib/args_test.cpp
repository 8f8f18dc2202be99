/*
 * Pins the error texts of a command call's argument readers and their rules for null and absent
 * keys. Each case wraps a body in a hand-made call, reads the key k with arg or optional_arg, and
 * compares the value or the whole error text. No application runs behind these calls.
 */
#include "commands/command_call.hpp"

#include <gtest/gtest.h>

#include "types/frontend_records.hpp"

namespace tevra::lib {
namespace {

commands::CommandCall call_with(platform::shell::InvokeBody body) {
  // The application handle is empty, which is enough while a test only reads arguments; one that
  // uses call.app needs a real handle.
  return commands::CommandCall{"cmd", std::move(body), "main", platform::shell::AppHandle(nullptr)};
}

template <class T>
std::string error_of(const Result<T>& r) {
  // Success becomes a text too, so that good and bad arguments fit in one table of expected
  // strings.
  return r ? std::string("<ok>") : r.error();
}

TEST(ArgumentReaderTest, FailuresNameTheKeyTheCommandAndTheReason) {
  const std::string prefix = "invalid args `k` for command `cmd`: ";
  struct Case {
    Json args;
    std::string expected;
  };
  // An array has no keys and so reads as a missing key, while a null that is present is a type
  // error. Extra keys are ignored.
  const Case strings[] = {
      {Json::object(), prefix + "command cmd missing required key k"},
      {Json::array({"x"}), prefix + "command cmd missing required key k"},
      {Json{{"k", nullptr}}, prefix + "invalid type: null, expected a string"},
      {Json{{"k", 5}}, prefix + "invalid type: integer `5`, expected a string"},
      {Json{{"k", "v"}, {"extra", 1}}, "<ok>"},
  };
  for (const auto& c : strings) EXPECT_EQ(error_of(call_with(c.args).arg<std::string>("k")), c.expected) << c.args;

  EXPECT_EQ(error_of(call_with(Json{{"k", "true"}}).arg<bool>("k")), prefix + "invalid type: string \"true\", expected a boolean");
  // A negative integer has the right type but the wrong range, hence "invalid value"; 2.5 below is
  // an "invalid type".
  EXPECT_EQ(error_of(call_with(Json{{"k", -1}}).arg<std::uint64_t>("k")), prefix + "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(error_of(call_with(Json{{"k", 2.5}}).arg<std::uint64_t>("k")),
            prefix + "invalid type: floating point `2.5`, expected u64");
  // 4294967296 is 2^32, one more than the largest u32.
  EXPECT_EQ(error_of(call_with(Json{{"k", 4294967296}}).arg<std::uint32_t>("k")),
            prefix + "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of(call_with(platform::shell::Bytes{1}).arg<std::string>("k")),
            prefix + "command cmd expected a value for key k but the IPC call used a bytes payload");
}

TEST(ArgumentReaderTest, OptionalArgumentsTakeAbsenceAndNullAsNothing) {
  // The outer result is a success and the optional inside it is empty, for all three bodies.
  for (const Json& args : {Json::object(), Json{{"k", nullptr}}, Json::array()}) {
    auto v = call_with(args).optional_arg<types::NarrowOptions>("k");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_FALSE(v->has_value());
  }
  auto v = call_with(Json{{"k", {{"ratio", 0.5}}}}).optional_arg<types::NarrowOptions>("k");
  ASSERT_TRUE(v.has_value() && v->has_value());
  EXPECT_EQ((*v)->ratio, 0.5);
  // Only absence and null are forgiven: a value of the wrong type stays an error.
  EXPECT_EQ(error_of(call_with(Json{{"k", 3}}).optional_arg<types::NarrowOptions>("k")),
            "invalid args `k` for command `cmd`: invalid type: integer `3`, expected struct NarrowOptions");
}

TEST(ArgumentReaderTest, AnyValueAcceptsNullButNotAbsence) {
  auto present = call_with(Json{{"k", nullptr}}).arg<Json>("k");
  ASSERT_TRUE(present.has_value());
  // For Json a null is a value like another, whereas arg<std::string> refuses it above.
  EXPECT_TRUE(present->is_null());
  EXPECT_FALSE(call_with(Json::object()).arg<Json>("k").has_value());
}

}  // namespace
}  // namespace tevra::lib
