// Shared between the AES implementations; not for callers outside crypto/aes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/aes/Aes.h"

namespace qvfaes {

// Processor features relevant to the cipher, read once.
struct CpuFeatures {
  bool aesni = false;  // AES-NI and SSE4.1
  bool vaes = false;   // VAES with AVX2 and the OS saving YMM state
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

}  // namespace qvfaes
