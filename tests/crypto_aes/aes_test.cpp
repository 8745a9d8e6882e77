// The sector cipher against published vectors and against libgcrypt, for every
// implementation this processor can run (the portable one always).
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes/Aes.h"

namespace {

// Spaces between pairs are skipped, and the loop needs two characters left, so an odd trailing
// character is dropped. Each pair is read as one base-16 byte.
std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    v.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return v;
}

// The portable implementation is always listed. Each accelerated one is kept only when selecting
// it returns that same value, meaning this processor can run it. The final reset to Auto keeps
// this probe from leaving a forced choice behind for tests that run later.
std::vector<AesImpl> Implementations() {
  std::vector<AesImpl> v{AesImpl::Portable};
  for (AesImpl i : {AesImpl::AesNi, AesImpl::Vaes, AesImpl::Vaes512})
    if (AesSelectImplementation(i) == i) v.push_back(i);
  AesSelectImplementation(AesImpl::Auto);
  return v;
}

struct Oracle {
  // libgcrypt is set up only when no one has finished its initialization yet, so building several
  // oracles in one process is harmless. Secure memory is turned off before initialization is
  // declared finished.
  Oracle() {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  }
  // Key lengths other than 16 and 24 all map to AES-256, so a 32-byte key gives
  // GCRY_CIPHER_AES256.
  static int Algo(size_t keyLen) {
    return keyLen == 16 ? GCRY_CIPHER_AES128 : keyLen == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
  }
  // Opens a fresh handle for each call, so no chaining value carries over between calls. A null iv
  // is for ECB, which the sector IV check uses. A zero len skips the cipher call and returns an
  // empty vector.
  static std::vector<uint8_t> Run(int mode, bool enc, const std::vector<uint8_t>& key, const uint8_t* iv,
                                  const uint8_t* in, size_t len) {
    gcry_cipher_hd_t h;
    EXPECT_EQ(0u, gcry_cipher_open(&h, Algo(key.size()), mode, 0));
    gcry_cipher_setkey(h, key.data(), key.size());
    if (iv) gcry_cipher_setiv(h, iv, 16);
    std::vector<uint8_t> out(len);
    if (len) {
      if (enc)
        gcry_cipher_encrypt(h, out.data(), len, in, len);
      else
        gcry_cipher_decrypt(h, out.data(), len, in, len);
    }
    gcry_cipher_close(h);
    return out;
  }
};

class AesImplTest : public ::testing::TestWithParam<AesImpl> {
 protected:
  // Fails the test if this implementation cannot be selected. Selection is process-wide, so
  // TearDown goes back to Auto for the suites that follow.
  void SetUp() override { ASSERT_EQ(GetParam(), AesSelectImplementation(GetParam())); }
  void TearDown() override { AesSelectImplementation(AesImpl::Auto); }
  // Constructing the oracle as a member makes sure libgcrypt is initialized before any test body
  // calls it.
  Oracle m_oracle;
};

std::string ImplName(const ::testing::TestParamInfo<AesImpl>& info) {
  // Gives each instantiated test its name suffix. Portable and any value not listed fall to the
  // default.
  switch (info.param) {
    case AesImpl::AesNi: return "AesNi";
    case AesImpl::Vaes: return "Vaes";
    case AesImpl::Vaes512: return "Vaes512";
    default: return "Portable";
  }
}

