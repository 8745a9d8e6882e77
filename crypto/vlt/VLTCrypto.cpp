/*
 * Implements the base key manager: loading and serializing the key blob, unlocking the data key
 * from the open record or from password records, adding password and account records, and key
 * recovery by challenge and response. Unlock and AddKeyRecords drive the virtual hooks
 * PromptPassword, ReleaseString, FullAccessLocked, OnUnlockSucceeded and OnUnlockFailed, which do
 * nothing or refuse in this class, so a subclass supplies passwords and lock state. Password
 * checks and new records go through QxTryPasswordOnRecord and QxMakePasswordRecord. Failures come
 * back as false, with the reason in the thread error or in m_dwUnlockState.
 */
#include "crypto/vlt/VLTCrypto.h"

#include <algorithm>

#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/CryptoLog.h"
#include "crypto/vlt/KeyRecovery.h"
#include "crypto/vlt/PasswordSchemes.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

VLTCrypto::~VLTCrypto() = default;

bool VLTCrypto::Serialize(QxSecureBytes* out) { return m_blob.Serialize(out); }

bool VLTCrypto::Load(const uint8_t* data, size_t length) {
  if (m_blob.Load(data, length)) return true;
  QxKeysLog("[VLTCrypto::Load] Error, key blob rejected, length=%d \n", int(length));
  return false;
}

bool VLTCrypto::NeedsRewrite() const { return m_blob.NeedsRewrite(); }

bool VLTCrypto::IsAvailable() { return true; }

// With this base prompt, an Unlock that reaches the password step ends with ERROR_CANCELLED and
// leaves the unlock state unchanged.
bool VLTCrypto::PromptPassword(void*, bool, bool, QxSecureU16*) { return false; }

void VLTCrypto::StoreAccountKey() {}

uint32_t VLTCrypto::AccountDecrypt() { return 2; }

std::u16string VLTCrypto::GetAccountName() { return std::u16string(); }

void VLTCrypto::OnUnlockSucceeded() {}

void VLTCrypto::OnUnlockFailed() {}

void VLTCrypto::ReleaseString(QxSecureU16*) {}

bool VLTCrypto::FullAccessLocked() const { return false; }

bool VLTCrypto::HasRecordOfType(int32_t type) const {
  for (size_t i = 0; i < m_blob.RecordCount(); ++i)
    if (m_blob.RecordType(i) == type) return true;
  return false;
}

size_t VLTCrypto::RemoveRecordsOfType(int32_t type) {
  size_t removed = 0;
  // Walks from the end so that removing record i never shifts a record that has not been visited
  // yet.
  for (size_t i = m_blob.RecordCount(); i-- > 0;) {
    if (m_blob.RecordType(i) == type) {
      m_blob.RemoveRecord(i);
      ++removed;
    }
  }
  return removed;
}

static bool IsPasswordRecord(int32_t type) {
  return type == KEYREC_USER_PASSWORD || type == KEYREC_READONLY_PASSWORD;
}

