/*
 * Holds the two password schemes that wrap a medium's data key in a key record. A record with an
 * empty HashAlgo uses the legacy scheme: a stretched SHA-1 derivation over the UTF-16LE password,
 * a 16-byte AES check block, and AES encryption of the key that continues the same cipher chain.
 * Any other record uses the current scheme: a named KDF over the UTF-8 password, an HMAC check
 * value, and AES key wrap. Trying a password reports wrong while the check fails and unusable when
 * the check passes but the key cannot be recovered. Making a record draws fresh salts and fills
 * the check value and the wrapped key.
 */
#include "crypto/vlt/PasswordSchemes.h"

#include <cstring>
#include <mutex>

#include "crypto/provider/CryptoProvider.h"
#include "crypto/quasarlib/QuasarLib.h"
#include "platform/Endian.h"
#include "platform/SecureZero.h"

namespace {

// Ptr returns this for empty containers so that the crypto calls always get a non-null pointer;
// the matching length passed with it is 0.
const uint8_t kNoBytes[1] = {0};

template <class V>
const uint8_t* Ptr(const V& v) {
  return v.empty() ? kNoBytes : reinterpret_cast<const uint8_t*>(v.data());
}

// A digest or cipher object that is released when it leaves scope.
struct CDigestHolder {
  CQxDigest* p = nullptr;
  ~CDigestHolder() {
    if (p) c_DigestFree(p);
  }
};
struct CCipherHolder {
  CQxCipherPair* p = nullptr;
  ~CCipherHolder() {
    if (p) c_AESFree(p);
  }
};
struct CHmacHolder {
  CRYPT_HANDLE h = nullptr;
  ~CHmacHolder() {
    if (h) cryptHmacDestroy(h);
  }
};

bool Sha1(CQxDigest* d, const uint8_t* a, size_t an, const uint8_t* b, size_t bn, uint8_t out[20]) {
  // Zero-length parts are skipped, so one call hashes either one or two pieces; success requires
  // exactly 20 output bytes.
  if (an && !c_DigestUpdate(d, a, uint32_t(an))) return false;
  if (bn && !c_DigestUpdate(d, b, uint32_t(bn))) return false;
  return c_DigestFinal(d, out, 20) == 20;
}

// Key material of the legacy scheme: H = SHA-1(UTF-16LE password), then the
// stretched 40 bytes (24 key bytes, of which 16 are used, and a 16-byte IV).
struct CLegacyKeys {
  uint8_t H[20];
  uint8_t stretched[40];
  ~CLegacyKeys() {
    QxSecureZero(H, sizeof(H));
    QxSecureZero(stretched, sizeof(stretched));
  }
  // AES is initialized with 16 key bytes from offset 0 and a 16-byte IV from offset 24, so bytes
  // 16..23 are never used.
  const uint8_t* Key() const { return stretched; }
  const uint8_t* Iv() const { return stretched + 24; }
};

bool DeriveLegacy(const QxSecureU16& password, const QxSecureBytes& salt, int32_t iterations, CQxDigest* d,
                  CLegacyKeys* k) {
  QxSecureBytes utf16le(password.size() * 2);
  for (size_t i = 0; i < password.size(); ++i) StoreLE16(&utf16le[2 * i], uint16_t(password[i]));
  if (!Sha1(d, Ptr(utf16le), utf16le.size(), nullptr, 0, k->H)) return false;

  QxSecureBytes t(k->H, k->H + 20);
  t.insert(t.end(), salt.begin(), salt.end());
  uint8_t prefix[2];
  // The first round hashes a 2-byte prefix {0, 20*j} followed by H|salt. Block j=0 fills bytes
  // 0..19 and j=1 fills bytes 20..39.
  for (int j = 0; j < 2; ++j) {
    prefix[0] = 0;
    prefix[1] = uint8_t(20 * j);
    if (!Sha1(d, prefix, 2, t.data(), t.size(), k->stretched + 20 * j)) return false;
  }
  uint8_t prev[40];
  // Each later round hashes the prefix with all 40 bytes of the previous round. Example:
  // iterations 3 gives rounds 2 and 3 after the first, three passes in all. Any value of 1 or less
  // leaves only the first pass.
  for (int32_t round = 2; round <= iterations; ++round) {
    std::memcpy(prev, k->stretched, 40);
    for (int j = 0; j < 2; ++j) {
      prefix[0] = 0;
      prefix[1] = uint8_t(20 * j);
      if (!Sha1(d, prefix, 2, prev, 40, k->stretched + 20 * j)) {
        QxSecureZero(prev, sizeof(prev));
        return false;
      }
    }
  }
  QxSecureZero(prev, sizeof(prev));
  return true;
}

// Encrypts the 16-byte check block SHA-1(H | salt) under the legacy key; the
// cipher pair is left with its chain after that block.
bool LegacyCheckBlock(const CLegacyKeys& k, const QxSecureBytes& salt, CQxDigest* d, CQxCipherPair** pair,
                      uint8_t block[16]) {
  uint8_t c[20];
  bool ok = Sha1(d, k.H, 20, Ptr(salt), salt.size(), c);
  std::memcpy(block, c, 16);
  QxSecureZero(c, sizeof(c));
  if (!ok) return false;
  // The check block is encrypted with final flag 0, so the cipher pair stays mid-chain and the key
  // is decrypted afterwards as the continuation of this chain.
  if (!c_AESInit(k.Key(), 16, k.Iv(), 16, pair)) return false;
  uint32_t len = 16;
  return c_AESEncrypt(*pair, 0, block, &len, 16) && len == 16;
}

ERecordTry TryLegacy(const KeyRecord& rec, const QxSecureU16& password, QxSecureBytes* dek) {
  // Only the first 16 bytes of pwdCheck are compared, so a shorter value can never match.
  if (rec.pwdCheck.size() < 16) return RECORD_TRY_WRONG;
  CDigestHolder d;
  if (!c_DigestInit(20, &d.p)) return RECORD_TRY_WRONG;
  CLegacyKeys k;
  if (!DeriveLegacy(password, rec.pwdSalt, rec.pwdIterations, d.p, &k)) return RECORD_TRY_WRONG;
  CCipherHolder pair;
  uint8_t block[16];
  if (!LegacyCheckBlock(k, rec.pwdSalt, d.p, &pair.p, block)) return RECORD_TRY_WRONG;
  if (!QxConstantTimeEqual(block, 16, rec.pwdCheck.data(), 16)) return RECORD_TRY_WRONG;

  // Past the check the password is known to be right, so every later failure is reported as
  // unusable, not wrong.
  uint8_t iv[16];
  if (!c_AESGetIV(pair.p, iv) || !c_AESSetIV(pair.p, iv)) return RECORD_TRY_UNUSABLE;
  if (rec.encDEK.empty() || rec.encDEK.size() > 0xFFFFFFF0u) return RECORD_TRY_UNUSABLE;
  QxSecureBytes buf(rec.encDEK.begin(), rec.encDEK.end());
  uint32_t len = uint32_t(buf.size());
  // Decryption uses final flag 1, and len comes back as the length of the key to keep.
  if (!c_AESDecrypt(pair.p, 1, buf.data(), &len)) return RECORD_TRY_UNUSABLE;
  buf.resize(len);
  dek->swap(buf);
  return RECORD_TRY_OPENED;
}

bool DeriveCurrent(const QxHashAlgo& algo, const QxSecureU8& utf8, const QxSecureBytes& salt, int32_t iterations,
                   QxSecureBytes* kek) {
  // Zero or negative iteration counts are refused before any derivation is done.
  if (iterations <= 0) return false;
  kek->assign(algo.dwKeyLength, 0);
  return cryptDeriveKey(algo.iKdfHashId, kek->data(), uint32_t(kek->size()), Ptr(utf8), uint32_t(utf8.size()),
                        Ptr(salt), uint32_t(salt.size()), uint32_t(iterations)) == CRYPT_OK;
}

bool CheckValue(const QxHashAlgo& algo, const QxSecureBytes& kek, const QxSecureBytes& checkSalt,
                QxSecureBytes* mac) {
  CHmacHolder h;
  if (cryptHmacInit(&h.h, int(algo.dwDigestId), kek.data(), uint32_t(kek.size())) != CRYPT_OK) return false;
  if (!checkSalt.empty() && cryptHmacUpdate(h.h, checkSalt.data(), uint32_t(checkSalt.size())) != CRYPT_OK)
    return false;
  // One byte more than the key length is offered; the real MAC length comes back in len.
  mac->assign(kek.size() + 1, 0);
  uint32_t len = uint32_t(mac->size());
  if (cryptHmacFinal(h.h, mac->data(), &len) != CRYPT_OK || len > mac->size()) return false;
  mac->resize(len);
  return true;
}

ERecordTry TryCurrent(const KeyRecord& rec, const QxSecureU8& utf8, QxSecureBytes* dek) {
  QxHashAlgo algo = c_HashAlgoByName(rec.HashAlgo);
  QxSecureBytes kek, mac;
  if (!DeriveCurrent(algo, utf8, rec.pwdSalt, rec.pwdIterations, &kek)) return RECORD_TRY_WRONG;
  if (!CheckValue(algo, kek, rec.pwdCheckSalt, &mac)) return RECORD_TRY_WRONG;
  // Compared over the whole length. A stored check value of a different length is never equal,
  // because QxConstantTimeEqual rejects unequal lengths first.
  if (!QxConstantTimeEqual(mac.data(), mac.size(), rec.pwdCheck.data(), rec.pwdCheck.size()))
    return RECORD_TRY_WRONG;
  if (rec.encDEK.size() > 0xFFFFFFF0u) return RECORD_TRY_UNUSABLE;
  // The output buffer is one byte longer than the wrapped input; the unwrapped length comes back
  // in len and is checked against the buffer.
  QxSecureBytes out(rec.encDEK.size() + 1);
  uint32_t len = uint32_t(out.size());
  if (cryptAesKeyUnwrap(out.data(), &len, Ptr(rec.encDEK), uint32_t(rec.encDEK.size()), kek.data(),
                        uint32_t(kek.size())) != CRYPT_OK ||
      len > out.size())
    return RECORD_TRY_UNUSABLE;
  out.resize(len);
  dek->swap(out);
  return RECORD_TRY_OPENED;
}

bool RandomBytes(QxSecureBytes* out, size_t n) {
  out->assign(n, 0);
  // The buffer is zero-filled first, so its size is right even before the PRNG call; a zero return
  // is taken as failure.
  return c_PRNGReadBytes(nullptr, out->data(), uint32_t(n)) != 0;
}

std::mutex& LegacySaltLock() {
  static std::mutex m;
  return m;
}

bool MakeLegacy(const KeyRecord& tmpl, const QxSecureU16& password, const uint8_t* dek, size_t dekLen,
                KeyRecord* r) {
  {
    // Only the legacy salt draw is serialized; the current scheme draws its salts without this
    // lock.
    std::lock_guard<std::mutex> guard(LegacySaltLock());
    if (!RandomBytes(&r->pwdSalt, 8)) return false;
  }
  CDigestHolder d;
  if (!c_DigestInit(20, &d.p)) return false;
  CLegacyKeys k;
  if (!DeriveLegacy(password, r->pwdSalt, r->pwdIterations, d.p, &k)) return false;
  CCipherHolder pair;
  uint8_t block[16];
  if (!LegacyCheckBlock(k, r->pwdSalt, d.p, &pair.p, block)) return false;
  r->pwdCheck.assign(block, block + 16);
  // 16 spare bytes let the final encryption grow the output beyond dekLen; len starts as the plain
  // length and returns the encrypted length.
  QxSecureBytes buf(dekLen + 16, 0);
  if (dekLen) std::memcpy(buf.data(), dek, dekLen);
  uint32_t len = uint32_t(dekLen);
  if (!c_AESEncrypt(pair.p, 1, buf.data(), &len, uint32_t(buf.size()))) return false;
  buf.resize(len);
  r->encDEK.swap(buf);
  return true;
}

bool MakeCurrent(const QxSecureU8& utf8, const uint8_t* dek, size_t dekLen, KeyRecord* r) {
  QxHashAlgo algo = c_HashAlgoByName(r->HashAlgo);
  QxSecureBytes kek, mac;
  // Both salts are as long as the derived key of the named algorithm.
  if (!RandomBytes(&r->pwdSalt, algo.dwKeyLength) || !RandomBytes(&r->pwdCheckSalt, algo.dwKeyLength)) return false;
  if (!DeriveCurrent(algo, utf8, r->pwdSalt, r->pwdIterations, &kek)) return false;
  if (!CheckValue(algo, kek, r->pwdCheckSalt, &mac)) return false;
  r->pwdCheck.assign(mac.begin(), mac.end());
  // The wrap output is given 8 more bytes than the key; the written length comes back in len.
  QxSecureBytes wrapped(dekLen + 8);
  uint32_t len = uint32_t(wrapped.size());
  if (cryptAesKeyWrap(wrapped.data(), &len, dek, uint32_t(dekLen), kek.data(), uint32_t(kek.size())) != CRYPT_OK ||
      len > wrapped.size())
    return false;
  wrapped.resize(len);
  r->encDEK.swap(wrapped);
  return true;
}

}  // namespace

