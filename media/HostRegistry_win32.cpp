/*
 * Reads registry data under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE: each call opens the key for
 * reading, queries it and closes it before returning.
 */
#include "media/HostRegistry.h"
#include "platform/Utf.h"
#include "platform/Win32Compat.h"

bool QxRegReadDword(bool currentUser, const std::u16string& key, const std::u16string& value, uint32_t* out) {
  HKEY h = nullptr;
  if (::RegOpenKeyExW(currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, AsWide(key.c_str()), 0, KEY_READ, &h) !=
      ERROR_SUCCESS)
    return false;
  // The buffer holds exactly four bytes, so a larger value fails; a four-byte REG_BINARY is
  // accepted like a REG_DWORD.
  DWORD type = 0, data = 0, size = sizeof data;
  LONG r = ::RegQueryValueExW(h, AsWide(value.c_str()), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  ::RegCloseKey(h);
  if (r != ERROR_SUCCESS || size != sizeof data || (type != REG_DWORD && type != REG_BINARY)) return false;
  *out = data;
  return true;
}

std::vector<std::u16string> QxRegSubKeys(bool currentUser, const std::u16string& key) {
  std::vector<std::u16string> names;
  HKEY h = nullptr;
  if (::RegOpenKeyExW(currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, AsWide(key.c_str()), 0, KEY_READ, &h) !=
      ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Reset on each pass, since RegEnumKeyExW returns the name's length in it.
    DWORD len = 256;
    LONG r = ::RegEnumKeyExW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_MORE_DATA) continue;  // a name longer than any key name may be: skipped
    // ERROR_NO_MORE_ITEMS, or any other error, ends the listing.
    if (r != ERROR_SUCCESS) break;
    names.push_back(std::u16string(AsU16(name), len));
  }
  ::RegCloseKey(h);
  return names;
}
