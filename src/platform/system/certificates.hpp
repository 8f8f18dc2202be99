#pragma once
// The root certificates the operating system trusts for TLS, for the clients whose TLS library
// does not read them by itself: OpenSSL finds Linux's in their files, but never opens Windows'
// certificate store.
#include <string>
#include <vector>

namespace tevra::platform::system {

// The DER encodings of the system store's roots ("ROOT" on Windows). Empty on Linux, where
// OpenSSL's default verify paths are that store; empty as well when the store cannot be opened
// (the clients then trust only what their TLS library finds).
std::vector<std::string> system_root_certificates();

}  // namespace tevra::platform::system