// FIPS-197 appendix C: one block for each key size.
TEST_P(AesImplTest, Fips197Blocks) {
  struct Case {
    const char* key;
    const char* ct;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  const auto pt = Hex("00112233445566778899aabbccddeeff");
  for (const Case& c : cases) {
    const auto key = Hex(c.key);
    const auto ct = Hex(c.ct);
    AesKeySchedule ks;
    // A successful AesSetKey returns the key length in bytes: 16, 24 or 32 here.
    ASSERT_EQ(int(key.size()), AesSetKey(key.data(), key.size(), kAesDirEncrypt | kAesDirDecrypt, &ks));
    uint8_t out[16];
    ASSERT_EQ(1, AesEncryptBlock(&ks, pt.data(), out));
    EXPECT_EQ(ct, std::vector<uint8_t>(out, out + 16)) << c.key;
    ASSERT_EQ(1, AesDecryptBlock(&ks, ct.data(), out));
    EXPECT_EQ(pt, std::vector<uint8_t>(out, out + 16)) << c.key;
  }
}

// SP 800-38A F.2: CBC with four blocks, both directions, also in place.
TEST_P(AesImplTest, Sp80038aCbc) {
  struct Case {
    const char* key;
    const char* ct;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  const auto pt = Hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  for (const Case& c : cases) {
    const auto key = Hex(c.key);
    const auto ct = Hex(c.ct);
    AesKeySchedule ks;
    // The iv vector is const, so each of the four calls below starts from the same initial IV.
    ASSERT_NE(0, AesSetKey(key.data(), key.size(), kAesDirEncrypt | kAesDirDecrypt, &ks));
    std::vector<uint8_t> out(64);
    ASSERT_EQ(1, AesCbcEncrypt(pt.data(), out.data(), 64, iv.data(), &ks));
    EXPECT_EQ(ct, out) << c.key;
    ASSERT_EQ(1, AesCbcDecrypt(ct.data(), out.data(), 64, iv.data(), &ks));
    EXPECT_EQ(pt, out) << c.key;
    out = ct;
    // Decrypting in place only works if each ciphertext block is saved before it is overwritten,
    // because the next block needs it as its chaining value.
    ASSERT_EQ(1, AesCbcDecrypt(out.data(), out.data(), 64, iv.data(), &ks));
    EXPECT_EQ(pt, out) << "in place " << c.key;
    out = pt;
    ASSERT_EQ(1, AesCbcEncrypt(out.data(), out.data(), 64, iv.data(), &ks));
    EXPECT_EQ(ct, out) << "in place " << c.key;
  }
}

// Random keys, IVs and lengths against libgcrypt's CBC, and against the
// portable implementation as a second witness.
TEST_P(AesImplTest, CbcMatchesLibgcryptOnRandomInput) {
  // The seed depends on the implementation, so each one gets different inputs that are still the
  // same on every run.
  std::mt19937 rng(1234 + int(GetParam()));
  const int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    // Key lengths are 16, 24 or 32 bytes. Lengths are 0 to 69 blocks (0 to 1104 bytes), so empty
    // input is covered too.
    std::vector<uint8_t> key(16 + 8 * (rng() % 3));
    for (auto& b : key) b = uint8_t(rng());
    uint8_t iv[16];
    for (auto& b : iv) b = uint8_t(rng());
    const size_t len = 16 * (rng() % 70);
    std::vector<uint8_t> pt(len);
    for (auto& b : pt) b = uint8_t(rng());
    AesKeySchedule ks;
    ASSERT_NE(0, AesSetKey(key.data(), key.size(), 3, &ks));
    const auto expect = Oracle::Run(GCRY_CIPHER_MODE_CBC, true, key, iv, pt.data(), len);
    std::vector<uint8_t> ct(len);
    ASSERT_EQ(1, AesCbcEncrypt(pt.data(), ct.data(), len, iv, &ks));
    ASSERT_EQ(expect, ct) << "round " << round << " len " << len;
    std::vector<uint8_t> back = ct;
    ASSERT_EQ(1, AesCbcDecrypt(back.data(), back.data(), len, iv, &ks));
    ASSERT_EQ(pt, back) << "round " << round;
    // On every tenth round, an accelerated implementation's result is checked against portable
    // using the same key schedule. The selection is restored before the assertion, because a
    // failing ASSERT leaves the test at once.
    if (GetParam() != AesImpl::Portable && round % 10 == 0) {
      AesSelectImplementation(AesImpl::Portable);
      std::vector<uint8_t> other(len);
      AesCbcEncrypt(pt.data(), other.data(), len, iv, &ks);
      AesSelectImplementation(GetParam());
      ASSERT_EQ(ct, other) << "portable and accelerated differ, round " << round;
    }
  }
}

// Sector batches of many sizes (below, at and beyond every interleave width),
// each sector with its own IV, against libgcrypt sector by sector.
TEST_P(AesImplTest, SectorBatchesMatchLibgcrypt) {
  std::mt19937 rng(99);
  const size_t counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 33, 130};
  for (size_t keyLen : {16, 24, 32}) {
    std::vector<uint8_t> key(keyLen);
    for (auto& b : key) b = uint8_t(rng());
    AesKeySchedule ks;
    ASSERT_NE(0, AesSetKey(key.data(), keyLen, 3, &ks));
    for (size_t n : counts) {
      // The oracle slices the buffer every 512 bytes, so this relies on kAesSectorSize being 512.
      std::vector<uint8_t> pt(n * kAesSectorSize);
      for (auto& b : pt) b = uint8_t(rng());
      std::vector<uint8_t> ivs(n * 16);
      for (auto& b : ivs) b = uint8_t(rng());
      // Views the flat buffer as an array of 16-byte IVs, where iv[s] belongs to sector s.
      const auto* iv = reinterpret_cast<const uint8_t(*)[16]>(ivs.data());
      std::vector<uint8_t> expect;
      for (size_t s = 0; s < n; ++s) {
        auto one = Oracle::Run(GCRY_CIPHER_MODE_CBC, true, key, iv[s], pt.data() + s * 512, 512);
        expect.insert(expect.end(), one.begin(), one.end());
      }
      std::vector<uint8_t> ct(pt.size());
      ASSERT_TRUE(AesCbcEncryptSectors(&ks, pt.data(), ct.data(), n, iv));
      ASSERT_EQ(expect, ct) << "encrypt n=" << n << " key " << keyLen;
      std::vector<uint8_t> buf = pt;
      ASSERT_TRUE(AesCbcEncryptSectors(&ks, buf.data(), buf.data(), n, iv));
      ASSERT_EQ(expect, buf) << "encrypt in place n=" << n;
      std::vector<uint8_t> back(pt.size());
      ASSERT_TRUE(AesCbcDecryptSectors(&ks, ct.data(), back.data(), n, iv));
      ASSERT_EQ(pt, back) << "decrypt n=" << n;
      // buf holds the in-place ciphertext from above, so this decrypts it back in place.
      ASSERT_TRUE(AesCbcDecryptSectors(&ks, buf.data(), buf.data(), n, iv));
      ASSERT_EQ(pt, buf) << "decrypt in place n=" << n;
    }
  }
}

