// The key managers behind the medium key operations, and the mapping of
// unlock states to file-system status codes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/vlt/FsVLTCrypto.h"
#include "crypto/vlt/MediumKeys.h"

std::unique_ptr<FsVLTCrypto> QxMakeKeyManager(IKeyBlobStore* store, bool readOnly, EVltMediumKind kind);
// Reads the blob from the store and loads it into a new key manager; null
// when there is no blob or it does not load.
std::unique_ptr<FsVLTCrypto> QxLoadKeyManager(IKeyBlobStore* store, bool readOnly, EVltMediumKind kind);

// After a failed Unlock: settles the unlock state as the open and change
// sequences see it (locked and never-prompted cases).
uint32_t QxSettleUnlockState(FsVLTCrypto* keyManager);
// Status of a failed open from the settled state.
uint32_t QxOpenStatusFromState(const FsVLTCrypto& keyManager, uint32_t state);
// Status of a failed unlock inside a password change.
uint32_t QxChangeStatusFromState(const FsVLTCrypto& keyManager, uint32_t state);


