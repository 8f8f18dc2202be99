#pragma once
// Certificates made at test time: a throw-away certificate authority and a server certificate
// it signs, valid for 127.0.0.1 and localhost.
#include <string>

namespace tevra::testing {

struct TestCertificates {
  std::string ca_pem;           // the authority a client is told to trust
  std::string server_cert_pem;  // the server's certificate, signed by that authority
  std::string server_key_pem;   // its private key (PKCS#8)
};

// A fresh authority and server certificate (P-256 keys, valid for a day).
TestCertificates make_test_certificates();

}  // namespace tevra::testing
