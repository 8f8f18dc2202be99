// The benchmarks may use the tests' helpers.
#include "tests/support/helper.hpp"
