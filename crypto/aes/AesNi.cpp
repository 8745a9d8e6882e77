// AES with the processor's AES instructions. Every function carries its own
// target attribute so the rest of the program builds for the plain baseline;
// they are only called after the CPUID check in Aes.cpp.
#include <immintrin.h>

#include <cstring>

#include "crypto/aes/AesInternal.h"

#define QVF_NI __attribute__((target("aes,sse4.1")))
#define QVF_VAES __attribute__((target("aes,sse4.1,avx2,vaes")))

namespace qvfaes {
namespace {

constexpr size_t kBlocksPerSector = kAesSectorSize / 16;

// How many independent blocks or chains are in flight. The 32-bit build has
// eight vector registers, the 64-bit build sixteen (and more with AVX-512).
#if defined(__x86_64__)
constexpr int kNiEncLanes = 8;    // sectors side by side (xmm)
constexpr int kNiDecBlocks = 8;   // blocks of one chain (xmm)
constexpr int kVaesEncRegs = 8;   // ymm registers, two sectors each
constexpr int kVaesDecRegs = 8;   // ymm registers, two blocks each
#else
constexpr int kNiEncLanes = 6;
constexpr int kNiDecBlocks = 8;
constexpr int kVaesEncRegs = 4;
constexpr int kVaesDecRegs = 4;
#endif

QVF_NI inline __m128i Ld(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
QVF_NI inline void St(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// One decryption round with the key read straight from memory. In the 32-bit
// build eight blocks in flight take all eight vector registers, and the
// compiler would otherwise spill two of them to hold the key.
QVF_NI inline __m128i DecRound(__m128i x, const __m128i* key) {
#if defined(__i386__)
  __asm__("aesdec %1, %0" : "+x"(x) : "m"(*key));
  return x;
#else
  return _mm_aesdec_si128(x, *key);
#endif
}

QVF_NI inline __m128i Enc1(const __m128i* rk, int nr, __m128i x) {
  x = _mm_xor_si128(x, rk[0]);
  for (int r = 1; r < nr; ++r) x = _mm_aesenc_si128(x, rk[r]);
  return _mm_aesenclast_si128(x, rk[nr]);
}

QVF_NI inline __m128i Dec1(const __m128i* rk, int nr, __m128i x) {
  x = _mm_xor_si128(x, rk[0]);
  for (int r = 1; r < nr; ++r) x = _mm_aesdec_si128(x, rk[r]);
  return _mm_aesdeclast_si128(x, rk[nr]);
}

inline const __m128i* EncKeys(const AesKeySchedule* ks) { return reinterpret_cast<const __m128i*>(ks->m_adwEnc); }
inline const __m128i* DecKeys(const AesKeySchedule* ks) { return reinterpret_cast<const __m128i*>(ks->m_adwDec); }

// W sectors side by side: block j of every lane goes through the rounds
// together, so the W serial CBC chains overlap in the pipeline.
template <int W>
QVF_NI void EncSectorsW(const __m128i* rk, int nr, const uint8_t* in, uint8_t* out, const uint8_t (*ivs)[16]) {
  __m128i v[W];
  #pragma GCC unroll 16
  for (int k = 0; k < W; ++k) v[k] = Ld(ivs[k]);
  for (size_t j = 0; j < kBlocksPerSector; ++j) {
    const size_t off = j * 16;
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k) v[k] = _mm_xor_si128(_mm_xor_si128(v[k], Ld(in + k * kAesSectorSize + off)), rk[0]);
    for (int r = 1; r < nr; ++r) {
      const __m128i key = rk[r];
      #pragma GCC unroll 16
      for (int k = 0; k < W; ++k) v[k] = _mm_aesenc_si128(v[k], key);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k) {
      v[k] = _mm_aesenclast_si128(v[k], rk[nr]);
      St(out + k * kAesSectorSize + off, v[k]);
    }
  }
}

// W blocks of one CBC stream at once; prev is the cipher block before them.
// Stores go from the last block to the first, each after the load of its
// chaining block (the cipher block one position earlier), and the last cipher
// block is read before any store, so in may equal out.
template <int W>
QVF_NI void CbcDecW(const __m128i* rk, int nr, const uint8_t* in, uint8_t* out, __m128i& prev) {
  __m128i x[W];
#pragma GCC unroll 16
  for (int k = 0; k < W; ++k) x[k] = _mm_xor_si128(Ld(in + 16 * k), rk[0]);
  for (int r = 1; r < nr; ++r) {
#pragma GCC unroll 16
    for (int k = 0; k < W; ++k) x[k] = DecRound(x[k], rk + r);
  }
  const __m128i last = Ld(in + 16 * (W - 1));
#pragma GCC unroll 16
  for (int k = W - 1; k >= 1; --k) St(out + 16 * k, _mm_xor_si128(_mm_aesdeclast_si128(x[k], rk[nr]), Ld(in + 16 * (k - 1))));
  St(out, _mm_xor_si128(_mm_aesdeclast_si128(x[0], rk[nr]), prev));
  prev = last;
}

}  // namespace

QVF_NI void NiEncryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]) {
  St(out, Enc1(EncKeys(ks), int(ks->m_dwNr), Ld(in)));
}

