// The crypto provider: status word, cipher pairs with their padding rules and
// size queries, key wrap, digests, hash names and random generators.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "crypto/provider/ProviderPlatform.h"
#include "crypto/quasarlib/QuasarLib.h"
#include "platform/LastError.h"
#include "tests/crypto_provider/TestUtil.h"

namespace {

// Fixture that starts the provider before each test; a failed start-up aborts the test, so every
// TEST_F body runs with status usable.
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, c_loader_Init()); }
};

// Reference AES-CBC through libgcrypt, used as an independent check of the provider. Key size
// picks the cipher, with any size other than 16 or 24 taking AES-256. The iv must hold 16 bytes.
// The data is taken by value, transformed in place and returned, with no padding added, so callers
// pass whole blocks.
std::vector<uint8_t> GcryCbc(bool enc, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                             std::vector<uint8_t> data) {
  // libgcrypt needs initialising before use; the version check runs only while initialisation is
  // not yet finished, so later calls skip it.
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) gcry_check_version(nullptr);
  gcry_cipher_hd_t h;
  gcry_cipher_open(&h, key.size() == 16 ? GCRY_CIPHER_AES128 : key.size() == 24 ? GCRY_CIPHER_AES192
                                                                                 : GCRY_CIPHER_AES256,
                   GCRY_CIPHER_MODE_CBC, 0);
  gcry_cipher_setkey(h, key.data(), key.size());
  gcry_cipher_setiv(h, iv.data(), 16);
  // Passing nullptr as input makes the library work on the buffer in place.
  if (enc)
    gcry_cipher_encrypt(h, data.data(), data.size(), nullptr, 0);
  else
    gcry_cipher_decrypt(h, data.data(), data.size(), nullptr, 0);
  gcry_cipher_close(h);
  return data;
}

// Before start-up (and whenever the word is not 0) every operation refuses;
// release operations report success. Start-up logs its name.
TEST(ProviderStatus, RefusesUntilStarted) {
  // Puts the provider back to its unstarted state, so earlier tests' start-ups do not hide the
  // refusals checked here.
  c_TestResetProvider();
  EXPECT_EQ(kCryptoStatusNotStarted, c_GetStatus());
  {
    LogCapture log;
    // While not started the self-test returns 0 and logs its warning rather than running.
    EXPECT_EQ(0, c_SelfTest());
    EXPECT_TRUE(log.Has("WARNING: c_SelfTest failed. Crypto functions will now not work."));
  }
  uint8_t key[16] = {0}, iv[16] = {0}, buf[32] = {0};
  CQxCipherPair* pair = nullptr;
  EXPECT_EQ(0, c_AESInit(key, 16, iv, 16, &pair));
  CQxDigest* d = nullptr;
  EXPECT_EQ(0, c_DigestInit(20, &d));
  EXPECT_EQ(0, c_PRNGReadBytes(nullptr, buf, 16));
  uint32_t len = 0;
  EXPECT_EQ(0, c_AESKeyWrap(key, 16, buf, 16, buf, &len, 32));
  EXPECT_TRUE(c_GenRandom(16).empty());
  // Release calls accept nullptr and still return 1, unlike every other call above, which returns
  // 0 or an empty vector.
  EXPECT_EQ(1, c_AESFree(nullptr));
  EXPECT_EQ(1, c_DigestFree(nullptr));

  LogCapture log;
  // Start-up returns 1 and logs its name; only after it does the status read usable and the
  // self-test pass.
  EXPECT_EQ(1, c_loader_Init());
  EXPECT_TRUE(log.Has("'c_loader_Init'"));
  EXPECT_EQ(kCryptoStatusUsable, c_GetStatus());
  EXPECT_EQ(1, c_SelfTest());
}

