/*
 * Adds lock-out bookkeeping to the key manager. Load reads the policy and the recovery flag from
 * the blob's extra values. PromptPassword checks the temporary lock, asks the callback and counts
 * a guess on the medium before the caller judges it. OnUnlockFailed, or the leaves'
 * SettleCountersOnMedium after a success, then keeps or takes back that count. The count is a
 * little-endian 32-bit value, and the last guess time a 64-bit count of 100-ns ticks. m_bDirty
 * marks blob changes not yet on the medium, and SaveBlobTo writes them through the leaf's store.
 */
#include "crypto/vlt/FsVLTCrypto.h"

#include <algorithm>

#include "crypto/policy/PasswordPolicy.h"
#include "crypto/vlt/CryptoLog.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"

FsVLTCrypto::FsVLTCrypto() = default;

FsVLTCrypto::~FsVLTCrypto() = default;

uint32_t FsVLTCrypto::QueryReserved() { return 0; }

void FsVLTCrypto::SetLockParameters(int32_t retryAttempts, uint32_t tempLockTime, int32_t lockAttempts,
                                    const std::u16string& note) {
  m_nRetryAttempts = retryAttempts;
  m_dwTempLockTime = tempLockTime;
  m_nLockAttempts = lockAttempts;
  m_sPasswordNote = note;
}

void QxApplyPasswordPolicy(const PasswordPolicy& policy, FsVLTCrypto* keyManager) {
  keyManager->SetLockParameters(policy.RetryAttempts, policy.TempLockTime, policy.LockAttempts, policy.PasswordNote);
}

bool FsVLTCrypto::Load(const uint8_t* data, size_t length) {
  if (!VLTCrypto::Load(data, length)) return false;
  QxSecureBytes value;
  // Cleared first, so a reload without a policy leaves QxCheckNewPassword an empty policy.
  m_vPolicyText.clear();
  if (GetExtraValue(QX_EXTRA_PASSWORD_POLICIES, &value)) {
    m_vPolicyText = value;
    PasswordPolicy policy;
    if (!QxParsePasswordPolicy(m_vPolicyText.data(), m_vPolicyText.size(), &policy)) {
      QxKeysLog("[FsVLTCrypto::Load] Error, password policy does not parse \n");
      // A policy that does not parse also drops the loaded records, even though the base load
      // succeeded.
      m_blob.ClearRecords();
      return false;
    }
    QxApplyPasswordPolicy(policy, this);
  }
  value.clear();
  // Only a first byte of exactly 1 enables it; a missing, empty or other value gives 0.
  m_bChallengeResponse = (GetExtraValue(QX_EXTRA_ENABLE_CR, &value) && !value.empty() && value[0] == 1) ? 1 : 0;
  return true;
}

// An injected clock replaces the system time.
uint64_t FsVLTCrypto::NowUtc() const { return m_pfnClock ? m_pfnClock() : FileTimeToU64(QxNowFileTime()); }

uint32_t FsVLTCrypto::StoredFailures() const {
  QxSecureBytes v;
  // Any length other than 4 reads as zero failures.
  if (!GetExtraValue(QX_EXTRA_PWD_FAILURES, &v) || v.size() != 4) return 0;
  return LoadLE32(v.data());
}

bool FsVLTCrypto::FullAccessLocked() const {
  // A LockAttempts value below 1 turns the permanent lock off. For example, LockAttempts 5 with 5
  // stored failures is locked. Both sides are widened to int64 so the signed and unsigned values
  // compare correctly.
  return m_nLockAttempts >= 1 && int64_t(StoredFailures()) >= int64_t(m_nLockAttempts);
}

