// A per-OS folder of a capability may include the operating system's headers.
#include <fnmatch.h>
