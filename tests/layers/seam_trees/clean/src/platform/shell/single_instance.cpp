// The platform's own code may include a capability's private detail.
#include "platform/shell/detail/instance_channel.hpp"
