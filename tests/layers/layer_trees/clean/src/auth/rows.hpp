#pragma once
#include "commands/call.hpp"