bool FsVLTCrypto::PromptPassword(void*, bool newPassword, bool readOnlyHint, QxSecureU16* password) {
  m_bPrompted = 1;
  // m_bPrompted is set even when a lock refuses the prompt.
  if (m_bLocked) return false;
  if (newPassword) {
    // A new full-access password (a change after a full-access unlock, or
    // a recovery) ends the count; a new read-only password does not, since
    // the read-only password may be what opened the medium.
    if (!readOnlyHint) {
      SetExtraValue(QX_EXTRA_PWD_FAILURES, nullptr, 0);
      SetExtraValue(QX_EXTRA_LAST_INVALID_PWD, nullptr, 0);
      m_bDirty = 1;
    }
  } else {
    uint32_t failures = StoredFailures();
    // A RetryAttempts value below 1 turns the temporary lock off. Once failures reach it, the
    // prompt is refused only while the lock window runs. For example, TempLockTime 300 s gives
    // 3,000,000,000 ticks after the last invalid guess. With no time limit or no stored time,
    // prompting goes on, but the state stays TEMP_LOCKED unless a later step changes it.
    if (m_nRetryAttempts >= 1 && int64_t(m_nRetryAttempts) <= int64_t(failures)) {
      m_dwUnlockState = UNLOCK_STATE_TEMP_LOCKED;
      QxSecureBytes last;
      if (m_dwTempLockTime != 0 && GetExtraValue(QX_EXTRA_LAST_INVALID_PWD, &last) && last.size() == 8) {
        uint64_t lockedFrom = LoadLE64(last.data());
        uint64_t span = uint64_t(m_dwTempLockTime) * 10000000ull;
        // Saturates instead of wrapping, so a huge stored time cannot make the window end early.
        uint64_t until = lockedFrom > UINT64_MAX - span ? UINT64_MAX : lockedFrom + span;
        if (until > NowUtc()) {
          QxKeysLog("[FsVLTCrypto::PromptPassword] Error, medium is temporarily locked, failures=%u \n",
                    unsigned(failures));
          return false;
        }
      }
    }
  }
  if (!m_pfnCallback) {
    m_dwUnlockState = UNLOCK_STATE_NO_CALLBACK;
    return false;
  }
  char16_t buffer[kPasswordBufferChars] = {};
  // The third argument tells the callback that an earlier entry was wrong.
  int ok = m_pfnCallback(buffer, newPassword, m_dwWrongRounds >= 1, m_sPasswordNote.c_str());
  if (!ok) {
    QxSecureZero(buffer, sizeof(buffer));
    m_dwUnlockState = UNLOCK_STATE_CANCELLED;
    return false;
  }
  // Forces a terminator in case the callback filled all 256 units, so at most 255 are kept.
  buffer[kPasswordBufferChars - 1] = 0;
  size_t len = 0;
  while (buffer[len]) ++len;
  QxSecureU16 copy(buffer, buffer + len);
  QxSecureZero(buffer, sizeof(buffer));
  if (newPassword) {
    // An empty password could never be entered at unlock: refuse it like a
    // policy failure.
    if (copy.empty() ||
        !QxCheckNewPassword(m_vPolicyText.data(), m_vPolicyText.size(), copy.data(), copy.size(), nullptr, nullptr)) {
      m_dwUnlockState = UNLOCK_STATE_POLICY;
      return false;
    }
  }
  // A guess is on the medium before it is judged: whoever stops the program
  // during the key derivation, or as soon as it writes again, has still
  // spent one attempt.
  if (!newPassword && !copy.empty() && !CountGuess()) {
    QxSecureZero(copy);
    m_dwUnlockState = UNLOCK_STATE_NOT_COUNTED;
    return false;
  }
  m_dwUnlockState = UNLOCK_STATE_OK;
  if (password) password->swap(copy);
  return true;
}

void FsVLTCrypto::ForgetCountedGuess() {
  m_bGuessCounted = 0;
  QxSecureZero(m_vStoredBefore);
  m_vStoredBefore.clear();
  QxSecureZero(m_vFailuresBefore);
  QxSecureZero(m_vLastInvalidBefore);
  m_vFailuresBefore.clear();
  m_vLastInvalidBefore.clear();
}

