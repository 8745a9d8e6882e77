// The key operations the file-system back ends call on an opened medium.
//
// Container open (after the container file is open; step "unlock"):
//   uint32_t QxUnlockMediumKey(IKeyBlobStore* store, bool readOnly,
//                              const QxPasswordPrompt& prompt,
//                              std::vector<uint8_t>* dek, bool* readOnlyPassword,
//                              EVltMediumKind kind = VLT_MEDIUM_CONTAINER);
//   Reads the blob from the store, parses it, asks for the password through
//   the callback (as often as the lock-out rules allow) and unwraps the data
//   key. Returns 0x8000 with *dek = the data key (the caller hands it to
//   SetKey and then overwrites *dek with zeros) and *readOnlyPassword = true
//   when the read-only password was used; otherwise a file-system status:
//   0x8003 blob missing or damaged, 0x8001 cancelled, 0x8002 nothing to try,
//   0x8005 temporarily locked, 0x8007/0x800F/0x8010 locked, 0x8004 any other
//   failure. Every password entered is counted on the medium ("PWDFailures"
//   + 1, "LastInvalidPWD", written through the store and flushed) before it
//   is tried; a full-access success clears the count, any other success puts
//   back the stored form from before the guess (SaveStoredForm /
//   RestoreStoredForm), so a success leaves the header as it was. From
//   LockAttempts on, no full-access password is tried (locked for good; a
//   read-only password still opens). When the count cannot be written to a
//   store open for writing, the password is not tried: 0x8004 with the
//   write's error as thread error (ERROR_LOCK_VIOLATION: another session).
//   readOnly: the container is open read-only, nothing can be written, so
//   nothing is counted. dek and readOnlyPassword may be null.
//
// Password change (ChangePassword of the encrypted back ends):
//   uint32_t QxChangeMediumPassword(IKeyBlobStore* store, const QxPasswordPrompt& prompt,
//                                   bool readOnlyPassword,
//                                   EVltMediumKind kind = VLT_MEDIUM_CONTAINER);
//   Asks for the current password, then for the new one, and writes the new
//   blob through the store. 0x8000 changed, 0x8001 cancelled, 0x8002 policy
//   or no usable record, 0x8003 blob damaged, 0x8004 current password not
//   verified, 0x8005 temporarily locked, 0x8007 locked (recovery possible),
//   0x800A new blob not made or not written, 0x800D new password equals an
//   existing one.
//
// Named values of the blob (GetKeyBlobValue / SetKeyBlobValue):
//   bool QxGetMediumBlobValue(IKeyBlobStore*, const char16_t* name, std::vector<uint8_t>* value);
//   bool QxSetMediumBlobValue(IKeyBlobStore*, const char16_t* name, const std::vector<uint8_t>& value);
//   (an empty value removes the name; the set writes the blob back)
//
// Key recovery by challenge and response: CKeyAccess in crypto/vlt/KeyRecovery.h.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "crypto/vlt/KeyBlobStore.h"
#include "crypto/vlt/MediumStatus.h"

// Where the blob of a medium is kept: inside the container header (FAT media,
// read by the program's own engine) or behind the mounted volume's device
// (NTFS media). Decides which key manager is built.
enum EVltMediumKind {
  VLT_MEDIUM_CONTAINER = 0,
  VLT_MEDIUM_VOLUME_DEVICE = 1,
};

uint32_t QxUnlockMediumKey(IKeyBlobStore* store, bool readOnly, const QxPasswordPrompt& prompt,
                           std::vector<uint8_t>* dek, bool* readOnlyPassword,
                           EVltMediumKind kind = VLT_MEDIUM_CONTAINER, const QxUtcClock& clock = QxUtcClock());

uint32_t QxChangeMediumPassword(IKeyBlobStore* store, const QxPasswordPrompt& prompt, bool readOnlyPassword,
                                EVltMediumKind kind = VLT_MEDIUM_CONTAINER, const QxUtcClock& clock = QxUtcClock());

bool QxGetMediumBlobValue(IKeyBlobStore* store, const char16_t* name, std::vector<uint8_t>* value);
bool QxSetMediumBlobValue(IKeyBlobStore* store, const char16_t* name, const std::vector<uint8_t>& value);