QVF_NI void NiDecryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]) {
  St(out, Dec1(DecKeys(ks), int(ks->m_dwNr), Ld(in)));
}

QVF_NI void NiCbcEncrypt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks,
                         const uint8_t iv[16]) {
  const __m128i* rk = EncKeys(ks);
  const int nr = int(ks->m_dwNr);
  __m128i v = Ld(iv);
  for (size_t i = 0; i < blocks; ++i) {
    v = Enc1(rk, nr, _mm_xor_si128(v, Ld(in + 16 * i)));
    St(out + 16 * i, v);
  }
}

QVF_NI void NiCbcDecrypt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks,
                         const uint8_t iv[16]) {
  const __m128i* rk = DecKeys(ks);
  const int nr = int(ks->m_dwNr);
  __m128i prev = Ld(iv);
  size_t i = 0;
  for (; i + kNiDecBlocks <= blocks; i += kNiDecBlocks) CbcDecW<kNiDecBlocks>(rk, nr, in + 16 * i, out + 16 * i, prev);
  for (; i < blocks; ++i) {
    __m128i c = Ld(in + 16 * i);
    St(out + 16 * i, _mm_xor_si128(Dec1(rk, nr, c), prev));
    prev = c;
  }
}

QVF_NI void NiEncryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                             const uint8_t (*ivs)[16]) {
  const __m128i* rk = EncKeys(ks);
  const int nr = int(ks->m_dwNr);
  size_t k = 0;
  for (; k + kNiEncLanes <= count; k += kNiEncLanes)
    EncSectorsW<kNiEncLanes>(rk, nr, in + k * kAesSectorSize, out + k * kAesSectorSize, ivs + k);
  if (kNiEncLanes > 4 && k + 4 <= count) {
    EncSectorsW<4>(rk, nr, in + k * kAesSectorSize, out + k * kAesSectorSize, ivs + k);
    k += 4;
  }
  if (k + 2 <= count) {
    EncSectorsW<2>(rk, nr, in + k * kAesSectorSize, out + k * kAesSectorSize, ivs + k);
    k += 2;
  }
  if (k < count) EncSectorsW<1>(rk, nr, in + k * kAesSectorSize, out + k * kAesSectorSize, ivs + k);
}

QVF_NI void NiDecryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                             const uint8_t (*ivs)[16]) {
  const __m128i* rk = DecKeys(ks);
  const int nr = int(ks->m_dwNr);
  for (size_t k = 0; k < count; ++k) {
    const uint8_t* src = in + k * kAesSectorSize;
    uint8_t* dst = out + k * kAesSectorSize;
    __m128i prev = Ld(ivs[k]);
    for (size_t j = 0; j < kBlocksPerSector; j += kNiDecBlocks)
      CbcDecW<kNiDecBlocks>(rk, nr, src + 16 * j, dst + 16 * j, prev);
  }
}

QVF_NI void NiEncryptBlocks(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  const __m128i* rk = EncKeys(ks);
  const int nr = int(ks->m_dwNr);
  size_t i = 0;
  for (; i + 4 <= blocks; i += 4) {
    __m128i x[4];
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) x[k] = _mm_xor_si128(Ld(in + 16 * (i + k)), rk[0]);
    for (int r = 1; r < nr; ++r)
      #pragma GCC unroll 16
      for (int k = 0; k < 4; ++k) x[k] = _mm_aesenc_si128(x[k], rk[r]);
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) St(out + 16 * (i + k), _mm_aesenclast_si128(x[k], rk[nr]));
  }
  for (; i < blocks; ++i) St(out + 16 * i, Enc1(rk, nr, Ld(in + 16 * i)));
}

// ---- VAES: two blocks per 256-bit register ----

namespace {

QVF_VAES inline __m256i Ld2(const void* lo, const void* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(hi)), 1);
}
QVF_VAES inline void St2(void* lo, void* hi, __m256i v) {
  _mm_storeu_si128(static_cast<__m128i*>(lo), _mm256_castsi256_si128(v));
  _mm_storeu_si128(static_cast<__m128i*>(hi), _mm256_extracti128_si256(v, 1));
}

