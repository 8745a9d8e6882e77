// A small hash class family of the program's own, independent of the crypto
// library: CQxHash and the plain SHA-1 CQxSHA1.
#pragma once

#include <cstddef>
#include <cstdint>

class CQxHash {
 public:
  // Adds bytes to the message. After Finish, the next Update starts a new
  // message.
  virtual void Update(const uint8_t* data, size_t length) = 0;
  // Ends the message; returns the digest, held by the object until the next
  // Update or Finish.
  virtual const uint8_t* Finish() = 0;

 protected:
  ~CQxHash() = default;
};

class CQxSHA1 final : public CQxHash {
 public:
  static constexpr size_t kDigestLength = 20;

  CQxSHA1();
  ~CQxSHA1();
  void Update(const uint8_t* data, size_t length) override;
  const uint8_t* Finish() override;
  size_t DigestLength() const { return kDigestLength; }

 private:
  void Reset();
  void Block(const uint8_t* p);

  uint32_t m_adwState[5];
  uint64_t m_qwBytes;
  uint8_t m_abBuffer[64];
  size_t m_nBuffered;
  bool m_bFinished;
  uint8_t m_abDigest[kDigestLength];
};
