// The current user's root store through crypt32.
#include "http/win32/root_store.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/win32/wide.h"

namespace glv::http::win32 {
namespace {

// The DER bytes of every certificate in a PEM text.
std::vector<std::string> PemCertificates(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> out;
  for (size_t begin = pem.find(kBegin); begin != std::string_view::npos;
       begin = pem.find(kBegin, begin + 1)) {
    size_t end = pem.find(kEnd, begin);
    if (end == std::string_view::npos) break;
    std::string_view block = pem.substr(begin, end + kEnd.size() - begin);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                             nullptr, nullptr)) {
      der.resize(size);
      out.push_back(std::move(der));
    }
  }
  return out;
}

// The certificates of a file, each parsed; a file without PEM blocks is taken for one DER
// certificate.
Result<std::vector<PCCERT_CONTEXT>> ReadCertificates(const std::string& ca_file) {
  std::ifstream in(platform::win32::Wide(ca_file).c_str(), std::ios::binary);
  if (!in) return Error("cannot read " + Quote(ca_file));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> ders = PemCertificates(text);
  if (ders.empty()) ders.push_back(text);
  std::vector<PCCERT_CONTEXT> certs;
  for (const std::string& der : ders) {
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()));
    if (cert != nullptr) certs.push_back(cert);
  }
  if (certs.empty()) return Error("no certificate in " + Quote(ca_file));
  return certs;
}

// Opens the store, runs `each` on every certificate of the file with it, and closes all.
template <typename Each>
Result<int> WithUserRoot(const std::string& ca_file, Each each) {
  GLV_ASSIGN_OR_RETURN(std::vector<PCCERT_CONTEXT> certs, ReadCertificates(ca_file));
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  Result<int> result = 0;
  if (store == nullptr) {
    result = Error("cannot open the current user's root store: " +
                   platform::win32::SystemMessage(GetLastError()));
  }
  for (PCCERT_CONTEXT cert : certs) {
    if (result.ok()) {
      Result<bool> counted = each(store, cert);
      if (!counted.ok()) {
        result = counted.error();
      } else if (*counted) {
        result = *result + 1;
      }
    }
    CertFreeCertificateContext(cert);
  }
  if (store != nullptr) {
    // Under Wine a removal reaches the registry only when the store is committed; closing it
    // is not enough.
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
  }
  return result;
}

}  // namespace

Result<int> AddToUserRoot(const std::string& ca_file) {
  return WithUserRoot(ca_file, [](HCERTSTORE store, PCCERT_CONTEXT cert) -> Result<bool> {
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, cert->pbCertEncoded,
                                          cert->cbCertEncoded, CERT_STORE_ADD_USE_EXISTING,
                                          nullptr)) {
      return Error("cannot add the certificate to the current user's root store: " +
                   platform::win32::SystemMessage(GetLastError()));
    }
    return true;
  });
}

Result<int> RemoveFromUserRoot(const std::string& ca_file) {
  return WithUserRoot(ca_file, [](HCERTSTORE store, PCCERT_CONTEXT cert) -> Result<bool> {
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    if (found == nullptr) return false;
    // The call frees `found`, whatever its answer.
    if (!CertDeleteCertificateFromStore(found)) {
      return Error("cannot remove the certificate from the current user's root store: " +
                   platform::win32::SystemMessage(GetLastError()));
    }
    return true;
  });
}

}  // namespace glv::http::win32
