#include <string>
#include "lib/second.hpp"
