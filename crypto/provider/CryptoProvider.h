// The crypto provider: the one thin layer in front of the crypto library
// (crypto/quasarlib/QuasarLib.h). It owns the library's start-up, the
// process-wide status word that switches every operation off after a
// failure, cipher pairs, digest objects, generators and the per-thread
// random generator.
//
// Every operation first tests the status word; when it is not 0 the operation
// does nothing and returns its failure value (release operations then return
// success). Failures are 0 results; nothing throws. Diagnostic lines go to
// the sink set with c_SetLogSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Status word values.
constexpr uint32_t kCryptoStatusUsable = 0;
constexpr uint32_t kCryptoStatusNoRandom = 1;
constexpr uint32_t kCryptoStatusNotStarted = 2;
constexpr uint32_t kCryptoStatusSelfTest = 13;

constexpr uint32_t kCipherPairTag = 0xF53901D5u;

// Opaque objects, held by pointer.
struct CQxCipherPair;  // encrypting and decrypting AES-CBC handle, same key and IV
struct CQxDigest;      // DIGEST_ID and library digest handle
struct CQxGenerator;   // library generator handle

// Diagnostic output: each call passes one complete line without line end.
// The application connects this to its diagnostic log; null discards.
typedef void (*PFN_CRYPTO_LOG)(const char* line);
void c_SetLogSink(PFN_CRYPTO_LOG pfn);

// Status word (2 until c_loader_Init has succeeded).
uint32_t c_GetStatus();

// Start-up; 1 ready, 0 not. Retries the library start-up while the status
// word is not 0. On Windows a missing quasarlib.dll makes it log and return 0.
int c_loader_Init();
// Every successful c_loader_Init is a hold on the provider that its user
// ends with c_loader_Release: it destroys the calling thread's generator
// (its state is key material) and returns the holds left. The library stays
// started, so objects of other users remain valid; a release without a hold
// changes nothing and returns 0.
int c_loader_Release();
// 1 when the status word is 0; otherwise logs a warning and returns 0.
int c_SelfTest();

// AES-CBC cipher pair. keyLen 16, 24 or 32; ivLen 16.
int c_AESInit(const uint8_t* key, uint32_t keyLen, const uint8_t* iv, uint32_t ivLen, CQxCipherPair** ppPair);
int c_AESFree(CQxCipherPair* pPair);
// Destroys the pair whatever the status word, so the key schedule of a pair
// kept for a long time is wiped even when the provider was switched off
// while it lived. 1 when the pair was destroyed, 0 for a null or unknown one.
int c_AESDestroy(CQxCipherPair* pPair);
// In place. With pad set, PKCS#7 padding of 1..16 bytes is added; without it
// *pLength must be a multiple of 16. buffer null: size query, *pLength gets
// the required size; 1 when it fits in capacity, else 0 with the thread error
// ERROR_MORE_DATA (234). On success *pLength is the encrypted length.
int c_AESEncrypt(CQxCipherPair* pPair, int pad, uint8_t* buffer, uint32_t* pLength, uint32_t capacity);
// In place; *pLength must be a non-zero multiple of 16. With pad set the
// last byte P must be at most 16: *pLength becomes *pLength - P and the P
// removed bytes are overwritten with zeros (P = 0 leaves the length as is).
int c_AESDecrypt(CQxCipherPair* pPair, int pad, uint8_t* buffer, uint32_t* pLength);
int c_AESGetIV(CQxCipherPair* pPair, uint8_t iv[16]);        // encrypting handle's chaining value
int c_AESSetIV(CQxCipherPair* pPair, const uint8_t iv[16]);  // both handles

// RFC 3394 key wrap; *pOutLen gets the produced length. Unwrap clears the
// thread error first and sets *pOutLen to 0 on failure.
int c_AESKeyWrap(const uint8_t* kek, uint32_t kekLen, const uint8_t* key, uint32_t keyLen, uint8_t* out,
                 uint32_t* pOutLen, uint32_t capacity);
int c_AESKeyUnwrap(const uint8_t* kek, uint32_t kekLen, const uint8_t* wrapped, uint32_t wrappedLen, uint8_t* out,
                   uint32_t* pOutLen, uint32_t capacity);

// Digests by length: 16 (MD5), 20 (SHA-1), 32, 48, 64 (SHA-2). Other lengths
// (also 28) fail.
int c_DigestInit(uint32_t digestLength, CQxDigest** ppDigest);
int c_DigestUpdate(CQxDigest* pDigest, const uint8_t* data, uint32_t length);
// Copies min(capacity, digest length) bytes; returns that count, 0 on failure.
// The object then starts a new message.
uint32_t c_DigestFinal(CQxDigest* pDigest, uint8_t* out, uint32_t capacity);
int c_DigestFree(CQxDigest* pDigest);

// Generators. pGen null uses the calling thread's own generator, created on
// first use from two 256-byte outputs of c_GenRandom.
int c_PRNGReadBytes(CQxGenerator* pGen, uint8_t* out, uint32_t length);
// Destroys the calling thread's generator (a later read makes a new one).
int c_PRNGThreadExit();
// A seeded deterministic generator of one's own, and its release.
int c_PRNGInit(const uint8_t* seed, uint32_t seedLen, const uint8_t* seed2, uint32_t seed2Len,
               CQxGenerator** ppGen);
int c_PRNGFree(CQxGenerator* pGen);

// n bytes from the system generator XOR the processor's hardware generator
// (either alone when the other fails). When both fail the status word becomes
// 1 and the bytes are zeros. Empty when the status word is not 0 on entry.
std::vector<uint8_t> c_GenRandom(uint32_t n);

// Digest ids and lengths: 0→16, 1→20, 2,6→28, 3,7→32, 4,8→48, 5,9→64.
// Unknown ids log "Unknown DIGEST_ID." and give 0.
uint32_t c_DigestLengthOf(uint32_t digestId);

// The hash named in a key record: DIGEST_ID for HMAC, cryptDeriveKey hash id
// and derived key length. Exact, case-sensitive match of "SHA-256",
// "SHA-384", "SHA-512"; anything else logs a warning and gives SHA-1
// (1, 3, 20).
struct QxHashAlgo {
  uint32_t dwDigestId;
  int iKdfHashId;
  uint32_t dwKeyLength;
};
QxHashAlgo c_HashAlgoByName(const std::string& nameUtf8);
QxHashAlgo c_HashAlgoByName(const std::u16string& name);

// Test support: put the status word back to "not started" (2) and forget the
// library start-up. Not for production code.
void c_TestResetProvider();
// Test support: make the system and/or the hardware random source fail.
void c_TestSetRandomFaults(bool systemFails, bool hardwareFails);
