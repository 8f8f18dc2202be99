// The back end includes interface headers; a mention of control.hpp in a comment is no include.
#include "platform/shell/shell.hpp"
#include "lib/control.hpp"
