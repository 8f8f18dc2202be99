#pragma once
// Reading a record from the text of a JSON value, and checking a written form both ways.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "types/json/record.hpp"

namespace tevra::types::testing {

// Reads `text` into a value first, as command arguments arrive.
template <class T>
tevra::Result<T> read_value(std::string_view text) {
  return json::from_value<T>(nlohmann::ordered_json::parse(text));
}

// The failure text of reading `text` as T from a value, or "" when it reads.
template <class T>
std::string value_error(std::string_view text) {
  auto read = read_value<T>(text);
  return read ? std::string() : read.error();
}

// `v` is written as exactly `text`, as a value with the same keys in the same order, and reads
// back from that text unchanged.
template <class T>
void expect_written_form(const T& v, std::string_view text) {
  EXPECT_EQ(json::to_text(v), text);
  const nlohmann::ordered_json value = json::to_value(v);
  EXPECT_EQ(value, nlohmann::ordered_json::parse(text)) << value.dump();
  const auto back = json::from_text<T>(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(json::to_text(*back), text);
}

}  // namespace tevra::types::testing
