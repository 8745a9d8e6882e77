// AES with 512-bit VAES: four blocks per register. Used for sector batches
// and sector IVs on processors with AVX-512 and VAES (not in the 32-bit
// Windows build, see Aes.cpp).
#include <immintrin.h>

#include <cstring>

#include "crypto/aes/AesInternal.h"

// The intrinsics' headers leave the unused upper lanes undefined on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define QVF_V512 __attribute__((target("aes,sse4.1,avx2,avx512f,vaes")))

namespace qvfaes {
namespace {

constexpr size_t kSector = kAesSectorSize;

struct alignas(64) Keys512 {
  __m512i k[15];
};

QVF_V512 void Broadcast512(const uint32_t* words, int nr, Keys512& out) {
  for (int r = 0; r <= nr; ++r)
    out.k[r] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4 * r)));
}

// Block at p of four consecutive sectors.
QVF_V512 inline __m512i Gather4(const uint8_t* p) {
  __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kSector)), 1);
  v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * kSector)), 2);
  return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * kSector)), 3);
}

QVF_V512 inline void Scatter4(uint8_t* p, __m512i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_castsi512_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + kSector), _mm512_extracti32x4_epi32(v, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * kSector), _mm512_extracti32x4_epi32(v, 2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * kSector), _mm512_extracti32x4_epi32(v, 3));
}

// W registers of four sectors each: block j of all 4W sectors goes through
// the rounds together. Block j is read before it is written, so in may equal
// out.
template <int W>
QVF_V512 void Enc512(const Keys512& ks, int nr, const uint8_t* in, uint8_t* out, const uint8_t (*ivs)[16]) {
  __m512i v[W];
  #pragma GCC unroll 16
  for (int k = 0; k < W; ++k) v[k] = _mm512_loadu_si512(ivs + 4 * k);
  for (size_t j = 0; j < kSector / 16; ++j) {
    const size_t off = 16 * j;
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k)
      v[k] = _mm512_ternarylogic_epi64(v[k], Gather4(in + 4 * k * kSector + off), ks.k[0], 0x96);
    for (int r = 1; r < nr; ++r)
      #pragma GCC unroll 16
      for (int k = 0; k < W; ++k) v[k] = _mm512_aesenc_epi128(v[k], ks.k[r]);
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k) {
      v[k] = _mm512_aesenclast_epi128(v[k], ks.k[nr]);
      Scatter4(out + 4 * k * kSector + off, v[k]);
    }
  }
}

// One whole sector (32 blocks, 8 registers) of CBC decryption. The cipher
// blocks stay in registers until all stores, so in may equal out; the
// chaining value of each block is the cipher block one position earlier,
// shifted in from the neighbouring register.
QVF_V512 void DecSector512(const Keys512& ks, int nr, const uint8_t* in, uint8_t* out, const uint8_t iv[16]) {
  __m512i c[8], x[8];
#pragma GCC unroll 16
  for (int k = 0; k < 8; ++k) {
    c[k] = _mm512_loadu_si512(in + 64 * k);
    x[k] = _mm512_xor_si512(c[k], ks.k[0]);
  }
  for (int r = 1; r < nr; ++r) {
    const __m512i key = ks.k[r];
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) x[k] = _mm512_aesdec_epi128(x[k], key);
  }
  const __m512i last = ks.k[nr];
  const __m512i ivv = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(iv)));
  _mm512_storeu_si512(out, _mm512_xor_si512(_mm512_aesdeclast_epi128(x[0], last), _mm512_alignr_epi64(c[0], ivv, 6)));
#pragma GCC unroll 16
  for (int k = 1; k < 8; ++k)
    _mm512_storeu_si512(out + 64 * k,
                        _mm512_xor_si512(_mm512_aesdeclast_epi128(x[k], last), _mm512_alignr_epi64(c[k], c[k - 1], 6)));
}

