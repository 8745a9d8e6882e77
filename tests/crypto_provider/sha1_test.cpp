// CQxSHA1 against FIPS 180 examples, split updates and restart after Finish.
#include <gtest/gtest.h>

#include <string>

#include "crypto/provider/QxSHA1.h"
#include "tests/crypto_provider/TestUtil.h"

namespace {

// Feeds s in pieces of chunk bytes, the last one shorter, and copies the 20-byte digest from
// Finish. A chunk of 0 would never advance i.
std::vector<uint8_t> Sha1(CQxHash& h, const std::string& s, size_t chunk) {
  for (size_t i = 0; i < s.size(); i += chunk)
    h.Update(reinterpret_cast<const uint8_t*>(s.data()) + i, std::min(chunk, s.size() - i));
  const uint8_t* d = h.Finish();
  return std::vector<uint8_t>(d, d + 20);
}

TEST(QxSHA1, KnownDigestsAnySplit) {
  struct Case {
    std::string msg;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {std::string(55, 'x'), nullptr},  // padding fits in the last block
      {std::string(56, 'x'), nullptr},  // padding needs another block
      {std::string(64, 'x'), nullptr},
  };
  // One object serves every case and split, so each result relies on Finish restarting the hash.
  CQxSHA1 sha;
  EXPECT_EQ(20u, sha.DigestLength());
  for (const Case& c : cases) {
    // The empty message uses a chunk of 1; the loop body never runs.
    const auto whole = Sha1(sha, c.msg, c.msg.size() ? c.msg.size() : 1);
    if (c.digest) {
      EXPECT_EQ(Hex(c.digest), whole) << c.msg.size();
    }
    // Piece sizes around the 64-byte block boundary.
    for (size_t chunk : {1, 3, 63, 64, 65}) {
      // Small pieces are skipped for the million-byte message to keep the run short.
      if (c.msg.size() > 100000 && chunk < 63) continue;
      EXPECT_EQ(whole, Sha1(sha, c.msg, chunk)) << c.msg.size() << " chunk " << chunk;  // restarts after Finish
    }
  }
}

}  // namespace
