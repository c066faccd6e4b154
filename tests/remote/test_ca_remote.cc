// TestCA() for test programs whose servers run in glv-test-server: the authority is that
// program's, copied into a local file that the client under test is told to trust.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "remote/remote_control.h"
#include "support/test_ca.h"

namespace glv::testing {
namespace {

std::string g_file;
void RemoveFile() { std::remove(g_file.c_str()); }

TestCertificates Fetch() {
  TestCertificates out;
  Result<std::string> pem = remote::Control("/ca");
  if (!pem.ok()) {
    ADD_FAILURE() << pem.error().message();
    return out;
  }
  g_file = remote::TempFileName() + ".pem";
  std::ofstream file(g_file, std::ios::binary);
  file << *pem;
  file.close();
  if (!file) {
    ADD_FAILURE() << "cannot write " << g_file;
    return out;
  }
  std::atexit(RemoveFile);
  out.ca_file = g_file;
  return out;
}

}  // namespace

const TestCertificates& TestCA() {
  static const TestCertificates certs = Fetch();
  return certs;
}

}  // namespace glv::testing
