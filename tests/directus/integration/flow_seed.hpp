#pragma once
// Webhook flows at the trigger paths compiled into the program, created on the test Directus
// with its administrator token. Every test process calls `ensure_compiled_in_flows`; a lock file
// lets only one create them, the others then find them in place.
#include <string>

#include "tests/support/directus_peer.hpp"

namespace tevra::directus {

// Empty on success, else what went wrong.
std::string ensure_compiled_in_flows(const testing::DirectusPeer& peer);

}  // namespace tevra::directus
