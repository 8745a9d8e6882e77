// The crypto provider over the crypto library.
#include "crypto/provider/CryptoProvider.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "crypto/provider/ProviderPlatform.h"
#include "crypto/quasarlib/QuasarLib.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"

// dwTag holds kCipherPairTag while the pair is live. c_AESFree and c_AESDestroy clear it before
// delete, so PairOk fails for a pair that has gone through them.
struct CQxCipherPair {
  uint32_t dwTag;
  CRYPT_HANDLE hEncrypt;
  CRYPT_HANDLE hDecrypt;
};

// dwDigestId is the DIGEST_ID chosen by DigestIdForLength. c_DigestFinal uses it to look up how
// many bytes to copy out.
struct CQxDigest {
  uint32_t dwDigestId;
  CRYPT_HANDLE hDigest;
};

// Either owned by a c_PRNGInit caller, or stored in the calling thread's TLS slot by
// c_PRNGReadBytes.
struct CQxGenerator {
  CRYPT_HANDLE hPrng;
};

namespace {

// Zero means usable. c_loader_Init stores cryptInitSystem's result here, or 13 after a failed
// self-test. c_GenRandom stores 1 when no random source works. Every operation gates on Usable().
std::atomic<uint32_t> g_dwStatus{kCryptoStatusNotStarted};
// The count of successful c_loader_Init calls not yet matched by c_loader_Release.
std::atomic<int> g_nHolds{0};
std::atomic<PFN_CRYPTO_LOG> g_pfnLog{nullptr};
// Fault switches used only by c_GenRandom, set through c_TestSetRandomFaults.
std::atomic<bool> g_bFailSystemRandom{false};
std::atomic<bool> g_bFailHardwareRandom{false};

// Formats into a 512-byte line, and vsnprintf truncates longer output. CQxPreserveLastError keeps
// the thread's last-error value, so logging does not change an error code the caller reads
// afterwards.
void Log(const char* fmt, ...) {
  PFN_CRYPTO_LOG pfn = g_pfnLog.load();
  if (!pfn) return;
  CQxPreserveLastError keep;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  pfn(line);
}

inline bool Usable() { return g_dwStatus.load(std::memory_order_relaxed) == kCryptoStatusUsable; }

// Memory for the library: fresh pages with the block size in the first word.
void* LibAlloc(size_t n) {
  // Guards n + 4 against wrapping before the header word is added.
  if (n > SIZE_MAX - 4) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(QxPageAlloc(n + 4));
  if (!p) return nullptr;
  std::memset(p, 0, n + 4);
  // The total size is stored little-endian ahead of the block so LibFree can wipe and release
  // exactly that many bytes. For n = 100, the header holds 104 and the caller gets p + 4.
  StoreLE32(p, uint32_t(n + 4));
  return p + 4;
}

void LibFree(void* q) {
  if (!q) return;
  // Steps back over the header that LibAlloc put before the returned pointer. The wipe covers the
  // header as well as the data.
  uint8_t* p = static_cast<uint8_t*>(q) - 4;
  const uint32_t size = LoadLE32(p);
  QxSecureZero(p, size);
  QxPageFree(p, size);
}

// The current time as a 64-bit FILETIME count, written little-endian.
void LibGetTime(uint8_t out[8]) { StoreLE64(out, FileTimeToU64(QxNowFileTime())); }

const CRYPT_SYSTEM_CALLBACKS kCallbacks = {LibAlloc, LibFree, LibGetTime};

inline bool PairOk(const CQxCipherPair* p) { return p && p->dwTag == kCipherPairTag; }

// Maps a digest length to the DIGEST_ID whose c_DigestLengthOf entry has that length; for example,
// 32 gives 3. Length 28 has no id here.
int DigestIdForLength(uint32_t len) {
  switch (len) {
    case 16: return 0;
    case 20: return 1;
    case 32: return 3;
    case 48: return 4;
    case 64: return 5;
    default: return -1;
  }
}

}  // namespace

void c_SetLogSink(PFN_CRYPTO_LOG pfn) { g_pfnLog.store(pfn); }

