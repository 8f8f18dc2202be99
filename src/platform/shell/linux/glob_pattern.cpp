// Matching a grant's pattern on Linux: the C library's fnmatch, without flags ('*' and '?' also
// match '/'), whose classes GlobPattern::compile has already checked.
#include <fnmatch.h>

#include <string>

#include "platform/shell/acl.hpp"

namespace tevra::platform::shell {

bool GlobPattern::matches(std::string_view subject) const {
  if (subject.find('\0') != std::string_view::npos) return false;
  return fnmatch(text_.c_str(), std::string(subject).c_str(), 0) == 0;
}

}  // namespace tevra::platform::shell