// Sector IVs are E_K(0^64 || LE64(position)); the positional helpers chain
// IV computation and the batch over more sectors than one IV chunk.
TEST_P(AesImplTest, SectorIvsAndPositionalHelpers) {
  const auto key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  AesKeySchedule ks;
  ASSERT_NE(0, AesSetKey(key.data(), 32, 3, &ks));
  const size_t n = 150;
  const uint64_t first = 0x1234567800ull;  // high bytes in use
  std::vector<uint8_t> ivs(n * 16);
  ASSERT_TRUE(AesSectorIvs(&ks, first, n, reinterpret_cast<uint8_t(*)[16]>(ivs.data())));
  std::vector<uint8_t> pt(n * 512), expect;
  // The i >> 9 term is the sector number, so sectors differ even though i*7 repeats every 256
  // bytes. For example, byte 0 of sector 0 is 0, while byte 0 of sector 1 is 3585, which is 1
  // after truncation to a byte.
  for (size_t i = 0; i < pt.size(); ++i) pt[i] = uint8_t(i * 7 + (i >> 9));
  for (size_t s = 0; s < n; ++s) {
    uint8_t block[16] = {0};
    // Positions are byte offsets and advance by 512 per sector.
    const uint64_t pos = first + 512 * s;
    // Bytes 0 to 7 stay zero. The position goes into bytes 8 to 15 low byte first, so for s = 0
    // bytes 8 to 12 are 00 78 56 34 12.
    for (int b = 0; b < 8; ++b) block[8 + b] = uint8_t(pos >> (8 * b));
    auto iv = Oracle::Run(GCRY_CIPHER_MODE_ECB, true, key, nullptr, block, 16);
    ASSERT_EQ(iv, std::vector<uint8_t>(ivs.begin() + 16 * s, ivs.begin() + 16 * s + 16)) << "sector " << s;
    auto one = Oracle::Run(GCRY_CIPHER_MODE_CBC, true, key, iv.data(), pt.data() + 512 * s, 512);
    expect.insert(expect.end(), one.begin(), one.end());
  }
  std::vector<uint8_t> buf = pt;
  // Only the first position is given, so the helper has to derive all 150 IVs itself.
  ASSERT_TRUE(AesEncryptSectorsAt(&ks, buf.data(), buf.data(), n, first));
  EXPECT_EQ(expect, buf);
  ASSERT_TRUE(AesDecryptSectorsAt(&ks, buf.data(), buf.data(), n, first));
  EXPECT_EQ(pt, buf);
}