// Two whole sectors (16 registers in flight). The cipher blocks are read
// again for chaining after the rounds but before any store, so in may equal
// out.
QVF_V512 void DecTwoSectors512(const Keys512& ks, int nr, const uint8_t* in, uint8_t* out,
                               const uint8_t (*ivs)[16]) {
  __m512i x[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) x[k] = _mm512_xor_si512(_mm512_loadu_si512(in + 64 * k), ks.k[0]);
  for (int r = 1; r < nr; ++r) {
    const __m512i key = ks.k[r];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) x[k] = _mm512_aesdec_epi128(x[k], key);
  }
  const __m512i last = ks.k[nr];
  __m512i prev = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ivs[0])));
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    if (k == 8) prev = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ivs[1])));
    const __m512i c = _mm512_loadu_si512(in + 64 * k);
    x[k] = _mm512_xor_si512(_mm512_aesdeclast_epi128(x[k], last), _mm512_alignr_epi64(c, prev, 6));
    prev = c;
  }
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) _mm512_storeu_si512(out + 64 * k, x[k]);
}

}  // namespace

QVF_V512 void Vaes512EncryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                                    const uint8_t (*ivs)[16]) {
  const int nr = int(ks->m_dwNr);
  Keys512 k512;
  Broadcast512(ks->m_adwEnc, nr, k512);
  size_t s = 0;
  for (; s + 32 <= count; s += 32) Enc512<8>(k512, nr, in + s * kSector, out + s * kSector, ivs + s);
  if (s + 16 <= count) {
    Enc512<4>(k512, nr, in + s * kSector, out + s * kSector, ivs + s);
    s += 16;
  }
  if (s + 8 <= count) {
    Enc512<2>(k512, nr, in + s * kSector, out + s * kSector, ivs + s);
    s += 8;
  }
  if (s + 4 <= count) {
    Enc512<1>(k512, nr, in + s * kSector, out + s * kSector, ivs + s);
    s += 4;
  }
  if (s < count) NiEncryptSectors(ks, in + s * kSector, out + s * kSector, count - s, ivs + s);
  Wipe(&k512, sizeof k512);
}

QVF_V512 void Vaes512DecryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                                    const uint8_t (*ivs)[16]) {
  const int nr = int(ks->m_dwNr);
  Keys512 k512;
  Broadcast512(ks->m_adwDec, nr, k512);
  size_t s = 0;
  for (; s + 2 <= count; s += 2) DecTwoSectors512(k512, nr, in + s * kSector, out + s * kSector, ivs + s);
  if (s < count) DecSector512(k512, nr, in + s * kSector, out + s * kSector, ivs[s]);
  Wipe(&k512, sizeof k512);
}

QVF_V512 void Vaes512EncryptBlocks(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  const int nr = int(ks->m_dwNr);
  Keys512 k512;
  Broadcast512(ks->m_adwEnc, nr, k512);
  size_t i = 0;
  for (; i + 32 <= blocks; i += 32) {
    __m512i x[8];
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) x[k] = _mm512_xor_si512(_mm512_loadu_si512(in + 16 * i + 64 * k), k512.k[0]);
    for (int r = 1; r < nr; ++r)
#pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) x[k] = _mm512_aesenc_epi128(x[k], k512.k[r]);
#pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) _mm512_storeu_si512(out + 16 * i + 64 * k, _mm512_aesenclast_epi128(x[k], k512.k[nr]));
  }
  for (; i + 4 <= blocks; i += 4) {
    __m512i x = _mm512_xor_si512(_mm512_loadu_si512(in + 16 * i), k512.k[0]);
    for (int r = 1; r < nr; ++r) x = _mm512_aesenc_epi128(x, k512.k[r]);
    _mm512_storeu_si512(out + 16 * i, _mm512_aesenclast_epi128(x, k512.k[nr]));
  }
  if (i < blocks) NiEncryptBlocks(ks, in + 16 * i, out + 16 * i, blocks - i);
  Wipe(&k512, sizeof k512);
}

}  // namespace qvfaes
