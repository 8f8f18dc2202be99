/*
 * Returns an empty list, so callers get no extra roots here.
 */
#include "platform/system/certificates.hpp"

namespace tevra::platform::system {

std::vector<std::string> system_root_certificates() { return {}; }

}  // namespace tevra::platform::system
