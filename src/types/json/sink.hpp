#pragma once
// The two outputs the record engine writes to: compact JSON text and an ordered
// JSON value. Both take the same calls, so one template body writes every member
// type to either. Most code uses to_text / to_value from record.hpp instead.
//
// Text rules: no white space; strings escape only the quote, the backslash and the
// characters below U+0020 (\b \t \n \f \r by name, the rest as \u00xx in lower-case
// hex); reals in the shortest form that reads back to the same value, with ".0" on
// integral values, plain notation for magnitudes in [1e-5, 1e16) and exponent
// notation otherwise ("1e+16", "1.5e-7"); NaN and the infinities as null.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tevra::types::json {

class TextWriter {
 public:
  TextWriter();  // the first buffer holds 128 bytes

  void begin_object() { sep(); put('{'); comma_ = false; }
  void end_object() { put('}'); comma_ = true; }
  void begin_array() { sep(); put('['); comma_ = false; }
  void end_array() { put(']'); comma_ = true; }
  void key(std::string_view k);
  // A key declared by a record, `written` being its text form (`"key":`), made once.
  void declared_key(std::string_view, std::string_view written) {
    sep();
    put(written);
    comma_ = false;
  }
  void null() { sep(); put("null"); comma_ = true; }
  void boolean(bool b) { sep(); put(b ? std::string_view("true") : std::string_view("false")); comma_ = true; }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void string(std::string_view s);
  void value(const nlohmann::ordered_json& v);

  // Where the next byte of the text goes.
  [[nodiscard]] std::size_t written() const noexcept { return used_; }
  // `done` of an array's `total` items written, from `start` on: makes room at once for the rest
  // at the size of those, so that a long array's text grows its buffer once instead of copying
  // itself at each growth.
  void expect_rest(std::size_t start, std::size_t done, std::size_t total);

  [[nodiscard]] std::string take() {
    out_.resize(used_);
    // A buffer grown to more than twice its text (first items of an array much longer than the
    // rest made room for them all) is not handed on: the text moves to one of its own size.
    if (out_.capacity() > kKeptSlack && out_.capacity() / 2 > used_) out_.shrink_to_fit();
    used_ = 0;
    return std::move(out_);
  }

 private:
  // The text is written at `used_` into a buffer whose bytes beyond are not set: a token is a
  // copy of a few bytes, not a call into the string's append.
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    used_ += s.size();
  }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void grow(std::size_t n);
  void grow_to(std::size_t size);
  void sep() {
    if (comma_) put(',');
  }
  void put_escaped(std::string_view s);
  // Below this a buffer is handed on whatever room it has left.
  static constexpr std::size_t kKeptSlack = std::size_t{64} << 10;
  std::string out_;
  std::size_t used_ = 0;
  bool comma_ = false;
};

class ValueWriter {
 public:
  // Writes into out, which the caller keeps.
  explicit ValueWriter(nlohmann::ordered_json& out) noexcept : root_(&out) {}
  ValueWriter(const ValueWriter&) = delete;
  ValueWriter& operator=(const ValueWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void declared_key(std::string_view k, std::string_view) { key(k); }
  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void string(std::string_view s);
  void value(const nlohmann::ordered_json& v);

 private:
  nlohmann::ordered_json& slot();
  nlohmann::ordered_json* root_;
  std::vector<nlohmann::ordered_json*> stack_;
  std::string key_;
};

// Shared text forms, also used in failure texts.
void append_escaped(std::string& out, std::string_view s);
void append_real(std::string& out, double v);
// The same shortest digits always in plain notation, padded with zeros ("10000000000000000.0",
// "0.00000015"): the form of a real inside a failure text.
void append_plain_real(std::string& out, double v);

}  // namespace tevra::types::json
