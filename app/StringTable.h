// The localised string table: every visible text is a key beginning with
// "$" that is looked up in the language file chosen at start.
//
// Language file format (UTF-8, optional byte-order mark), one entry a line:
//   key = text        ; "\t", "\n" and "\\" escapes in the text
//   key = ^OTHER_KEY  ; the text of a key defined earlier
//   a line ending in "\" continues on the next line
//   lines starting with ";" or "/" are comments
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/Win32Compat.h"

class CQxStringTable {
 public:
  static constexpr const char16_t* kMissingPrefix = u"! Missing translation text '";
  static constexpr const char16_t* kMissingSuffix = u"' !";

  // Parses a language file; a later entry with the same key replaces the
  // earlier one. False when the text is empty.
  bool Parse(const char* data, size_t len);
#ifdef _WIN32
  // Loads the "STRINGS" resource id of module; false when missing or empty.
  bool Load(HMODULE module, UINT id, WORD language = 0);
#endif
  void Clear() { m_map.clear(); }

  // The key's text; an absent key gives def, or the key itself without one.
  // An empty text for a non-empty key gives the missing-translation marker.
  std::u16string Lookup(const std::u16string& key, const char16_t* def = nullptr) const;
  bool Contains(const std::u16string& key) const { return m_map.count(key) != 0; }
  size_t Size() const { return m_map.size(); }
  const std::map<std::u16string, std::u16string>& Entries() const { return m_map; }

 protected:
  std::map<std::u16string, std::u16string> m_map;
};

// The program's table: adds whether the language has been chosen yet.
class AutoClientLocalise : public CQxStringTable {
 public:
  bool m_bLanguageChosen = false;
  std::u16string m_strLanguage;
};

// The process-wide string table, filled once at start and read-only after.
AutoClientLocalise& QxStrings();

// Lookup in the process-wide table; a text that does not begin with "$" is
// returned as it is.
std::u16string QxLoadString(const std::u16string& keyOrText);
// Lookup, then printf-style formatting with UTF-16 "%s" arguments.
std::u16string QxLoadStringF(const char16_t* key, ...);

#ifdef _WIN32
// Window translation: a window text that begins with "$" becomes its lookup.
void QxTranslateWindow(HWND hWnd);
// The dialog's caption and every child control.
void QxTranslateDialog(HWND hDlg);
// OK, Cancel, Help, Apply, Next, Finish and Back of a property sheet.
void QxTranslatePropertySheetButtons(HWND hSheet);
// Every menu item text that begins with "$", submenus included.
void QxTranslateMenu(HMENU hMenu);
#endif
