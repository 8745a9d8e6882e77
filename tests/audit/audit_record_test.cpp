// The record text and the log's cipher state.
#include <gtest/gtest.h>

#include <cstring>

#include "AuditTestSupport.h"
#include "audit/AESLogRecord.h"
#include "audit/AuditRecordText.h"
#include "crypto/provider/CryptoProvider.h"
#include "platform/Utf.h"

namespace {

std::vector<uint8_t> Hex(const char* s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) v.push_back(uint8_t(std::stoul(std::string(s + i, 2), nullptr, 16)));
  return v;
}

}  // namespace

TEST(AuditRecordText, FormatsTheSixFields) {
  struct {
    int32_t action;
    std::u16string first, second;
    int64_t time;
    std::u16string expected;
  } cases[] = {
      {7, u"\\Reports\\q3.xls", u"C:\\out\\q3.xls", 133000000000000000,
       u"\\Reports\\q3.xls\tC:\\out\\q3.xls\tQVF Explorer\t-1\t7\t133000000000000000"},
      {11, u"\\a", u"", 0, u"\\a\t\tQVF Explorer\t-1\t11\t0"},
      {0, u"", u"", -5, u"\t\tQVF Explorer\t-1\t0\t-5"},
      {-2147483647 - 1, u"x", u"y", INT64_MIN, u"x\ty\tQVF Explorer\t-1\t-2147483648\t-9223372036854775808"},
  };
  for (const auto& c : cases) {
    std::u16string text = FormatAuditRecordText(c.action, c.first, c.second, kAuditApplicationName, c.time);
    EXPECT_EQ(text, c.expected);
    SAuditRecordFields f;
    ASSERT_TRUE(ParseAuditRecordText(text, &f));
    EXPECT_EQ(f.firstName, c.first);
    EXPECT_EQ(f.secondName, c.second);
    EXPECT_EQ(f.application, kAuditApplicationName);
    EXPECT_EQ(f.reserved, -1);
    EXPECT_EQ(f.action, c.action);
    EXPECT_EQ(f.fileTime, c.time);
  }
}

TEST(AuditRecordText, RejectsTextsThatAreNoRecord) {
  const char16_t* bad[] = {u"", u"a\tb\tc\t-1\t7", u"a\tb\tc\t-1\tseven\t0", u"a\tb\tc\t-1\t7\t",
                           u"a\tb\tc\t-1\t7\t99999999999999999999", u"a\tb\tc\t-1\t7\t1x"};
  for (const char16_t* t : bad) {
    SAuditRecordFields f;
    EXPECT_FALSE(ParseAuditRecordText(t, &f)) << Utf16ToUtf8(t);
  }
}

TEST(AuditRecordText, PlaintextIsUtf16LeZeroPaddedToBlocks) {
  for (size_t chars : {1u, 8u, 40u, 41u}) {
    std::u16string text(chars, u'\u20AC');
    auto plain = AuditRecordPlaintext(text);
    EXPECT_EQ(plain.size(), (chars * 2 + 15) / 16 * 16);
    EXPECT_EQ(plain[0], 0xAC);
    EXPECT_EQ(plain[1], 0x20);
    for (size_t i = chars * 2; i < plain.size(); ++i) EXPECT_EQ(plain[i], 0);
    EXPECT_EQ(AuditRecordTextFromPlaintext(plain.data(), plain.size()), text);
  }
}

class AuditCipherTest : public AuditTest {};

// NIST SP 800-38A F.2.1 (CBC-AES128): the chain continues across calls and
// the IV becomes the last ciphertext block.
TEST_F(AuditCipherTest, ContinuesOneCbcChainAcrossCalls) {
  auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  auto plain = Hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  auto cipher = Hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");

  CAESLogRecord enc;
  ASSERT_TRUE(enc.Init(key.data(), iv.data()));
  EXPECT_EQ(0, std::memcmp(enc.GetKey(), key.data(), 16));
  std::vector<uint8_t> c1, c2;
  ASSERT_TRUE(enc.Encrypt(plain.data(), 32, &c1));
  EXPECT_EQ(0, std::memcmp(enc.GetIV(), cipher.data() + 16, 16));
  ASSERT_TRUE(enc.Encrypt(plain.data() + 32, 32, &c2));
  c1.insert(c1.end(), c2.begin(), c2.end());
  EXPECT_EQ(c1, cipher);

  CAESLogRecord dec;
  ASSERT_TRUE(dec.Init(key.data(), iv.data()));
  std::vector<uint8_t> p1, p2;
  ASSERT_TRUE(dec.Decrypt(cipher.data(), 16, &p1));
  ASSERT_TRUE(dec.Decrypt(cipher.data() + 16, 48, &p2));
  p1.insert(p1.end(), p2.begin(), p2.end());
  EXPECT_EQ(p1, plain);
  EXPECT_EQ(0, std::memcmp(dec.GetIV(), cipher.data() + 48, 16));
}

