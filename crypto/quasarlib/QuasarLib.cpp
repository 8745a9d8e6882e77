// The crypto library over libgcrypt. Objects are allocated through the
// callbacks given to cryptInitSystem; libgcrypt keeps its own contexts.
#include "crypto/quasarlib/QuasarLib.h"

#include <gcrypt.h>

#include <atomic>
#include <cstring>
#include <mutex>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define QUASARLIB_X86 1
#endif

namespace {

// Set by cryptInitSystem; every object is allocated and freed through these.
CRYPT_SYSTEM_CALLBACKS g_callbacks = {nullptr, nullptr, nullptr};
// Cleared only at start-up. Every entry point except cryptInitSystem checks it before using any
// other state.
std::atomic<bool> g_bInited{false};
// Count of live objects. cryptInitSystem replaces the callbacks only while it is zero, so no
// object is freed through a different pfnFree than the one that allocated it.
std::atomic<long> g_lObjects{0};
std::mutex g_initLock;

// The writes go through a volatile pointer so they cannot be dropped as dead stores before the
// memory is freed.
void Wipe(void* p, size_t n) {
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  while (n--) *q++ = 0;
}

// Distinct tags stored at the front of each object; Is() compares them, so a handle of one kind is
// refused by the functions of another.
enum ObjectKind : uint32_t { kCipher = 0x43495048, kDigest = 0x44494753, kHmac = 0x484d4143, kPrng = 0x50524e47 };

struct CipherObj {
  gcry_cipher_hd_t hd;
  int direction;
  // Kept in step with libgcrypt after every call, because libgcrypt's own IV cannot be read back.
  uint8_t iv[16];  // current chaining value
};
struct DigestObj {
  gcry_md_hd_t hd;
  int algo;
  unsigned len;
};
struct HmacObj {
  gcry_mac_hd_t hd;
  unsigned len;
};
// K and V are the generator's entire state; they are wiped when the object is freed.
struct PrngObj {  // HMAC_DRBG (SHA-256) working state
  uint8_t K[32];
  uint8_t V[32];
};

}  // namespace

struct CRYPT_OBJECT_ {
  uint32_t kind;
  union {
    CipherObj cipher;
    DigestObj digest;
    HmacObj hmac;
    PrngObj prng;
  } u;
};

namespace {

// The callbacks promise only 4-byte alignment; objects are placed on a
// 16-byte boundary inside the block, with the offset kept just before.
CRYPT_HANDLE NewObject(uint32_t kind) {
  // 16 extra bytes are enough to move the object up to a 16-byte boundary while leaving at least
  // one byte below it for the offset.
  const size_t size = sizeof(CRYPT_OBJECT_) + 16;
  uint8_t* raw = static_cast<uint8_t*>(g_callbacks.pfnAlloc(size));
  if (!raw) return nullptr;
  std::memset(raw, 0, size);
  // Rounds raw + 16 down to a 16-byte boundary, so the gap from raw is 1 to 16. For example, raw
  // 0x1004 gives 0x1010 (offset 12), and raw 0x1000 gives 0x1010 (offset 16); the offset always
  // fits in the byte p[-1].
  uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + 16) & ~uintptr_t(15);
  uint8_t* p = reinterpret_cast<uint8_t*>(at);
  p[-1] = uint8_t(p - raw);
  CRYPT_HANDLE h = reinterpret_cast<CRYPT_HANDLE>(p);
  h->kind = kind;
  ++g_lObjects;
  return h;
}

void FreeObject(CRYPT_HANDLE h) {
  uint8_t* p = reinterpret_cast<uint8_t*>(h);
  // Finds the start of the block again from the offset byte written by NewObject.
  uint8_t* raw = p - p[-1];
  Wipe(h, sizeof(CRYPT_OBJECT_));
  g_callbacks.pfnFree(raw);
  --g_lObjects;
}

// Also refuses a null handle and any call made before a successful cryptInitSystem.
inline bool Is(CRYPT_HANDLE h, uint32_t kind) { return g_bInited && h && h->kind == kind; }