bool QxConstantTimeEqual(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen) {
  if (aLen != bLen) return false;
  uint8_t diff = 0;
  // There is no early exit: every byte is XORed and ORed in, so the work depends only on the
  // length and not on where the inputs differ.
  for (size_t i = 0; i < aLen; ++i) diff = uint8_t(diff | (a[i] ^ b[i]));
  return diff == 0;
}

void QxPasswordToUtf8(const QxSecureU16& pw, QxSecureU8* out) {
  out->clear();
  out->reserve(pw.size() * 3);
  // Example: the pair 0xD83D 0xDE00 becomes U+1F600 and gives F0 9F 98 80. A lone surrogate
  // becomes U+FFFD, which gives EF BF BD. The reserve of 3 bytes per unit covers this, since a
  // pair takes 4 bytes for 2 units.
  for (size_t i = 0; i < pw.size(); ++i) {
    uint32_t c = pw[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < pw.size() && pw[i + 1] >= 0xDC00 && pw[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (pw[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out->push_back(char(c));
    } else if (c < 0x800) {
      out->push_back(char(0xC0 | (c >> 6)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(char(0xE0 | (c >> 12)));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (c >> 18)));
      out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    }
  }
}

ERecordTry QxTryPasswordOnRecord(const KeyRecord& record, const QxSecureU16& password, const QxSecureU8& utf8,
                                 QxSecureBytes* dek) {
  // The caller passes both forms of the password because the legacy scheme hashes UTF-16LE and the
  // current scheme derives from UTF-8.
  if (record.HashAlgo.empty()) return TryLegacy(record, password, dek);
  return TryCurrent(record, utf8, dek);
}

bool QxMakePasswordRecord(const KeyRecord& tmpl, const QxSecureU16& password, const QxSecureU8& utf8,
                          const uint8_t* dek, size_t dekLength, KeyRecord* record) {
  KeyRecord r;
  r.type = tmpl.type;
  r.HashAlgo = tmpl.HashAlgo;
  r.pwdIterations = tmpl.pwdIterations;
  r.keyID = tmpl.keyID;
  r.userSID = tmpl.userSID;
  r.userName = tmpl.userName;
  // The key must be 1 to 0xFFFF bytes long. On any failure *record is left untouched, because it
  // is assigned only after success.
  if (!dek || dekLength == 0 || dekLength > 0xFFFF) return false;
  bool ok = tmpl.HashAlgo.empty() ? MakeLegacy(tmpl, password, dek, dekLength, &r) : MakeCurrent(utf8, dek, dekLength, &r);
  if (!ok) return false;
  *record = std::move(r);
  return true;
}

KeyRecord QxDefaultPasswordTemplate(int32_t type) {
  KeyRecord t;
  t.type = type;
  // New records therefore use the current scheme, since only an empty HashAlgo selects the legacy
  // one.
  t.HashAlgo = "SHA-256";
  t.pwdIterations = 10000;
  return t;
}
