#pragma once
// Uses std::string without including <string>.
namespace sample {
struct Label {
  std::string text;
};
}  // namespace sample
