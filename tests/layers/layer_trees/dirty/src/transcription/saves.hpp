#pragma once
#include "auth/rows.hpp"
