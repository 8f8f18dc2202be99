#include "platform/shell/shell.hpp"
#include "platform/shell/control.hpp"
