// What a medium's key blob tells without a password: the wrong-password
// counters, the lock-out policy and which kinds of key record it holds.
#pragma once

#include <cstdint>

class IKeyBlobStore;

struct SBlobFacts {
  bool loaded = false;
  uint32_t failures = 0;           // "PWDFailures"
  uint64_t lastInvalid = 0;        // "LastInvalidPWD" FILETIME, 0 when absent
  bool enableCR = false;           // "EnableCR"
  bool hasPolicy = false;
  int32_t retryAttempts = 0, lockAttempts = 0;
  uint32_t tempLockTime = 300;     // seconds
  bool hasUserRecord = false, hasReadOnlyRecord = false, hasOpenRecord = false, hasChallengeRecord = false;

  // Attempts left before a lock (-1 when no limit applies) and whether that
  // lock is the permanent one.
  int AttemptsLeft(bool* permanent) const;
  // End of a temporary lock as FILETIME (UTC), 0 when none is known.
  uint64_t TemporaryLockEnd() const;
  // Key recovery by challenge and response is set up on this medium.
  bool RecoveryAvailable() const { return enableCR && hasChallengeRecord; }
};

SBlobFacts QxReadBlobFacts(IKeyBlobStore* store);
