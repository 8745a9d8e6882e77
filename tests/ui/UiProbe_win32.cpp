// Reads the state of a running explorer window from outside its process,
// for the end-to-end run: tree and list item counts, the access pane's
// text length, the enabled state of the writing commands, the visibility of
// the password dialog's "Incorrect Password!" line. Only messages without
// pointers (or menus, which are shared) are used, so it works across
// processes.
//   ui_probe.exe frame      -> lines "key=value"
//   ui_probe.exe password   -> "dialog=0|1" and "incorrect=0|1"
//   ui_probe.exe browse     -> "browse=0|1"
//   ui_probe.exe messages   -> "message=<text>" per static text of a dialog
//   ui_probe.exe list       -> "x=", "y=": screen point of the list's first row
//   ui_probe.exe update     -> "update=0|1", the shown name, and the screen
//                              centres of Yes, No and the remember box
//   ui_probe.exe button T   -> "x=", "y=": screen centre of the button with
//                              text T (without its "&") in a visible dialog
//   ui_probe.exe close      -> posts WM_CLOSE to the explorer window
//   ui_probe.exe command N  -> posts the command N (WM_COMMAND) to the window
//   ui_probe.exe dialog N   -> "dialog=0|1" for a visible dialog with control
//                              N, its caption, and per control with an id:
//                              c<id>_text, c<id>_x, c<id>_y (screen centre),
//                              c<id>_checked, c<id>_enabled
//   ui_probe.exe clipboard  -> "path=<path>" per file the clipboard offers
//                              (CF_HDROP, read with the shell's DragQueryFileW)
//   ui_probe.exe setclip P.. -> puts the paths P.. on the clipboard as CF_HDROP
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "ui/res/ui_resource.h"

namespace {

HWND FindFrame() { return ::FindWindowW(L"QvfExplorerMainFrame", nullptr); }

HWND FindDialogWith(int controlId) {
  HWND dlg = nullptr;
  while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
    if (::IsWindowVisible(dlg) && ::GetDlgItem(dlg, controlId)) return dlg;
  }
  return nullptr;
}

