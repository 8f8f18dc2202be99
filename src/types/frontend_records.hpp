#pragma once
// Records of the window-mode, sign-in, search, form-field and event payloads.
#include <cstdint>
#include <optional>
#include <string>

namespace tevra::types {

struct FormField {
  std::uint64_t index = 0;
  std::string name;
  std::string automation_id;
  std::string value;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const FormField&) const = default;
};

struct CapturedPrint {
  std::string path;
  std::string file_name;
  std::uint64_t size = 0;
  std::string captured_at;
  bool operator==(const CapturedPrint&) const = default;
};

}  // namespace tevra::types
