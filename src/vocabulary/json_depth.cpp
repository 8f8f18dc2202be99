#include "vocabulary/json_depth.hpp"

#include <vector>

#include <nlohmann/json.hpp>

namespace tevra::vocabulary {

bool within_json_depth(const Json& value, int limit) {
  if (!value.is_structured()) return true;
  if (limit < 1) return false;
  // One frame per open container: the next child to look at and the end of its children.
  struct Frame {
    Json::const_iterator next;
    Json::const_iterator end;
  };
  std::vector<Frame> open;
  open.reserve(static_cast<std::size_t>(limit));
  open.push_back({value.cbegin(), value.cend()});
  while (!open.empty()) {
    Frame& top = open.back();
    if (top.next == top.end) {
      open.pop_back();
      continue;
    }
    const Json& child = *top.next;
    ++top.next;
    if (!child.is_structured()) continue;
    if (open.size() >= static_cast<std::size_t>(limit)) return false;
    if (!child.empty()) open.push_back({child.cbegin(), child.cend()});  // `top` is not used again
  }
  return true;
}

}  // namespace tevra::vocabulary
