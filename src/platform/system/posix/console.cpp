/*
 * Does nothing, so the standard streams stay exactly as inherited.
 */
#include "platform/system/console.hpp"

namespace tevra::platform::system {

void connect_standard_streams() {}

}  // namespace tevra::platform::system
