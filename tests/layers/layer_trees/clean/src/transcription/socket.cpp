// Sideways to a subsystem listed before its own, and a file of its own folder.
#include "auth/rows.hpp"
#include "socket.hpp"
