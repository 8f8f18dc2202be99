// Down the layers, and a helper of the tests (outside the program's areas).
#include "platform/system/system.hpp"
#include "vocabulary/result.hpp"
#include "tests/support/helper.hpp"
#include "not_in_the_tree.hpp"
