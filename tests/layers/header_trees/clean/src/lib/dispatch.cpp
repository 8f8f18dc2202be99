// The first include of its own source: compiled alone with the build.
#include "lib/dispatch.hpp"