// A padded 32-byte message gains a whole block of 0x10 and decrypts back.
TEST_F(ProviderTest, EncryptPaddingAndLibgcrypt) {
  const auto key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  CQxCipherPair* pair = nullptr;
  ASSERT_EQ(1, c_AESInit(key.data(), 32, iv.data(), 16, &pair));
  // 64 bytes of room: 32 of data plus the 16-byte block that padding adds.
  std::vector<uint8_t> buf(64, 0);
  for (int i = 0; i < 32; ++i) buf[i] = uint8_t(i);
  const std::vector<uint8_t> plain(buf.begin(), buf.begin() + 32);
  uint32_t len = 32;
  // With padding on, 32 bytes is already whole blocks, so a full extra block is added: 32 becomes
  // 48, within the capacity of 64.
  ASSERT_EQ(1, c_AESEncrypt(pair, 1, buf.data(), &len, 64));
  EXPECT_EQ(48u, len);
  std::vector<uint8_t> padded = plain;
  padded.insert(padded.end(), 16, 0x10);
  // The provider's 48 bytes must equal libgcrypt's CBC of the plaintext plus sixteen 0x10 bytes
  // under the same key and iv.
  EXPECT_EQ(GcryCbc(true, key, iv, padded), std::vector<uint8_t>(buf.begin(), buf.begin() + 48));

  // Decrypting straight after encrypting works from the original iv, so the pair keeps a separate
  // chaining value for each direction.
  ASSERT_EQ(1, c_AESDecrypt(pair, 1, buf.data(), &len));
  EXPECT_EQ(32u, len);
  EXPECT_EQ(plain, std::vector<uint8_t>(buf.begin(), buf.begin() + 32));
  for (int i = 32; i < 48; ++i) EXPECT_EQ(0, buf[i]) << "removed padding is zeroed";
  EXPECT_EQ(1, c_AESFree(pair));
}

// Padding amounts and the size query: required size, capacity, error 234.
TEST_F(ProviderTest, EncryptSizeRules) {
  uint8_t key[16] = {1}, iv[16] = {2};
  CQxCipherPair* pair = nullptr;
  ASSERT_EQ(1, c_AESInit(key, 16, iv, 16, &pair));
  // Size queries pass a null buffer and read back the required length. For example, 5 padded
  // rounds up to 16, 16 gains a whole block to make 32, and 0 pads to 16. A capacity below the
  // requirement (5 into 15, 31 into 31) returns 0 but still reports 16 or 32.
  struct Case {
    int pad;
    uint32_t length, capacity;
    int result;
    uint32_t reported;
  } queries[] = {
      {1, 5, 16, 1, 16}, {1, 5, 100, 1, 16}, {1, 16, 32, 1, 32}, {1, 0, 16, 1, 16},
      {0, 32, 32, 1, 32}, {1, 5, 15, 0, 16},  {1, 31, 31, 0, 32},
  };
  for (const Case& c : queries) {
    uint32_t len = c.length;
    // Cleared first, so a success can be seen to leave the last error at 0.
    SetLastError(0);
    EXPECT_EQ(c.result, c_AESEncrypt(pair, c.pad, nullptr, &len, c.capacity)) << c.length << "/" << c.capacity;
    EXPECT_EQ(c.reported, len);
    EXPECT_EQ(c.result ? 0u : 234u, GetLastError());
  }
  uint8_t buf[64] = {0};
  uint32_t len = 17;
  // With a real buffer and no padding, 17 bytes is refused because it is not whole blocks.
  EXPECT_EQ(0, c_AESEncrypt(pair, 0, buf, &len, 64)) << "unpadded length must be whole blocks";
  EXPECT_EQ(0, c_AESEncrypt(pair, 0, nullptr, &len, 64));
  len = 20;
  // 20 pads to 32, over the capacity of 31; unlike a size query, the refusal leaves len at 20.
  EXPECT_EQ(0, c_AESEncrypt(pair, 1, buf, &len, 31)) << "capacity below the padded size";
  EXPECT_EQ(20u, len);
  // A null pair or a null length pointer is refused.
  EXPECT_EQ(0, c_AESEncrypt(nullptr, 1, buf, &len, 64));
  EXPECT_EQ(0, c_AESEncrypt(pair, 1, buf, nullptr, 64));
  c_AESFree(pair);
}

