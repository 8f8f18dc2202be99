#pragma once
// Small records that exercise every member kind of the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/json/record.hpp"

namespace tevra::types::testing {

struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  static constexpr auto json_record() {
    return json::record("Sample", json::member("name", &Sample::name), json::member("count", &Sample::count),
                        json::member("note", &Sample::note));
  }
};

struct AllOptional {
  std::optional<std::string> text;
  std::optional<double> ratio;
  static constexpr auto json_record() {
    return json::record("AllOptional", json::member("text", &AllOptional::text),
                        json::member("ratio", &AllOptional::ratio));
  }
};

struct OneOptional {
  std::optional<std::string> text;
  static constexpr auto json_record() { return json::record("OneOptional", json::member("text", &OneOptional::text)); }
};

// One member of type T, to test each type's bounds and texts.
template <class T, json::Flags F = json::no_flags>
struct One {
  T v{};
  static constexpr auto json_record() { return json::record("One", json::member("v", &One::v, F)); }
};

enum class Mode { normal, maximized, narrow };
constexpr auto json_enum(Mode) {
  return json::enumeration<Mode>({{Mode::normal, "normal"}, {Mode::maximized, "maximized"}, {Mode::narrow, "narrow"}});
}

// Shaped like the browser extension's field record: two defaulted members.
struct Field {
  std::int64_t frame_id = 0;
  std::string field_id;
  std::string kind;
  std::vector<std::string> labels;
  std::string current_value;
  std::string signature;
  std::vector<std::string> options;
  static constexpr auto json_record() {
    return json::record("Field", json::member("frameId", &Field::frame_id), json::member("fieldId", &Field::field_id),
                        json::member("kind", &Field::kind), json::member("labels", &Field::labels),
                        json::member("currentValue", &Field::current_value, json::defaulted),
                        json::member("signature", &Field::signature),
                        json::member("options", &Field::options, json::defaulted));
  }
};

struct Outer {
  std::string id;
  std::optional<Sample> inner;
  std::vector<Sample> items;
  std::optional<bool> left_out;
  nlohmann::ordered_json extra;
  static constexpr auto json_record() {
    return json::record("Outer", json::member("id", &Outer::id), json::member("inner", &Outer::inner),
                        json::member("items", &Outer::items),
                        json::member("left_out", &Outer::left_out, json::omit_when_none),
                        json::member("extra", &Outer::extra));
  }
};

// The failure text of reading T from text, or "ok".
template <class T>
std::string text_result(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("ok") : r.error();
}

// The failure text of reading T from the value that text parses to, or "ok".
template <class T>
std::string value_result(std::string_view text) {
  auto r = json::from_value<T>(nlohmann::ordered_json::parse(text));
  return r ? std::string("ok") : r.error();
}

}  // namespace tevra::types::testing
