#pragma once

// A row needs the call, which lives above.
  #  include "lib/call.hpp"
