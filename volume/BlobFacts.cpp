#include "volume/BlobFacts.h"

#include "crypto/keyblob/KeyBlob.h"
#include "crypto/policy/PasswordPolicy.h"
#include "crypto/vlt/KeyBlobStore.h"
#include "platform/Endian.h"
#include "platform/SecureZero.h"

int SBlobFacts::AttemptsLeft(bool* permanent) const {
  if (permanent) *permanent = false;
  if (!loaded) return -1;
  // Counted the way the key manager locks: a wrong password that brings the
  // count to RetryAttempts starts a temporary lock (only when a lock time is
  // set), and from then on every further wrong one starts another; one that
  // brings it to LockAttempts locks for good, which wins when both fall on
  // the same attempt.
  int64_t left = -1;
  if (retryAttempts > 0 && tempLockTime != 0)
    left = int64_t(failures) < int64_t(retryAttempts) ? int64_t(retryAttempts) - int64_t(failures) : 1;
  if (lockAttempts > 0) {
    int64_t toLock = int64_t(lockAttempts) - int64_t(failures);
    if (toLock < 0) toLock = 0;
    if (left < 0 || toLock <= left) {
      left = toLock;
      if (permanent) *permanent = true;
    }
  }
  return left < 0 ? -1 : int(left);
}

uint64_t SBlobFacts::TemporaryLockEnd() const {
  if (!loaded || !lastInvalid || !tempLockTime) return 0;
  return lastInvalid + uint64_t(tempLockTime) * 10000000ull;
}

SBlobFacts QxReadBlobFacts(IKeyBlobStore* store) {
  SBlobFacts f;
  std::vector<uint8_t> bytes;
  CKeyBlob blob;
  if (!store || !store->ReadKeyBlob(&bytes)) return f;
  bool ok = blob.Load(bytes.data(), bytes.size());
  QxSecureZero(bytes);
  if (!ok) return f;
  f.loaded = true;
  QxSecureBytes v;
  if (blob.GetExtraValue(QX_EXTRA_PWD_FAILURES, &v) && v.size() == 4) f.failures = LoadLE32(v.data());
  if (blob.GetExtraValue(QX_EXTRA_LAST_INVALID_PWD, &v) && v.size() == 8) f.lastInvalid = LoadLE64(v.data());
  if (blob.GetExtraValue(QX_EXTRA_ENABLE_CR, &v) && !v.empty()) f.enableCR = v[0] == 1;
  if (blob.GetExtraValue(QX_EXTRA_PASSWORD_POLICIES, &v)) {
    PasswordPolicy p;
    if (QxParsePasswordPolicy(v.data(), v.size(), &p)) {
      f.hasPolicy = true;
      f.retryAttempts = p.RetryAttempts;
      f.lockAttempts = p.LockAttempts;
      f.tempLockTime = p.TempLockTime;
    }
  }
  for (size_t i = 0; i < blob.RecordCount(); ++i) {
    switch (blob.RecordType(i)) {
      case KEYREC_USER_PASSWORD: f.hasUserRecord = true; break;
      case KEYREC_READONLY_PASSWORD: f.hasReadOnlyRecord = true; break;
      case KEYREC_OPEN: f.hasOpenRecord = true; break;
      case KEYREC_CHALLENGE: f.hasChallengeRecord = true; break;
      default: break;
    }
  }
  return f;
}
