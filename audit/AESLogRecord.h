// The audit log's cipher state: the 16-byte log key and the running CBC
// chaining value. Every Encrypt or Decrypt continues the chain from the
// current IV and leaves the last ciphertext block as the new IV.
//
// One cipher pair of the crypto provider (its objects on the provider's
// wiped pages) is made by Init and kept until the key changes or the object
// goes away; each call sets its chaining value, so records cost no new
// cipher objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audit/AuditLogLayout.h"

struct CQxCipherPair;

class CAESLogRecord {
 public:
  CAESLogRecord();
  virtual ~CAESLogRecord();
  CAESLogRecord(const CAESLogRecord&) = delete;
  CAESLogRecord& operator=(const CAESLogRecord&) = delete;

  // Takes the given key and IV (16 bytes each); a null one is replaced by
  // fresh bytes from the crypto provider's generator. False when random bytes
  // cannot be had or the provider cannot make a cipher from the key; the
  // object then holds no key. The same key again keeps the cipher pair.
  bool Init(const uint8_t* key, const uint8_t* iv);

  // Zero-pads the plaintext to the next multiple of 16 and encrypts it.
  // False for empty input, before Init, or when the provider fails.
  bool Encrypt(const uint8_t* plaintext, size_t size, std::vector<uint8_t>* ciphertext);
  // Decrypts whole blocks (size a non-zero multiple of 16), no padding removed.
  bool Decrypt(const uint8_t* ciphertext, size_t size, std::vector<uint8_t>* plaintext);

  const uint8_t* GetKey() const { return m_abKey; }
  const uint8_t* GetIV() const { return m_abIV; }
  void SetIV(const uint8_t* iv);
  bool IsReady() const { return m_bReady; }

 private:
  void DropPair();

  CQxCipherPair* m_pPair;
  uint8_t m_abKey[kAuditKeySize];
  uint8_t m_abIV[kAuditBlockSize];
  bool m_bReady;
};
