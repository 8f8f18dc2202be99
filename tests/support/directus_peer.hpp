#pragma once
// The real Directus server that scripts/peers.d/directus.sh starts for the integration tests.
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tevra::testing {

struct DirectusPeer {
  std::string url;          // root of the server ("http://127.0.0.1:<port>", no "/api")
  std::string admin_token;
  std::string token;        // a physician's static token
  std::string token2;       // a second physician's
  std::string user_id;
  std::string user2_id;
  std::string flow_echo;    // answers {"received": body, "user": id, "authorization": bool}
  std::string flow_limit;   // answers {"status": 200}
  std::string flow_errors;  // answers {"errors": [{"message": "Quota atteint"}]}
  std::string flow_throws;  // fails inside; the server then answers 200 {}
};

// The server from the environment, or nullopt when the test script started none.
std::optional<DirectusPeer> directus_peer();

}  // namespace tevra::testing

// Skips the calling test when no Directus server is running; else declares `peer`.
#define TEVRA_REQUIRE_DIRECTUS(peer)                                              \
  auto peer##_found = ::tevra::testing::directus_peer();                          \
  if (!peer##_found) GTEST_SKIP() << "TEVRA_DIRECTUS_URL is not set (no Directus test server)"; \
  const ::tevra::testing::DirectusPeer& peer = *peer##_found
