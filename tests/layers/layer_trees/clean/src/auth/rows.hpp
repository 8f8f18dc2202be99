#pragma once
#include "commands/call.hpp"

// Its own namespace, and another folder's only to declare a class ahead.
namespace tevra::lib {
class Table;
}

namespace tevra::auth {
void rows();
}  // namespace tevra::auth
