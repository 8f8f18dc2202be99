#pragma once
// An outside value (a user, settings or file id) placed into an address as exactly one path
// segment: percent-encoded, with "." and ".." encoded too, since left as they are the address
// would be shortened to another path.
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace tevra::directus {

inline std::string path_segment(std::string_view value) {
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return net::encode_path_segment(value);
}

// An outside value as one query component (every byte but the unreserved ones encoded), so it
// cannot add or change a parameter.
inline std::string query_component(std::string_view value) { return net::encode_path_segment(value); }

}  // namespace tevra::directus
