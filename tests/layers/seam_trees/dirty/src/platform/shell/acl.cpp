#include "platform/shell/acl.hpp"
// A common source of the platform, which every system compiles.
#include <fnmatch.h>
