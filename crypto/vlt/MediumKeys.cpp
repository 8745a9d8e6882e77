/*
 * Builds a key manager that matches the medium kind, loads the blob from the store into it, and
 * runs the unlock and password-change sequences on it. A failed unlock is turned into a
 * file-system status in two steps: QxSettleUnlockState first fixes the state (locked, never
 * prompted), then a mapping function turns that settled state into a status. The mapping differs
 * between open and change. Named extra values are read and written through a bare CKeyBlob without
 * any password. Each operation reads the store afresh, and every write goes back through the same
 * IKeyBlobStore as one serialized blob.
 */
#include "crypto/vlt/MediumKeys.h"

#include "crypto/vlt/CryptoLog.h"
#include "crypto/vlt/InternalFatFsVLTCrypto.h"
#include "crypto/vlt/MediumKeysEx.h"
#include "crypto/vlt/PasswordSchemes.h"
#include "crypto/vlt/WinFsVLTCrypto.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"

std::unique_ptr<FsVLTCrypto> QxMakeKeyManager(IKeyBlobStore* store, bool readOnly, EVltMediumKind kind) {
  // Any kind other than the volume device, including unknown values, gets the container key
  // manager.
  if (kind == VLT_MEDIUM_VOLUME_DEVICE) return std::make_unique<WinFsVLTCrypto>(store, readOnly);
  return std::make_unique<InternalFatFsVLTCrypto>(store, readOnly);
}

std::unique_ptr<FsVLTCrypto> QxLoadKeyManager(IKeyBlobStore* store, bool readOnly, EVltMediumKind kind) {
  std::vector<uint8_t> blob;
  if (!store || !store->ReadKeyBlob(&blob)) return nullptr;
  std::unique_ptr<FsVLTCrypto> km = QxMakeKeyManager(store, readOnly, kind);
  bool ok = km->Load(blob.data(), blob.size());
  // The plain copy of the blob is zeroed whether or not Load succeeded.
  QxSecureZero(blob);
  if (!ok) return nullptr;
  return km;
}

uint32_t QxSettleUnlockState(FsVLTCrypto* km) {
  uint32_t state = km->UnlockState();
  // The checks run in a fixed order. A locked manager wins. Otherwise the full-access lock-out
  // wins over the not-prompted case. Any remaining state is kept as Unlock left it and stored back
  // through SetUnlockState.
  if (km->IsLocked()) {
    state = UNLOCK_STATE_LOCKED;
  } else {
    // At or past LockAttempts the medium is locked for good (read-only
    // guesses go on counting past it).
    if (km->FullAccessLocked())
      state = UNLOCK_STATE_LOCKED;
    else if (!km->WasPrompted())
      state = UNLOCK_STATE_NOT_PROMPTED;
  }
  km->SetUnlockState(state);
  return state;
}

uint32_t QxOpenStatusFromState(const FsVLTCrypto& km, uint32_t state) {
  switch (state) {
    case UNLOCK_STATE_CANCELLED:
      return FS_STATUS_ACCESS_DENIED;
    case UNLOCK_STATE_NOT_PROMPTED:
      return FS_STATUS_STANDALONE_FORBIDDEN;
    case UNLOCK_STATE_TEMP_LOCKED:
      return FS_STATUS_TOO_MANY_ATTEMPTS;
    // Example: with challenge-response disabled, a challenge record present and an account record
    // with a user name, the result is 0x8007. Without the challenge record it is 0x800F. With no
    // account record that names a user or SID it is 0x8010.
    case UNLOCK_STATE_LOCKED: {
      // Key recovery by challenge and response is the way back in whenever
      // the medium carries a challenge record and allows it.
      if (km.ChallengeResponseEnabled() && km.HasRecordOfType(KEYREC_CHALLENGE)) return FS_STATUS_LOCKED_REMOTE_HELP;
      bool account = false;
      for (size_t i = 0; i < km.RecordCount(); ++i) {
        const KeyRecord& r = km.Record(i);
        if (r.type == KEYREC_ACCOUNT && (!r.userName.empty() || !r.userSID.empty())) account = true;
      }
      if (!account) return FS_STATUS_LOCKED_NO_HELP;
      return km.HasRecordOfType(KEYREC_CHALLENGE) ? FS_STATUS_LOCKED_REMOTE_HELP : FS_STATUS_LOCKED_AUTO_ONLY;
    }
    default:
      // Every other state, including the not-counted one, reports 0x8004.
      return FS_STATUS_DECRYPT_FAILED;
  }
}

