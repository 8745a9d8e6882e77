// Key schedule, implementation choice and the CBC and sector-batch entry
// points of the sector cipher.
#include "crypto/aes/Aes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/aes/AesInternal.h"
#include "platform/Endian.h"
#include "platform/SecureZero.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
// Enables CPUID and XGETBV detection on x86 builds. Elsewhere DetectCpu returns a
// default-constructed CpuFeatures.
#define QVF_AES_X86 1
#endif

namespace qvfaes {

namespace {

// Enables each hardware path only when the CPU has its instructions and the OS saves the registers
// it uses. Each flag also requires the one before it: vaes needs aesni, and vaes512 needs vaes.
CpuFeatures DetectCpu() {
  CpuFeatures f;
#ifdef QVF_AES_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Without leaf 1, every feature stays at its default.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool aes = (c >> 25) & 1, sse41 = (c >> 19) & 1, osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
  // The AES-NI path also needs SSE4.1.
  f.aesni = aes && sse41;
  bool ymmSaved = false;
  if (osxsave && avx) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // XGETBV may be executed only when OSXSAVE is set, which is why it sits behind that test.
    ymmSaved = (lo & 6) == 6;
  }
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  // Leaf 7 is read only if the CPU reports it. Otherwise b7 and c7 stay zero, and AVX2, VAES and
  // AVX-512F read as absent.
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a7, b7, c7, d7);
  }
  const bool avx2 = (b7 >> 5) & 1, vaes = (c7 >> 9) & 1, avx512f = (b7 >> 16) & 1;
  bool zmmSaved = false;
  if (ymmSaved) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    zmmSaved = (lo & 0xE6) == 0xE6;
  }
  f.vaes = f.aesni && ymmSaved && avx2 && vaes;
#if defined(__x86_64__)
  f.vaes512 = f.vaes && zmmSaved && avx512f;
#else
  // Eight vector registers leave 512-bit interleaving nothing to gain.
  (void)zmmSaved;
  (void)avx512f;
#endif
#endif
  return f;
}

// Maps a wanted implementation to one this CPU can run. Auto picks the widest available unless
// QVF_AES_PORTABLE starts with '1'. An explicit choice falls one step at a time: Vaes512 on a CPU
// with only AES-NI becomes Vaes, then AesNi. Portable passes through unchanged.
AesImpl Resolve(AesImpl wanted) {
  const CpuFeatures& f = Cpu();
  if (wanted == AesImpl::Auto) {
    const char* env = std::getenv("QVF_AES_PORTABLE");
    if (env && env[0] == '1') return AesImpl::Portable;
    return f.vaes512 ? AesImpl::Vaes512 : f.vaes ? AesImpl::Vaes : f.aesni ? AesImpl::AesNi : AesImpl::Portable;
  }
  if (wanted == AesImpl::Vaes512 && !f.vaes512) wanted = AesImpl::Vaes;
  if (wanted == AesImpl::Vaes && !f.vaes) wanted = AesImpl::AesNi;
  if (wanted == AesImpl::AesNi && !f.aesni) wanted = AesImpl::Portable;
  return wanted;
}

// The chosen implementation as an int, where -1 means not yet resolved.
std::atomic<int> g_impl{-1};

// Resolves lazily on first use. compare_exchange_strong keeps whichever value was stored first, so
// racing threads, or an AesSelectImplementation that got in between, all read back one value.
AesImpl Impl() {
  int v = g_impl.load(std::memory_order_relaxed);
  if (v < 0) {
    int fresh = int(Resolve(AesImpl::Auto));
    int expected = -1;
    g_impl.compare_exchange_strong(expected, fresh);
    v = g_impl.load();
  }
  return AesImpl(v);
}

// A schedule is usable for a direction only when AesSetKey set that flag and the round count is
// 10, 12 or 14. A schedule zeroed by AesClearKey fails both tests.
inline bool HasDir(const AesKeySchedule* ks, unsigned dir) {
  return ks && (ks->m_bFlags & dir) && (ks->m_dwNr == 10 || ks->m_dwNr == 12 || ks->m_dwNr == 14);
}