int MdAlgo(int id) {
  static const int kAlgos[CRYPT_DIGEST_MAX] = {GCRY_MD_MD5,      GCRY_MD_SHA1,     GCRY_MD_SHA224,   GCRY_MD_SHA256,
                                               GCRY_MD_SHA384,   GCRY_MD_SHA512,   GCRY_MD_SHA3_224, GCRY_MD_SHA3_256,
                                               GCRY_MD_SHA3_384, GCRY_MD_SHA3_512};
  // Digest ids run from 0 to CRYPT_DIGEST_MAX - 1 and index the table in order. Any other id gives
  // 0, which callers report as CRYPT_ERROR_PARAM.
  return (id >= 0 && id < CRYPT_DIGEST_MAX) ? kAlgos[id] : 0;
}

int MacAlgo(int id) {
  static const int kAlgos[CRYPT_DIGEST_MAX] = {
      GCRY_MAC_HMAC_MD5,    GCRY_MAC_HMAC_SHA1,     GCRY_MAC_HMAC_SHA224,   GCRY_MAC_HMAC_SHA256,   GCRY_MAC_HMAC_SHA384,
      GCRY_MAC_HMAC_SHA512, GCRY_MAC_HMAC_SHA3_224, GCRY_MAC_HMAC_SHA3_256, GCRY_MAC_HMAC_SHA3_384, GCRY_MAC_HMAC_SHA3_512};
  return (id >= 0 && id < CRYPT_DIGEST_MAX) ? kAlgos[id] : 0;
}

bool StartGcrypt() {
  // When another component has already finished libgcrypt's initialization, the version check and
  // settings are skipped and that setup is used as is.
  if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    // Secure memory is turned off, and initialization is marked finished, before any other
    // libgcrypt call.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
  return true;
}

