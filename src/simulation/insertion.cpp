// The insertion context is all declarations; this unit compiles its header on its own.
#include "simulation/insertion.hpp"
