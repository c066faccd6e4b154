// A certificate authority made at run time for the tests' HTTPS servers, and a server
// certificate it signed for "localhost", 127.0.0.1 and ::1. Clients under test trust it only
// through platform::NewHttpTransportTrustingForTests. A second server certificate comes from
// an authority that nothing ever trusts.
#pragma once

#include <string>

namespace glv::testing {

struct TestCertificates {
  std::string ca_file;    // the authority's certificate, PEM
  std::string cert_file;  // the server certificate, PEM
  std::string key_file;   // the server's private key, PEM
  // The same for a server whose authority no client trusts (absent where the certificates
  // live in another process).
  std::string untrusted_cert_file;
  std::string untrusted_key_file;
};

// Made once per process on first use, in a temporary directory that is removed when the
// process ends. The test fails if OpenSSL cannot make them. Where the tests' servers run in a
// separate process, `ca_file` is a copy of that process's authority and the rest is empty.
const TestCertificates& TestCA();

}  // namespace glv::testing