// Known answers: AES-128 (FIPS-197 appendix C.1) and SHA-256 of "abc".
bool SelfTest() {
  static const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  static const uint8_t pt[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  static const uint8_t ct[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  static const uint8_t abc[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                  0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                  0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  uint8_t out[32];
  gcry_cipher_hd_t hd;
  if (gcry_cipher_open(&hd, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_ECB, 0)) return false;
  bool ok = !gcry_cipher_setkey(hd, key, 16) && !gcry_cipher_encrypt(hd, out, 16, pt, 16) &&
            std::memcmp(out, ct, 16) == 0;
  gcry_cipher_close(hd);
  // The SHA-256 check runs even when the AES check failed; both results are combined in the
  // return.
  gcry_md_hash_buffer(GCRY_MD_SHA256, out, "abc", 3);
  return ok && std::memcmp(out, abc, 32) == 0;
}

// ---- HMAC_DRBG (SHA-256) ----

bool Hmac256(const uint8_t key[32], const uint8_t* a, size_t alen, const uint8_t* b, size_t blen, const uint8_t* c,
             size_t clen, uint8_t out[32]) {
  gcry_mac_hd_t hd;
  if (gcry_mac_open(&hd, GCRY_MAC_HMAC_SHA256, 0, nullptr)) return false;
  size_t len = 32;
  // A piece of length zero is skipped, so its pointer may be null.
  bool ok = !gcry_mac_setkey(hd, key, 32) && (!alen || !gcry_mac_write(hd, a, alen)) &&
            (!blen || !gcry_mac_write(hd, b, blen)) && (!clen || !gcry_mac_write(hd, c, clen)) &&
            !gcry_mac_read(hd, out, &len) && len == 32;
  gcry_mac_close(hd);
  return ok;
}

// K = HMAC(K, V || sep || d1 || d2); V = HMAC(K, V)
bool DrbgStep(PrngObj& s, uint8_t sep, const uint8_t* d1, size_t l1, const uint8_t* d2, size_t l2) {
  // The new key is computed into a local copy first, because the HMAC is keyed with the old K. The
  // copy is wiped afterwards.
  uint8_t k[32];
  gcry_mac_hd_t hd;
  if (gcry_mac_open(&hd, GCRY_MAC_HMAC_SHA256, 0, nullptr)) return false;
  size_t len = 32;
  bool ok = !gcry_mac_setkey(hd, s.K, 32) && !gcry_mac_write(hd, s.V, 32) && !gcry_mac_write(hd, &sep, 1) &&
            (!l1 || !gcry_mac_write(hd, d1, l1)) && (!l2 || !gcry_mac_write(hd, d2, l2)) &&
            !gcry_mac_read(hd, k, &len) && len == 32;
  gcry_mac_close(hd);
  if (ok) std::memcpy(s.K, k, 32);
  Wipe(k, sizeof k);
  // V is then recomputed under the new K; a failure in either step makes the whole step fail.
  return ok && Hmac256(s.K, s.V, 32, nullptr, 0, nullptr, 0, s.V);
}

// The update function, with the provided data given in up to two pieces.
bool DrbgUpdate(PrngObj& s, const uint8_t* d1, size_t l1, const uint8_t* d2, size_t l2) {
  if (!DrbgStep(s, 0x00, d1, l1, d2, l2)) return false;
  // The second pass, with separator 0x01, runs only when some data was provided; an update with no
  // data does only the first pass.
  return l1 + l2 == 0 || DrbgStep(s, 0x01, d1, l1, d2, l2);
}

// One generate request of at most 65536 bytes (the request limit of the
// construction).
bool DrbgGenerate(PrngObj& s, uint8_t* out, size_t n) {
  // V is advanced once per 32 output bytes. For example, 70 bytes take three HMACs and give 32 +
  // 32 + 6 bytes.
  while (n) {
    if (!Hmac256(s.K, s.V, 32, nullptr, 0, nullptr, 0, s.V)) return false;
    size_t take = n < 32 ? n : 32;
    std::memcpy(out, s.V, take);
    out += take;
    n -= take;
  }
  // After every request the state is updated with no data, so the bytes already returned cannot be
  // derived from the state left behind.
  return DrbgUpdate(s, nullptr, 0, nullptr, 0);
}

#ifdef QUASARLIB_X86
bool HasRdRand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // CPUID leaf 1 reports RDRAND support in bit 30 of ECX.
  return __get_cpuid(1, &a, &b, &c, &d) && ((c >> 30) & 1);
}

__attribute__((target("rdrnd"))) bool RdRand32(uint32_t* v) {
  // RDRAND may report no value available; up to 10 attempts are made before giving up.
  for (int i = 0; i < 10; ++i) {
    unsigned int x;
    if (_rdrand32_step(&x)) {
      *v = x;
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

extern "C" {

int cryptInitSystem(const CRYPT_SYSTEM_CALLBACKS* callbacks, int reserved1, int reserved2) {
  // The callbacks must all be set and the reserved arguments zero.
  if (!callbacks || !callbacks->pfnAlloc || !callbacks->pfnFree || !callbacks->pfnGetTime || reserved1 || reserved2)
    return CRYPT_ERROR_PARAM;
  std::lock_guard<std::mutex> lock(g_initLock);
  // Each call may supply new callbacks, but they are adopted only before the first successful
  // start or while no objects are alive.
  if (!g_bInited || g_lObjects == 0) g_callbacks = *callbacks;
  if (!StartGcrypt()) return CRYPT_ERROR_BACKEND;
  // The known-answer tests run again on every call; g_bInited is set only after they pass.
  if (!SelfTest()) return CRYPT_ERROR_SELFTEST;
  g_bInited = true;
  return CRYPT_OK;
}

int cryptCipherInit(CRYPT_HANDLE* out, int algo, int mode, const uint8_t* key, uint32_t keyLen, const uint8_t* iv,
                    uint32_t ivLen, int reserved, int direction) {
  if (!g_bInited) return CRYPT_ERROR_NOTINITED;
  if (!out || algo != CRYPT_ALGO_AES || mode != CRYPT_MODE_CBC || !key || !iv || ivLen != 16 || reserved ||
      (direction != CRYPT_ENCRYPT && direction != CRYPT_DECRYPT))
    return CRYPT_ERROR_PARAM;
  // The AES key size is chosen by key length: 16 gives AES-128, 24 gives AES-192, 32 gives
  // AES-256; any other length is refused.
  int ga = keyLen == 16 ? GCRY_CIPHER_AES128 : keyLen == 24 ? GCRY_CIPHER_AES192 : keyLen == 32 ? GCRY_CIPHER_AES256 : 0;
  if (!ga) return CRYPT_ERROR_PARAM;
  CRYPT_HANDLE h = NewObject(kCipher);
  if (!h) return CRYPT_ERROR_MEMORY;
  CipherObj& c = h->u.cipher;
  if (gcry_cipher_open(&c.hd, ga, GCRY_CIPHER_MODE_CBC, 0)) {
    FreeObject(h);
    return CRYPT_ERROR_BACKEND;
  }
  if (gcry_cipher_setkey(c.hd, key, keyLen) || gcry_cipher_setiv(c.hd, iv, 16)) {
    gcry_cipher_close(c.hd);
    FreeObject(h);
    return CRYPT_ERROR_BACKEND;
  }
  c.direction = direction;
  // The starting IV is recorded so cryptGetIv can report it before any data is processed.
  std::memcpy(c.iv, iv, 16);
  *out = h;
  return CRYPT_OK;
}

// One handle serves only the direction it was created for. The data is processed in place and must
// be a whole number of 16-byte blocks; zero length succeeds without calling libgcrypt.
static int CipherRun(CRYPT_HANDLE h, uint8_t* buffer, uint32_t length, int direction) {
  if (!Is(h, kCipher)) return CRYPT_ERROR_PARAM;
  CipherObj& c = h->u.cipher;
  if (c.direction != direction || length % 16 != 0 || (length && !buffer)) return CRYPT_ERROR_PARAM;
  if (length == 0) return CRYPT_OK;
  uint8_t last[16];
  // In-place decryption overwrites the last ciphertext block, which is the next chaining value, so
  // it is saved first.
  if (direction == CRYPT_DECRYPT) std::memcpy(last, buffer + length - 16, 16);
  gcry_error_t e = direction == CRYPT_ENCRYPT ? gcry_cipher_encrypt(c.hd, buffer, length, nullptr, 0)
                                              : gcry_cipher_decrypt(c.hd, buffer, length, nullptr, 0);
  if (e) return CRYPT_ERROR_BACKEND;
  // The new IV is always the last ciphertext block: the output after encrypting, or the saved
  // input after decrypting. Calls can therefore be chained across buffers.
  std::memcpy(c.iv, direction == CRYPT_ENCRYPT ? buffer + length - 16 : last, 16);
  return CRYPT_OK;
}

int cryptEncrypt(CRYPT_HANDLE h, uint8_t* buffer, uint32_t length) { return CipherRun(h, buffer, length, CRYPT_ENCRYPT); }
int cryptDecrypt(CRYPT_HANDLE h, uint8_t* buffer, uint32_t length) { return CipherRun(h, buffer, length, CRYPT_DECRYPT); }

int cryptGetIv(CRYPT_HANDLE h, uint8_t* iv, uint32_t length) {
  if (!Is(h, kCipher) || !iv || length != 16) return CRYPT_ERROR_PARAM;
  std::memcpy(iv, h->u.cipher.iv, 16);
  return CRYPT_OK;
}

int cryptSetIv(CRYPT_HANDLE h, const uint8_t* iv, uint32_t length) {
  if (!Is(h, kCipher) || !iv || length != 16) return CRYPT_ERROR_PARAM;
  // libgcrypt is updated before the stored copy, so the two stay equal when setting the IV fails.
  if (gcry_cipher_setiv(h->u.cipher.hd, iv, 16)) return CRYPT_ERROR_BACKEND;
  std::memcpy(h->u.cipher.iv, iv, 16);
  return CRYPT_OK;
}

int cryptCipherDestroy(CRYPT_HANDLE h) {
  if (!Is(h, kCipher)) return CRYPT_ERROR_PARAM;
  gcry_cipher_close(h->u.cipher.hd);
  FreeObject(h);
  return CRYPT_OK;
}

int cryptDigestInit(CRYPT_HANDLE* out, int digestId) {
  if (!g_bInited) return CRYPT_ERROR_NOTINITED;
  int algo = MdAlgo(digestId);
  if (!out || !algo) return CRYPT_ERROR_PARAM;
  CRYPT_HANDLE h = NewObject(kDigest);
  if (!h) return CRYPT_ERROR_MEMORY;
  if (gcry_md_open(&h->u.digest.hd, algo, 0)) {
    FreeObject(h);
    return CRYPT_ERROR_BACKEND;
  }
  h->u.digest.algo = algo;
  // Digest length in bytes, for example 32 for SHA-256; cryptDigestFinal copies this many bytes,
  // so out must hold at least that.
  h->u.digest.len = gcry_md_get_algo_dlen(algo);
  *out = h;
  return CRYPT_OK;
}

int cryptDigestUpdate(CRYPT_HANDLE h, const uint8_t* data, uint32_t length) {
  if (!Is(h, kDigest) || (length && !data)) return CRYPT_ERROR_PARAM;
  if (length) gcry_md_write(h->u.digest.hd, data, length);
  return CRYPT_OK;
}

int cryptDigestFinal(CRYPT_HANDLE h, uint8_t* out) {
  if (!Is(h, kDigest) || !out) return CRYPT_ERROR_PARAM;
  // gcry_md_read finishes the hash when needed. The reset that follows lets the same handle start
  // a new message.
  const unsigned char* d = gcry_md_read(h->u.digest.hd, h->u.digest.algo);
  if (!d) return CRYPT_ERROR_BACKEND;
  std::memcpy(out, d, h->u.digest.len);
  gcry_md_reset(h->u.digest.hd);
  return CRYPT_OK;
}

int cryptDigestDestroy(CRYPT_HANDLE h) {
  if (!Is(h, kDigest)) return CRYPT_ERROR_PARAM;
  gcry_md_close(h->u.digest.hd);
  FreeObject(h);
  return CRYPT_OK;
}

int cryptHmacInit(CRYPT_HANDLE* out, int digestId, const uint8_t* key, uint32_t keyLen) {
  if (!g_bInited) return CRYPT_ERROR_NOTINITED;
  int algo = MacAlgo(digestId);
  // A zero-length key may be null; the placeholder below then gives libgcrypt a valid pointer.
  if (!out || !algo || (keyLen && !key)) return CRYPT_ERROR_PARAM;
  CRYPT_HANDLE h = NewObject(kHmac);
  if (!h) return CRYPT_ERROR_MEMORY;
  static const uint8_t kEmpty[1] = {0};
  if (gcry_mac_open(&h->u.hmac.hd, algo, 0, nullptr)) {
    FreeObject(h);
    return CRYPT_ERROR_BACKEND;
  }
  if (gcry_mac_setkey(h->u.hmac.hd, keyLen ? key : kEmpty, keyLen)) {
    gcry_mac_close(h->u.hmac.hd);
    FreeObject(h);
    return CRYPT_ERROR_BACKEND;
  }
  h->u.hmac.len = gcry_mac_get_algo_maclen(algo);
  *out = h;
  return CRYPT_OK;
}

int cryptHmacUpdate(CRYPT_HANDLE h, const uint8_t* data, uint32_t length) {
  if (!Is(h, kHmac) || (length && !data)) return CRYPT_ERROR_PARAM;
  if (length && gcry_mac_write(h->u.hmac.hd, data, length)) return CRYPT_ERROR_BACKEND;
  return CRYPT_OK;
}

int cryptHmacFinal(CRYPT_HANDLE h, uint8_t* out, uint32_t* length) {
  if (!Is(h, kHmac) || !out || !length) return CRYPT_ERROR_PARAM;
  // *length holds the buffer size on entry and the written size on return. For example,
  // HMAC-SHA-256 needs 32, so a 20-byte buffer gets CRYPT_ERROR_BUFFER.
  if (*length < h->u.hmac.len) return CRYPT_ERROR_BUFFER;
  size_t n = h->u.hmac.len;
  if (gcry_mac_read(h->u.hmac.hd, out, &n) || n != h->u.hmac.len) return CRYPT_ERROR_BACKEND;
  *length = uint32_t(n);
  // Resets the handle for a new message.
  gcry_mac_reset(h->u.hmac.hd);
  return CRYPT_OK;
}

int cryptHmacDestroy(CRYPT_HANDLE h) {
  if (!Is(h, kHmac)) return CRYPT_ERROR_PARAM;
  gcry_mac_close(h->u.hmac.hd);
  FreeObject(h);
  return CRYPT_OK;
}

int cryptDeriveKey(int kdfHashId, uint8_t* out, uint32_t keyLen, const uint8_t* password, uint32_t passwordLen,
                   const uint8_t* salt, uint32_t saltLen, uint32_t iterations) {
  if (!g_bInited) return CRYPT_ERROR_NOTINITED;
  // kdfHashId selects the PBKDF2 hash: 0 SHA-256, 1 SHA-384, 2 SHA-512, 3 SHA-1.
  static const int kHashes[4] = {GCRY_MD_SHA256, GCRY_MD_SHA384, GCRY_MD_SHA512, GCRY_MD_SHA1};
  if (kdfHashId < 0 || kdfHashId > 3 || !out || keyLen == 0 || (passwordLen && !password) || (saltLen && !salt) ||
      iterations == 0)
    return CRYPT_ERROR_PARAM;
  static const uint8_t kEmpty[1] = {0};
  // Empty password or salt are passed as the non-null placeholder with length zero.
  if (gcry_kdf_derive(passwordLen ? password : kEmpty, passwordLen, GCRY_KDF_PBKDF2, kHashes[kdfHashId],
                      saltLen ? salt : kEmpty, saltLen, iterations, keyLen, out))
    return CRYPT_ERROR_BACKEND;
  return CRYPT_OK;
}

static int WrapCipher(const uint8_t* kek, uint32_t kekLen, gcry_cipher_hd_t* hd) {
  int algo;
  uint32_t use;
  switch (kekLen) {
    case 16: algo = GCRY_CIPHER_AES128; use = 16; break;
    case 24: algo = GCRY_CIPHER_AES192; use = 24; break;
    case 32: algo = GCRY_CIPHER_AES256; use = 32; break;
    // A 20-byte key-encryption key is used as AES-128 over its first 16 bytes. A 48- or 64-byte
    // one is used as AES-256 over its first 32.
    case 20: algo = GCRY_CIPHER_AES128; use = 16; break;
    case 48:
    case 64: algo = GCRY_CIPHER_AES256; use = 32; break;
    default: return CRYPT_ERROR_PARAM;
  }
  if (gcry_cipher_open(hd, algo, GCRY_CIPHER_MODE_AESWRAP, 0)) return CRYPT_ERROR_BACKEND;
  if (gcry_cipher_setkey(*hd, kek, use)) {
    gcry_cipher_close(*hd);
    return CRYPT_ERROR_BACKEND;
  }
  return CRYPT_OK;
}

int cryptAesKeyWrap(uint8_t* out, uint32_t* outLen, const uint8_t* key, uint32_t keyLen, const uint8_t* kek,
                    uint32_t kekLen) {
  if (!g_bInited) return CRYPT_ERROR_NOTINITED;
  // The key must be at least two 8-byte blocks. The upper limit keeps keyLen + 8 from overflowing
  // uint32_t.
  if (!out || !outLen || !key || !kek || keyLen < 16 || keyLen % 8 != 0 || keyLen > 0x10000000u)
    return CRYPT_ERROR_PARAM;
  if (*outLen < keyLen + 8) return CRYPT_ERROR_BUFFER;
  gcry_cipher_hd_t hd;
  int r = WrapCipher(kek, kekLen, &hd);
  if (r) return r;
  gcry_error_t e = gcry_cipher_encrypt(hd, out, keyLen + 8, key, keyLen);
  gcry_cipher_close(hd);
  if (e) return CRYPT_ERROR_BACKEND;
  *outLen = keyLen + 8;
  return CRYPT_OK;
}

int cryptAesKeyUnwrap(uint8_t* out, uint32_t* outLen, const uint8_t* wrapped, uint32_t wrappedLen, const uint8_t* kek,
                      uint32_t kekLen) {
  if (!g_bInited) return CRYPT_ERROR_NOTINITED;
  if (!out || !outLen || !wrapped || !kek || wrappedLen < 24 || wrappedLen % 8 != 0 || wrappedLen > 0x10000008u)
    return CRYPT_ERROR_PARAM;
  // The unwrapped key is 8 bytes shorter than its input; for example, 40 bytes give 32.
  if (*outLen < wrappedLen - 8) return CRYPT_ERROR_BUFFER;
  gcry_cipher_hd_t hd;
  int r = WrapCipher(kek, kekLen, &hd);
  if (r) return r;
  gcry_error_t e = gcry_cipher_decrypt(hd, out, wrappedLen - 8, wrapped, wrappedLen);
  gcry_cipher_close(hd);
  if (e) {
    // On any failure the partial output is wiped. A failed integrity check is reported as
    // CRYPT_ERROR_INTEGRITY, apart from other backend errors.
    Wipe(out, wrappedLen - 8);
    return gcry_err_code(e) == GPG_ERR_CHECKSUM ? CRYPT_ERROR_INTEGRITY : CRYPT_ERROR_BACKEND;
  }
  *outLen = wrappedLen - 8;
  return CRYPT_OK;
}

int cryptPrngInitEx(CRYPT_HANDLE* out, int type, const uint8_t* seed, uint32_t seedLen, const uint8_t* seed2,
                    uint32_t seed2Len, int r1, int r2, int r3, int r4) {
  if (!g_bInited) return CRYPT_ERROR_NOTINITED;
  if (!out || type != CRYPT_PRNG_HMAC_DRBG || !seed || seedLen == 0 || (seed2Len && !seed2) || r1 || r2 || r3 || r4)
    return CRYPT_ERROR_PARAM;
  CRYPT_HANDLE h = NewObject(kPrng);
  if (!h) return CRYPT_ERROR_MEMORY;
  PrngObj& s = h->u.prng;
  // Fixed starting values of K and V, then an update with both seed pieces, which are hashed as
  // one string.
  std::memset(s.K, 0x00, 32);
  std::memset(s.V, 0x01, 32);
  if (!DrbgUpdate(s, seed, seedLen, seed2, seed2Len)) {
    FreeObject(h);
    return CRYPT_ERROR_BACKEND;
  }
  *out = h;
  return CRYPT_OK;
}

int cryptPrngReadBytesEx(CRYPT_HANDLE h, uint8_t* out, uint32_t length, int r1, int r2) {
  if (!Is(h, kPrng) || (length && !out) || r1 || r2) return CRYPT_ERROR_PARAM;
  while (length) {
    // Large reads are split into requests of at most 65536 bytes, each followed by a state update.
    // For example, 150000 bytes become 65536 + 65536 + 18928.
    uint32_t take = length < 65536 ? length : 65536;
    if (!DrbgGenerate(h->u.prng, out, take)) return CRYPT_ERROR_BACKEND;
    out += take;
    length -= take;
  }
  return CRYPT_OK;
}

int cryptPrngDestroy(CRYPT_HANDLE h) {
  if (!Is(h, kPrng)) return CRYPT_ERROR_PARAM;
  FreeObject(h);
  return CRYPT_OK;
}

int cryptRdRandReadBytes(uint8_t* out, uint32_t length) {
  if (length && !out) return CRYPT_ERROR_PARAM;
#ifdef QUASARLIB_X86
  // Tested once, on the first call; CPUs without RDRAND always get CRYPT_ERROR_NORANDOM.
  static const bool has = HasRdRand();
  if (!has) return CRYPT_ERROR_NORANDOM;
  while (length) {
    uint32_t v;
    if (!RdRand32(&v)) return CRYPT_ERROR_NORANDOM;
    uint32_t take = length < 4 ? length : 4;
    // Each RDRAND value supplies up to 4 bytes in host byte order; the last value may be cut
    // short, and v is cleared after use.
    std::memcpy(out, &v, take);
    out += take;
    length -= take;
    v = 0;
  }
  return CRYPT_OK;
#else
  // Without x86 there is no hardware source, so every call fails.
  return CRYPT_ERROR_NORANDOM;
#endif
}

}  // extern "C"