bool VLTCrypto::Unlock(void* promptContext, QxSecureBytes* dek) {
  for (size_t i = 0; i < m_blob.RecordCount(); ++i) {
    // An open record wins over any password record, and its encDEK is handed out as the data key
    // itself.
    if (m_blob.RecordType(i) != KEYREC_OPEN) continue;
    const QxSecureBytes& key = m_blob.Record(i).encDEK;
    if (dek) dek->assign(key.begin(), key.end());
    m_dwUnlockMethod = KEYREC_OPEN;
    m_bReadOnly = 0;
    return true;
  }
  // With no password record at all, the call fails with access denied before any prompt.
  if (!HasRecordOfType(KEYREC_USER_PASSWORD) && !HasRecordOfType(KEYREC_READONLY_PASSWORD)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Each pass prompts once. The loop repeats after a wrong guess and ends only on success, on
  // cancel or an empty entry, on an unusable key, or when no record is left to judge.
  for (;;) {
    // Decided before the guess is counted: the guess that reaches the limit
    // is still judged against the full-access password.
    const bool fullAccessLocked = FullAccessLocked();
    // Read-only records are always judged; full-access records are judged only while the medium is
    // not locked for good.
    auto judged = [fullAccessLocked](int32_t type) {
      return type == KEYREC_READONLY_PASSWORD || (type == KEYREC_USER_PASSWORD && !fullAccessLocked);
    };
    bool any = false;
    for (size_t i = 0; i < m_blob.RecordCount() && !any; ++i) any = judged(m_blob.RecordType(i));
    if (!any) {
      // Locked for good with no read-only password: no prompt at all.
      if (fullAccessLocked) m_dwUnlockState = UNLOCK_STATE_LOCKED;
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    QxSecureU16 password;
    bool answered = PromptPassword(promptContext, false, false, &password);
    if (!answered || password.empty()) {
      // An empty entry opens nothing and is no wrong password: it ends the
      // unlock like a cancel, and nothing is counted.
      if (answered) m_dwUnlockState = UNLOCK_STATE_CANCELLED;
      ReleaseString(&password);
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    QxSecureU8 utf8;
    // Converted once per guess and passed, with the UTF-16 form, to every record tried.
    QxPasswordToUtf8(password, &utf8);

    bool anyWrong = false;
    for (size_t i = 0; i < m_blob.RecordCount(); ++i) {
      int32_t type = m_blob.RecordType(i);
      if (!judged(type)) continue;
      QxSecureBytes key;
      // The first judged record in blob order that opens decides the unlock method and read-only
      // flag.
      ERecordTry r = QxTryPasswordOnRecord(m_blob.Record(i), password, utf8, &key);
      if (r == RECORD_TRY_OPENED) {
        ReleaseString(&password);
        // Swapping leaves no second copy of the key in this scope; with a null dek the key is
        // dropped with key.
        if (dek) dek->swap(key);
        m_bReadOnly = type == KEYREC_READONLY_PASSWORD ? 1 : 0;
        m_dwUnlockMethod = uint32_t(type);
        OnUnlockSucceeded();
        return true;
      }
      // A fitting check whose key does not come out stops the whole unlock at once: no further
      // record is tried and no wrong guess is reported.
      if (r == RECORD_TRY_UNUSABLE) {
        ReleaseString(&password);
        QxKeysLog("[VLTCrypto::Unlock] Error, key of a matching record could not be unwrapped \n");
        SetLastError(kErrorBadData);
        return false;
      }
      anyWrong = true;
    }
    ReleaseString(&password);
    // The wrong guess is reported here, so an override can count it; a lock it causes is seen
    // through FullAccessLocked on the next pass.
    if (anyWrong) OnUnlockFailed();
  }
}

bool VLTCrypto::AddKeyRecords(void* promptContext, size_t count, const KeyRecord* templates, const uint8_t* dek,
                              size_t dekLength, uint32_t) {
  // Templates are handled in order, and records appended before a later failure stay in the blob.
  for (size_t t = 0; t < count; ++t) {
    const KeyRecord& tmpl = templates[t];
    // Account templates add a record with only SID, name and keyID copied, and no prompt.
    if (tmpl.type == KEYREC_ACCOUNT) {
      KeyRecord r;
      r.type = KEYREC_ACCOUNT;
      r.userSID = tmpl.userSID;
      r.userName = tmpl.userName;
      r.keyID = tmpl.keyID;
      m_blob.AddRecord(std::move(r));
      continue;
    }
    // Templates of any other type are skipped silently.
    if (!IsPasswordRecord(tmpl.type)) continue;

    QxSecureU16 password;
    // A refused prompt returns false with no thread error set here.
    if (!PromptPassword(promptContext, true, tmpl.type == KEYREC_READONLY_PASSWORD, &password)) return false;
    QxSecureU8 utf8;
    QxPasswordToUtf8(password, &utf8);
    // A new password must not open any remaining password record: neither
    // one of its own kind nor the other kind (full access and read-only
    // passwords stay distinct).
    for (size_t i = 0; i < m_blob.RecordCount(); ++i) {
      // Records appended earlier in this same call are checked too, so two templates cannot
      // receive the same password.
      if (!IsPasswordRecord(m_blob.RecordType(i))) continue;
      QxSecureBytes key;
      // Anything but a clear mismatch, including an unusable key, counts as a password that
      // already exists.
      if (QxTryPasswordOnRecord(m_blob.Record(i), password, utf8, &key) != RECORD_TRY_WRONG) {
        ReleaseString(&password);
        m_dwUnlockState = UNLOCK_STATE_PASSWORD_EXISTS;
        return false;
      }
    }
    KeyRecord made;
    KeyRecord tmplWithId = tmpl;
    // A template without a keyID takes the first record's keyID; in an empty blob it stays empty.
    if (tmplWithId.keyID.empty() && m_blob.RecordCount() > 0) tmplWithId.keyID = m_blob.Record(0).keyID;
    bool ok = QxMakePasswordRecord(tmplWithId, password, utf8, dek, dekLength, &made);
    ReleaseString(&password);
    if (!ok) {
      QxKeysLog("[VLTCrypto::AddKeyRecords] Error, new key record could not be made \n");
      SetLastError(kErrorFail);
      return false;
    }
    m_blob.AddRecord(std::move(made));
  }
  return true;
}

bool VLTCrypto::MakeChallenge(std::vector<uint8_t>* challenge) const {
  for (size_t i = 0; i < m_blob.RecordCount(); ++i) {
    const KeyRecord& r = m_blob.Record(i);
    // A challenge record's stored challenge takes precedence over one built from an account
    // record.
    if (r.type == KEYREC_CHALLENGE && !r.challenge.empty()) {
      challenge->assign(r.challenge.begin(), r.challenge.end());
      return true;
    }
  }
  for (size_t i = 0; i < m_blob.RecordCount(); ++i) {
    const KeyRecord& r = m_blob.Record(i);
    // An account record is used when at least one of name and SID is present.
    if (r.type != KEYREC_ACCOUNT || (r.userName.empty() && r.userSID.empty())) continue;
    std::string name = Utf16ToUtf8(r.userName), sid = Utf16ToUtf8(r.userSID);
    // Layout: the UTF-8 name, one zero byte, the UTF-8 SID; name "ab" and SID "S" give the four
    // bytes 'a', 'b', 0, 'S'.
    challenge->assign(name.begin(), name.end());
    challenge->push_back(0);
    challenge->insert(challenge->end(), sid.begin(), sid.end());
    return true;
  }
  return false;
}

bool VLTCrypto::RecoverWithResponse(const uint8_t* challenge, size_t challengeLength, const uint8_t* response,
                                    size_t responseLength, QxSecureBytes* dek, bool removeRecord) {
  // Null pointers are refused only with a nonzero length.
  if ((!challenge && challengeLength) || (!response && responseLength)) return false;
  for (size_t i = 0; i < m_blob.RecordCount(); ++i) {
    const KeyRecord& r = m_blob.Record(i);
    if (r.type != KEYREC_CHALLENGE || r.challenge.size() != challengeLength ||
        !std::equal(r.challenge.begin(), r.challenge.end(), challenge))
      continue;
    // Sizes are capped at 0xFFFF before being narrowed to uint32_t for c_AESKeyUnwrap; an empty
    // wrapped key is refused.
    if (r.encDEK.empty() || r.encDEK.size() > 0xFFFF || responseLength > 0xFFFF) return false;
    QxSecureBytes out(r.encDEK.size());
    uint32_t len = 0;
    // The last argument is the output capacity; a reported length beyond it is still rejected
    // below.
    if (!c_AESKeyUnwrap(response, uint32_t(responseLength), r.encDEK.data(), uint32_t(r.encDEK.size()), out.data(),
                        &len, uint32_t(out.size())) ||
        len > out.size()) {
      QxKeysLog("[VLTCrypto::RecoverWithResponse] Error, response does not unwrap the key \n");
      return false;
    }
    out.resize(len);
    if (dek) dek->swap(out);
    // Removal comes last because it invalidates r.
    if (removeRecord) m_blob.RemoveRecord(i);
    return true;
  }
  // Direct form, reached only when no challenge record matches exactly.
  QxSecureBytes plain;
  if (!QxDescrambleResponse(response, responseLength, &plain)) return false;
  // Layout: byte 0 is the key length, bytes 1 and 2 repeat the last two challenge bytes, and the
  // key follows. A challenge ending 0x12 0x34 with a 16-byte key gives 19 bytes: 16, 0x12, 0x34,
  // key. Challenges shorter than 2 are refused so that challengeLength - 2 stays in range.
  if (plain.size() < 3 || challengeLength < 2) return false;
  if (size_t(plain[0]) != plain.size() - 3) return false;
  if (plain[1] != challenge[challengeLength - 2] || plain[2] != challenge[challengeLength - 1]) return false;
  if (dek) dek->assign(plain.begin() + 3, plain.end());
  return true;
}
