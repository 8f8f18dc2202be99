#pragma once
// The microphone's diagnostic lines: "[HID] " lines of "debug.log", with values written in the
// debug notation of the lines (quoted texts with escapes, Ok(...) / Err(...), Some(...) / None).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/result.hpp"

namespace tevra::services {

void hid_log(std::string_view line);

// The text between double quotation marks, with backslashes, quotation marks and control
// characters escaped.
std::string debug_text(std::string_view text);
// Some("text") or None.
std::string debug_optional(const std::optional<std::string>& text);
// Ok("Ok") for an open that succeeded, Err("error") for one that failed.
template <class T>
std::string debug_open_status(const Result<T>& opened) {
  return opened ? std::string("Ok(\"Ok\")") : "Err(" + debug_text(opened.error()) + ")";
}
// Ok(10) or Err("error") for a write.
std::string debug_write_result(const Result<std::size_t>& written);

}  // namespace tevra::services
