#include "audit/AESLogRecord.h"

#include <cstring>
#include <mutex>

#include "crypto/provider/CryptoProvider.h"
#include "platform/SecureZero.h"

namespace {

// Random keys and IVs are drawn under one process-wide lock.
std::mutex g_randomLock;

bool RandomBytes(uint8_t* out, uint32_t n) {
  std::lock_guard<std::mutex> lock(g_randomLock);
  return c_PRNGReadBytes(nullptr, out, n) == 1;
}

}  // namespace

CAESLogRecord::CAESLogRecord() : m_bReady(false) {
  std::memset(m_abKey, 0, sizeof m_abKey);
  std::memset(m_abIV, 0, sizeof m_abIV);
}

CAESLogRecord::~CAESLogRecord() {
  QxSecureZero(m_abKey, sizeof m_abKey);
  QxSecureZero(m_abIV, sizeof m_abIV);
}

bool CAESLogRecord::Init(const uint8_t* key, const uint8_t* iv) {
  m_bReady = false;
  uint8_t newKey[kAuditKeySize], newIV[kAuditBlockSize];
  bool ok = true;
  if (key)
    std::memcpy(newKey, key, sizeof newKey);
  else
    ok = RandomBytes(newKey, sizeof newKey);
  if (ok) {
    if (iv)
      std::memcpy(newIV, iv, sizeof newIV);
    else
      ok = RandomBytes(newIV, sizeof newIV);
  }
  // The provider must be able to make a cipher from the key.
  CQxCipherPair* pair = nullptr;
  if (ok) ok = c_AESInit(newKey, sizeof newKey, newIV, sizeof newIV, &pair) == 1;
  if (pair) c_AESFree(pair);
  if (ok) {
    std::memcpy(m_abKey, newKey, sizeof m_abKey);
    std::memcpy(m_abIV, newIV, sizeof m_abIV);
    m_bReady = true;
  } else {
    QxSecureZero(m_abKey, sizeof m_abKey);
    QxSecureZero(m_abIV, sizeof m_abIV);
  }
  QxSecureZero(newKey, sizeof newKey);
  QxSecureZero(newIV, sizeof newIV);
  return ok;
}

void CAESLogRecord::SetIV(const uint8_t* iv) { std::memcpy(m_abIV, iv, sizeof m_abIV); }

bool CAESLogRecord::Encrypt(const uint8_t* plaintext, size_t size, std::vector<uint8_t>* ciphertext) {
  ciphertext->clear();
  if (!m_bReady || !plaintext || size == 0 || size > 0x7FFFFFF0u) return false;
  std::vector<uint8_t> buf(plaintext, plaintext + size);
  buf.resize((size + kAuditBlockSize - 1) / kAuditBlockSize * kAuditBlockSize, 0);
  CQxCipherPair* pair = nullptr;
  if (c_AESInit(m_abKey, sizeof m_abKey, m_abIV, sizeof m_abIV, &pair) != 1) return false;
  uint32_t len = uint32_t(buf.size());
  uint8_t next[kAuditBlockSize];
  bool ok = c_AESEncrypt(pair, 0, buf.data(), &len, uint32_t(buf.size())) == 1 && len == buf.size() &&
            c_AESGetIV(pair, next) == 1;
  c_AESFree(pair);
  if (!ok) {
    QxSecureZero(buf);
    return false;
  }
  std::memcpy(m_abIV, next, sizeof m_abIV);
  *ciphertext = std::move(buf);
  return true;
}

bool CAESLogRecord::Decrypt(const uint8_t* ciphertext, size_t size, std::vector<uint8_t>* plaintext) {
  plaintext->clear();
  if (!m_bReady || !ciphertext || size == 0 || size % kAuditBlockSize != 0 || size > 0x7FFFFFF0u) return false;
  std::vector<uint8_t> buf(ciphertext, ciphertext + size);
  CQxCipherPair* pair = nullptr;
  if (c_AESInit(m_abKey, sizeof m_abKey, m_abIV, sizeof m_abIV, &pair) != 1) return false;
  uint32_t len = uint32_t(size);
  bool ok = c_AESDecrypt(pair, 0, buf.data(), &len) == 1 && len == size;
  c_AESFree(pair);
  if (!ok) return false;
  std::memcpy(m_abIV, ciphertext + size - kAuditBlockSize, sizeof m_abIV);
  *plaintext = std::move(buf);
  return true;
}
