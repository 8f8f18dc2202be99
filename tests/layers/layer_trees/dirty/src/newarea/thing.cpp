#include "vocabulary/result.hpp"
