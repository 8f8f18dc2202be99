#include "auth/rows.hpp"
