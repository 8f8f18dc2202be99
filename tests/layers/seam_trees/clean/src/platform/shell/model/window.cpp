// An implementation may include its own model and control headers.
#include "platform/shell/model/state.hpp"
#include "platform/shell/control.hpp"
