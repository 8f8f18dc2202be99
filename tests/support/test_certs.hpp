#pragma once
// Certificates made at test time: a throw-away certificate authority and a server certificate
// it signs, valid for 127.0.0.1 and localhost unless told other names.
#include <string>

namespace tevra::testing {

struct TestCertificates {
  std::string ca_pem;           // the authority a client is told to trust
  std::string server_cert_pem;  // the server's certificate, signed by that authority
  std::string server_key_pem;   // its private key (PKCS#8)
};

// The names a server certificate carries by default (subjectAltName form).
inline constexpr const char* kLoopbackNames = "IP:127.0.0.1,DNS:localhost";
// A certificate that is valid in every other respect for a host that is not this machine.
inline constexpr const char* kAnotherHostNames = "DNS:other.example";

// A fresh authority and server certificate (P-256 keys, valid for a day) for `names`.
TestCertificates make_test_certificates(const std::string& names = kLoopbackNames);

}  // namespace tevra::testing
