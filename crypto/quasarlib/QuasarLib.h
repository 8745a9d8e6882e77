// The crypto library: ciphers, digests, HMAC, key derivation, AES key wrap and
// generators behind plain C calls. Natively it is linked in statically; on
// Windows it is the separate quasarlib.dll, and the crypto provider reaches
// these same names through forwarders that load the library on first use.
//
// Every function returns CRYPT_OK (0) on success and a non-zero CRYPT_ERROR_*
// value on failure; lengths are in bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(QUASARLIB_BUILD_DLL)
#define QUASARLIB_API __declspec(dllexport)
#else
#define QUASARLIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPT_OK 0
#define CRYPT_ERROR_PARAM 1        // bad argument (null, length, id)
#define CRYPT_ERROR_NOTINITED 2    // cryptInitSystem has not succeeded
#define CRYPT_ERROR_MEMORY 3       // the allocate callback failed
#define CRYPT_ERROR_BUFFER 4       // output capacity too small
#define CRYPT_ERROR_INTEGRITY 5    // key unwrap: integrity check failed
#define CRYPT_ERROR_BACKEND 6      // the underlying primitive failed
#define CRYPT_ERROR_NORANDOM 7     // no hardware random generator
#define CRYPT_ERROR_SELFTEST 13    // known-answer self-test failed at start-up
#define CRYPT_ERROR_UNAVAILABLE 126  // the library could not be loaded (forwarders only)

// Algorithm and mode selectors of cryptCipherInit.
#define CRYPT_ALGO_AES 0
#define CRYPT_MODE_CBC 1
// Direction of cryptCipherInit.
#define CRYPT_DECRYPT 0
#define CRYPT_ENCRYPT 1

// Digest ids: 0 MD5 (16), 1 SHA-1 (20), 2 SHA-224, 3 SHA-256, 4 SHA-384,
// 5 SHA-512, 6 SHA3-224, 7 SHA3-256, 8 SHA3-384, 9 SHA3-512.
#define CRYPT_DIGEST_MAX 10
// Hash ids of cryptDeriveKey: 0 SHA-256, 1 SHA-384, 2 SHA-512, 3 SHA-1.
#define CRYPT_KDF_SHA256 0
#define CRYPT_KDF_SHA384 1
#define CRYPT_KDF_SHA512 2
#define CRYPT_KDF_SHA1 3
// Generator type of cryptPrngInitEx: HMAC_DRBG with SHA-256.
#define CRYPT_PRNG_HMAC_DRBG 1

typedef struct CRYPT_OBJECT_* CRYPT_HANDLE;

// Callbacks the library uses for its own memory and for the time.
typedef struct CRYPT_SYSTEM_CALLBACKS {
  void* (*pfnAlloc)(size_t n);
  void (*pfnFree)(void* p);
  void (*pfnGetTime)(uint8_t out[8]);  // FILETIME, little-endian
} CRYPT_SYSTEM_CALLBACKS;

// Start-up: keeps the callbacks, starts the primitives and runs a known-answer
// self-test (CRYPT_ERROR_SELFTEST when it fails). The two reserved arguments
// must be 0. May be called again; a later call replaces the callbacks only
// when no object is alive.
QUASARLIB_API int cryptInitSystem(const CRYPT_SYSTEM_CALLBACKS* callbacks, int reserved1, int reserved2);

// AES-CBC cipher over whole 16-byte blocks; the chain continues across calls.
QUASARLIB_API int cryptCipherInit(CRYPT_HANDLE* out, int algo, int mode, const uint8_t* key, uint32_t keyLen,
                                  const uint8_t* iv, uint32_t ivLen, int reserved, int direction);
QUASARLIB_API int cryptEncrypt(CRYPT_HANDLE h, uint8_t* buffer, uint32_t length);
QUASARLIB_API int cryptDecrypt(CRYPT_HANDLE h, uint8_t* buffer, uint32_t length);
QUASARLIB_API int cryptGetIv(CRYPT_HANDLE h, uint8_t* iv, uint32_t length);
QUASARLIB_API int cryptSetIv(CRYPT_HANDLE h, const uint8_t* iv, uint32_t length);
QUASARLIB_API int cryptCipherDestroy(CRYPT_HANDLE h);

// Digests. After cryptDigestFinal the handle starts a new message.
QUASARLIB_API int cryptDigestInit(CRYPT_HANDLE* out, int digestId);
QUASARLIB_API int cryptDigestUpdate(CRYPT_HANDLE h, const uint8_t* data, uint32_t length);
QUASARLIB_API int cryptDigestFinal(CRYPT_HANDLE h, uint8_t* out);  // out holds the digest length
QUASARLIB_API int cryptDigestDestroy(CRYPT_HANDLE h);

// HMAC (RFC 2104). cryptHmacFinal: *length is the capacity on entry and the
// MAC length on return; CRYPT_ERROR_BUFFER when the capacity is too small.
QUASARLIB_API int cryptHmacInit(CRYPT_HANDLE* out, int digestId, const uint8_t* key, uint32_t keyLen);
QUASARLIB_API int cryptHmacUpdate(CRYPT_HANDLE h, const uint8_t* data, uint32_t length);
QUASARLIB_API int cryptHmacFinal(CRYPT_HANDLE h, uint8_t* out, uint32_t* length);
QUASARLIB_API int cryptHmacDestroy(CRYPT_HANDLE h);

// PBKDF2 (RFC 8018) with HMAC over the named hash; iterations >= 1.
QUASARLIB_API int cryptDeriveKey(int kdfHashId, uint8_t* out, uint32_t keyLen, const uint8_t* password,
                                 uint32_t passwordLen, const uint8_t* salt, uint32_t saltLen, uint32_t iterations);

// RFC 3394 key wrap. *outLen is the capacity on entry and the produced length
// on return. The key must be a multiple of 8 bytes, at least 16. KEK lengths
// 16, 24, 32 are used as they are; 20 uses AES-128 on its first 16 bytes; 48
// and 64 use AES-256 on their first 32 bytes; others fail.
QUASARLIB_API int cryptAesKeyWrap(uint8_t* out, uint32_t* outLen, const uint8_t* key, uint32_t keyLen,
                                  const uint8_t* kek, uint32_t kekLen);
QUASARLIB_API int cryptAesKeyUnwrap(uint8_t* out, uint32_t* outLen, const uint8_t* wrapped, uint32_t wrappedLen,
                                    const uint8_t* kek, uint32_t kekLen);

// Seeded deterministic generator (HMAC_DRBG, SHA-256): seed is the entropy
// input, seed2 the nonce. The four reserved arguments must be 0.
QUASARLIB_API int cryptPrngInitEx(CRYPT_HANDLE* out, int type, const uint8_t* seed, uint32_t seedLen,
                                  const uint8_t* seed2, uint32_t seed2Len, int r1, int r2, int r3, int r4);
QUASARLIB_API int cryptPrngReadBytesEx(CRYPT_HANDLE h, uint8_t* out, uint32_t length, int r1, int r2);
QUASARLIB_API int cryptPrngDestroy(CRYPT_HANDLE h);

// The processor's hardware generator (RDRAND); CRYPT_ERROR_NORANDOM when the
// processor has none or it keeps failing.
QUASARLIB_API int cryptRdRandReadBytes(uint8_t* out, uint32_t length);

#ifdef __cplusplus
}
#endif
