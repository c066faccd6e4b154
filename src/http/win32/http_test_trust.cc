// The test-only transport of the Windows build. WinHTTP verifies servers against the system's
// certificate store and offers no per-client trust anchors, so the test authority is added to
// the current user's root store; tests run in a throwaway Wine prefix whose store is discarded
// afterwards. This file is linked only into programs that call the function below.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "http/http.h"
#include "platform/env.h"
#include "platform/win32/wide.h"

namespace glv::http {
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

Status TrustAuthorities(const std::string& ca_file) {
  std::ifstream in(platform::win32::Wide(ca_file).c_str(), std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> certs = PemCertificates(pem);
  if (certs.empty()) return Error("no certificate in " + Quote(ca_file));
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr)
    return Error("cannot open the root store: " + platform::win32::SystemMessage(GetLastError()));
  Status status;
  for (const std::string& der : certs) {
    if (!CertAddEncodedCertificateToStore(
            store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      status = Error("cannot add the test authority to the root store: " +
                     platform::win32::SystemMessage(GetLastError()));
      break;
    }
  }
  CertCloseStore(store, 0);
  return status;
}

class FailingClient final : public HttpClient {
 public:
  explicit FailingClient(Error error) : error_(std::move(error)) {}
  Status Get(const std::string&, ResponseSink&, int64_t) override { return error_; }
  Result<bool> GetRange(const std::string&, const ByteRange&, ResponseSink&) override {
    return error_;
  }

 private:
  Error error_;
};

// Hands out the real transport's clients once the authorities are trusted, or clients that
// fail with the reason they could not be.
class TrustingTransport final : public HttpTransport {
 public:
  explicit TrustingTransport(Status trusted) : trusted_(std::move(trusted)) {}
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) override {
    if (!trusted_.ok()) return std::make_unique<FailingClient>(trusted_.error());
    return RealHttpTransport().NewClient(options);
  }

 private:
  Status trusted_;
};

}  // namespace

std::unique_ptr<HttpTransport> NewHttpTransportTrustingForTests(const std::string& ca_file) {
  return std::make_unique<TrustingTransport>(TrustAuthorities(ca_file));
}

}  // namespace glv::http