TEST_F(AuditCipherTest, PadsWithZerosAndRefusesWhatItCannotChain) {
  auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  CAESLogRecord rec;
  std::vector<uint8_t> out;
  uint8_t text[82] = {1, 2, 3};
  EXPECT_FALSE(rec.Encrypt(text, 16, &out)) << "before Init";
  ASSERT_TRUE(rec.Init(key.data(), iv.data()));
  ASSERT_TRUE(rec.Encrypt(text, 80, &out));
  EXPECT_EQ(out.size(), 80u);
  uint8_t before[16];
  std::memcpy(before, rec.GetIV(), 16);
  ASSERT_TRUE(rec.Encrypt(text, 82, &out));
  EXPECT_EQ(out.size(), 96u);
  // The 82-byte text comes back followed by 14 zero bytes.
  std::vector<uint8_t> back = CbcDecrypt(key.data(), before, out);
  EXPECT_EQ(0, std::memcmp(back.data(), text, 82));
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + 82, back.end()), std::vector<uint8_t>(14, 0));
  EXPECT_FALSE(rec.Encrypt(text, 0, &out));
  EXPECT_FALSE(rec.Decrypt(text, 0, &out));
  EXPECT_FALSE(rec.Decrypt(text, 17, &out));
}

TEST_F(AuditCipherTest, DrawsFreshRandomKeyAndIv) {
  CAESLogRecord a, b;
  ASSERT_TRUE(a.Init(nullptr, nullptr));
  ASSERT_TRUE(b.Init(nullptr, nullptr));
  EXPECT_NE(0, std::memcmp(a.GetKey(), b.GetKey(), 16));
  EXPECT_NE(0, std::memcmp(a.GetIV(), b.GetIV(), 16));
  EXPECT_NE(0, std::memcmp(a.GetKey(), a.GetIV(), 16));
}

// The object keeps one cipher pair for its life: every call must still start
// from its own chaining value, and a new key must never reuse the old pair.
TEST_F(AuditCipherTest, KeptCipherFollowsTheIvAndTheKey) {
  auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  auto key2 = Hex("000102030405060708090a0b0c0d0e0f");
  auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  auto iv2 = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  auto plain = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  // NIST SP 800-38A F.2.1, the first two blocks.
  auto expected = Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  CAESLogRecord rec;
  ASSERT_TRUE(rec.Init(key.data(), iv.data()));
  std::vector<uint8_t> c, p;
  ASSERT_TRUE(rec.Encrypt(plain.data(), 32, &c));
  EXPECT_EQ(c, expected);
  // The IV set back: the same ciphertext again, the same plaintext again.
  rec.SetIV(iv.data());
  ASSERT_TRUE(rec.Encrypt(plain.data(), 32, &c));
  EXPECT_EQ(c, expected);
  for (int i = 0; i < 2; ++i) {
    rec.SetIV(iv.data());
    ASSERT_TRUE(rec.Decrypt(expected.data(), 32, &p));
    EXPECT_EQ(p, plain);
  }

  // The same key with another IV starts a new chain from that IV.
  ASSERT_TRUE(rec.Init(key.data(), iv2.data()));
  EXPECT_EQ(0, std::memcmp(rec.GetIV(), iv2.data(), 16));
  ASSERT_TRUE(rec.Encrypt(plain.data(), 32, &c));
  EXPECT_EQ(CbcDecrypt(key.data(), iv2.data(), c), plain);

  // Another key: the ciphertext is that key's.
  ASSERT_TRUE(rec.Init(key2.data(), iv.data()));
  EXPECT_EQ(0, std::memcmp(rec.GetKey(), key2.data(), 16));
  ASSERT_TRUE(rec.Encrypt(plain.data(), 32, &c));
  EXPECT_NE(c, expected);
  EXPECT_EQ(CbcDecrypt(key2.data(), iv.data(), c), plain);
}

// The provider switched off while the object lives: calls fail, and the
// object still destroys its pair (a leak here is reported by the sanitizer
// build), so the key schedule is wiped. After a restart Init works again.
TEST_F(AuditCipherTest, ProviderOffWhileKeptRefusesAndStillReleases) {
  auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  uint8_t text[16] = {1};
  std::vector<uint8_t> out;
  {
    CAESLogRecord rec;
    ASSERT_TRUE(rec.Init(key.data(), iv.data()));
    c_TestResetProvider();
    EXPECT_FALSE(rec.Encrypt(text, 16, &out));
    EXPECT_FALSE(rec.Decrypt(text, 16, &out));
    EXPECT_FALSE(rec.Init(key.data(), iv.data())) << "the same key asks the provider too";
    EXPECT_FALSE(rec.IsReady());
  }
  ASSERT_EQ(c_loader_Init(), 1);
  {
    CAESLogRecord rec;
    ASSERT_TRUE(rec.Init(key.data(), iv.data()));
    c_TestResetProvider();
  }
  ASSERT_EQ(c_loader_Init(), 1);
  CAESLogRecord rec;
  ASSERT_TRUE(rec.Init(key.data(), iv.data()));
  EXPECT_TRUE(rec.Encrypt(text, 16, &out));
}