// Vaes and Vaes512 also go through NiEncryptBlock for single blocks.
inline void EncBlock(AesImpl impl, const AesKeySchedule* ks, const uint8_t* in, uint8_t* out) {
  if (impl == AesImpl::Portable)
    PortableEncryptBlock(ks, in, out);
  else
    NiEncryptBlock(ks, in, out);
}

inline void DecBlock(AesImpl impl, const AesKeySchedule* ks, const uint8_t* in, uint8_t* out) {
  if (impl == AesImpl::Portable)
    PortableDecryptBlock(ks, in, out);
  else
    NiDecryptBlock(ks, in, out);
}

// CBC encryption chains each block to the previous ciphertext, kept in v. Each input block is read
// before its output is written, so in and out may be the same buffer.
void PortableCbcEncrypt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks,
                        const uint8_t iv[16]) {
  uint8_t v[16];
  std::memcpy(v, iv, 16);
  for (size_t i = 0; i < blocks; ++i) {
    for (int j = 0; j < 16; ++j) v[j] ^= in[16 * i + j];
    PortableEncryptBlock(ks, v, v);
    std::memcpy(out + 16 * i, v, 16);
  }
}

void PortableCbcDecrypt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t blocks,
                        const uint8_t iv[16]) {
  uint8_t v[16], c[16], p[16];
  std::memcpy(v, iv, 16);
  for (size_t i = 0; i < blocks; ++i) {
    std::memcpy(c, in + 16 * i, 16);  // kept before out may overwrite it
    PortableDecryptBlock(ks, c, p);
    for (int j = 0; j < 16; ++j) out[16 * i + j] = uint8_t(p[j] ^ v[j]);
    // The next block is chained to this block's ciphertext, not to its plaintext.
    std::memcpy(v, c, 16);
  }
}

}  // namespace

const CpuFeatures& Cpu() {
  static const CpuFeatures f = DetectCpu();
  return f;
}

}  // namespace qvfaes

using namespace qvfaes;

// Expands a 16, 24 or 32 byte key into round keys for the requested directions and returns the key
// length, or 0 on bad input. keyLen 0 is a query that returns the length of the key already set. A
// bad key clears both direction flags, so the old schedule can no longer be used.
int AesSetKey(const uint8_t* key, size_t keyLen, unsigned directions, AesKeySchedule* ks) {
  if (!ks) return 0;
  if (keyLen == 0) return int(ks->m_dwNk * 4);
  if (!key || (keyLen != 16 && keyLen != 24 && keyLen != 32)) {
    ks->m_bFlags &= uint8_t(~(kAesDirEncrypt | kAesDirDecrypt));
    return 0;
  }
  const uint32_t nk = uint32_t(keyLen / 4);
  // For a 32-byte key: nk 8, nr 14, total 60 words. That is the size of w, and at 4 bytes per
  // word, the 240 bytes of enc and dec. A 16-byte key gives nk 4, nr 10, total 44.
  const uint32_t nr = nk + 6;
  const uint32_t total = 4 * (nr + 1);
  uint32_t w[60];
  for (uint32_t i = 0; i < nk; ++i) w[i] = LoadLE32(key + 4 * i);
  uint32_t rcon = 1;
  for (uint32_t i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = PortableSubWord((t >> 8) | (t << 24)) ^ rcon;
      // Doubles rcon in GF(2^8), reducing past 8 bits: after 0x80 comes 0x100 ^ 0x11b = 0x1b.
      rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
    } else if (nk > 6 && i % nk == 4) {
      t = PortableSubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  ks->m_dwNk = nk;
  ks->m_dwNr = nr;
  // Flags are reset before setting, so a direction not requested now is not left valid from an
  // earlier key.
  ks->m_bFlags = 0;
  // Round keys as the bytes of each round key in order.
  uint8_t enc[240];
  for (uint32_t i = 0; i < total; ++i) StoreLE32(enc + 4 * i, w[i]);
  if (directions & kAesDirEncrypt) {
    std::memcpy(ks->m_adwEnc, enc, 4 * total);
    ks->m_bFlags |= kAesDirEncrypt;
  }
  if (directions & kAesDirDecrypt) {
    uint8_t dec[240];
    // Builds the decrypt schedule in equivalent-inverse-cipher order: the last round key first,
    // the middle keys reversed with InvMixColumns applied, and the first round key last.
    std::memcpy(dec, enc + 16 * nr, 16);
    for (uint32_t r = 1; r < nr; ++r) PortableInvMixColumns(enc + 16 * (nr - r), dec + 16 * r);
    std::memcpy(dec + 16 * nr, enc, 16);
    std::memcpy(ks->m_adwDec, dec, 4 * total);
    ks->m_bFlags |= kAesDirDecrypt;
    QxSecureZero(dec, sizeof dec);
  }
  // Every temporary copy of key material is zeroed before returning.
  QxSecureZero(enc, sizeof enc);
  QxSecureZero(w, sizeof w);
  return int(keyLen);
}

void AesClearKey(AesKeySchedule* ks) {
  if (ks) QxSecureZero(ks, sizeof *ks);
}

int AesCbcEncrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t iv[16], const AesKeySchedule* ks) {
  // The length must be whole 16-byte blocks. Zero bytes succeeds at once, even with null pointers.
  if (len % 16 != 0) return 0;
  if (len == 0) return 1;
  if (!in || !out || !iv || !HasDir(ks, kAesDirEncrypt)) return 0;
  // One CBC chain runs block after block, so every hardware choice here goes through NiCbcEncrypt
  // rather than a VAES path.
  if (Impl() == AesImpl::Portable)
    PortableCbcEncrypt(ks, in, out, len / 16, iv);
  else
    NiCbcEncrypt(ks, in, out, len / 16, iv);
  return 1;
}

int AesCbcDecrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t iv[16], const AesKeySchedule* ks) {
  if (len % 16 != 0) return 0;
  if (len == 0) return 1;
  if (!in || !out || !iv || !HasDir(ks, kAesDirDecrypt)) return 0;
  if (Impl() == AesImpl::Portable)
    PortableCbcDecrypt(ks, in, out, len / 16, iv);
  else
    NiCbcDecrypt(ks, in, out, len / 16, iv);
  return 1;
}

int AesEncryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]) {
  if (!in || !out || !HasDir(ks, kAesDirEncrypt)) return 0;
  EncBlock(Impl(), ks, in, out);
  return 1;
}

int AesDecryptBlock(const AesKeySchedule* ks, const uint8_t in[16], uint8_t out[16]) {
  if (!in || !out || !HasDir(ks, kAesDirDecrypt)) return 0;
  DecBlock(Impl(), ks, in, out);
  return 1;
}

// Encrypts sectorCount independent CBC runs of kAesSectorSize bytes each, sector k starting from
// ivs[k]. Because the sectors do not chain to each other, the vector paths can work on several at
// once.
bool AesCbcEncryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount,
                          const uint8_t (*ivs)[16]) {
  if (sectorCount == 0) return true;
  if (!in || !out || !ivs || !HasDir(ks, kAesDirEncrypt)) return false;
  switch (Impl()) {
    case AesImpl::Vaes512:
      Vaes512EncryptSectors(ks, in, out, sectorCount, ivs);
      break;
    case AesImpl::Vaes:
      VaesEncryptSectors(ks, in, out, sectorCount, ivs);
      break;
    case AesImpl::AesNi:
      NiEncryptSectors(ks, in, out, sectorCount, ivs);
      break;
    default:
      for (size_t k = 0; k < sectorCount; ++k)
        PortableCbcEncrypt(ks, in + k * kAesSectorSize, out + k * kAesSectorSize, kAesSectorSize / 16, ivs[k]);
  }
  return true;
}

bool AesCbcDecryptSectors(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount,
                          const uint8_t (*ivs)[16]) {
  if (sectorCount == 0) return true;
  if (!in || !out || !ivs || !HasDir(ks, kAesDirDecrypt)) return false;
  switch (Impl()) {
    case AesImpl::Vaes512:
      Vaes512DecryptSectors(ks, in, out, sectorCount, ivs);
      break;
    case AesImpl::Vaes:
      VaesDecryptSectors(ks, in, out, sectorCount, ivs);
      break;
    case AesImpl::AesNi:
      NiDecryptSectors(ks, in, out, sectorCount, ivs);
      break;
    default:
      for (size_t k = 0; k < sectorCount; ++k)
        PortableCbcDecrypt(ks, in + k * kAesSectorSize, out + k * kAesSectorSize, kAesSectorSize / 16, ivs[k]);
  }
  return true;
}

