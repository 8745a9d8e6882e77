// The crypto library's calls against RFC vectors: HMAC (RFC 4231), PBKDF2
// (RFC 6070, RFC 7914), AES key wrap (RFC 3394) and its KEK length rules, and
// the seeded generator.
#include <gtest/gtest.h>

#include "crypto/quasarlib/QuasarLib.h"
#include "tests/crypto_provider/TestUtil.h"

namespace {

class LibraryTest : public ::testing::Test {
 protected:
  // Every test first requires the library loader to initialise and return 1.
  void SetUp() override { ASSERT_EQ(1, c_loader_Init()); }
};

// Feeds the data in two updates and reads the MAC into a 64-byte buffer; the final call lowers len
// to the real MAC size before the resize. In these expectations ids 3, 4 and 5 give 32-, 48- and
// 64-byte MACs.
std::vector<uint8_t> Hmac(int id, const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  CRYPT_HANDLE h = nullptr;
  EXPECT_EQ(CRYPT_OK, cryptHmacInit(&h, id, key.data(), uint32_t(key.size())));
  // Two updates: the MAC covers the concatenation.
  size_t half = data.size() / 2;
  EXPECT_EQ(CRYPT_OK, cryptHmacUpdate(h, data.data(), uint32_t(half)));
  EXPECT_EQ(CRYPT_OK, cryptHmacUpdate(h, data.data() + half, uint32_t(data.size() - half)));
  std::vector<uint8_t> out(64);
  uint32_t len = uint32_t(out.size());
  EXPECT_EQ(CRYPT_OK, cryptHmacFinal(h, out.data(), &len));
  out.resize(len);
  EXPECT_EQ(CRYPT_OK, cryptHmacDestroy(h));
  return out;
}

// Same key and message through three ids, then a short key with a longer message through id 3.
TEST_F(LibraryTest, HmacRfc4231) {
  const auto key1 = Hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const auto data1 = Bytes("Hi There");
  EXPECT_EQ(Hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"), Hmac(3, key1, data1));
  EXPECT_EQ(Hex("afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59c"
                "faea9ea9076ede7f4af152e8b2fa9cb6"),
            Hmac(4, key1, data1));
  EXPECT_EQ(Hex("87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
                "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"),
            Hmac(5, key1, data1));
  EXPECT_EQ(Hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"),
            Hmac(3, Bytes("Jefe"), Bytes("what do ya want for nothing?")));
}

// The unlock passes the key length + 1 as capacity; too small a capacity
// fails instead of cutting the MAC.
TEST_F(LibraryTest, HmacFinalCapacity) {
  const std::vector<uint8_t> key(32, 0x11);
  CRYPT_HANDLE h = nullptr;
  ASSERT_EQ(CRYPT_OK, cryptHmacInit(&h, 3, key.data(), 32));
  uint8_t out[64];
  // 31 bytes of room is one short of the 32-byte MAC: buffer error. The same handle then finishes
  // with 33 bytes of room and reports 32, so a buffer error does not use up the handle.
  uint32_t len = 31;
  EXPECT_EQ(CRYPT_ERROR_BUFFER, cryptHmacFinal(h, out, &len));
  len = 33;
  EXPECT_EQ(CRYPT_OK, cryptHmacFinal(h, out, &len));
  EXPECT_EQ(32u, len);
  cryptHmacDestroy(h);
  // Id 10 is refused at init.
  EXPECT_NE(CRYPT_OK, cryptHmacInit(&h, 10, key.data(), 32));
}

TEST_F(LibraryTest, DeriveKeyPbkdf2Vectors) {
  struct Case {
    int hash;
    std::string pwd, salt;
    uint32_t iterations;
    const char* dk;
  } cases[] = {
      // RFC 6070 (HMAC-SHA1)
      {CRYPT_KDF_SHA1, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {CRYPT_KDF_SHA1, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {CRYPT_KDF_SHA1, "password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {CRYPT_KDF_SHA1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {CRYPT_KDF_SHA1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      // RFC 7914 section 11 (HMAC-SHA256)
      {CRYPT_KDF_SHA256, "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {CRYPT_KDF_SHA256, "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  // Each output buffer is exactly the expected length, so the 25- and 16-byte rows also check that
  // only part of the last block is kept.
  for (const Case& c : cases) {
    const auto expect = Hex(c.dk);
    std::vector<uint8_t> out(expect.size());
    ASSERT_EQ(CRYPT_OK, cryptDeriveKey(c.hash, out.data(), uint32_t(out.size()),
                                       reinterpret_cast<const uint8_t*>(c.pwd.data()), uint32_t(c.pwd.size()),
                                       reinterpret_cast<const uint8_t*>(c.salt.data()), uint32_t(c.salt.size()),
                                       c.iterations));
    EXPECT_EQ(expect, out) << c.pwd << " " << c.iterations;
  }
  uint8_t out[32];
  // Hash id 4 is refused, as are zero iterations with id 0.
  EXPECT_NE(CRYPT_OK, cryptDeriveKey(4, out, 32, out, 1, out, 1, 1));
  EXPECT_NE(CRYPT_OK, cryptDeriveKey(0, out, 32, out, 1, out, 1, 0));
  // An empty password is a password like any other.
  EXPECT_EQ(CRYPT_OK, cryptDeriveKey(0, out, 32, nullptr, 0, reinterpret_cast<const uint8_t*>("s"), 1, 2));
}

// A 16-byte key wrapped under 16-, 24- and 32-byte KEKs, and a 32-byte key under a 32-byte KEK;
// each wrapped result is 8 bytes longer than the key.
TEST_F(LibraryTest, KeyWrapRfc3394) {
  struct Case {
    const char* kek;
    const char* key;
    const char* wrapped;
  } cases[] = {
      {"000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
       "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
      {"000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
       "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "00112233445566778899AABBCCDDEEFF",
       "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
      {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
       "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
  };
  for (const Case& c : cases) {
    const auto kek = Hex(c.kek), key = Hex(c.key), wrapped = Hex(c.wrapped);
    // Eight bytes of spare room; len is then lowered to the wrapped size.
    std::vector<uint8_t> out(wrapped.size() + 8);
    uint32_t len = uint32_t(out.size());
    ASSERT_EQ(CRYPT_OK, cryptAesKeyWrap(out.data(), &len, key.data(), uint32_t(key.size()), kek.data(),
                                        uint32_t(kek.size())));
    out.resize(len);
    EXPECT_EQ(wrapped, out) << c.wrapped;
    std::vector<uint8_t> back(wrapped.size() + 1);  // the unlock's capacity
    len = uint32_t(back.size());
    ASSERT_EQ(CRYPT_OK, cryptAesKeyUnwrap(back.data(), &len, wrapped.data(), uint32_t(wrapped.size()), kek.data(),
                                          uint32_t(kek.size())));
    back.resize(len);
    EXPECT_EQ(key, back);
    // Flipping one bit in the middle of the wrapped key must fail the integrity check rather than
    // return a wrong key.
    auto bad = wrapped;
    bad[bad.size() / 2] ^= 1;
    len = uint32_t(wrapped.size());
    EXPECT_EQ(CRYPT_ERROR_INTEGRITY, cryptAesKeyUnwrap(back.data(), &len, bad.data(), uint32_t(bad.size()),
                                                       kek.data(), uint32_t(kek.size())));
  }
}

// KEKs from 20-, 48- and 64-byte derived keys use the leading AES key bytes;
// other lengths and malformed inputs fail.
TEST_F(LibraryTest, KeyWrapKekLengths) {
  std::vector<uint8_t> kek(64);
  // Filled with i*13+1 so that every prefix of the KEK differs, making the prefix comparisons
  // below meaningful.
  for (size_t i = 0; i < kek.size(); ++i) kek[i] = uint8_t(i * 13 + 1);
  const auto key = Hex("00112233445566778899AABBCCDDEEFF0011223344556677");
  auto wrap = [&](uint32_t kekLen) {
    std::vector<uint8_t> out(64);
    uint32_t len = 64;
    int r = cryptAesKeyWrap(out.data(), &len, key.data(), uint32_t(key.size()), kek.data(), kekLen);
    out.resize(r == CRYPT_OK ? len : 0);
    return out;
  };
  // A 20-byte KEK wraps like its first 16 bytes, 48 and 64 bytes like their first 32; a 24-byte
  // key wraps to 32 bytes.
  EXPECT_EQ(wrap(16), wrap(20));
  EXPECT_EQ(wrap(32), wrap(48));
  EXPECT_EQ(wrap(32), wrap(64));
  EXPECT_EQ(32u, wrap(20).size());
  EXPECT_NE(wrap(16), wrap(32));
  // Every other KEK length fails, giving an empty result.
  for (uint32_t bad : {0u, 8u, 17u, 40u, 65u}) EXPECT_TRUE(wrap(bad).empty()) << bad;

  uint8_t out[64];
  uint32_t len = 64;
  // A key of 8 bytes is too short, one of 20 is not a multiple of 8; room for 31 bytes is one
  // short of the 32 that wrapping 24 bytes needs; unwrap input below 24 bytes is refused.
  EXPECT_NE(CRYPT_OK, cryptAesKeyWrap(out, &len, key.data(), 8, kek.data(), 16));   // too short
  EXPECT_NE(CRYPT_OK, cryptAesKeyWrap(out, &len, key.data(), 20, kek.data(), 16));  // not 8-aligned
  len = 31;
  EXPECT_EQ(CRYPT_ERROR_BUFFER, cryptAesKeyWrap(out, &len, key.data(), 24, kek.data(), 16));
  len = 64;
  EXPECT_NE(CRYPT_OK, cryptAesKeyUnwrap(out, &len, key.data(), 16, kek.data(), 16));  // below 24
}

// The seeded generator is HMAC_DRBG (SHA-256): the NIST CAVP vector without
// personalisation, additional input or reseeding (the second of two 128-byte
// generate calls), seed = entropy input, second seed = nonce.
TEST_F(LibraryTest, SeededGeneratorKnownAnswer) {
  const auto entropy = Hex("ca851911349384bffe89de1cbdc46e6831e44d34a4fb935ee285dd14b71a7488");
  const auto nonce = Hex("659ba96c601dc69fc902940805ec0ca8");
  const auto expect = Hex(
      "e528e9abf2dece54d47c7e75e5fe302149f817ea9fb4bee6f4199697d04d5b89d54fbb978a15b5c443c9ec21036d2460"
      "b6f73ebad0dc2aba6e624abf07745bc107694bb7547bb0995f70de25d6b29e2d3011bb19d27676c07162c8b5ccde0668"
      "961df86803482cb37ed6d5c0bb8d50cf1f50d476aa0458bdaba806f48be9dcb8");
  CRYPT_HANDLE h = nullptr;
  // 32 bytes of seed and a 16-byte second seed; the trailing zero arguments are left unused.
  ASSERT_EQ(CRYPT_OK, cryptPrngInitEx(&h, CRYPT_PRNG_HMAC_DRBG, entropy.data(), 32, nonce.data(), 16, 0, 0, 0, 0));
  std::vector<uint8_t> out(128);
  // The first 128 bytes are read and discarded; only the second read is compared.
  ASSERT_EQ(CRYPT_OK, cryptPrngReadBytesEx(h, out.data(), 128, 0, 0));
  ASSERT_EQ(CRYPT_OK, cryptPrngReadBytesEx(h, out.data(), 128, 0, 0));
  EXPECT_EQ(expect, out);
  cryptPrngDestroy(h);
}

// The seeded generator is deterministic in its seeds, and reads continue the
// stream.
TEST_F(LibraryTest, SeededGeneratorIsDeterministic) {
  // Opens a generator with the two seeds, concatenates reads of the given sizes and destroys it.
  auto stream = [](const std::vector<uint8_t>& s1, const std::vector<uint8_t>& s2, std::vector<uint32_t> reads) {
    CRYPT_HANDLE h = nullptr;
    EXPECT_EQ(CRYPT_OK, cryptPrngInitEx(&h, CRYPT_PRNG_HMAC_DRBG, s1.data(), uint32_t(s1.size()), s2.data(),
                                        uint32_t(s2.size()), 0, 0, 0, 0));
    std::vector<uint8_t> all;
    for (uint32_t n : reads) {
      std::vector<uint8_t> part(n);
      EXPECT_EQ(CRYPT_OK, cryptPrngReadBytesEx(h, part.data(), n, 0, 0));
      all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_EQ(CRYPT_OK, cryptPrngDestroy(h));
    return all;
  };
  const std::vector<uint8_t> a(32, 1), b(16, 2), c(32, 3);
  const auto x = stream(a, b, {100, 7});
  EXPECT_EQ(x, stream(a, b, {100, 7}));
  EXPECT_NE(x, stream(c, b, {100, 7}));
  EXPECT_NE(x, stream(a, c, {100, 7}));
  // The 7 bytes of the second read differ from the first 7 of the first read, so a new read
  // continues the stream instead of starting it again.
  EXPECT_NE(std::vector<uint8_t>(x.begin(), x.begin() + 7), std::vector<uint8_t>(x.begin() + 100, x.end()));
  CRYPT_HANDLE h = nullptr;
  // Generator type 2 is refused at init.
  EXPECT_NE(CRYPT_OK, cryptPrngInitEx(&h, 2, a.data(), 32, b.data(), 16, 0, 0, 0, 0));
}

}  // namespace
