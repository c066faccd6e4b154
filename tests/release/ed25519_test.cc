/*
 * Checks that Ed25519 verification takes known signatures and refuses altered, badly sized,
 * unreduced or small-order input. Several tests start from vectors read from a text file, change
 * one part and expect a refusal; the plain verification in the first test shows that the unchanged
 * vectors do pass. Others pair fixed keys with a signature that was not made for them, where
 * returning at all matters as much as the answer. The last test verifies the same vectors from
 * several threads.
 */
#include "release/ed25519.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "release/hex.h"

namespace glv::release {
namespace {

std::string Unhex(std::string_view hex) {
  const std::optional<std::string> bytes = DecodeHex(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or("");
}

struct Vector {
  std::string name, key, message, signature;
};

std::vector<Vector> Rfc8032Vectors() {
  std::ifstream in(std::string(GLV_TEST_DATA_DIR) + "/rfc8032_ed25519.txt");
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, key, message, signature;
    fields >> name >> key >> message >> signature;
    // Reading with >> cannot yield an empty field, so the data file writes an empty message as
    // "-".
    vectors.push_back({name, Unhex(key), message == "-" ? "" : Unhex(message), Unhex(signature)});
  }
  // A data file that cannot be opened yields no lines and would leave the loops over the vectors
  // with nothing to check; the count catches that.
  EXPECT_EQ(vectors.size(), 3u);
  return vectors;
}

TEST(Ed25519Test, KnownAnswersVerifyAndEverySingleBitChangeFails) {
  for (const Vector& v : Rfc8032Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_TRUE(VerifyEd25519(v.key, v.message, v.signature));
    for (size_t i = 0; i < v.signature.size(); ++i) {
      std::string sig = v.signature;
      // One bit per byte is flipped, a different one in each of eight neighbouring bytes: byte 0
      // gets 0x01, byte 7 gets 0x80, and byte 8 gets 0x01 again.
      sig[i] ^= static_cast<char>(1 << (i % 8));
      EXPECT_FALSE(VerifyEd25519(v.key, v.message, sig)) << "signature byte " << i;
    }
    for (size_t i = 0; i < v.key.size(); ++i) {
      std::string key = v.key;
      key[i] ^= static_cast<char>(0x80 >> (i % 8));
      EXPECT_FALSE(VerifyEd25519(key, v.message, v.signature)) << "key byte " << i;
    }
    for (size_t i = 0; i < v.message.size(); ++i) {
      std::string message = v.message;
      message[i] ^= 0x01;
      EXPECT_FALSE(VerifyEd25519(v.key, message, v.signature)) << "message byte " << i;
    }
    // An appended zero byte must count as part of the message. This is also the one message change
    // made to a vector whose message is empty, since the loop above does nothing for it.
    EXPECT_FALSE(VerifyEd25519(v.key, v.message + '\0', v.signature));
  }
}

TEST(Ed25519Test, RefusesWrongLengths) {
  const Vector v = Rfc8032Vectors()[1];
  EXPECT_FALSE(VerifyEd25519(v.key.substr(1), v.message, v.signature));
  EXPECT_FALSE(VerifyEd25519(v.key + '\0', v.message, v.signature));
  EXPECT_FALSE(VerifyEd25519(v.key, v.message, v.signature.substr(0, 63)));
  EXPECT_FALSE(VerifyEd25519(v.key, v.message, v.signature + '\0'));
  EXPECT_FALSE(VerifyEd25519("", "", ""));
}

// libgcrypt on its own accepts S + L as if it were S.
TEST(Ed25519Test, RefusesAScalarNotReducedBelowTheGroupOrder) {
  // Least significant byte first, the order in which a signature stores S, so the addition below
  // can run from index 0 upwards.
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                           0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  for (const Vector& v : Rfc8032Vectors()) {
    SCOPED_TRACE(v.name);
    std::string sig = v.signature;
    int carry = 0;
    for (int i = 0; i < 32; ++i) {
      // S fills bytes 32 to 63. A byte of 0x20 plus 0xed gives 0x10d: 0x0d is stored and 1 is
      // carried. The cast keeps bytes of 0x80 and above from being added as negative numbers where
      // char is signed.
      const int sum = static_cast<unsigned char>(sig[32 + i]) + kOrder[i] + carry;
      sig[32 + i] = static_cast<char>(sum & 0xff);
      carry = sum >> 8;
    }
    // S is below L, and L is below 2^253, so the sum stays below 2^254 and fits the 32 bytes. A
    // carry left over would mean that the bytes do not hold S + L.
    ASSERT_EQ(carry, 0);
    EXPECT_FALSE(VerifyEd25519(v.key, v.message, sig));
    // S equal to L is the smallest value out of range, so this checks the limit itself.
    std::string s_is_order = v.signature;
    s_is_order.replace(32, 32, reinterpret_cast<const char*>(kOrder), 32);
    EXPECT_FALSE(VerifyEd25519(v.key, v.message, s_is_order));
  }
}

// Each of these keys either makes libgcrypt 1.10 abort the process or lets a signature be
// forged; all must be refused quietly. Reaching the end of the test is half the check.
TEST(Ed25519Test, RefusesSmallOrderNonCanonicalAndUnsafeKeys) {
  struct Case {
    const char* name;
    const char* key;
  };
  const Case cases[] = {
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"identity, sign bit set",
       "0100000000000000000000000000000000000000000000000000000000000080"},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"order 2, sign bit set", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"order 4 (all zero)", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"order 4, other sign", "0000000000000000000000000000000000000000000000000000000000000080"},
      {"order 8 a", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"order 8 a, other sign", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"},
      {"order 8 b", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
      {"order 8 b, other sign", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = 2^255 - 1, sign bit set",
       "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"curve point with x = 2",
       "3126711e11ef574692935381d2cd2bbab5dd113c4010f91fd7c4dd7b12bf431a"},
      {"curve point with x = 7",
       "eb8ffce7fc33540e34909731cab7f7301c7e7d9bea739584e82fa3e0c8f1f7c9"},
      {"curve point with y = 3",
       "0300000000000000000000000000000000000000000000000000000000000000"},
      {"curve point with y just above 2^191",
       "0200000000000000000000000000000000000000000000800000000000000000"},
      {"curve point with x just above 2^191",
       "95cef8cde8960ec2a0524d2a6a67d4ed4bbc360b94f5d336a71dd875bd710405"},
      {"not on the curve, y = 2",
       "0200000000000000000000000000000000000000000000000000000000000000"},
  };
  const Vector v = Rfc8032Vectors()[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(VerifyEd25519(Unhex(c.key), v.message, v.signature));
  }
}

// With an order-8 key, R = identity and S = 0 verify whenever the hash is a multiple of 8,
// one message in eight. libgcrypt alone accepts both of these.
TEST(Ed25519Test, RefusesSignaturesForgedUnderAnOrder8Key) {
  // The first 32 bytes are R and the last 32 are S. A 1 followed by zeros encodes the identity,
  // and S stays zero.
  std::string forged(64, '\0');
  forged[0] = 1;
  // The hash covers R, the key and the message, so each key needs a message of its own to reach a
  // multiple of 8.
  EXPECT_FALSE(
      VerifyEd25519(Unhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
                    "forged-3", forged));
  EXPECT_FALSE(
      VerifyEd25519(Unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
                    "forged-10", forged));
}

// Curve points with a coordinate of 193 bits, just past the refused range, are handed to
// libgcrypt; it must handle them without aborting (here: refusing a signature not theirs).
TEST(Ed25519Test, KeysJustPastTheShortCoordinateLimitAreSafeForTheLibrary) {
  const Vector v = Rfc8032Vectors()[0];
  for (const char* key : {"0200000000000000000000000000000000000000000000000100000000000000",
                          "d6b120827250f473c86f495ddcdbf032719aa72c9ad5710817e905bce4dd8d53"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(VerifyEd25519(Unhex(key), v.message, v.signature));
  }
}

TEST(Ed25519Test, VerifiesFromSeveralThreadsAtOnce) {
  const std::vector<Vector> vectors = Rfc8032Vectors();
  std::vector<std::thread> threads;
  // Each thread adds to its own int, which needs no lock, and the vectors are only read.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const Vector& v = vectors[(t + i) % vectors.size()];
        good[t] += VerifyEd25519(v.key, v.message, v.signature) ? 1 : 0;
      }
    });
  }
  // The counts may be read only once the threads have ended. A refusal shows as a count below 20.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(good, std::vector<int>(4, 20));
}

}  // namespace
}  // namespace glv::release
