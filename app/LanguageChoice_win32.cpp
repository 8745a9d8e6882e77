/*
 * Reads the LCID and Language values from two HKLM keys, together with the user's UI language,
 * into a QxLanguageSources. A missing key, value or wrong type leaves that source's flag false, so
 * QxChooseLanguageCode falls through to the next source.
 */
#include <windows.h>

#include "app/LanguageChoice.h"

QxLanguageSources CSkylaneSettings::ReadSources() {
  QxLanguageSources src;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tarnwell\\Ardentis", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD value = 0, size = sizeof value, type = 0;
    // The LCID is accepted only as a REG_DWORD of exactly four bytes.
    if (RegQueryValueExW(key, L"LCID", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value) {
      src.bHasLcid = true;
      src.uLcid = value;
    }
    RegCloseKey(key);
  }
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorix\\Vantrix", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char buf[512] = {};
    // Reading one byte less than the buffer leaves room for a terminator.
    DWORD size = sizeof buf - 1, type = 0;
    if (RegQueryValueExA(key, "Language", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // Stored text need not end in a terminator, so one is written at the returned size.
      buf[size < sizeof buf ? size : sizeof buf - 1] = 0;
      src.bHasLanguage = true;
      src.strLanguage = buf;
    }
    RegCloseKey(key);
  }
  src.uUiLanguage = GetUserDefaultUILanguage();
  return src;
}

// The registry is read on every call.
std::string CSkylaneSettings::GetLanguage(int* index) const { return QxChooseLanguageCode(ReadSources(), index); }
