// The key manager of one medium: owns the parsed key blob, unlocks the data
// key from it with a password (or the open record), and carries the unlock
// state that the open, change and recovery sequences turn into status codes.
// One object lives for one open attempt, password change or recovery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/keyblob/KeyBlob.h"
#include "crypto/keyblob/SecureBytes.h"

// Why the last unlock or new-password prompt failed.
enum : uint32_t {
  UNLOCK_STATE_OK = 0,
  UNLOCK_STATE_NO_CALLBACK = 1,
  UNLOCK_STATE_CANCELLED = 2,
  UNLOCK_STATE_NOT_PROMPTED = 3,
  UNLOCK_STATE_TEMP_LOCKED = 4,
  UNLOCK_STATE_POLICY = 5,
  UNLOCK_STATE_LOCKED = 6,
  UNLOCK_STATE_PASSWORD_EXISTS = 7,
  // A password was entered, but its count could not be written to a medium
  // open for writing; it was not judged (CountError() tells why).
  UNLOCK_STATE_NOT_COUNTED = 8,
};

// Thread error when the password records report a fitting check but the key
// does not come out.
constexpr uint32_t kErrorBadData = 0x80090005u;
constexpr uint32_t kErrorFail = 0x80004005u;

class VLTCrypto {
 public:
  VLTCrypto() = default;
  virtual ~VLTCrypto();
  VLTCrypto(const VLTCrypto&) = delete;
  VLTCrypto& operator=(const VLTCrypto&) = delete;

  // The virtual operations, in this order.
  virtual bool Serialize(QxSecureBytes* out);
  virtual bool Load(const uint8_t* data, size_t length);
  virtual bool NeedsRewrite() const;
  // The open record's key, else a password through PromptPassword tried on
  // every password record. On failure the thread error is 5, 1223 or
  // 0x80090005 and UnlockState() tells why.
  virtual bool Unlock(void* promptContext, QxSecureBytes* dek);
  // Key recovery: the response unwraps the matching challenge record's key
  // (key form, the record is removed when asked) or carries the key (direct
  // form).
  virtual bool RecoverWithResponse(const uint8_t* challenge, size_t challengeLength, const uint8_t* response,
                                   size_t responseLength, QxSecureBytes* dek, bool removeRecord);
  virtual bool IsAvailable();
  // A password typed by the user, or false (no password).
  virtual bool PromptPassword(void* promptContext, bool newPassword, bool readOnlyHint, QxSecureU16* password);
  virtual void StoreAccountKey();
  // Account-assisted unwrap is not available here: always 2.
  virtual uint32_t AccountDecrypt();
  virtual std::u16string GetAccountName();
  virtual void OnUnlockSucceeded();
  virtual void OnUnlockFailed();
  virtual void ReleaseString(QxSecureU16* password);
  // The medium is locked for good: full-access password records are not
  // judged at all (read-only ones still are).
  virtual bool FullAccessLocked() const;

  // Blob state.
  CKeyBlob& Blob() { return m_blob; }
  const CKeyBlob& Blob() const { return m_blob; }
  bool GetExtraValue(const char* name, QxSecureBytes* value) const { return m_blob.GetExtraValue(name, value); }
  void SetExtraValue(const char* name, const uint8_t* data, size_t length) {
    m_blob.SetExtraValue(name, data, length);
  }
  size_t RecordCount() const { return m_blob.RecordCount(); }
  const KeyRecord& Record(size_t i) const { return m_blob.Record(i); }
  int32_t RecordType(size_t i) const { return m_blob.RecordType(i); }
  void RemoveRecord(size_t i) { m_blob.RemoveRecord(i); }
  bool HasRecordOfType(int32_t type) const;
  // Removes every record of that type; returns how many went.
  size_t RemoveRecordsOfType(int32_t type);

  // Prompts for a new password for each template (types 1 and 8), refuses a
  // password that already opens a password record, and appends the new
  // records; type-4 templates add an account record. False with the unlock
  // state (2 cancelled, 5 policy, 7 exists) or the thread error E_FAIL.
  bool AddKeyRecords(void* promptContext, size_t count, const KeyRecord* templates, const uint8_t* dek,
                     size_t dekLength, uint32_t flags);

  // The challenge shown for key recovery: the first challenge record's
  // challenge, else one made from the first account record with a name or
  // SID. False when neither exists.
  bool MakeChallenge(std::vector<uint8_t>* challenge) const;

  uint32_t UnlockState() const { return m_dwUnlockState; }
  void SetUnlockState(uint32_t state) { m_dwUnlockState = state; }
  bool UnlockedReadOnly() const { return m_bReadOnly != 0; }
  uint32_t UnlockMethod() const { return m_dwUnlockMethod; }

 protected:
  CKeyBlob m_blob;
  uint32_t m_dwUnlockState = UNLOCK_STATE_OK;
  uint8_t m_bReadOnly = 0;
  uint32_t m_dwUnlockMethod = 0;
};
