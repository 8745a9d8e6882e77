// Key recovery by challenge and response with the help desk.
//
// The access-denied and key-recovery dialogs (and the qvf tool) use CKeyAccess:
//   CKeyAccess access(store, callback);       // store: the opened container
//   access.IsRecoveryOffered()                 // show the key-recovery button?
//   access.GetChallengeText(&text)             // 0x8000 + text, 0x8008, 0x800B
//   access.SetPasswordWithResponse(response)   // asks for the new password
//        -> 0x8000 reset, 0x8001 cancelled, 0x8002 policy, 0x8008, 0x800A, 0x800B
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/keyblob/SecureBytes.h"
#include "crypto/vlt/FsVLTCrypto.h"
#include "crypto/vlt/KeyBlobStore.h"
#include "crypto/vlt/MediumKeys.h"
#include "crypto/vlt/MediumStatus.h"

// Response text (8-bit, as typed) to bytes: blanks, control characters and
// characters with the high bit set are skipped, other characters are hex
// digits (anything that is not a hex digit counts as 0), a final odd digit is
// dropped. False only for a missing text.
bool QxResponseTextToBytes(const char* text, std::vector<uint8_t>* bytes);

// Challenge bytes as shown to the user: two upper-case hex digits a byte, a
// line break after every 20th byte, otherwise a blank after every second byte.
std::u16string QxChallengeToText(const uint8_t* challenge, size_t length);

// The direct response form: descrambles a copy of the response, checks its
// trailing 16-bit check value and drops it. False for fewer than 2 bytes or a
// bad check value.
bool QxDescrambleResponse(const uint8_t* response, size_t length, QxSecureBytes* plain);
// The help desk's side of the same: appends the check value and scrambles.
void QxScrambleResponse(const uint8_t* plain, size_t length, std::vector<uint8_t>* response);

class CKeyAccess {
 public:
  CKeyAccess(IKeyBlobStore* store, QxPasswordPrompt prompt, EVltMediumKind kind = VLT_MEDIUM_CONTAINER);
  ~CKeyAccess();
  CKeyAccess(const CKeyAccess&) = delete;
  CKeyAccess& operator=(const CKeyAccess&) = delete;

  // Recovery is offered when the medium enables it ("EnableCR") and a
  // challenge can be made from its records.
  bool IsRecoveryOffered();
  // 0x8008 without a store or a readable blob, 0x800B when no challenge can be
  // made, else 0x8000 and the challenge text (the challenge is kept).
  uint32_t GetChallengeText(std::u16string* text);
  // Checks the response against the challenge shown, asks for a new
  // full-access password and writes the new blob.
  uint32_t SetPasswordWithResponse(const char* response);

  const std::vector<uint8_t>& Challenge() const { return m_vChallenge; }
  FsVLTCrypto* KeyManager() { return m_pKeyManager.get(); }

 private:
  IKeyBlobStore* m_pStore;
  QxPasswordPrompt m_pfnPrompt;
  EVltMediumKind m_eKind;
  std::unique_ptr<FsVLTCrypto> m_pKeyManager;
  std::vector<uint8_t> m_vChallenge;
};
