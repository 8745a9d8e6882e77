// Key manager of a medium opened by this program: adds the password policy,
// the wrong-password counters kept in the blob ("PWDFailures",
// "LastInvalidPWD") with temporary and permanent lock-out, and the password
// callback. The leaves decide where the blob is written back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/keyblob/SecureBytes.h"
#include "crypto/vlt/KeyBlobStore.h"
#include "crypto/vlt/MediumStatus.h"
#include "crypto/vlt/VLTCrypto.h"


constexpr size_t kPasswordBufferChars = 256;

struct PasswordPolicy;
class FsVLTCrypto;
// Copies the policy's note and lock-out parameters into the key manager.
void QxApplyPasswordPolicy(const PasswordPolicy& policy, FsVLTCrypto* keyManager);

class FsVLTCrypto : public VLTCrypto {
 public:
  FsVLTCrypto();
  ~FsVLTCrypto() override;

  // Also reads the policy (a policy that does not parse fails the load) and
  // "EnableCR".
  bool Load(const uint8_t* data, size_t length) override;
  bool PromptPassword(void* promptContext, bool newPassword, bool readOnlyHint, QxSecureU16* password) override;
  void OnUnlockFailed() override;
  void ReleaseString(QxSecureU16* password) override;
  virtual uint32_t QueryReserved();
  // Writes the blob back when the counters or records changed.
  virtual bool SaveBlob() = 0;
  // A fresh, empty key manager of the same kind over the same medium.
  virtual std::unique_ptr<FsVLTCrypto> CreateSibling() const = 0;

  void SetPasswordCallback(QxPasswordPrompt callback) { m_pfnCallback = std::move(callback); }
  void SetClock(QxUtcClock clock) { m_pfnClock = std::move(clock); }

  uint32_t WrongRoundCount() const { return m_dwWrongRounds; }
  const std::u16string& PasswordNote() const { return m_sPasswordNote; }
  int32_t RetryAttempts() const { return m_nRetryAttempts; }
  uint32_t TempLockTime() const { return m_dwTempLockTime; }
  int32_t LockAttempts() const { return m_nLockAttempts; }
  void SetLockParameters(int32_t retryAttempts, uint32_t tempLockTime, int32_t lockAttempts, const std::u16string& note);
  bool IsLocked() const { return m_bLocked != 0; }
  bool IsDirty() const { return m_bDirty != 0; }
  void SetDirty() { m_bDirty = 1; }
  bool ChallengeResponseEnabled() const { return m_bChallengeResponse != 0; }
  bool WasPrompted() const { return m_bPrompted != 0; }
  // "PWDFailures" as a count (0 unless it holds exactly 4 bytes).
  uint32_t StoredFailures() const;
  // LockAttempts reached: the full-access password is no longer judged.
  bool FullAccessLocked() const override;
  // Why the last count could not be written (UNLOCK_STATE_NOT_COUNTED).
  uint32_t CountError() const { return m_dwCountError; }

 protected:
  // Where the leaf keeps the blob, and whether it may be written there (the
  // container or device is open for writing).
  virtual IKeyBlobStore* BlobStore() const = 0;
  virtual bool BlobWritable() const = 0;
  // Shared by the leaves: writes the serialised blob to the store.
  bool SaveBlobTo(IKeyBlobStore* store, bool writable);
  // Counts an entered password before it is judged: "PWDFailures" + 1 and
  // "LastInvalidPWD" written to the medium (and flushed) ahead of the key
  // derivation. False only when a writable medium refused the write.
  bool CountGuess();
  // After a success (OnUnlockSucceeded of the leaves): a full-access
  // password clears the counters; otherwise, and when there were none, the
  // medium goes back to what it held before the guess was counted.
  void SettleCountersOnMedium();
  uint64_t NowUtc() const;

  uint32_t m_dwWrongRounds = 0;
  std::u16string m_sPasswordNote;
  int32_t m_nRetryAttempts = 0;
  uint32_t m_dwTempLockTime = 300;
  int32_t m_nLockAttempts = 0;
  uint8_t m_bLocked = 0;
  uint8_t m_bDirty = 0;
  uint8_t m_bChallengeResponse = 0;
  QxSecureBytes m_vPolicyText;
  QxPasswordPrompt m_pfnCallback;
  uint8_t m_bPrompted = 0;
  QxUtcClock m_pfnClock;

 private:
  void ForgetCountedGuess();
  // The guess in flight: counted in this blob (and on the medium when it can
  // be written); the counters and the stored form from before it.
  uint8_t m_bGuessCounted = 0;
  bool m_bHadFailures = false, m_bHadLastInvalid = false;
  QxSecureBytes m_vFailuresBefore, m_vLastInvalidBefore;
  std::vector<uint8_t> m_vStoredBefore;
  uint32_t m_dwCountError = 0;
};