bool FsVLTCrypto::CountGuess() {
  // Takes a snapshot of both counter values and, on a writable store, of the medium's stored form,
  // so the count can be undone exactly.
  ForgetCountedGuess();
  m_bHadFailures = GetExtraValue(QX_EXTRA_PWD_FAILURES, &m_vFailuresBefore);
  m_bHadLastInvalid = GetExtraValue(QX_EXTRA_LAST_INVALID_PWD, &m_vLastInvalidBefore);
  IKeyBlobStore* store = BlobStore();
  const bool writable = store && BlobWritable();
  // A failed snapshot is cleared, and a later take-back then writes a serialised blob instead.
  if (writable && !store->SaveStoredForm(&m_vStoredBefore)) m_vStoredBefore.clear();

  uint32_t failures = StoredFailures();
  // Saturates at UINT32_MAX instead of wrapping to 0.
  if (failures != UINT32_MAX) ++failures;
  uint8_t b[8];
  StoreLE32(b, failures);
  SetExtraValue(QX_EXTRA_PWD_FAILURES, b, 4);
  if (m_dwTempLockTime != 0) {
    StoreLE64(b, NowUtc());
    SetExtraValue(QX_EXTRA_LAST_INVALID_PWD, b, 8);
  }
  m_bDirty = 1;
  m_bGuessCounted = 1;
  // A medium that cannot be written at all (write protection, a read-only
  // file) cannot count; see docs/security.md.
  if (!writable) return true;
  QxSecureBytes bytes;
  if (Serialize(&bytes) && store->WriteKeyBlob(bytes.data(), uint32_t(bytes.size())) == KEYBLOB_WRITTEN) {
    m_bDirty = 0;
    return true;
  }
  // When no last error is set, ERROR_WRITE_FAULT is reported.
  m_dwCountError = GetLastError() ? GetLastError() : uint32_t(ERROR_WRITE_FAULT);
  QxKeysLog("[FsVLTCrypto::CountGuess] Error, count not written, password not tried=%u \n",
            unsigned(m_dwCountError));
  // Nothing was judged: the blob goes back to what the medium holds.
  SetExtraValue(QX_EXTRA_PWD_FAILURES, m_bHadFailures ? m_vFailuresBefore.data() : nullptr,
                m_bHadFailures ? m_vFailuresBefore.size() : 0);
  SetExtraValue(QX_EXTRA_LAST_INVALID_PWD, m_bHadLastInvalid ? m_vLastInvalidBefore.data() : nullptr,
                m_bHadLastInvalid ? m_vLastInvalidBefore.size() : 0);
  // Clean again, because the restored values match what the medium holds.
  m_bDirty = 0;
  ForgetCountedGuess();
  return false;
}

void FsVLTCrypto::ReleaseString(QxSecureU16* password) {
  if (!password) return;
  QxSecureZero(*password);
  password->clear();
}

void FsVLTCrypto::OnUnlockFailed() {
  // A nonzero round count makes the next callback report the previous entry as wrong.
  ++m_dwWrongRounds;
  uint32_t failures = StoredFailures();
  // A counted guess is already included in failures. Otherwise the count rises here, for example
  // from 2 to 3, and is stamped.
  if (m_bGuessCounted) {
    // Already counted (and on the medium) before it was judged.
    ForgetCountedGuess();
  } else {
    if (failures != UINT32_MAX) ++failures;
    uint8_t b[8];
    StoreLE32(b, failures);
    SetExtraValue(QX_EXTRA_PWD_FAILURES, b, 4);
    if (m_dwTempLockTime != 0) {
      StoreLE64(b, NowUtc());
      SetExtraValue(QX_EXTRA_LAST_INVALID_PWD, b, 8);
    }
    m_bDirty = 1;
  }
  // At the lock limit, if any record is not a full-access password record, the last full-access
  // password record is removed and a rewrite is forced. A blob made only of full-access password
  // records keeps them all.
  if (m_nLockAttempts >= 1 && int64_t(m_nLockAttempts) <= int64_t(failures)) {
    m_dwUnlockState = UNLOCK_STATE_LOCKED;
    bool other = false;
    for (size_t i = 0; i < RecordCount(); ++i)
      if (RecordType(i) != KEYREC_USER_PASSWORD) other = true;
    if (other && HasRecordOfType(KEYREC_USER_PASSWORD)) {
      for (size_t i = RecordCount(); i-- > 0;) {
        if (RecordType(i) == KEYREC_USER_PASSWORD) {
          RemoveRecord(i);
          break;
        }
      }
      m_blob.SetNeedsRewrite();
      m_bDirty = 1;
    }
    m_bLocked = 1;
    QxKeysLog("[FsVLTCrypto::OnUnlockFailed] Error, medium locked after failures=%u \n", unsigned(failures));
  }
  // Writes the changed counters or records through the leaf.
  SaveBlob();
}