uint32_t QxChangeStatusFromState(const FsVLTCrypto& km, uint32_t state) {
  switch (state) {
    case UNLOCK_STATE_CANCELLED:
      return FS_STATUS_ACCESS_DENIED;
    case UNLOCK_STATE_NOT_PROMPTED:
      return FS_STATUS_STANDALONE_FORBIDDEN;
    case UNLOCK_STATE_TEMP_LOCKED:
      return FS_STATUS_TOO_MANY_ATTEMPTS;
    case UNLOCK_STATE_LOCKED:
      // Unlike the open mapping, this looks only at the challenge-response flag and not at the
      // records.
      return km.ChallengeResponseEnabled() ? FS_STATUS_LOCKED_REMOTE_HELP : FS_STATUS_STANDALONE_FORBIDDEN;
    default:
      return FS_STATUS_DECRYPT_FAILED;
  }
}

uint32_t QxUnlockMediumKey(IKeyBlobStore* store, bool readOnly, const QxPasswordPrompt& prompt,
                           std::vector<uint8_t>* dek, bool* readOnlyPassword, EVltMediumKind kind,
                           const QxUtcClock& clock) {
  // Cleared first, so every early return reports that no read-only password was used.
  if (readOnlyPassword) *readOnlyPassword = false;
  std::unique_ptr<FsVLTCrypto> km = QxLoadKeyManager(store, readOnly, kind);
  if (!km) {
    QxKeysLog("[VLTCrypto::Open] Error, key blob missing or damaged \n");
    return FS_STATUS_HEADER_DAMAGED;
  }
  km->SetPasswordCallback(prompt);
  // An empty clock is not passed on, so the key manager keeps its own time source.
  if (clock) km->SetClock(clock);
  QxSecureBytes key;
  if (km->Unlock(nullptr, &key)) {
    if (dek) {
      // The old contents of *dek are overwritten with zeros before the new key is copied in.
      QxSecureZero(*dek);
      dek->assign(key.begin(), key.end());
    }
    if (readOnlyPassword) *readOnlyPassword = km->UnlockedReadOnly();
    return FS_STATUS_SUCCESS;
  }
  // Settling can replace the state with locked or not prompted. The thread error below is set only
  // when the state is still not counted afterwards.
  uint32_t status = QxOpenStatusFromState(*km, QxSettleUnlockState(km.get()));
  QxKeysLog("[VLTCrypto::Open] Error, unlock failed, state=%u, status=0x%x \n", unsigned(km->UnlockState()),
            unsigned(status));
  // A password that could not be counted was not tried; the caller learns
  // why from the thread error (ERROR_LOCK_VIOLATION: another session).
  if (km->UnlockState() == UNLOCK_STATE_NOT_COUNTED) SetLastError(km->CountError());
  return status;
}