// Decrypt: whole non-empty blocks; pad byte 0 keeps the length, 17 and more
// are refused.
TEST_F(ProviderTest, DecryptPaddingRules) {
  // 24-byte key: AES-192 both here and in GcryCbc.
  uint8_t key[24] = {3}, iv[16] = {4};
  const std::vector<uint8_t> k(key, key + 24), v(iv, iv + 16);
  struct Case {
    uint8_t last;
    int result;
    uint32_t length;
  } cases[] = {{0, 1, 32}, {1, 1, 31}, {16, 1, 16}, {17, 0, 32}, {0xFF, 0, 32}};
  for (const Case& c : cases) {
    std::vector<uint8_t> plain(32, 0xAA);
    plain[31] = c.last;
    auto cipher = GcryCbc(true, k, v, plain);
    CQxCipherPair* pair = nullptr;
    // A fresh pair for each case, so every decryption starts from the iv.
    ASSERT_EQ(1, c_AESInit(key, 24, iv, 16, &pair));
    uint32_t len = 32;
    EXPECT_EQ(c.result, c_AESDecrypt(pair, 1, cipher.data(), &len)) << int(c.last);
    if (c.result) {
      EXPECT_EQ(c.length, len) << int(c.last);
    }
    c_AESFree(pair);
  }
  CQxCipherPair* pair = nullptr;
  ASSERT_EQ(1, c_AESInit(key, 24, iv, 16, &pair));
  uint8_t buf[32] = {0};
  uint32_t len = 0;
  // Empty input and 20 bytes (not whole blocks) are both refused.
  EXPECT_EQ(0, c_AESDecrypt(pair, 0, buf, &len));
  len = 20;
  EXPECT_EQ(0, c_AESDecrypt(pair, 0, buf, &len));
  c_AESFree(pair);
}

// The chain continues across calls; GetIV reads the encryptor's chaining
// value; SetIV restarts both directions.
TEST_F(ProviderTest, ChainingAcrossCallsAndIv) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  const auto pt = Hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto ct = Hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  CQxCipherPair* pair = nullptr;
  ASSERT_EQ(1, c_AESInit(key.data(), 16, iv.data(), 16, &pair));
  auto buf = pt;
  // Encrypting in a 16-byte and then a 48-byte call must give the one-shot ciphertext, which shows
  // the chain carries across calls.
  uint32_t a = 16, b = 48;
  ASSERT_EQ(1, c_AESEncrypt(pair, 0, buf.data(), &a, 16));
  ASSERT_EQ(1, c_AESEncrypt(pair, 0, buf.data() + 16, &b, 48));
  EXPECT_EQ(ct, buf);
  uint8_t chain[16];
  // The encryptor's chaining value after 64 bytes is the last ciphertext block.
  ASSERT_EQ(1, c_AESGetIV(pair, chain));
  EXPECT_EQ(std::vector<uint8_t>(ct.end() - 16, ct.end()), std::vector<uint8_t>(chain, chain + 16));

  uint32_t n = 32;
  // Decryption in two 32-byte calls likewise continues its own chain from the iv.
  ASSERT_EQ(1, c_AESDecrypt(pair, 0, buf.data(), &n));
  n = 32;
  ASSERT_EQ(1, c_AESDecrypt(pair, 0, buf.data() + 32, &n));
  EXPECT_EQ(pt, buf);

  // Both chains have advanced; resetting the iv lets a full 64-byte pass reproduce the ciphertext,
  // and the second reset does the same for decryption.
  ASSERT_EQ(1, c_AESSetIV(pair, iv.data()));
  n = 64;
  ASSERT_EQ(1, c_AESEncrypt(pair, 0, buf.data(), &n, 64));
  EXPECT_EQ(ct, buf);
  ASSERT_EQ(1, c_AESSetIV(pair, iv.data()));
  ASSERT_EQ(1, c_AESDecrypt(pair, 0, buf.data(), &n));
  EXPECT_EQ(pt, buf);
  EXPECT_EQ(1, c_AESFree(pair));

  uint8_t k[20] = {0};
  // Refused: a 20-byte key, a null iv, and a null place for the pair.
  EXPECT_EQ(0, c_AESInit(k, 20, iv.data(), 16, &pair));
  EXPECT_EQ(0, c_AESInit(k, 16, nullptr, 16, &pair));
  EXPECT_EQ(0, c_AESInit(k, 16, iv.data(), 16, nullptr));
}

