// Looks for the private half of the signing key, its 32-byte Ed25519 seed, in the files of a
// game build as they are packed, one chunk at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace glv::pack {

// Finds one seed in a stream fed in chunks, in each form that key tools write it:
//   - the raw bytes: a 32-byte seed file, a 64-byte seed-and-public-key file, DER (PKCS#8);
//   - Base64 or Base64url at any alignment, with white space anywhere (PEM, OpenSSH, JWK);
//   - hexadecimal in either letter case, with or without separators ("a1b2", "a1:b2",
//     "0xa1, 0xb2").
// Each form is a run of at least 30 of the seed's bytes, so that no other data matches by
// chance. Memory use is fixed, whatever the stream's length. The encoded forms are wiped when
// the finder is destroyed.
class SeedFinder {
 public:
  explicit SeedFinder(std::string_view seed);
  SeedFinder(const SeedFinder&) = delete;
  SeedFinder& operator=(const SeedFinder&) = delete;
  ~SeedFinder();

  // Forgets what was fed: the next chunk starts a new stream.
  void Reset();
  // Feeds the next chunk. Returns the form in which the seed has been found so far since the
  // last Reset ("raw bytes", "Base64", "hexadecimal"), or an empty view.
  std::string_view Feed(const char* data, size_t n);

 private:
  // One form: the stream mapped to that form's characters, searched for its patterns (all
  // of one length) with what a match across chunks needs kept from the last chunk.
  struct Lane {
    std::string_view form;
    std::vector<std::string> patterns;
    std::string text;
    bool Search();
    void Wipe();
  };

  Lane raw_;
  Lane base64_;
  Lane hex_;
  bool zero_held_ = false;  // hex: a "0" that may open a "0x" prefix
  bool after_hex_ = false;  // hex: the byte before was a hex digit
  std::string_view found_;
};

}  // namespace glv::pack
