#include <platform/shell/detail/instance_channel.hpp>
