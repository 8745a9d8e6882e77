// The administrator's and help desk's side of the key blob, for the qvf tool
// and for tests: makes blobs with password, open, challenge, read-only and
// account records, the recovery flag and a password policy, and computes the
// help desk's responses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/keyblob/KeyBlob.h"
#include "crypto/keyblob/PropertyNode.h"
#include "crypto/keyblob/SecureBytes.h"

class CBlobAuthor {
 public:
  CBlobAuthor(const uint8_t* dek, size_t dekLength);
  ~CBlobAuthor();

  // Type 1 or 8. hashAlgo empty makes a legacy record.
  bool AddPasswordRecord(int32_t type, const std::u16string& password, const std::string& hashAlgo = "SHA-256",
                         int32_t iterations = 10000);
  void AddOpenRecord();
  // A challenge record with the given challenge (random 16 bytes when empty),
  // whose key is wrapped under a random 32-byte response key; the help desk
  // keeps the response key.
  bool AddChallengeRecord(std::vector<uint8_t> challenge, QxSecureBytes* responseKey);
  void AddAccountRecord(const std::u16string& userName, const std::u16string& userSID);
  void SetEnableCR(bool enable);
  // policyRoot: the policy's property tree (keys as the policy reader knows
  // them); stored Base64-encoded.
  bool SetPolicy(const CPropertyNode& policyRoot);
  void SetPolicyText(const std::string& text);
  void SetEid(const std::u16string& eid) { m_blob.SetEid(eid); }
  void SetKeyId(const std::string& keyID) { m_sKeyId = keyID; }

  CKeyBlob& Blob() { return m_blob; }
  bool Build(std::vector<uint8_t>* blob);

 private:
  QxSecureBytes m_vDek;
  std::string m_sKeyId = "00000000-0000-0000-0000-000000000000";
  CKeyBlob m_blob;
};

// Key form: the response key as the user types it (hex pairs, grouped).
std::string QxKeyFormResponseText(const uint8_t* responseKey, size_t length);
// Direct form for a challenge (its last two bytes are used): length, challenge
// tail, the key, check value, scrambled; as hex text. False for a challenge
// under 2 bytes or a key over 255 bytes.
bool QxDirectFormResponseText(const uint8_t* challenge, size_t challengeLength, const uint8_t* dek, size_t dekLength,
                              std::string* text);