// Implementations() runs when the suite is registered, so only implementations this processor
// supports get instances.
INSTANTIATE_TEST_SUITE_P(Impl, AesImplTest, ::testing::ValuesIn(Implementations()), ImplName);

// Lengths that are not whole blocks write nothing; empty input succeeds.
TEST(AesCbc, RejectsPartialBlocksWithoutWriting) {
  uint8_t key[16] = {1};
  AesKeySchedule ks;
  ASSERT_EQ(16, AesSetKey(key, 16, 3, &ks));
  uint8_t iv[16] = {0}, in[48] = {0};
  for (size_t len : {size_t(1), size_t(15), size_t(17), size_t(33)}) {
    uint8_t out[48];
    // The 0xAB fill shows any byte the rejected calls might write.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(0, AesCbcEncrypt(in, out, len, iv, &ks)) << len;
    EXPECT_EQ(0, AesCbcDecrypt(in, out, len, iv, &ks)) << len;
    for (uint8_t b : out) ASSERT_EQ(0xAB, b) << len;
  }
  // Zero length is a whole number of blocks and succeeds. The zero-sector call below also succeeds
  // with null pointers, so nothing is touched.
  EXPECT_EQ(1, AesCbcEncrypt(in, in, 0, iv, &ks));
  EXPECT_EQ(1, AesCbcDecrypt(in, in, 0, iv, &ks));
  EXPECT_TRUE(AesCbcEncryptSectors(&ks, nullptr, nullptr, 0, nullptr));
}

// Key length rules: the query, a bad length that disables both directions,
// and a schedule set up for one direction only.
TEST(AesSetKey, LengthsDirectionsAndQuery) {
  uint8_t key[32] = {7};
  AesKeySchedule ks;
  ASSERT_EQ(24, AesSetKey(key, 24, 3, &ks));
  // A null key with length 0 and direction 0 only queries the schedule. It reports the 24-byte key
  // set above, and that key gives 12 rounds.
  EXPECT_EQ(24, AesSetKey(nullptr, 0, 0, &ks));
  EXPECT_EQ(12u, ks.m_dwNr);

  // A 20-byte key is refused and leaves neither direction bit set. As a result, CBC in both
  // directions and sector IV derivation all fail afterwards.
  EXPECT_EQ(0, AesSetKey(key, 20, 3, &ks));
  EXPECT_EQ(0, ks.m_bFlags & 3);
  uint8_t block[16] = {0}, out[16];
  EXPECT_EQ(0, AesCbcEncrypt(block, out, 16, block, &ks));
  EXPECT_EQ(0, AesCbcDecrypt(block, out, 16, block, &ks));
  EXPECT_FALSE(AesSectorIvs(&ks, 0, 1, reinterpret_cast<uint8_t(*)[16]>(out)));

  // This schedule is for encryption only, so CBC decryption and positional sector decryption both
  // return failure.
  ASSERT_EQ(32, AesSetKey(key, 32, kAesDirEncrypt, &ks));
  EXPECT_EQ(1, AesCbcEncrypt(block, out, 16, block, &ks));
  EXPECT_EQ(0, AesCbcDecrypt(block, out, 16, block, &ks));
  EXPECT_FALSE(AesDecryptSectorsAt(&ks, block, out, 1, 0));
  // After AesClearKey, even encryption is refused.
  AesClearKey(&ks);
  EXPECT_EQ(0, AesCbcEncrypt(block, out, 16, block, &ks));
}

// The environment switch forces the portable implementation.
TEST(AesSelect, EnvironmentForcesPortable) {
#ifdef _WIN32
  _putenv_s("QVF_AES_PORTABLE", "1");
#else
  setenv("QVF_AES_PORTABLE", "1", 1);
#endif
  // With the variable set, Auto resolves to the portable implementation.
  EXPECT_EQ(AesImpl::Portable, AesSelectImplementation(AesImpl::Auto));
#ifdef _WIN32
  // On Windows an empty value removes the variable. The selection after this step goes back to the
  // processor's own choice for later tests.
  _putenv_s("QVF_AES_PORTABLE", "");
#else
  unsetenv("QVF_AES_PORTABLE");
#endif
  AesSelectImplementation(AesImpl::Auto);
}

}  // namespace
