// Constant-time portable AES. The S-box is computed, not looked up: the
// inverse in GF(2^8) as x^254 by a fixed chain of multiplications, eight byte
// lanes at a time in 64-bit words, followed by the affine map. Nothing here
// branches on or indexes memory by key or data.
#include <cstring>

#include "crypto/aes/AesInternal.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the portable AES assumes a little-endian host"
#endif

namespace qvfaes {
namespace {

constexpr uint64_t kLo1 = 0x0101010101010101ull;
constexpr uint64_t kLo7 = 0x7f7f7f7f7f7f7f7full;

inline uint64_t Xtime(uint64_t a) { return ((a & kLo7) << 1) ^ (((a >> 7) & kLo1) * 0x1b); }

inline uint64_t GfMul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i) {
    r ^= a & (((b >> i) & kLo1) * 0xff);
    a = Xtime(a);
  }
  return r;
}

inline uint64_t GfInv(uint64_t x) {
  uint64_t x2 = GfMul(x, x);
  uint64_t x3 = GfMul(x2, x);
  uint64_t x6 = GfMul(x3, x3);
  uint64_t x12 = GfMul(x6, x6);
  uint64_t x15 = GfMul(x12, x3);
  uint64_t x30 = GfMul(x15, x15);
  uint64_t x60 = GfMul(x30, x30);
  uint64_t x120 = GfMul(x60, x60);
  uint64_t x240 = GfMul(x120, x120);
  uint64_t x252 = GfMul(x240, x12);
  return GfMul(x252, x2);  // x^254; 0 stays 0
}

// Rotate every byte lane left by k bits.
template <int k>
inline uint64_t RotlLanes(uint64_t b) {
  constexpr uint64_t hi = kLo1 * uint8_t(0xff << k);
  constexpr uint64_t lo = kLo1 * uint8_t(0xff >> (8 - k));
  return ((b << k) & hi) | ((b >> (8 - k)) & lo);
}

inline uint64_t SubLanes(uint64_t x) {
  uint64_t b = GfInv(x);
  return b ^ RotlLanes<1>(b) ^ RotlLanes<2>(b) ^ RotlLanes<3>(b) ^ RotlLanes<4>(b) ^ (kLo1 * 0x63);
}

inline uint64_t InvSubLanes(uint64_t s) {
  uint64_t b = RotlLanes<1>(s) ^ RotlLanes<3>(s) ^ RotlLanes<6>(s) ^ (kLo1 * 0x05);
  return GfInv(b);
}

// Within each 32-bit column (little-endian: row 0 in the low byte), byte i
// takes byte i+k.
template <int k>
inline uint64_t ColRot(uint64_t x) {
  constexpr uint64_t mLo = 0x0000000100000001ull * (0xffffffffu >> (8 * k));
  constexpr uint64_t mHi = 0x0000000100000001ull * uint32_t(0xffffffffull << (32 - 8 * k));
  return ((x >> (8 * k)) & mLo) | ((x << (32 - 8 * k)) & mHi);
}

inline uint64_t MixCols(uint64_t a) {
  uint64_t r1 = ColRot<1>(a);
  return Xtime(a ^ r1) ^ r1 ^ ColRot<2>(a) ^ ColRot<3>(a);
}

inline uint64_t InvMixCols(uint64_t a) {
  uint64_t u = Xtime(Xtime(a ^ ColRot<2>(a)));
  return MixCols(a ^ u);
}

struct State {
  uint64_t w[2];
};

inline State Load(const uint8_t* p) {
  State s;
  std::memcpy(s.w, p, 16);
  return s;
}
inline void Store(uint8_t* p, const State& s) { std::memcpy(p, s.w, 16); }

inline void AddKey(State& s, const uint32_t* rk) {
  uint64_t k[2];
  std::memcpy(k, rk, 16);
  s.w[0] ^= k[0];
  s.w[1] ^= k[1];
}

// Byte r + 4c is row r, column c.
inline void ShiftRows(State& s) {
  uint8_t a[16], b[16];
  std::memcpy(a, s.w, 16);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) b[r + 4 * c] = a[r + 4 * ((c + r) & 3)];
  std::memcpy(s.w, b, 16);
}

inline void InvShiftRows(State& s) {
  uint8_t a[16], b[16];
  std::memcpy(a, s.w, 16);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) b[r + 4 * ((c + r) & 3)] = a[r + 4 * c];
  std::memcpy(s.w, b, 16);
}

}  // namespace

void PortableEncryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t nr = ks->m_dwNr;
  State s = Load(in);
  AddKey(s, ks->m_adwEnc);
  for (uint32_t r = 1; r <= nr; ++r) {
    s.w[0] = SubLanes(s.w[0]);
    s.w[1] = SubLanes(s.w[1]);
    ShiftRows(s);
    if (r != nr) {
      s.w[0] = MixCols(s.w[0]);
      s.w[1] = MixCols(s.w[1]);
    }
    AddKey(s, ks->m_adwEnc + 4 * r);
  }
  Store(out, s);
}

// Equivalent inverse cipher over the prepared decryption keys.
void PortableDecryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t nr = ks->m_dwNr;
  State s = Load(in);
  AddKey(s, ks->m_adwDec);
  for (uint32_t r = 1; r <= nr; ++r) {
    s.w[0] = InvSubLanes(s.w[0]);
    s.w[1] = InvSubLanes(s.w[1]);
    InvShiftRows(s);
    if (r != nr) {
      s.w[0] = InvMixCols(s.w[0]);
      s.w[1] = InvMixCols(s.w[1]);
    }
    AddKey(s, ks->m_adwDec + 4 * r);
  }
  Store(out, s);
}

void PortableInvMixColumns(const uint8_t in[16], uint8_t out[16]) {
  State s = Load(in);
  s.w[0] = InvMixCols(s.w[0]);
  s.w[1] = InvMixCols(s.w[1]);
  Store(out, s);
}

uint32_t PortableSubWord(uint32_t w) { return uint32_t(SubLanes(w)); }

}  // namespace qvfaes
