// Windows side of the string table: the resource load and the translation
// of windows, dialogs, property sheets and menus.
#include <windows.h>

#include <vector>

#include "app/StringTable.h"
#include "platform/Utf.h"

bool CQxStringTable::Load(HMODULE module, UINT id, WORD language) {
  // The search tries the given language first; 0 is the neutral one. If that fails, a search
  // without a language lets the system choose among the id's languages.
  HRSRC res = FindResourceExW(module, L"STRINGS", MAKEINTRESOURCEW(id), language);
  if (!res) res = FindResourceW(module, MAKEINTRESOURCEW(id), L"STRINGS");
  if (!res) return false;
  const DWORD size = SizeofResource(module, res);
  HGLOBAL h = LoadResource(module, res);
  const void* p = h ? LockResource(h) : nullptr;
  // Resource memory belongs to the module and is never freed here. Parse copies what it keeps and
  // stops at any zero byte inside the resource.
  if (!p || size == 0) return false;
  return Parse(static_cast<const char*>(p), size);
}

void QxTranslateWindow(HWND hWnd) {
  wchar_t text[100] = {};
  // At most 99 characters are read, so a longer key is looked up cut short.
  GetWindowTextW(hWnd, text, 100);
  if (text[0] != L'$') return;
  std::u16string t = QxStrings().Lookup(AsU16(text));
  SetWindowTextW(hWnd, AsWide(t.c_str()));
}

namespace {
BOOL CALLBACK TranslateChild(HWND hWnd, LPARAM) {
  // Returning TRUE keeps the enumeration going. EnumChildWindows also visits grandchildren, so
  // nested controls are translated too.
  QxTranslateWindow(hWnd);
  return TRUE;
}
}  // namespace

void QxTranslateDialog(HWND hDlg) {
  QxTranslateWindow(hDlg);
  EnumChildWindows(hDlg, TranslateChild, 0);
}

void QxTranslatePropertySheetButtons(HWND hSheet) {
  static const struct {
    int id;
    const char16_t* key;
  } kButtons[] = {
      {IDOK, u"$PPT_OK"},       {IDCANCEL, u"$PPT_CANCEL"}, {IDHELP, u"$PPT_HELP"},  {0x3021, u"$PPT_APPLY"},
      {0x3024, u"$PPT_NEXT"},   {0x3025, u"$PPT_FINISH"},   {0x3023, u"$PPT_BACK"},
  };
  for (const auto& b : kButtons) {
    // An id the sheet lacks is skipped, and so is a control with one of these ids that is not a
    // button.
    HWND h = GetDlgItem(hSheet, b.id);
    if (!h) continue;
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    if (lstrcmpiW(cls, L"Button") != 0) continue;
    std::u16string t = QxStrings().Lookup(b.key);
    SetWindowTextW(h, AsWide(t.c_str()));
  }
}

void QxTranslateMenu(HMENU hMenu) {
  if (!hMenu) return;
  const int count = GetMenuItemCount(hMenu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE;
    wchar_t text[256] = {};
    mii.dwTypeData = text;
    mii.cch = 255;
    // A cch of 255 leaves room for the terminating zero in the 256-character buffer; longer item
    // texts come back cut.
    if (!GetMenuItemInfoW(hMenu, UINT(i), TRUE, &mii)) continue;
    // A submenu is translated even when its own item is a separator or carries no key.
    if (mii.hSubMenu) QxTranslateMenu(mii.hSubMenu);
    if ((mii.fType & MFT_SEPARATOR) || text[0] != L'$') continue;
    // A key may carry the accelerator text after a tab: "$IDMT_Open\tEnter".
    std::u16string s(AsU16(text));
    std::u16string tail;
    size_t tab = s.find(u'\t');
    if (tab != std::u16string::npos) {
      // For "$IDMT_Open\tEnter" the key is "$IDMT_Open" and the tail is "\tEnter", which is
      // appended to the looked-up text unchanged.
      tail = s.substr(tab);
      s.resize(tab);
    }
    std::u16string t = QxStrings().Lookup(s) + tail;
    MENUITEMINFOW set = {};
    set.cbSize = sizeof set;
    set.fMask = MIIM_STRING;
    set.dwTypeData = AsWide(&t[0]);
    SetMenuItemInfoW(hMenu, UINT(i), TRUE, &set);
  }
}