// Makes each IV by encrypting, with the same key, a block of eight zero bytes followed by the
// sector's byte position in little-endian. Sector k sits at firstPosition + k * kAesSectorSize.
// This needs the encrypt direction even for callers that only decrypt.
bool AesSectorIvs(const AesKeySchedule* ks, uint64_t firstPosition, size_t sectorCount, uint8_t (*ivs)[16]) {
  if (sectorCount == 0) return true;
  if (!ivs || !HasDir(ks, kAesDirEncrypt)) return false;
  for (size_t k = 0; k < sectorCount; ++k) {
    std::memset(ivs[k], 0, 8);
    StoreLE64(ivs[k] + 8, firstPosition + uint64_t(k) * kAesSectorSize);
  }
  const AesImpl impl = Impl();
  if (impl == AesImpl::Portable) {
    for (size_t k = 0; k < sectorCount; ++k) PortableEncryptBlock(ks, ivs[k], ivs[k]);
  } else if (impl == AesImpl::Vaes512) {
    // ivs is one contiguous array, so all sectorCount IVs are encrypted in place as consecutive
    // blocks.
    Vaes512EncryptBlocks(ks, ivs[0], ivs[0], sectorCount);
  } else {
    NiEncryptBlocks(ks, ivs[0], ivs[0], sectorCount);
  }
  return true;
}

namespace {
// Making IVs 128 sectors at a time keeps the stack buffer at 128 * 16 = 2048 bytes.
constexpr size_t kIvChunk = 128;

// Processes sectors starting at byte position pos in batches, each batch with its own IVs: 300
// sectors run as 128, 128 and 44. Decrypting needs both directions because the IVs come from
// encryption.
template <bool kEncrypt>
bool SectorsAt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount, uint64_t pos) {
  if (sectorCount == 0) return true;
  if (!in || !out || !HasDir(ks, kAesDirEncrypt) || (!kEncrypt && !HasDir(ks, kAesDirDecrypt))) return false;
  alignas(16) uint8_t ivs[kIvChunk][16];
  for (size_t done = 0; done < sectorCount;) {
    size_t n = sectorCount - done < kIvChunk ? sectorCount - done : kIvChunk;
    AesSectorIvs(ks, pos + uint64_t(done) * kAesSectorSize, n, ivs);
    const size_t off = done * kAesSectorSize;
    if (kEncrypt)
      AesCbcEncryptSectors(ks, in + off, out + off, n, ivs);
    else
      AesCbcDecryptSectors(ks, in + off, out + off, n, ivs);
    done += n;
  }
  // The IVs are encryptions under the key, so they are wiped like other key-derived data.
  Wipe(ivs, sizeof ivs);
  return true;
}
}  // namespace

bool AesEncryptSectorsAt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount,
                         uint64_t firstPosition) {
  return SectorsAt<true>(ks, in, out, sectorCount, firstPosition);
}

bool AesDecryptSectorsAt(const AesKeySchedule* ks, const uint8_t* in, uint8_t* out, size_t sectorCount,
                         uint64_t firstPosition) {
  return SectorsAt<false>(ks, in, out, sectorCount, firstPosition);
}

// Forces an implementation, downgraded by Resolve if needed, for every later call in the process,
// replacing any lazily chosen one. Returns the implementation actually chosen.
AesImpl AesSelectImplementation(AesImpl wanted) {
  AesImpl impl = Resolve(wanted);
  g_impl.store(int(impl));
  return impl;
}

AesImpl AesCurrentImplementation() { return Impl(); }

// Auto and any value outside the enum both return "auto".
const char* AesImplementationName(AesImpl impl) {
  switch (impl) {
    case AesImpl::Portable:
      return "portable";
    case AesImpl::AesNi:
      return "AES-NI";
    case AesImpl::Vaes:
      return "VAES";
    case AesImpl::Vaes512:
      return "VAES-512";
    default:
      return "auto";
  }
}
