// Secrets on Linux: no sealing service of the system; the store file is the owner's alone.
#include "platform/system/system.hpp"

namespace tevra::platform::system {

Result<std::string> seal_secret(std::string_view secret) { return std::string(secret); }
Result<std::string> open_secret(std::string_view sealed) { return std::string(sealed); }

}  // namespace tevra::platform::system
