// A certificate authority made at run time for the tests' HTTPS servers, and a server
// certificate it signed for "localhost", 127.0.0.1 and ::1. Clients under test trust it only
// through platform::NewHttpTransportTrustingForTests.
#pragma once

#include <string>

namespace glv::testing {

struct TestCertificates {
  std::string ca_file;    // the authority's certificate, PEM
  std::string cert_file;  // the server certificate, PEM
  std::string key_file;   // the server's private key, PEM
};

// Made once per process on first use, in a temporary directory that is removed when the
// process ends. The test fails if OpenSSL cannot make them.
const TestCertificates& TestCA();

}  // namespace glv::testing
