// Shared pieces of the key tests: a scripted password dialog, a settable
// clock, provider start-up, and libgcrypt as the independent oracle.
#pragma once

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/FsVLTCrypto.h"

typedef std::vector<uint8_t> Bytes;

// Answers password prompts from a list; an exhausted list cancels.
struct CScriptedPrompt {
  // Records the arguments of each prompt, so tests can check the order of new-password and
  // wrong-before prompts.
  struct Call {
    bool newPassword;
    bool wrongBefore;
    std::u16string note;
  };
  std::deque<std::u16string> answers;
  std::vector<Call> calls;

  // The lambda captures this, so the prompt object must outlive every use of the returned
  // callback.
  QxPasswordPrompt Fn() {
    return [this](char16_t* buf, bool newPw, bool wrongBefore, const char16_t* note) -> int {
      // Every call is recorded, including one that then cancels. A null note is stored as an empty
      // string.
      calls.push_back({newPw, wrongBefore, note ? std::u16string(note) : std::u16string()});
      if (answers.empty()) return 0;
      std::u16string a = answers.front();
      answers.pop_front();
      // Answers are cut to 255 characters, so buf must hold at least 256 char16_t including the
      // terminator.
      size_t n = std::min<size_t>(a.size(), 255);
      std::memcpy(buf, a.data(), n * 2);
      buf[n] = 0;
      return 1;
    };
  }
};

struct CFakeClock {
  uint64_t now = 133000000000000000ull;  // some day in 2022
  // Captures this, so the clock must outlive the callback. Tests move time by changing now.
  QxUtcClock Fn() {
    return [this]() { return now; };
  }
  // There are 10,000,000 units per second, so one unit is 100 ns; AdvanceSeconds(60) adds
  // 600,000,000.
  void AdvanceSeconds(uint64_t s) { now += s * 10000000ull; }
};

class CProviderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The crypto provider has to load before any test runs. libgcrypt is initialized here so that
    // the oracle helpers below can be called.
    ASSERT_EQ(c_loader_Init(), 1);
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
};

inline Bytes RandomBytes(size_t n) {
  Bytes b(n);
  // Weak randomness is enough here, because these bytes are only test inputs.
  gcry_randomize(b.data(), n, GCRY_WEAK_RANDOM);
  return b;
}

// --- libgcrypt oracle ---
inline Bytes GcryPbkdf2(int md, const std::string& pw, const Bytes& salt, unsigned iter, size_t len) {
  Bytes out(len);
  EXPECT_EQ(gcry_kdf_derive(pw.data(), pw.size(), GCRY_KDF_PBKDF2, md, salt.data(), salt.size(), iter, len,
                            out.data()),
            0u);
  return out;
}
inline Bytes GcryHmac(int mac, const Bytes& key, const Bytes& data) {
  gcry_mac_hd_t h;
  EXPECT_EQ(gcry_mac_open(&h, mac, 0, nullptr), 0u);
  gcry_mac_setkey(h, key.data(), key.size());
  gcry_mac_write(h, data.data(), data.size());
  // The output size comes from the MAC algorithm, for example 32 bytes for HMAC-SHA256.
  Bytes out(gcry_mac_get_algo_maclen(mac));
  size_t len = out.size();
  gcry_mac_read(h, out.data(), &len);
  gcry_mac_close(h);
  return out;
}
inline Bytes GcryKeyWrap(const Bytes& kek, const Bytes& key) {
  int algo = kek.size() == 16 ? GCRY_CIPHER_AES128 : kek.size() == 24 ? GCRY_CIPHER_AES192 : GCRY_CIPHER_AES256;
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_AESWRAP, 0), 0u);
  gcry_cipher_setkey(h, kek.data(), kek.size());
  // AES key wrap adds one 8-byte integrity block, so wrapping a 32-byte key gives 40 bytes.
  Bytes out(key.size() + 8);
  EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), key.data(), key.size()), 0u);
  gcry_cipher_close(h);
  return out;
}
inline Bytes GcrySha1(const Bytes& a) {
  Bytes out(20);
  gcry_md_hash_buffer(GCRY_MD_SHA1, out.data(), a.data(), a.size());
  return out;
}
inline Bytes GcryAes128CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data) {
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0), 0u);
  // Only the first 16 key bytes are used. data must be whole 16-byte blocks, otherwise encryption
  // reports an error.
  gcry_cipher_setkey(h, key.data(), 16);
  gcry_cipher_setiv(h, iv.data(), 16);
  Bytes out(data.size());
  EXPECT_EQ(gcry_cipher_encrypt(h, out.data(), out.size(), data.data(), data.size()), 0u);
  gcry_cipher_close(h);
  return out;
}
inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes Utf16Le(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}