uint32_t c_GetStatus() { return g_dwStatus.load(); }

int c_loader_Init() {
  Log("'c_loader_Init'");
  if (!QxQuasarLibLoad()) {
    Log("'c_loader_Init' failed with SEH. Is quasrlib.dll unavailable?");
    return 0;
  }
  // The library is started only while the status is not usable. A second Init on a running
  // provider just re-tests and adds a hold.
  if (g_dwStatus.load() != kCryptoStatusUsable) {
    int r = cryptInitSystem(&kCallbacks, 0, 0);
    g_dwStatus.store(uint32_t(r));
    if (r != CRYPT_OK) {
      Log("CRYPT_OK not ok.");
      return 0;
    }
  }
  // c_SelfTest only compares the stored status with kCryptoStatusUsable.
  if (!c_SelfTest()) {
    Log("CRYPT_SELFTEST_ERROR.");
    // Storing 13 switches every operation off until a later Init retries the start-up.
    g_dwStatus.store(kCryptoStatusSelfTest);
    return 0;
  }
  g_nHolds.fetch_add(1);
  return 1;
}

int c_loader_Release() {
  int holds = g_nHolds.load();
  // Decrements only while holds is positive, so concurrent releases cannot drive the count below
  // zero. compare_exchange_weak reloads holds when it loses a race.
  while (holds > 0 && !g_nHolds.compare_exchange_weak(holds, holds - 1)) {
  }
  if (holds <= 0) return 0;
  Log("'c_loader_Release'");
  // Destroys only the calling thread's generator. Other threads keep theirs.
  c_PRNGThreadExit();
  return holds - 1;
}

int c_SelfTest() {
  if (Usable()) return 1;
  Log("WARNING: c_SelfTest failed. Crypto functions will now not work.");
  return 0;
}

// ---- cipher pairs ----

int c_AESInit(const uint8_t* key, uint32_t keyLen, const uint8_t* iv, uint32_t ivLen, CQxCipherPair** ppPair) {
  if (!Usable()) return 0;
  if (!key || !iv || !ppPair || (keyLen != 16 && keyLen != 24 && keyLen != 32)) return 0;
  CQxCipherPair* pair = new (std::nothrow) CQxCipherPair{kCipherPairTag, nullptr, nullptr};
  if (!pair) return 0;
  if (cryptCipherInit(&pair->hEncrypt, CRYPT_ALGO_AES, CRYPT_MODE_CBC, key, keyLen, iv, ivLen, 0, CRYPT_ENCRYPT) !=
      CRYPT_OK) {
    delete pair;
    return 0;
  }
  // If the decrypting handle fails, the encrypting handle is destroyed so no half-built pair is
  // returned.
  if (cryptCipherInit(&pair->hDecrypt, CRYPT_ALGO_AES, CRYPT_MODE_CBC, key, keyLen, iv, ivLen, 0, CRYPT_DECRYPT) !=
      CRYPT_OK) {
    cryptCipherDestroy(pair->hEncrypt);
    delete pair;
    return 0;
  }
  *ppPair = pair;
  return 1;
}

int c_AESFree(CQxCipherPair* pPair) {
  // While switched off, the pair is left allocated and 1 is returned.
  if (!Usable()) return 1;
  if (!PairOk(pPair)) return 0;
  bool ok = cryptCipherDestroy(pPair->hEncrypt) == CRYPT_OK;
  // Both destroy calls run even if the first fails. The result is 1 only if both succeeded.
  ok = (cryptCipherDestroy(pPair->hDecrypt) == CRYPT_OK) && ok;
  pPair->dwTag = 0;
  delete pPair;
  return ok ? 1 : 0;
}

int c_AESDestroy(CQxCipherPair* pPair) {
  if (!PairOk(pPair)) return 0;
  cryptCipherDestroy(pPair->hEncrypt);
  cryptCipherDestroy(pPair->hDecrypt);
  pPair->dwTag = 0;
  delete pPair;
  return 1;
}

