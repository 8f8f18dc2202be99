#pragma once
// Includes a header that is not there.
#include "types/nowhere.hpp"
