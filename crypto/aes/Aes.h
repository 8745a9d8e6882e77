// AES block cipher of the sector layer: key schedule, CBC over whole blocks,
// and a batch form that runs many independent 512-byte sectors at once.
//
// The single-block transform is chosen once per process: AES-NI when the
// processor has it (with wider VAES paths, 256- and 512-bit, for batches
// where available), else
// a constant-time portable implementation that indexes no table by secret
// data. Setting the environment variable QVF_AES_PORTABLE=1 before first use,
// or calling AesSelectImplementation(), forces the portable one.
//
// All functions are thread-safe for a schedule that is not being re-keyed;
// none allocates memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Direction bits for AesSetKey and the schedule's flags.
constexpr unsigned kAesDirEncrypt = 1;
constexpr unsigned kAesDirDecrypt = 2;

constexpr size_t kAesBlockSize = 16;
constexpr size_t kAesSectorSize = 512;

// Expanded key. Round keys are stored as the bytes of each 16-byte round key
// in order (word i holds key bytes 4i..4i+3 in memory order). The decryption
// keys are laid out for the equivalent inverse cipher: reversed, with
// InvMixColumns applied to the middle rounds.
struct alignas(16) AesKeySchedule {
  uint32_t m_adwEnc[60];  // 4 * (m_dwNr + 1) words used
  uint32_t m_adwDec[60];  // 4 * (m_dwNr + 1) words used
  uint32_t m_dwNk;        // key length in 32-bit words: 4, 6 or 8
  uint32_t m_dwNr;        // rounds: 10, 12 or 14
  uint8_t m_bFlags;       // kAesDirEncrypt | kAesDirDecrypt as set up
};

// Expands key (keyLen 16, 24 or 32) for the given directions (bit set of
// kAesDirEncrypt and kAesDirDecrypt) and returns keyLen. keyLen 0 is a query:
// returns the schedule's current key length in bytes (m_dwNk * 4) and changes
// nothing. Any other keyLen clears both direction bits and returns 0. A null
// key or schedule returns 0.
int AesSetKey(const uint8_t* key, size_t keyLen, unsigned directions, AesKeySchedule* ks);

// Overwrites the schedule with zeros (flags included).
void AesClearKey(AesKeySchedule* ks);

// CBC over whole blocks. len must be a multiple of 16, else 0 is returned and
// nothing is written; len 0 returns 1. iv is only read. in may equal out for
// both directions (decryption keeps the previous cipher block before it
// overwrites it). Returns 0 when the schedule was not set up for the
// direction.
int AesCbcEncrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t iv[16], const AesKeySchedule* ks);
int AesCbcDecrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t iv[16], const AesKeySchedule* ks);

// Single block, no chaining (in may equal out).
int AesEncryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]);
int AesDecryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]);

// Batch of independent 512-byte sectors: sector k is in[512k .. 512k+511]
// and is CBC-processed with its own IV ivs[k]. Several sectors run
// interleaved so that encryption, serial within one sector, still pipelines.
// in may equal out (both directions); otherwise the buffers must not overlap.
// ivs must not overlap out. False on a null argument (with sectorCount > 0)
// or a schedule not set up for the direction; sectorCount 0 is true.
bool AesCbcEncryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount,
                          const uint8_t (*ivs)[16]);
bool AesCbcDecryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount,
                          const uint8_t (*ivs)[16]);

// Sector IVs: ivs[k] = E_K(8 zero bytes || LE64(firstPosition + 512 * k)),
// the IV of the sector whose IV offset is firstPosition + 512 k. Needs the
// encryption direction. False on null arguments (with sectorCount > 0).
bool AesSectorIvs(const AesKeySchedule* ks, uint64_t firstPosition, size_t sectorCount, uint8_t (*ivs)[16]);

// Convenience: IVs from positions as above, then the batch transform, in
// chunks, with the IVs on the stack (no allocation). in may equal out.
bool AesEncryptSectorsAt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount,
                         uint64_t firstPosition);
bool AesDecryptSectorsAt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount,
                         uint64_t firstPosition);

// Which single-block implementation runs. Auto picks the best the processor
// supports (and honours QVF_AES_PORTABLE=1). Forcing an implementation the
// processor lacks falls back to Portable. Returns the one now in use.
enum class AesImpl { Auto, Portable, AesNi, Vaes, Vaes512 };
AesImpl AesSelectImplementation(AesImpl wanted);
AesImpl AesCurrentImplementation();
const char* AesImplementationName(AesImpl impl);