int c_AESEncrypt(CQxCipherPair* pPair, int pad, uint8_t* buffer, uint32_t* pLength, uint32_t capacity) {
  if (!Usable()) return 0;
  if (!PairOk(pPair) || !pLength) return 0;
  const uint32_t length = *pLength;
  uint32_t padding = 0;
  // Padding is always 1 to 16 bytes: length 20 gives 12 (required 32), and length 32 gives a full
  // extra block of 16 (required 48).
  if (pad)
    padding = 16 - length % 16;
  else if (length % 16 != 0)
    return 0;
  // Guards length + padding against wrapping past UINT32_MAX.
  if (length > UINT32_MAX - padding) return 0;
  const uint32_t required = length + padding;  // already whole blocks
  if (!buffer) {
    *pLength = required;
    if (required <= capacity) return 1;
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  if (required > capacity) return 0;
  // Writes the padding bytes after the data. Each byte holds the padding count; for example, 12
  // bytes of value 12.
  std::memset(buffer + length, int(padding), padding);
  if (cryptEncrypt(pPair->hEncrypt, buffer, required) != CRYPT_OK) return 0;
  *pLength = required;
  return 1;
}

int c_AESDecrypt(CQxCipherPair* pPair, int pad, uint8_t* buffer, uint32_t* pLength) {
  if (!Usable()) return 0;
  if (!PairOk(pPair) || !pLength || !buffer) return 0;
  const uint32_t length = *pLength;
  if (length == 0 || length % 16 != 0) return 0;
  if (cryptDecrypt(pPair->hDecrypt, buffer, length) != CRYPT_OK) return 0;
  if (pad) {
    // Only the last byte is read. For example, a final byte of 5 on a 32-byte buffer gives length
    // 27, and bytes 27 to 31 are zeroed.
    const uint32_t padding = buffer[length - 1];
    if (padding > 16) return 0;
    QxSecureZero(buffer + length - padding, padding);
    *pLength = length - padding;
  }
  return 1;
}

int c_AESGetIV(CQxCipherPair* pPair, uint8_t iv[16]) {
  if (!Usable()) return 0;
  if (!PairOk(pPair) || !iv) return 0;
  // The IV is read only from the encrypting handle.
  return cryptGetIv(pPair->hEncrypt, iv, 16) == CRYPT_OK ? 1 : 0;
}

int c_AESSetIV(CQxCipherPair* pPair, const uint8_t iv[16]) {
  if (!Usable()) return 0;
  if (!PairOk(pPair) || !iv) return 0;
  // Both handles get the same IV so encryption and decryption chain from one value. Both calls are
  // attempted even if the first fails.
  bool ok = cryptSetIv(pPair->hEncrypt, iv, 16) == CRYPT_OK;
  ok = (cryptSetIv(pPair->hDecrypt, iv, 16) == CRYPT_OK) && ok;
  return ok ? 1 : 0;
}

// ---- key wrap ----

int c_AESKeyWrap(const uint8_t* kek, uint32_t kekLen, const uint8_t* key, uint32_t keyLen, uint8_t* out,
                 uint32_t* pOutLen, uint32_t capacity) {
  if (!Usable()) return 0;
  if (!kek || !key || !out || !pOutLen) return 0;
  // n enters as the buffer capacity, and the library replaces it with the produced length.
  uint32_t n = capacity;
  if (cryptAesKeyWrap(out, &n, key, keyLen, kek, kekLen) != CRYPT_OK) return 0;
  *pOutLen = n;
  return 1;
}

int c_AESKeyUnwrap(const uint8_t* kek, uint32_t kekLen, const uint8_t* wrapped, uint32_t wrappedLen, uint8_t* out,
                   uint32_t* pOutLen, uint32_t capacity) {
  if (!Usable()) return 0;
  // Set to success before any check. Failures below return 0 without setting another error value
  // here.
  SetLastError(ERROR_SUCCESS);
  if (!pOutLen) return 0;
  uint32_t n = capacity;
  if (!kek || !wrapped || !out || cryptAesKeyUnwrap(out, &n, wrapped, wrappedLen, kek, kekLen) != CRYPT_OK) {
    *pOutLen = 0;
    return 0;
  }
  *pOutLen = n;
  return 1;
}

// ---- digests ----

uint32_t c_DigestLengthOf(uint32_t digestId) {
  // Indexed by DIGEST_ID. Ids 2 and 6 to 9 exist only here, because DigestIdForLength never yields
  // them.
  static const uint32_t kLengths[10] = {16, 20, 28, 32, 48, 64, 28, 32, 48, 64};
  if (digestId < 10) return kLengths[digestId];
  Log("Unknown DIGEST_ID.");
  return 0;
}

int c_DigestInit(uint32_t digestLength, CQxDigest** ppDigest) {
  if (!Usable()) return 0;
  const int id = DigestIdForLength(digestLength);
  if (id < 0 || !ppDigest) return 0;
  CQxDigest* d = new (std::nothrow) CQxDigest{uint32_t(id), nullptr};
  if (!d) return 0;
  // On a library failure the new object is deleted, so *ppDigest is only written on success.
  if (cryptDigestInit(&d->hDigest, id) != CRYPT_OK) {
    delete d;
    return 0;
  }
  *ppDigest = d;
  return 1;
}

int c_DigestUpdate(CQxDigest* pDigest, const uint8_t* data, uint32_t length) {
  if (!Usable()) return 0;
  if (!pDigest || (length && !data)) return 0;
  return cryptDigestUpdate(pDigest->hDigest, data, length) == CRYPT_OK ? 1 : 0;
}

uint32_t c_DigestFinal(CQxDigest* pDigest, uint8_t* out, uint32_t capacity) {
  if (!Usable()) return 0;
  if (!pDigest || (!out && capacity)) return 0;
  const uint32_t len = c_DigestLengthOf(pDigest->dwDigestId);
  if (len == 0) return 0;
  // 64 bytes is the largest length in the table. The buffer is wiped after the copy, so a capacity
  // of 16 on a 32-byte digest gets the first 16 bytes.
  uint8_t scratch[64];
  if (cryptDigestFinal(pDigest->hDigest, scratch) != CRYPT_OK) return 0;
  const uint32_t n = capacity < len ? capacity : len;
  if (n) std::memcpy(out, scratch, n);
  QxSecureZero(scratch, sizeof scratch);
  return n;
}

int c_DigestFree(CQxDigest* pDigest) {
  if (!Usable()) return 1;
  if (!pDigest) return 0;
  bool ok = cryptDigestDestroy(pDigest->hDigest) == CRYPT_OK;
  delete pDigest;
  return ok ? 1 : 0;
}

// ---- hash names ----

QxHashAlgo c_HashAlgoByName(const std::string& name) {
  // DIGEST_ID matches DigestIdForLength of the key length (32 → 3, 48 → 4, 64 → 5), so HMAC and
  // key derivation agree.
  if (name == "SHA-256") return {3, CRYPT_KDF_SHA256, 32};
  if (name == "SHA-384") return {4, CRYPT_KDF_SHA384, 48};
  if (name == "SHA-512") return {5, CRYPT_KDF_SHA512, 64};
  Log("Unknown hashing algorithm name '%s'. Hashing with this mechanic is not available. Falling back to default "
      "(SHA-1).",
      name.c_str());
  return {1, CRYPT_KDF_SHA1, 20};
}

// The name is converted to UTF-8 and then matched exactly.
QxHashAlgo c_HashAlgoByName(const std::u16string& name) { return c_HashAlgoByName(Utf16ToUtf8(name)); }

// ---- random ----

std::vector<uint8_t> c_GenRandom(uint32_t n) {
  if (!Usable()) return {};
  std::vector<uint8_t> result(n, 0);
  // The system source is tried first. n = 0 counts as success for both sources.
  bool ok = n == 0 || (!g_bFailSystemRandom && QxSystemRandom(result.data(), n));
  std::vector<uint8_t> hw(n, 0);
  // Both sources working gives the XOR of the two. Only hardware swaps in its bytes, and only
  // system keeps its own. With neither, the result stays all zeros.
  if (n == 0 || (!g_bFailHardwareRandom && cryptRdRandReadBytes(hw.data(), n) == CRYPT_OK)) {
    if (ok) {
      for (uint32_t i = 0; i < n; ++i) result[i] ^= hw[i];
    } else {
      result.swap(hw);
      ok = true;
    }
  }
  // After a swap, hw holds the unused system buffer. Wiping it covers either case.
  QxSecureZero(hw);
  if (!ok) {
    Log("[c_GenRandom] Error, no random source available, crypto disabled ");
    // Status 1 turns off every operation, including later c_GenRandom calls, which then return
    // empty vectors.
    g_dwStatus.store(kCryptoStatusNoRandom);
  }
  return result;
}

int c_PRNGInit(const uint8_t* seed, uint32_t seedLen, const uint8_t* seed2, uint32_t seed2Len,
               CQxGenerator** ppGen) {
  if (!Usable()) return 0;
  // The first seed is required; seed2 may be null.
  if (!ppGen || !seed || !seedLen) return 0;
  CQxGenerator* g = new (std::nothrow) CQxGenerator{nullptr};
  if (!g) return 0;
  if (cryptPrngInitEx(&g->hPrng, CRYPT_PRNG_HMAC_DRBG, seed, seedLen, seed2, seed2Len, 0, 0, 0, 0) != CRYPT_OK) {
    delete g;
    return 0;
  }
  *ppGen = g;
  return 1;
}

int c_PRNGFree(CQxGenerator* pGen) {
  if (!Usable()) return 1;
  if (!pGen) return 0;
  bool ok = cryptPrngDestroy(pGen->hPrng) == CRYPT_OK;
  delete pGen;
  return ok ? 1 : 0;
}

int c_PRNGReadBytes(CQxGenerator* pGen, uint8_t* out, uint32_t length) {
  if (!Usable()) return 0;
  if (!out && length) return 0;
  if (!pGen) {
    void* slot = nullptr;
    // Without an explicit generator, the calling thread's TLS slot supplies one, created lazily.
    if (!QxTlsGet(&slot)) {
      Log("ERROR! ::TlsGetValue generated an error.");
      return 0;
    }
    pGen = static_cast<CQxGenerator*>(slot);
    if (!pGen) {
      // If both random sources failed, the status has become 1. Usable() is then false and no
      // generator is seeded. If the provider was already off, the vectors are empty and the size
      // test fails.
      std::vector<uint8_t> seed = c_GenRandom(256);
      std::vector<uint8_t> seed2 = c_GenRandom(256);
      // Both sources failing switches the provider off; never seed from zeros.
      bool ok = Usable() && seed.size() == 256 && seed2.size() == 256 &&
                c_PRNGInit(seed.data(), 256, seed2.data(), 256, &pGen);
      QxSecureZero(seed);
      QxSecureZero(seed2);
      if (!ok) return 0;
      // If the generator cannot be stored in the slot, it is freed rather than kept.
      if (!QxTlsSet(pGen)) {
        c_PRNGFree(pGen);
        return 0;
      }
    }
  }
  return cryptPrngReadBytesEx(pGen->hPrng, out, length, 0, 0) == CRYPT_OK ? 1 : 0;
}

int c_PRNGThreadExit() {
  void* slot = nullptr;
  if (QxTlsGet(&slot) && slot) {
    CQxGenerator* g = static_cast<CQxGenerator*>(slot);
    cryptPrngDestroy(g->hPrng);
    delete g;
    // Clearing the slot makes the next read without a generator create a fresh one.
    QxTlsSet(nullptr);
  }
  return 1;
}

// Only the status word is reset; g_nHolds and the library state are not touched.
void c_TestResetProvider() { g_dwStatus.store(kCryptoStatusNotStarted); }

void c_TestSetRandomFaults(bool systemFails, bool hardwareFails) {
  g_bFailSystemRandom = systemFails;
  g_bFailHardwareRandom = hardwareFails;
}
