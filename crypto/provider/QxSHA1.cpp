// SHA-1 (FIPS 180-4): standard initial values, 64-byte blocks, big-endian
// length padding.
#include "crypto/provider/QxSHA1.h"

#include <cstring>

#include "platform/Endian.h"
#include "platform/SecureZero.h"

namespace {
// Called only with n of 1, 5 or 30, so the shift by 32 - n is always within range.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

CQxSHA1::CQxSHA1() {
  Reset();
  // The digest buffer starts zeroed and is filled only by Finish.
  std::memset(m_abDigest, 0, sizeof m_abDigest);
}

// Wipes the whole object: chaining state, byte count, buffered input and the last digest.
CQxSHA1::~CQxSHA1() { QxSecureZero(this, sizeof *this); }

void CQxSHA1::Reset() {
  m_adwState[0] = 0x67452301u;
  m_adwState[1] = 0xEFCDAB89u;
  m_adwState[2] = 0x98BADCFEu;
  m_adwState[3] = 0x10325476u;
  m_adwState[4] = 0xC3D2E1F0u;
  m_qwBytes = 0;
  m_nBuffered = 0;
  m_bFinished = false;
  QxSecureZero(m_abBuffer, sizeof m_abBuffer);
}

void CQxSHA1::Block(const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(p + 4 * i);
  // Message schedule: each word from 16 to 79 is the XOR of four earlier words, rotated left by
  // one.
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = m_adwState[0], b = m_adwState[1], c = m_adwState[2], d = m_adwState[3], e = m_adwState[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  // The compressed values are added to the chaining state, so each block depends on all the blocks
  // before it.
  m_adwState[0] += a;
  m_adwState[1] += b;
  m_adwState[2] += c;
  m_adwState[3] += d;
  m_adwState[4] += e;
  QxSecureZero(w, sizeof w);
}

void CQxSHA1::Update(const uint8_t* data, size_t length) {
  // An Update after Finish starts a new message; the reset comes before the null check, so even a
  // null call clears the finished state.
  if (m_bFinished) Reset();
  if (!data) return;
  m_qwBytes += length;
  while (length) {
    // Fills the 64-byte buffer and compresses it each time it is full. For example, 10 buffered
    // bytes plus 100 new bytes gives one block of 64, and 46 bytes stay buffered.
    size_t take = 64 - m_nBuffered;
    if (take > length) take = length;
    std::memcpy(m_abBuffer + m_nBuffered, data, take);
    m_nBuffered += take;
    data += take;
    length -= take;
    if (m_nBuffered == 64) {
      Block(m_abBuffer);
      m_nBuffered = 0;
    }
  }
}

const uint8_t* CQxSHA1::Finish() {
  if (m_bFinished) Reset();  // Finish twice: the digest of the empty message
  // The length field counts bits; for example, 3 bytes gives 24.
  const uint64_t bits = m_qwBytes * 8;
  m_abBuffer[m_nBuffered++] = 0x80;
  // The 0x80 byte is always added. If it leaves more than 56 bytes, the 8-byte length no longer
  // fits, so an extra block is compressed. For example, 55 buffered bytes become 56 and fit; 56
  // become 57 and need two blocks.
  if (m_nBuffered > 56) {
    std::memset(m_abBuffer + m_nBuffered, 0, 64 - m_nBuffered);
    Block(m_abBuffer);
    m_nBuffered = 0;
  }
  std::memset(m_abBuffer + m_nBuffered, 0, 56 - m_nBuffered);
  StoreBE32(m_abBuffer + 56, uint32_t(bits >> 32));
  StoreBE32(m_abBuffer + 60, uint32_t(bits));
  Block(m_abBuffer);
  for (int i = 0; i < 5; ++i) StoreBE32(m_abDigest + 4 * i, m_adwState[i]);
  m_bFinished = true;
  QxSecureZero(m_abBuffer, sizeof m_abBuffer);
  return m_abDigest;
}
