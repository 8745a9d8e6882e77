// Shared between the AES implementations; not for callers outside crypto/aes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/aes/Aes.h"

namespace qvfaes {

// Overwrites key-derived scratch with zeros; the barrier keeps the compiler
// from dropping the stores as dead.
inline void Wipe(void* p, size_t n) {
  std::memset(p, 0, n);
#if defined(__GNUC__)
  __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

// Processor features relevant to the cipher, read once.
struct CpuFeatures {
  bool aesni = false;  // AES-NI and SSE4.1
  bool vaes = false;   // VAES with AVX2 and the OS saving YMM state
  bool vaes512 = false;  // VAES with AVX-512F and the OS saving ZMM state
};
const CpuFeatures& Cpu();

// Portable constant-time transform (no secret-indexed tables).
void PortableEncryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]);
void PortableDecryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]);
// InvMixColumns of one 16-byte round key (for the equivalent inverse cipher).
void PortableInvMixColumns(const uint8_t in[16], uint8_t out[16]);
// S-box of the 4 bytes of a word (key expansion).
uint32_t PortableSubWord(uint32_t w);

// AES-NI: single block, CBC, and sector batches.
void NiEncryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]);
void NiDecryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]);
void NiCbcEncrypt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t iv[16]);
void NiCbcDecrypt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t iv[16]);
void NiEncryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                      const uint8_t (*ivs)[16]);
void NiDecryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                      const uint8_t (*ivs)[16]);
// Independent blocks (ECB), for sector IVs.
void NiEncryptBlocks(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks);

// VAES (two blocks per register) for sector batches.
void VaesEncryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                        const uint8_t (*ivs)[16]);
void VaesDecryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                        const uint8_t (*ivs)[16]);

// VAES on 512-bit registers (four blocks each).
void Vaes512EncryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                           const uint8_t (*ivs)[16]);
void Vaes512DecryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t count,
                           const uint8_t (*ivs)[16]);
void Vaes512EncryptBlocks(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks);

}  // namespace qvfaes
