#pragma once
#include "vocabulary/result.hpp"