// Wrap and unwrap through the provider: produced length, integrity failure
// reported with length 0.
TEST_F(ProviderTest, KeyWrapThroughProvider) {
  const auto kek = Hex("000102030405060708090A0B0C0D0E0F");
  const auto key = Hex("00112233445566778899AABBCCDDEEFF");
  uint8_t out[40];
  uint32_t len = 0;
  // Wrapping adds one 8-byte block, so a 16-byte key becomes 24 bytes.
  ASSERT_EQ(1, c_AESKeyWrap(kek.data(), 16, key.data(), 16, out, &len, sizeof out));
  ASSERT_EQ(24u, len);
  EXPECT_EQ(Hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"), std::vector<uint8_t>(out, out + 24));
  // A capacity of 23 is one short of the 24 needed.
  EXPECT_EQ(0, c_AESKeyWrap(kek.data(), 16, key.data(), 16, out, &len, 23));

  uint8_t back[25];
  // Preset values show that a successful unwrap overwrites the length and clears the last error.
  uint32_t blen = 99;
  SetLastError(5);
  ASSERT_EQ(1, c_AESKeyUnwrap(kek.data(), 16, out, 24, back, &blen, 25));
  EXPECT_EQ(0u, GetLastError());
  EXPECT_EQ(key, std::vector<uint8_t>(back, back + blen));
  // Flipping one bit of the wrapped data fails the integrity check, which returns 0 and sets the
  // length to 0.
  out[3] ^= 0x40;
  blen = 99;
  EXPECT_EQ(0, c_AESKeyUnwrap(kek.data(), 16, out, 24, back, &blen, 25));
  EXPECT_EQ(0u, blen);
}

// Digest lengths map to MD5, SHA-1 and SHA-2 ("abc"); 28 is refused; Final
// copies at most the capacity and starts a new message.
TEST_F(ProviderTest, DigestsByLength) {
  struct Case {
    uint32_t length;
    const char* abc;
  } cases[] = {
      {16, "900150983cd24fb0d6963f7d28e17f72"},
      {20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {48, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {64, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
           "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    CQxDigest* d = nullptr;
    ASSERT_EQ(1, c_DigestInit(c.length, &d));
    // Two rounds on one digest, each fed "a" then "bc": the second must match the first, so Final
    // restarts the message.
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(1, c_DigestUpdate(d, reinterpret_cast<const uint8_t*>("a"), 1));
      ASSERT_EQ(1, c_DigestUpdate(d, reinterpret_cast<const uint8_t*>("bc"), 2));
      uint8_t out[80];
      // Final returns the bytes written; 80 is more room than any length here, so the whole digest
      // is written.
      ASSERT_EQ(c.length, c_DigestFinal(d, out, sizeof out));
      EXPECT_EQ(Hex(c.abc), std::vector<uint8_t>(out, out + c.length)) << c.length << " round " << round;
    }
    uint8_t small[10];
    c_DigestUpdate(d, reinterpret_cast<const uint8_t*>("abc"), 3);
    // With only 10 bytes of room, Final writes and returns just the first 10.
    ASSERT_EQ(10u, c_DigestFinal(d, small, 10));
    const auto full = Hex(c.abc);
    EXPECT_EQ(std::vector<uint8_t>(full.begin(), full.begin() + 10), std::vector<uint8_t>(small, small + 10));
    EXPECT_EQ(1, c_DigestFree(d));
  }
  CQxDigest* d = nullptr;
  // 28 is refused by length even though ids 2 and 6 report a length of 28.
  for (uint32_t bad : {0u, 28u, 24u, 65u}) EXPECT_EQ(0, c_DigestInit(bad, &d)) << bad;
}

TEST_F(ProviderTest, DigestIdsAndHashNames) {
  // Lengths by digest id; ids 6 to 9 repeat the lengths of ids 2 to 5.
  const uint32_t lengths[10] = {16, 20, 28, 32, 48, 64, 28, 32, 48, 64};
  for (uint32_t id = 0; id < 10; ++id) EXPECT_EQ(lengths[id], c_DigestLengthOf(id));
  {
    LogCapture log;
    // Id 10 is past the table, so it gives 0 and a log line.
    EXPECT_EQ(0u, c_DigestLengthOf(10));
    EXPECT_TRUE(log.Has("Unknown DIGEST_ID."));
  }
  struct Case {
    const char* name;
    uint32_t digestId;
    int kdf;
    uint32_t keyLength;
    bool warns;
  } cases[] = {
      {"SHA-256", 3, 0, 32, false}, {"SHA-384", 4, 1, 48, false}, {"SHA-512", 5, 2, 64, false},
      {"sha-256", 1, 3, 20, true},  {"SHA-1", 1, 3, 20, true},    {"", 1, 3, 20, true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // The name is widened byte by byte, which holds for ASCII names only.
    QxHashAlgo a = c_HashAlgoByName(std::u16string(c.name, c.name + std::strlen(c.name)));
    EXPECT_EQ(c.digestId, a.dwDigestId) << c.name;
    EXPECT_EQ(c.kdf, a.iKdfHashId) << c.name;
    EXPECT_EQ(c.keyLength, a.dwKeyLength) << c.name;
    EXPECT_EQ(c.warns, log.Has(std::string("Unknown hashing algorithm name '") + c.name +
                               "'. Hashing with this mechanic is not available. Falling back to default (SHA-1)."))
        << c.name;
  }
}

// c_GenRandom gives fresh bytes; the per-thread generator is lazily made per
// thread, differs between threads and survives c_PRNGThreadExit.
TEST_F(ProviderTest, RandomSources) {
  auto a = c_GenRandom(64), b = c_GenRandom(64);
  ASSERT_EQ(64u, a.size());
  EXPECT_NE(a, b);
  EXPECT_NE(std::vector<uint8_t>(64, 0), a);
  EXPECT_EQ(kCryptoStatusUsable, c_GetStatus());

  std::vector<uint8_t> x(48), y(48), other(48);
  // A null generator means the calling thread's own generator, made on its first use.
  ASSERT_EQ(1, c_PRNGReadBytes(nullptr, x.data(), 48));
  ASSERT_EQ(1, c_PRNGReadBytes(nullptr, y.data(), 48));
  EXPECT_NE(x, y);
  int otherResult = 0;
  // A second thread gets a generator of its own, whose output differs, and releases it before
  // ending.
  std::thread t([&] {
    otherResult = c_PRNGReadBytes(nullptr, other.data(), 48);
    c_PRNGThreadExit();
  });
  t.join();
  EXPECT_EQ(1, otherResult);
  EXPECT_NE(x, other);
  EXPECT_EQ(1, c_PRNGThreadExit());
  // Exiting twice still returns 1 when the thread no longer has a generator.
  EXPECT_EQ(1, c_PRNGThreadExit());
  // After exit, the next read makes a new generator, whose output differs from the earlier one.
  ASSERT_EQ(1, c_PRNGReadBytes(nullptr, x.data(), 48));
  EXPECT_NE(y, x);
  c_PRNGThreadExit();

  // A generator of one's own is deterministic in its seeds.
  const std::vector<uint8_t> s1(32, 7), s2(16, 9);
  CQxGenerator *g1 = nullptr, *g2 = nullptr;
  // Identical seeds give identical streams.
  ASSERT_EQ(1, c_PRNGInit(s1.data(), 32, s2.data(), 16, &g1));
  ASSERT_EQ(1, c_PRNGInit(s1.data(), 32, s2.data(), 16, &g2));
  ASSERT_EQ(1, c_PRNGReadBytes(g1, x.data(), 48));
  ASSERT_EQ(1, c_PRNGReadBytes(g2, y.data(), 48));
  EXPECT_EQ(x, y);
  EXPECT_EQ(1, c_PRNGFree(g1));
  EXPECT_EQ(1, c_PRNGFree(g2));
}

// One source failing leaves the other in charge; both failing switches the
// provider off, and a thread's generator is then never seeded from the zeros.
TEST_F(ProviderTest, RandomSourceFailures) {
  uint8_t probe[4];
  // The branch where only one source keeps working is tried only if the hardware source answers
  // here.
  const bool hasHardware = cryptRdRandReadBytes(probe, 4) == CRYPT_OK;
  const std::vector<uint8_t> zeros(32, 0);
  c_TestSetRandomFaults(false, true);
  EXPECT_NE(zeros, c_GenRandom(32));
  EXPECT_EQ(kCryptoStatusUsable, c_GetStatus());
  if (hasHardware) {
    c_TestSetRandomFaults(true, false);
    EXPECT_NE(zeros, c_GenRandom(32));
    EXPECT_EQ(kCryptoStatusUsable, c_GetStatus());
  }

  // With both sources failing, a new thread's generator cannot be seeded. The read returns 0, out
  // keeps its 0xEE bytes, a line is logged and the status becomes no-random.
  c_TestSetRandomFaults(true, true);
  int result = -1;
  std::vector<uint8_t> out(32, 0xEE);
  {
    LogCapture log;
    std::thread t([&] { result = c_PRNGReadBytes(nullptr, out.data(), 32); });
    t.join();
    EXPECT_FALSE(log.Lines().empty());
  }
  EXPECT_EQ(0, result);
  EXPECT_EQ(std::vector<uint8_t>(32, 0xEE), out);
  EXPECT_EQ(kCryptoStatusNoRandom, c_GetStatus());
  uint8_t key[16] = {0};
  CQxCipherPair* pair = nullptr;
  // With the status no longer usable, cipher set-up is refused.
  EXPECT_EQ(0, c_AESInit(key, 16, key, 16, &pair));

  c_TestSetRandomFaults(false, false);
  EXPECT_EQ(1, c_loader_Init());  // start-up is retried while the word is not 0
  EXPECT_EQ(kCryptoStatusUsable, c_GetStatus());
}

}  // namespace

// Each successful start-up is a hold; releasing one destroys the calling
// thread's generator and counts down, the library staying usable for the
// holders left; releases beyond the holds change nothing.
TEST(ProviderRelease, HoldsCountDownAndTheThreadGeneratorGoes) {
  // A fresh thread, so the generator and TLS slot checked here belong to it. The loop drops every
  // hold left by earlier start-ups until release reports none remain.
  std::thread([] {
    while (c_loader_Release() > 0) {
    }
    ASSERT_EQ(1, c_loader_Init());
    ASSERT_EQ(1, c_loader_Init());
    uint8_t b[8];
    // This read creates the thread's generator, which fills the TLS slot.
    ASSERT_EQ(1, c_PRNGReadBytes(nullptr, b, sizeof b));
    void* slot = nullptr;
    ASSERT_TRUE(QxTlsGet(&slot));
    EXPECT_NE(slot, nullptr);
    // Release returns the holds left: 1. It also empties this thread's slot, while the status
    // stays usable.
    EXPECT_EQ(c_loader_Release(), 1);
    ASSERT_TRUE(QxTlsGet(&slot));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(c_GetStatus(), kCryptoStatusUsable);
    EXPECT_EQ(1, c_PRNGReadBytes(nullptr, b, sizeof b));  // a fresh generator
    // The last hold goes with 0; a further release also returns 0.
    EXPECT_EQ(c_loader_Release(), 0);
    EXPECT_EQ(c_loader_Release(), 0);
    EXPECT_EQ(c_GetStatus(), kCryptoStatusUsable);
  }).join();
}
