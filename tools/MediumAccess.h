// Reaching a medium from the command line: finding its container (a container
// file, or a folder or drive that holds one), opening it with or without the
// password, and describing failures in one line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/vlt/KeyBlobStore.h"
#include "media/DVRemIO.h"

// The key blob inside an open container's header.
class CDvremBlobStore : public IKeyBlobStore {
 public:
  explicit CDvremBlobStore(DVRemIO* io) : m_pIo(io) {}
  bool ReadKeyBlob(std::vector<uint8_t>* blob) override;
  int WriteKeyBlob(const uint8_t* blob, uint32_t length) override;

 private:
  DVRemIO* m_pIo;
};

// What the key blob says without a password.
struct SBlobFacts {
  bool loaded = false;
  uint32_t failures = 0;           // "PWDFailures"
  uint64_t lastInvalid = 0;        // "LastInvalidPWD" FILETIME, 0 when absent
  bool enableCR = false;
  bool hasPolicy = false;
  int32_t retryAttempts = 0, lockAttempts = 0;
  uint32_t tempLockTime = 300;
  bool hasUserRecord = false, hasReadOnlyRecord = false, hasOpenRecord = false, hasChallengeRecord = false;
};
SBlobFacts QxReadBlobFacts(DVRemIO* io);

// Opens the container of a medium. Folder or drive: a series (dvrem000.qvf)
// is preferred, else DVRem.qvf; a file: that file, or its series when it is
// dvrem000.qvf. A series with a 2048-byte prefix (media made for CD drives)
// is recognised too. False with a reason ("no medium found", ...).
bool QxOpenContainer(const std::string& medium, bool readOnly, std::unique_ptr<DVRemIO>* io, std::string* reason);

// Opens and unlocks: the password comes from the process-wide password
// source. Returns the file-system status; on success the container carries
// the data key and *readOnlyPassword tells whether the read-only password
// opened it. On failure *reason is the one-line explanation.
uint32_t QxOpenAndUnlock(const std::string& medium, bool readOnly, std::unique_ptr<DVRemIO>* io,
                         bool* readOnlyPassword, std::string* reason);

// The explanation of a failed unlock / change status for a medium, with the
// attempts left or the end of a temporary lock when the blob tells them.
std::string QxDescribeStatus(uint32_t status, DVRemIO* io);

// "YYYY-MM-DD hh:mm:ss" in local time.
std::string QxFormatLocalTime(uint64_t fileTime);
