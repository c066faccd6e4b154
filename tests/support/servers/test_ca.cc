// Test certificates made with OpenSSL's API: an EC P-256 authority and a server certificate,
// valid from an hour ago for two days.
#include "support/test_ca.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace glv::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // Values such as "hash" and "keyid:always" are computed from the certificates named in this
  // context, so the subject's public key must already be set.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext appends a copy (-1 means at the end), so `ext` is still owned here and has to be
  // freed.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (self-signed when
// `issuer` is null).
Cert MakeCert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
              EVP_PKEY* issuer_key, bool is_ca) {
  Cert cert(X509_new());
  X509* c = cert.get();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 2 * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject name must be filled in before it
  // is copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  bool ok = AddExtension(c, signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // The authority key identifier is taken from the issuer's subject key identifier, so the
    // authority must have been made first. The alternative names list each host a client may
    // connect to; an address outside this list fails host name checks.
    ok = ok && AddExtension(c, signer, NID_authority_key_identifier, "keyid:always") &&
         AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(c, signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(c, signer, NID_subject_alt_name,
                      "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (!ok || X509_sign(c, issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // Writes the certificate when there is one and otherwise the key, unencrypted because no cipher
  // is given.
  bool ok = cert != nullptr
                ? PEM_write_X509(f, cert) == 1
                : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose is evaluated first, so the file is closed even after a failed write, and an error while
  // flushing counts as failure.
  return std::fclose(f) == 0 && ok;
}

// Global because an atexit handler takes no arguments.
std::string g_dir;
void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

TestCertificates Make() {
  TestCertificates out;
  // An empty GLV_TEST_TMP is treated like an unset one.
  const char* base = std::getenv("GLV_TEST_TMP");
  std::filesystem::path root = base != nullptr && *base != '\0'
                                   ? std::filesystem::path(base)
                                   : std::filesystem::temp_directory_path();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::string pattern = (root / "glv-ca-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the real directory
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed under " << root;
    return out;
  }
  g_dir = pattern;
  std::atexit(RemoveDir);

  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  Key other_ca_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key || !other_ca_key) {
    ADD_FAILURE() << "cannot generate test keys";
    return out;
  }
  Cert ca = MakeCert(ca_key.get(), "Glenvarrow Test CA", 1, nullptr, ca_key.get(), true);
  Cert server =
      ca ? MakeCert(server_key.get(), "localhost", 2, ca.get(), ca_key.get(), false) : nullptr;
  Cert other_ca =
      MakeCert(other_ca_key.get(), "Glenvarrow Untrusted CA", 3, nullptr, other_ca_key.get(), true);
  Cert untrusted = other_ca ? MakeCert(server_key.get(), "localhost", 4, other_ca.get(),
                                       other_ca_key.get(), false)
                            : nullptr;
  out.ca_file = g_dir + "/ca.pem";
  out.cert_file = g_dir + "/server.pem";
  out.key_file = g_dir + "/server.key";
  out.untrusted_cert_file = g_dir + "/untrusted.pem";
  // The untrusted certificate was made for the same server key, so one key file serves both.
  out.untrusted_key_file = out.key_file;
  // The null checks come first: WritePem given a null certificate would take the key branch.
  if (!ca || !server || !untrusted || !WritePem(out.ca_file, ca.get(), nullptr) ||
      !WritePem(out.cert_file, server.get(), nullptr) ||
      !WritePem(out.untrusted_cert_file, untrusted.get(), nullptr) ||
      !WritePem(out.key_file, nullptr, server_key.get())) {
    ADD_FAILURE() << "cannot make the test certificates";
  }
  return out;
}

}  // namespace

const TestCertificates& TestCA() {
  // Initialized on the first call; a failed attempt is kept and not repeated.
  static const TestCertificates certs = Make();
  return certs;
}

}  // namespace glv::testing
