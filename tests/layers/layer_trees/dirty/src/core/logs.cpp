#include "vocabulary/result.hpp"
#include "tests/support/helper.hpp"