// Any failure also clears m_bLocked, so IsLocked stays true only when the blob was written or
// nothing needed writing.
bool FsVLTCrypto::SaveBlobTo(IKeyBlobStore* store, bool writable) {
  if (!store) {
    m_bLocked = 0;
    return false;
  }
  if (m_bDirty || NeedsRewrite()) {
    QxSecureBytes bytes;
    bool written = writable && Serialize(&bytes) &&
                   store->WriteKeyBlob(bytes.data(), uint32_t(bytes.size())) == KEYBLOB_WRITTEN;
    if (!written) {
      QxKeysLog("[FsVLTCrypto::SaveBlob] Error, key blob not written \n");
      m_bLocked = 0;
      return false;
    }
    m_bDirty = 0;
  }
  return true;
}

void FsVLTCrypto::SettleCountersOnMedium() {
  m_dwWrongRounds = 0;
  // fullAccess is true only when the unlock used the full-access password record type.
  const bool fullAccess = UnlockMethod() == uint32_t(KEYREC_USER_PASSWORD);
  IKeyBlobStore* store = BlobStore();
  const bool writable = store && BlobWritable();
  if (m_bGuessCounted) {
    // A missing value, a value not 4 bytes long, or a zero count before the guess all count as
    // cleared.
    const bool clearedBefore = !m_bHadFailures || m_vFailuresBefore.size() != 4 || LoadLE32(m_vFailuresBefore.data()) == 0;
    // The guess's count is taken back. The values are restored, and the stored form from before is
    // put back, falling back to writing the serialised blob.
    if (!fullAccess || clearedBefore) {
      // The count of this guess is taken back, and nothing else changes: the
      // medium gets its stored form from before the guess, to the byte.
      SetExtraValue(QX_EXTRA_PWD_FAILURES, m_bHadFailures ? m_vFailuresBefore.data() : nullptr,
                    m_bHadFailures ? m_vFailuresBefore.size() : 0);
      SetExtraValue(QX_EXTRA_LAST_INVALID_PWD, m_bHadLastInvalid ? m_vLastInvalidBefore.data() : nullptr,
                    m_bHadLastInvalid ? m_vLastInvalidBefore.size() : 0);
      m_bDirty = 0;
      if (writable) {
        bool back = !m_vStoredBefore.empty() && store->RestoreStoredForm(m_vStoredBefore) == KEYBLOB_WRITTEN;
        if (!back) {
          QxSecureBytes bytes;
          back = Serialize(&bytes) && store->WriteKeyBlob(bytes.data(), uint32_t(bytes.size())) == KEYBLOB_WRITTEN;
        }
        if (!back) QxKeysLog("[FsVLTCrypto::OnUnlockSucceeded] Error, count of the guess not taken back \n");
      }
      ForgetCountedGuess();
      return;
    }
    // A full-access success after earlier failures drops the snapshot and clears both values
    // below.
    ForgetCountedGuess();
  }
  // Only the full-access password ends the count; the read-only password
  // leaves it for the next full-access attempt.
  if (!fullAccess || StoredFailures() == 0) return;
  SetExtraValue(QX_EXTRA_PWD_FAILURES, nullptr, 0);
  SetExtraValue(QX_EXTRA_LAST_INVALID_PWD, nullptr, 0);
  m_bDirty = 1;
  if (!writable) return;
  // The clear is written by loading the medium's current blob into a fresh sibling, clearing the
  // two values there and writing that blob. Compared with the medium, only the counters change,
  // not other in-memory edits of this object.
  std::vector<uint8_t> stored;
  if (!store->ReadKeyBlob(&stored)) return;
  std::unique_ptr<FsVLTCrypto> fresh = CreateSibling();
  bool ok = fresh->Load(stored.data(), stored.size());
  QxSecureZero(stored);
  if (!ok) return;
  fresh->SetExtraValue(QX_EXTRA_PWD_FAILURES, nullptr, 0);
  fresh->SetExtraValue(QX_EXTRA_LAST_INVALID_PWD, nullptr, 0);
  QxSecureBytes bytes;
  if (!fresh->Serialize(&bytes) || store->WriteKeyBlob(bytes.data(), uint32_t(bytes.size())) != KEYBLOB_WRITTEN)
    QxKeysLog("[FsVLTCrypto::OnUnlockSucceeded] Error, cleared counters not written \n");
}
