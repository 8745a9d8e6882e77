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

CAESLogRecord::CAESLogRecord() : m_pPair(nullptr), m_bReady(false) {
  std::memset(m_abKey, 0, sizeof m_abKey);
  std::memset(m_abIV, 0, sizeof m_abIV);
}

CAESLogRecord::~CAESLogRecord() {
  DropPair();
  QxSecureZero(m_abKey, sizeof m_abKey);
  QxSecureZero(m_abIV, sizeof m_abIV);
}

// The pair's key schedule is wiped even when the provider was switched off
// after the pair was made.
void CAESLogRecord::DropPair() {
  if (m_pPair) c_AESDestroy(m_pPair);
  m_pPair = nullptr;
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
  if (ok) {
    if (m_pPair && std::memcmp(newKey, m_abKey, sizeof newKey) == 0) {
      // The same key: the pair stays; setting its IV still asks the provider.
      ok = c_AESSetIV(m_pPair, newIV) == 1;
    } else {
      // The provider must be able to make a cipher from the key.
      DropPair();
      ok = c_AESInit(newKey, sizeof newKey, newIV, sizeof newIV, &m_pPair) == 1;
      if (!ok) m_pPair = nullptr;
    }
  }
  if (ok) {
    std::memcpy(m_abKey, newKey, sizeof m_abKey);
    std::memcpy(m_abIV, newIV, sizeof m_abIV);
    m_bReady = true;
  } else {
    DropPair();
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
  if (!m_bReady || !m_pPair || !plaintext || size == 0 || size > 0x7FFFFFF0u) return false;
  std::vector<uint8_t> buf(plaintext, plaintext + size);
  buf.resize((size + kAuditBlockSize - 1) / kAuditBlockSize * kAuditBlockSize, 0);
  uint32_t len = uint32_t(buf.size());
  uint8_t next[kAuditBlockSize];
  // The chain goes on from m_abIV, whatever the pair did last.
  bool ok = c_AESSetIV(m_pPair, m_abIV) == 1 &&
            c_AESEncrypt(m_pPair, 0, buf.data(), &len, uint32_t(buf.size())) == 1 && len == buf.size() &&
            c_AESGetIV(m_pPair, next) == 1;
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
  if (!m_bReady || !m_pPair || !ciphertext || size == 0 || size % kAuditBlockSize != 0 || size > 0x7FFFFFF0u)
    return false;
  std::vector<uint8_t> buf(ciphertext, ciphertext + size);
  uint32_t len = uint32_t(size);
  bool ok = c_AESSetIV(m_pPair, m_abIV) == 1 && c_AESDecrypt(m_pPair, 0, buf.data(), &len) == 1 && len == size;
  if (!ok) {
    QxSecureZero(buf);
    return false;
  }
  std::memcpy(m_abIV, ciphertext + size - kAuditBlockSize, sizeof m_abIV);
  *plaintext = std::move(buf);
  return true;
}
