#pragma once
#include "vocabulary/result.hpp"
#include "core/logs.hpp"
