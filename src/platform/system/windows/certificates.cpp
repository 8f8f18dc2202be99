/*
 * Collects the encoded bytes of the X.509 certificates in the Windows ROOT store, or gives an
 * empty list when the store cannot be opened.
 */
#include "platform/system/certificates.hpp"

#include <windows.h>
#include <wincrypt.h>

namespace tevra::platform::system {

std::vector<std::string> system_root_certificates() {
  std::vector<std::string> out;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return out;
  // Each call frees the context passed in, so the loop must not free it.
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    if (cert->dwCertEncodingType & X509_ASN_ENCODING)
      out.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  }
  CertCloseStore(store, 0);
  return out;
}

}  // namespace tevra::platform::system