int Frame() {
  HWND frame = FindFrame();
  printf("frame=%d\n", frame ? 1 : 0);
  if (!frame) return 1;
  printf("visible=%d\n", ::IsWindowVisible(frame) ? 1 : 0);
  HWND tree = ::GetDlgItem(frame, IDC_TREE);
  HWND list = ::GetDlgItem(frame, IDC_LIST);
  printf("tree_items=%d\n", int(::SendMessageW(tree, TVM_GETCOUNT, 0, 0)));
  printf("list_rows=%d\n", int(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
  HWND status = ::FindWindowExW(frame, nullptr, STATUSCLASSNAMEW, nullptr);
  printf("status_parts=%d\n", int(::SendMessageW(status, SB_GETPARTS, 0, 0)));
  printf("access_pane_length=%d\n", int(LOWORD(::SendMessageW(status, SB_GETTEXTLENGTHW, 4, 0))));
  // Command states from the toolbar (menus are not shared between
  // processes under Wine).
  HWND rebar = ::FindWindowExW(frame, nullptr, REBARCLASSNAMEW, nullptr);
  HWND toolbar = rebar ? ::FindWindowExW(rebar, nullptr, TOOLBARCLASSNAMEW, nullptr) : nullptr;
  const struct { UINT id; const char* name; } cmds[] = {
      {ID_ADD_FILES, "add_files"},       {ID_ADD_FOLDER, "add_folder"}, {ID_CHANGE_PASSWORD, "change_password"},
      {ID_EXTRACT, "extract"},           {ID_DELETE, "delete"},         {ID_CHANGE_RO_PASSWORD, "change_ro_password"},
  };
  for (auto& c : cmds) {
    LRESULT state = toolbar ? ::SendMessageW(toolbar, TB_GETSTATE, c.id, 0) : -1;
    printf("%s=%s\n", c.name, state == -1 ? "absent" : (state & TBSTATE_ENABLED) ? "enabled" : "disabled");
  }
  return 0;
}

int Password() {
  HWND dlg = FindDialogWith(IDC_PW_EDIT);
  printf("dialog=%d\n", dlg ? 1 : 0);
  if (!dlg) return 1;
  printf("incorrect=%d\n", ::IsWindowVisible(::GetDlgItem(dlg, IDC_PW_INCORRECT)) ? 1 : 0);
  return 0;
}

int Browse() {
  HWND dlg = nullptr;
  bool found = false;
  while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
    wchar_t title[256] = L"";
    ::GetWindowTextW(dlg, title, 256);
    if (::IsWindowVisible(dlg) && wcscmp(title, L"Browse for QVF file") == 0) found = true;
  }
  printf("browse=%d\n", found ? 1 : 0);
  return found ? 0 : 1;
}

// Texts of the static controls of every visible dialog (message boxes).
int Messages() {
  HWND dlg = nullptr;
  int found = 0;
  while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
    if (!::IsWindowVisible(dlg)) continue;
    for (HWND c = ::GetWindow(dlg, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[32] = L"";
      ::GetClassNameW(c, cls, 32);
      if (_wcsicmp(cls, L"Static") != 0) continue;
      wchar_t text[1024] = L"";
      ::SendMessageW(c, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
      if (!text[0]) continue;
      char utf8[4096];
      ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
      printf("message=%s\n", utf8);
      ++found;
    }
  }
  return found ? 0 : 1;
}

// The first row of the list, just below its header, in screen coordinates.
int ListFirstRow() {
  HWND frame = FindFrame();
  HWND list = frame ? ::GetDlgItem(frame, IDC_LIST) : nullptr;
  if (!list) return 1;
  RECT rl{}, rh{};
  ::GetWindowRect(list, &rl);
  HWND header = ::FindWindowExW(list, nullptr, WC_HEADERW, nullptr);
  int top = rl.top + 2;
  if (header && ::GetWindowRect(header, &rh)) top = rh.bottom;
  printf("x=%d\ny=%d\n", int(rl.left + 40), int(top + 8));
  return 0;
}

void PrintCentre(HWND dlg, int id, const char* name) {
  RECT r{};
  HWND c = ::GetDlgItem(dlg, id);
  if (!c || !::GetWindowRect(c, &r)) return;
  printf("%s_x=%d\n%s_y=%d\n", name, int((r.left + r.right) / 2), name, int((r.top + r.bottom) / 2));
}

// The update dialog (name edit 1103 and remember box 1005).
int Update() {
  HWND dlg = nullptr;
  while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr)
    if (::IsWindowVisible(dlg) && ::GetDlgItem(dlg, IDC_CUD_NAME) && ::GetDlgItem(dlg, IDC_CUD_REMEMBER)) break;
  printf("update=%d\n", dlg ? 1 : 0);
  if (!dlg) return 1;
  wchar_t text[1024] = L"";
  ::SendMessageW(::GetDlgItem(dlg, IDC_CUD_NAME), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  char utf8[4096];
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  printf("name=%s\n", utf8);
  PrintCentre(dlg, IDYES, "yes");
  PrintCentre(dlg, IDNO, "no");
  PrintCentre(dlg, IDC_CUD_REMEMBER, "remember");
  return 0;
}

int Button(const wchar_t* wanted) {
  HWND dlg = nullptr;
  while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
    if (!::IsWindowVisible(dlg)) continue;
    for (HWND c = ::GetWindow(dlg, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[32] = L"", text[256] = L"", plain[256] = L"";
      ::GetClassNameW(c, cls, 32);
      if (_wcsicmp(cls, L"Button") != 0 || !::IsWindowVisible(c)) continue;
      ::SendMessageW(c, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
      size_t n = 0;
      for (const wchar_t* p = text; *p && n < 255; ++p)
        if (*p != L'&') plain[n++] = *p;
      plain[n] = 0;
      if (wcscmp(plain, wanted) != 0) continue;
      RECT r{};
      ::GetWindowRect(c, &r);
      printf("x=%d\ny=%d\n", int((r.left + r.right) / 2), int((r.top + r.bottom) / 2));
      return 0;
    }
  }
  return 1;
}

int Command(int id) {
  HWND frame = FindFrame();
  if (!frame) return 1;
  return ::PostMessageW(frame, WM_COMMAND, MAKEWPARAM(id, 0), 0) ? 0 : 1;
}

void PrintUtf8(const char* key, const wchar_t* text) {
  char utf8[4096];
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  for (char* p = utf8; *p; ++p)
    if (*p == '\n' || *p == '\r') *p = '|';
  printf("%s=%s\n", key, utf8);
}

int Dialog(int controlId) {
  HWND dlg = FindDialogWith(controlId);
  printf("dialog=%d\n", dlg ? 1 : 0);
  if (!dlg) return 1;
  wchar_t text[2048] = L"";
  ::GetWindowTextW(dlg, text, 2048);
  PrintUtf8("caption", text);
  for (HWND c = ::GetWindow(dlg, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    const int id = ::GetDlgCtrlID(c);
    if (id <= 0 || id == 0xFFFF) continue;
    char key[64];
    text[0] = 0;
    ::SendMessageW(c, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text));
    snprintf(key, sizeof key, "c%d_text", id);
    PrintUtf8(key, text);
    RECT r{};
    ::GetWindowRect(c, &r);
    printf("c%d_x=%d\nc%d_y=%d\n", id, int((r.left + r.right) / 2), id, int((r.top + r.bottom) / 2));
    wchar_t cls[64] = L"";
    ::GetClassNameW(c, cls, 64);
    if (_wcsicmp(cls, WC_LISTVIEWW) == 0) printf("c%d_rows=%d\n", id, int(::SendMessageW(c, LVM_GETITEMCOUNT, 0, 0)));
    printf("c%d_checked=%d\nc%d_enabled=%d\n", id, int(::SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED), id,
           ::IsWindowEnabled(c) ? 1 : 0);
  }
  return 0;
}

int Close() {
  HWND frame = FindFrame();
  if (!frame) return 1;
  return ::PostMessageW(frame, WM_CLOSE, 0, 0) ? 0 : 1;
}

// The files on the clipboard as any program reads them.
int Clipboard() {
  if (!::OpenClipboard(nullptr)) return 1;
  HANDLE data = ::GetClipboardData(CF_HDROP);
  int n = 0;
  if (data) {
    HDROP drop = static_cast<HDROP>(data);
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      wchar_t path[32768] = L"";
      ::DragQueryFileW(drop, i, path, 32768);
      PrintUtf8("path", path);
      ++n;
    }
  }
  ::CloseClipboard();
  printf("count=%d\n", n);
  return n ? 0 : 1;
}

// Host files on the clipboard as a file manager puts them there.
int SetClip(int count, wchar_t** paths) {
  std::vector<wchar_t> list;
  for (int i = 0; i < count; ++i) {
    list.insert(list.end(), paths[i], paths[i] + wcslen(paths[i]));
    list.push_back(0);
  }
  list.push_back(0);
  const SIZE_T bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!block) return 1;
  auto* head = static_cast<DROPFILES*>(::GlobalLock(block));
  head->pFiles = sizeof(DROPFILES);
  head->fWide = TRUE;
  memcpy(reinterpret_cast<char*>(head) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  ::GlobalUnlock(block);
  if (!::OpenClipboard(nullptr)) return 1;
  ::EmptyClipboard();
  const bool ok = ::SetClipboardData(CF_HDROP, block) != nullptr;
  ::CloseClipboard();
  if (!ok) ::GlobalFree(block);
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  if (wcscmp(argv[1], L"frame") == 0) return Frame();
  if (wcscmp(argv[1], L"password") == 0) return Password();
  if (wcscmp(argv[1], L"browse") == 0) return Browse();
  if (wcscmp(argv[1], L"messages") == 0) return Messages();
  if (wcscmp(argv[1], L"list") == 0) return ListFirstRow();
  if (wcscmp(argv[1], L"update") == 0) return Update();
  if (wcscmp(argv[1], L"close") == 0) return Close();
  if (wcscmp(argv[1], L"button") == 0 && argc > 2) return Button(argv[2]);
  if (wcscmp(argv[1], L"command") == 0 && argc > 2) return Command(_wtoi(argv[2]));
  if (wcscmp(argv[1], L"dialog") == 0 && argc > 2) return Dialog(_wtoi(argv[2]));
  if (wcscmp(argv[1], L"clipboard") == 0) return Clipboard();
  if (wcscmp(argv[1], L"setclip") == 0 && argc > 2) return SetClip(argc - 2, argv + 2);
  return 2;
}