uint32_t QxChangeMediumPassword(IKeyBlobStore* store, const QxPasswordPrompt& prompt, bool readOnlyPassword,
                                EVltMediumKind kind, const QxUtcClock& clock) {
  // Loaded for writing even when only the read-only password is changed, because the new blob is
  // written back.
  std::unique_ptr<FsVLTCrypto> km = QxLoadKeyManager(store, false, kind);
  if (!km) return FS_STATUS_HEADER_DAMAGED;
  km->SetPasswordCallback(prompt);
  if (clock) km->SetClock(clock);
  QxSecureBytes dek;
  // This Unlock prompts for the current password; a failure goes through the change mapping, not
  // the open mapping.
  if (!km->Unlock(nullptr, &dek)) return QxChangeStatusFromState(*km, QxSettleUnlockState(km.get()));
  // The read-only password opens the medium but gives no right to replace
  // the full-access password.
  if (!readOnlyPassword && km->UnlockMethod() == uint32_t(KEYREC_READONLY_PASSWORD)) {
    QxKeysLog("[VLTCrypto::ChangePassword] Error, read-only password cannot change the full-access password \n");
    return FS_STATUS_DECRYPT_FAILED;
  }
  int32_t type = readOnlyPassword ? KEYREC_READONLY_PASSWORD : KEYREC_USER_PASSWORD;
  std::string keyID;
  for (size_t i = 0; i < km->RecordCount(); ++i)
    if (km->RecordType(i) == type && keyID.empty()) keyID = km->Record(i).keyID;
  km->RemoveRecordsOfType(type);
  KeyRecord tmpl = QxDefaultPasswordTemplate(type);
  tmpl.keyID = keyID;
  // On failure nothing is written, so the medium keeps its old records even though the in-memory
  // manager lost them.
  if (!km->AddKeyRecords(nullptr, 1, &tmpl, dek.data(), dek.size(), 0)) {
    switch (km->UnlockState()) {
      case UNLOCK_STATE_CANCELLED:
        return FS_STATUS_ACCESS_DENIED;
      case UNLOCK_STATE_POLICY:
        return FS_STATUS_STANDALONE_FORBIDDEN;
      case UNLOCK_STATE_PASSWORD_EXISTS:
        return FS_STATUS_INTERNAL_D;
      default:
        return FS_STATUS_INTERNAL_A;
    }
  }
  // A medium with a read-only password says so in "ROPassword" (the window
  // offers the change of that password only then); written with the new
  // record in the same blob.
  if (readOnlyPassword) {
    const uint8_t one = 1;
    // Set before Serialize, so the flag and the new record reach the store in one write.
    km->SetExtraValue(QX_EXTRA_RO_PASSWORD, &one, 1);
  }
  QxSecureBytes bytes;
  if (!km->Serialize(&bytes) || store->WriteKeyBlob(bytes.data(), uint32_t(bytes.size())) != KEYBLOB_WRITTEN) {
    QxKeysLog("[VLTCrypto::ChangePassword] Error, new key blob not written \n");
    return FS_STATUS_INTERNAL_A;
  }
  return FS_STATUS_SUCCESS;
}

bool QxGetMediumBlobValue(IKeyBlobStore* store, const char16_t* name, std::vector<uint8_t>* value) {
  std::vector<uint8_t> blob;
  // A missing store, a null name and an unreadable blob all give false alike.
  if (!store || !name || !store->ReadKeyBlob(&blob)) return false;
  CKeyBlob kb;
  bool ok = kb.Load(blob.data(), blob.size());
  QxSecureZero(blob);
  QxSecureBytes v;
  // The UTF-16 name is converted to UTF-8 for the lookup. value may be null, which only tests
  // whether the name exists.
  if (!ok || !kb.GetExtraValue(Utf16ToUtf8(name).c_str(), &v)) return false;
  if (value) value->assign(v.begin(), v.end());
  return true;
}

// Read, modify and write back. True only when the store reports KEYBLOB_WRITTEN.
bool QxSetMediumBlobValue(IKeyBlobStore* store, const char16_t* name, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> blob;
  if (!store || !name || !store->ReadKeyBlob(&blob)) return false;
  CKeyBlob kb;
  bool ok = kb.Load(blob.data(), blob.size());
  QxSecureZero(blob);
  if (!ok) return false;
  kb.SetExtraValue(Utf16ToUtf8(name).c_str(), value.data(), value.size());
  QxSecureBytes bytes;
  return kb.Serialize(&bytes) && store->WriteKeyBlob(bytes.data(), uint32_t(bytes.size())) == KEYBLOB_WRITTEN;
}
