/*
 * Walks an already parsed JSON tree as a pull reader. `next_` points at the value to be read, and
 * `frames_` stacks the open containers, each with the index of its next child. A begin call pushes
 * a frame; `next_element` and `next_key` then point `next_` at one child after another, and at the
 * end put it back on the container and pop the frame. Scalar readers take the value without moving
 * on, so the caller settles the kind with `peek` first. Failures return false and leave their text
 * in `error_`.
 */
#include <string>

#include <nlohmann/json.hpp>

#include "types/json/sink.hpp"
#include "types/json/source.hpp"

namespace tevra::types::json {

using nlohmann::ordered_json;

std::string describe_found(const ordered_json& value) {
  std::string found;
  switch (value.type()) {
    case ordered_json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case ordered_json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case ordered_json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case ordered_json::value_t::number_float:
      found = "floating point `";
      // Plain notation keeps large values free of an exponent: 1e16 is shown as
      // `10000000000000000.0`.
      append_plain_real(found, value.get<double>());
      found.push_back('`');
      return found;
    case ordered_json::value_t::string:
      found = "string \"";
      // Escaped, so a quote or line break inside the text cannot be taken for the end of the
      // quoted part.
      append_escaped(found, value.get_ref<const std::string&>());
      found.push_back('"');
      return found;
    case ordered_json::value_t::array:
    case ordered_json::value_t::binary:
      return "sequence";
    case ordered_json::value_t::object:
      return "map";
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
      break;
  }
  return "null";
}

// Only the address is kept: `root` must outlive the reader and the views it hands out.
ValueReader::ValueReader(const ordered_json& root) noexcept : next_(&root) {}

bool ValueReader::fail(std::string text) {
  // The first failure wins; later ones, often its consequences, do not overwrite the text. The
  // result is false throughout, so callers can return this call directly.
  if (!failed_) {
    failed_ = true;
    error_ = std::move(text);
  }
  return false;
}

// Describes the value at `next_`, so it must be called before the reader moves on: -3 where a
// string is wanted gives "invalid type: integer `-3`, expected " and then the caller's words.
bool ValueReader::fail_type(std::string_view expected) {
  return fail("invalid type: " + describe_found(*next_) + ", expected " + std::string(expected));
}

bool ValueReader::peek(Kind& kind) {
  switch (next_->type()) {
    case ordered_json::value_t::boolean: kind = Kind::boolean; break;
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_float: kind = Kind::number; break;
    case ordered_json::value_t::string: kind = Kind::string; break;
    case ordered_json::value_t::array: kind = Kind::array; break;
    case ordered_json::value_t::object: kind = Kind::object; break;
    default: kind = Kind::null; break;  // null, and binary values, which no reader accepts
  }
  return true;
}

int ValueReader::try_null() { return next_->is_null() ? 1 : 0; }

bool ValueReader::boolean(bool& out) {
  out = next_->get<bool>();
  return true;
}

bool ValueReader::number(Number& out) {
  if (next_->is_number_unsigned()) {
    out.form = Number::Form::unsigned_int;
    out.u = next_->get<std::uint64_t>();
  } else if (next_->is_number_integer()) {
    // A signed value may still be non-negative, as when the tree was built from an int. It is
    // reported as unsigned, so `signed_int` always means below zero and 5 has one form however it
    // was stored.
    const auto i = next_->get<std::int64_t>();
    if (i >= 0) {
      out.form = Number::Form::unsigned_int;
      out.u = static_cast<std::uint64_t>(i);
    } else {
      out.form = Number::Form::signed_int;
      out.i = i;
    }
  } else {
    out.form = Number::Form::real;
    out.f = next_->get<double>();
  }
  return true;
}

bool ValueReader::string(std::string_view& out) {
  // A view of the string inside the tree, not a copy.
  out = next_->get_ref<const std::string&>();
  return true;
}

bool ValueReader::begin_array() {
  frames_.push_back(Frame{next_, 0});
  return true;
}

// Looks at the innermost open frame, so it answers after `begin_array`, whereas `object_size`
// looks at `next_` itself.
std::size_t ValueReader::array_size() const noexcept { return frames_.empty() ? 0 : frames_.back().container->size(); }

int ValueReader::next_element(bool) {
  Frame& top = frames_.back();
  const auto& array = top.container->get_ref<const ordered_json::array_t&>();
  if (top.index < array.size()) {
    next_ = &array[top.index++];
    return 1;
  }
  // `top` refers into `frames_`, so the container is read before the pop destroys the frame. With
  // `next_` back on the container, an error reported afterwards describes that container and not
  // its last child.
  next_ = top.container;
  frames_.pop_back();
  return 0;
}

bool ValueReader::end_array_exact() {
  // A copy, because the frame is still needed after the pop. With three elements and two read, the
  // index is 2 < 3 and the call fails with "invalid length 3".
  const Frame top = frames_.back();
  next_ = top.container;
  frames_.pop_back();
  const std::size_t length = top.container->size();
  if (top.index < length)
    return fail("invalid length " + std::to_string(length) + ", expected fewer elements in array");
  return true;
}

bool ValueReader::begin_object() {
  frames_.push_back(Frame{next_, 0});
  return true;
}

int ValueReader::object_size() const noexcept {
  return next_->is_object() ? static_cast<int>(next_->size()) : -1;
}

int ValueReader::next_key(std::string_view& key, bool) {
  Frame& top = frames_.back();
  const auto& object = top.container->get_ref<const ordered_json::object_t&>();
  if (top.index < object.size()) {
    // The ordered object keeps its entries in a vector, so reaching one by index is constant time
    // and follows insertion order.
    const auto& entry = *(object.begin() + static_cast<std::ptrdiff_t>(top.index++));
    key = entry.first;
    next_ = &entry.second;
    return 1;
  }
  next_ = top.container;
  frames_.pop_back();
  return 0;
}

// Nothing to consume: the next `next_element` or `next_key` call finds its child from the frame's
// index, whether or not this value was read.
bool ValueReader::skip_value() { return true; }

bool ValueReader::value(ordered_json& out) {
  out = *next_;
  return true;
}

}  // namespace tevra::types::json
