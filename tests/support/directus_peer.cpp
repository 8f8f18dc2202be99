/*
 * Describes the Directus test server from environment variables: an unset or empty URL means there
 * is none and gives nullopt, while another missing variable just leaves its field empty.
 */
#include "tests/support/directus_peer.hpp"

#include <cstdlib>

namespace tevra::testing {
namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  // getenv gives null for an unset name, and a std::string must not be built from null.
  return v ? v : "";
}
}  // namespace

std::optional<DirectusPeer> directus_peer() {
  DirectusPeer p;
  p.url = env("TEVRA_DIRECTUS_URL");
  if (p.url.empty()) return std::nullopt;
  p.admin_token = env("TEVRA_DIRECTUS_ADMIN_TOKEN");
  p.token = env("TEVRA_DIRECTUS_TOKEN");
  p.token2 = env("TEVRA_DIRECTUS_TOKEN2");
  p.user_id = env("TEVRA_DIRECTUS_USER_ID");
  p.user2_id = env("TEVRA_DIRECTUS_USER2_ID");
  p.flow_echo = env("TEVRA_DIRECTUS_FLOW_ECHO");
  p.flow_limit = env("TEVRA_DIRECTUS_FLOW_LIMIT");
  p.flow_errors = env("TEVRA_DIRECTUS_FLOW_ERRORS");
  p.flow_throws = env("TEVRA_DIRECTUS_FLOW_THROWS");
  return p;
}

}  // namespace tevra::testing