template <int W>  // W registers, 2W sectors
QVF_VAES void VaesEncSectorsW(const __m256i* rk, int nr, const uint8_t* in, uint8_t* out,
                              const uint8_t (*ivs)[16]) {
  __m256i v[W];
  #pragma GCC unroll 16
  for (int k = 0; k < W; ++k) v[k] = Ld2(ivs[2 * k], ivs[2 * k + 1]);
  for (size_t j = 0; j < kBlocksPerSector; ++j) {
    const size_t off = j * 16;
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k) {
      const uint8_t* p = in + 2 * k * kAesSectorSize + off;
      v[k] = _mm256_xor_si256(_mm256_xor_si256(v[k], Ld2(p, p + kAesSectorSize)), rk[0]);
    }
    for (int r = 1; r < nr; ++r) {
      const __m256i key = rk[r];
      #pragma GCC unroll 16
      for (int k = 0; k < W; ++k) v[k] = _mm256_aesenc_epi128(v[k], key);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k) {
      v[k] = _mm256_aesenclast_epi128(v[k], rk[nr]);
      uint8_t* q = out + 2 * k * kAesSectorSize + off;
      St2(q, q + kAesSectorSize, v[k]);
    }
  }
}

// 2R consecutive blocks of one CBC stream; prev is the cipher block before
// them. Stores go from the last register to the first, each after the load of
// its chaining blocks (one position earlier), so in may equal out.
template <int R>
QVF_VAES void VaesCbcDecR(const __m256i* rk, int nr, const uint8_t* in, uint8_t* out, __m128i& prev) {
  __m256i x[R];
#pragma GCC unroll 16
  for (int k = 0; k < R; ++k)
    x[k] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * k)), rk[0]);
  for (int r = 1; r < nr; ++r) {
    const __m256i key = rk[r];
#pragma GCC unroll 16
    for (int k = 0; k < R; ++k) x[k] = _mm256_aesdec_epi128(x[k], key);
  }
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32 * R - 16));
#pragma GCC unroll 16
  for (int k = R - 1; k >= 1; --k) {
    const __m256i chain = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * k - 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k),
                        _mm256_xor_si256(_mm256_aesdeclast_epi128(x[k], rk[nr]), chain));
  }
  const __m256i chain0 = _mm256_inserti128_si256(_mm256_castsi128_si256(prev),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), 1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(_mm256_aesdeclast_epi128(x[0], rk[nr]), chain0));
  prev = last;
}

struct alignas(32) WideKeys {
  __m256i k[15];
};

QVF_VAES void Broadcast(const uint32_t* words, int nr, WideKeys& wk) {
  for (int r = 0; r <= nr; ++r)
    wk.k[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * r)));
}

}  // namespace

QVF_VAES void VaesEncryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                                 const uint8_t (*ivs)[16]) {
  const int nr = int(ks->m_dwNr);
  WideKeys wk;
  Broadcast(ks->m_adwEnc, nr, wk);
  size_t k = 0;
  for (; k + 2 * kVaesEncRegs <= count; k += 2 * kVaesEncRegs)
    VaesEncSectorsW<kVaesEncRegs>(wk.k, nr, in + k * kAesSectorSize, out + k * kAesSectorSize, ivs + k);
  if (kVaesEncRegs > 4 && k + 8 <= count) {
    VaesEncSectorsW<4>(wk.k, nr, in + k * kAesSectorSize, out + k * kAesSectorSize, ivs + k);
    k += 8;
  }
  if (k < count) NiEncryptSectors(ks, in + k * kAesSectorSize, out + k * kAesSectorSize, count - k, ivs + k);
  Wipe(&wk, sizeof wk);
}

QVF_VAES void VaesDecryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                                 const uint8_t (*ivs)[16]) {
  const int nr = int(ks->m_dwNr);
  WideKeys wk;
  Broadcast(ks->m_adwDec, nr, wk);
  for (size_t k = 0; k < count; ++k) {
    const uint8_t* src = in + k * kAesSectorSize;
    uint8_t* dst = out + k * kAesSectorSize;
    __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ivs[k]));
    for (size_t j = 0; j < kBlocksPerSector; j += 2 * kVaesDecRegs)
      VaesCbcDecR<kVaesDecRegs>(wk.k, nr, src + 16 * j, dst + 16 * j, prev);
  }
  Wipe(&wk, sizeof wk);
}

}  // namespace qvfaes
