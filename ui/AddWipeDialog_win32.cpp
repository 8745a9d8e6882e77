/*
 * Runs the add-to-wipe dialog. Paths from the file and folder choosers and from drops all go
 * through AddPath. AddPath turns each into a full path, skips paths already listed and refuses
 * protected folders with a message. It then appends the path to m_files or m_folders and adds a
 * row to the list view. RemoveSelected undoes one row in both places. The protected set is read in
 * OnInitDialog, so AddPath checks against it only after that has run.
 */
#include "ui/AddWipeDialog.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "media/IFilesystem.h"
#include "platform/Utf.h"
#include "ui/ConfirmWipeDialog.h"
#include "ui/FolderModel.h"
#include "ui/UiMessage.h"
#include "ui/UiServices.h"
#include "ui/ops/OpsWindows.h"
#include "ui/res/info_resource.h"

namespace {

// Empty string when the shell cannot give the folder.
std::u16string KnownFolder(int csidl) {
  wchar_t path[MAX_PATH] = L"";
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::u16string();
  return AsU16(path);
}

std::u16string FullPath(const std::u16string& path) {
  wchar_t full[32768];
  // Falls back to the path as given when the call fails or the full path needs 32768 or more
  // characters.
  const DWORD n = ::GetFullPathNameW(AsWide(path.c_str()), 32768, full, nullptr);
  return n && n < 32768 ? std::u16string(AsU16(full)) : path;
}

}  // namespace

CAddWipeDlg::CAddWipeDlg(IFilesystem* host) : CQxDialogBase(IDD_ADD_WIPE), m_pHost(host) {}

// Folders that cannot be read are left out of programs; windows and profile may be empty.
SWipeProtectedFolders CAddWipeDlg::ProtectedFolders() {
  SWipeProtectedFolders p;
  p.windows = KnownFolder(CSIDL_WINDOWS);
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
                    CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA}) {
    std::u16string f = KnownFolder(csidl);
    if (!f.empty()) p.programs.push_back(f);
  }
  p.profile = KnownFolder(CSIDL_PROFILE);
  return p;
}

BOOL CAddWipeDlg::OnInitDialog() {
  m_protected = ProtectedFolders();
  SetWipeDialogIcon(m_hWnd, IDC_WIPE_ICON);
  HWND list = Item(IDC_AW_LIST);
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH | LVCF_TEXT;
  col.cx = 800;
  col.pszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  // The default stays when GetWindowsDirectoryW fails; this folder only serves to get the system
  // small-icon list.
  wchar_t windir[MAX_PATH] = L"C:\\Windows";
  ::GetWindowsDirectoryW(windir, MAX_PATH);
  SHFILEINFOW info{};
  HIMAGELIST small = reinterpret_cast<HIMAGELIST>(
      ::SHGetFileInfoW(windir, 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  // The system list is shared: the view must not destroy it.
  ::SetWindowLongPtrW(list, GWL_STYLE, ::GetWindowLongPtrW(list, GWL_STYLE) | LVS_SHAREIMAGELISTS);
  if (small) ListView_SetImageList(list, small, LVSIL_SMALL);
  ::DragAcceptFiles(m_hWnd, TRUE);
  return TRUE;
}

bool CAddWipeDlg::Listed(const std::u16string& path) const {
  for (const auto* list : {&m_files, &m_folders})
    for (const auto& p : *list)
      if (CFolderModel::EqualNoCase(p, path)) return true;
  return false;
}

bool CAddWipeDlg::AddPath(const std::u16string& rawPath, bool folder) {
  // Expanding to a full path first makes the duplicate check and the refusal check compare full
  // paths, so a relative and an absolute spelling of one folder match.
  const std::u16string path = FullPath(rawPath);
  if (path.empty() || Listed(path)) return false;
  if (WipeRefusal(path, m_protected)) {
    UiMessage(m_hWnd, WipeRefusalText(path), MB_OK | MB_ICONERROR);
    return false;
  }
  (folder ? m_folders : m_files).push_back(path);
  // With SHGFI_USEFILEATTRIBUTES the icon comes from the name and the attributes given, without
  // touching the file.
  SHFILEINFOW info{};
  ::SHGetFileInfoW(AsWide(path.c_str()), folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info,
                   sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
  HWND list = Item(IDC_AW_LIST);
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  // Appended after the last row, so rows follow the order in which paths were added.
  item.iItem = int(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(AsWide(path.c_str()));
  item.iImage = info.iIcon;
  ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  return true;
}

void CAddWipeDlg::RemoveSelected() {
  HWND list = Item(IDC_AW_LIST);
  // Only the first selected row is removed.
  const int row = int(::SendMessageW(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
  if (row < 0) return;
  wchar_t text[32768] = L"";
  LVITEMW item{};
  item.iSubItem = 0;
  item.pszText = text;
  item.cchTextMax = 32768;
  ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  const std::u16string path(AsU16(text));
  bool removed = false;
  // Erases the first case-insensitive match, looking in folders before files; the row is deleted
  // even when neither list held it.
  for (auto* v : {&m_folders, &m_files}) {
    for (auto it = v->begin(); it != v->end() && !removed; ++it) {
      if (CFolderModel::EqualNoCase(*it, path)) {
        v->erase(it);
        removed = true;
        break;
      }
    }
    if (removed) break;
  }
  ::SendMessageW(list, LVM_DELETEITEM, row, 0);
}

void CAddWipeDlg::OnDropFiles(HDROP drop) {
  // 0xFFFFFFFF asks for the count of dropped paths; DragFinish below releases the handle once all
  // are read.
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    wchar_t path[32768] = L"";
    if (!::DragQueryFileW(drop, i, path, 32768)) break;
    // Attributes come from the host filesystem when one was given, otherwise from Windows
    // directly; the directory bit decides file or folder.
    const DWORD attrs = m_pHost ? m_pHost->GetFileAttributes(AsU16(path)) : ::GetFileAttributesW(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) break;  // stop at the first path that cannot be taken
    AddPath(AsU16(path), (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0);
  }
  ::DragFinish(drop);
}

bool CAddWipeDlg::OnCommand(WORD id, WORD, HWND) {
  switch (id) {
    case IDC_AW_ADD_FILES: {
      std::vector<std::u16string> files;
      if (QxChooseFilesToAdd(m_hWnd, &files))
        for (const auto& f : files) AddPath(f, false);
      return true;
    }
    case IDC_AW_ADD_FOLDER: {
      std::u16string folder;
      if (QxBrowseForFolder(m_hWnd, u"$IDS_ADDFOLDER_TITLE", &folder, false)) AddPath(folder, true);
      return true;
    }
    case IDC_AW_REMOVE:
      RemoveSelected();
      return true;
    case IDOK:
    case IDCANCEL:
      End(id);
      return true;
  }
  // Ids not handled here return false.
  return false;
}

INT_PTR CAddWipeDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  if (msg == WM_DROPFILES) {
    OnDropFiles(reinterpret_cast<HDROP>(wParam));
    *handled = true;
    return 0;
  }
  // Only the warning static gets a brush; when WipeWarningColour returns none, the message stays
  // unhandled.
  if (msg == WM_CTLCOLORSTATIC) {
    HBRUSH brush = WipeWarningColour(m_hWnd, IDC_WIPE_WARNING, reinterpret_cast<HDC>(wParam),
                                     reinterpret_cast<HWND>(lParam));
    if (brush) {
      *handled = true;
      return reinterpret_cast<INT_PTR>(brush);
    }
  }
  return 0;
}
