#pragma once
// The two inputs the record engine reads from: JSON text (our own pull parser, with
// positions and syntax texts) and an already parsed nlohmann::ordered_json value.
// Both offer the same small set of calls, so one template body (record.hpp) reads
// every member type from either. Most code never touches these classes directly:
// use from_text / from_value / ValueStream from record.hpp.
//
// Call protocol shared by both (every call returns false after recording a failure):
//   peek(kind)            kind of the next value (text: skips white space first)
//   try_null()            1 = a null was taken, 0 = next is not null, -1 = failure
//   boolean / number / string   take the next value, which must be of that kind
//   begin_array; then next_element() -> 1 element follows, 0 array ended, -1 failure
//   end_array_exact()     after reading a fixed count: the array must end here
//   begin_object; then next_key(key) -> 1 key read, 0 object ended, -1 failure;
//                         colon() before reading the key's value
//   skip_value()          takes any value (text: must still be well-formed)
//   value(out)            takes any value as an ordered_json
//   fail(text), fail_type(expected)   record a failure ("invalid type: {found}, expected …")
//   fail_after_key(text)  a failure about the key just read (text: placed past the white space
//                         that follows the key, at its colon)

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vocabulary/json_depth.hpp"

namespace tevra::types::json {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// A JSON number as classified on reading: unsigned when it is an integer that fits
// 64 bits, signed when it is a negative integer that fits 64 bits, real otherwise
// (a fraction, an exponent, or an integer beyond 64 bits).
struct Number {
  enum class Form : std::uint8_t { unsigned_int, signed_int, real } form = Form::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// Deepest nesting of arrays and objects accepted in text: the one limit of outside values.
inline constexpr int max_depth = core::json_depth_limit;

class TextReader {
 public:
  explicit TextReader(std::string_view text) noexcept;

  bool peek(Kind& kind);
  int try_null();
  bool boolean(bool& out);
  bool number(Number& out);
  // The view stays valid until the next call on this reader.
  bool string(std::string_view& out);
  bool begin_array();
  int next_element();
  bool end_array_exact();
  bool begin_object();
  int next_key(std::string_view& key);
  bool colon();
  // Object key count when known up front; the text path never knows it.
  static constexpr int object_size() noexcept { return -1; }
  bool skip_value();
  bool value(nlohmann::ordered_json& out);

  bool fail(std::string text);
  bool fail_type(std::string_view expected);
  bool fail_after_key(std::string text);

  // Whole-text reading: only white space may follow the value.
  bool finish();
  // Stream reading: skips white space and tells whether another value follows.
  bool at_end() noexcept;

  // The failure text with " at line {line} column {column}".
  [[nodiscard]] std::string error_text() const;
  [[nodiscard]] bool failed() const noexcept { return failed_; }

 private:
  bool fail_at(std::size_t offset, std::string text);
  bool fail_here(std::string text) { return fail_at(static_cast<std::size_t>(p_ - begin_), std::move(text)); }
  bool fail_peek(std::string text);
  void skip_ws() noexcept;
  bool parse_string(std::string_view& out);
  bool parse_escape();
  bool parse_number(Number& out);
  bool parse_ident(std::string_view rest);
  bool enter();
  bool array_step(int& result);
  bool object_step(int& result);
  bool build_value(nlohmann::ordered_json* out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Per open container (indexed by depth): whether its first element or key was taken.
  bool started_[max_depth + 2] = {};
  std::string scratch_;
  bool failed_ = false;
  std::string error_;
  std::size_t error_offset_ = 0;
};

class ValueReader {
 public:
  explicit ValueReader(const nlohmann::ordered_json& root) noexcept;

  bool peek(Kind& kind);
  int try_null();
  bool boolean(bool& out);
  bool number(Number& out);
  bool string(std::string_view& out);
  bool begin_array();
  int next_element();
  bool end_array_exact();
  bool begin_object();
  int next_key(std::string_view& key);
  static constexpr bool colon() noexcept { return true; }
  [[nodiscard]] int object_size() const noexcept;
  bool skip_value();
  bool value(nlohmann::ordered_json& out);
  bool fail(std::string text);
  bool fail_type(std::string_view expected);
  bool fail_after_key(std::string text) { return fail(std::move(text)); }

  [[nodiscard]] const std::string& error_text() const noexcept { return error_; }
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  // Elements of the array just opened (to size a list within the reservation cap).
  [[nodiscard]] std::size_t array_size() const noexcept;

 private:
  struct Frame {
    const nlohmann::ordered_json* container;
    std::size_t index;
  };
  const nlohmann::ordered_json* next_;
  std::vector<Frame> frames_;
  bool failed_ = false;
  std::string error_;
};

// The {found} part of "invalid type: {found}, expected {what}" for a value.
std::string describe_found(const nlohmann::ordered_json& value);

}  // namespace tevra::types::json
