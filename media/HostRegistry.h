// Read-only access to the host's registry for the open's policy checks:
// 32-bit values and the names of a key's sub-keys under HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER. Natively there is no registry: every key is missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// False when the key or the value is missing or the value is not 4 bytes.
bool QxRegReadDword(bool currentUser, const std::u16string& key, const std::u16string& value, uint32_t* out);
// Names of the sub-keys; empty when the key is missing.
std::vector<std::u16string> QxRegSubKeys(bool currentUser, const std::u16string& key);
