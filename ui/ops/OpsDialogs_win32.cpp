// The confirmation dialogs and the host file pickers.
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>
#include <shellapi.h>

#include "platform/Utf.h"
#include "ui/FolderModel.h"
#include "ui/UiServices.h"
#include "ui/ops/OpsWindows.h"
#include "ui/ops/res/ops_resource.h"

namespace {


// Does no time-zone conversion, so callers pass times that are already local. If either conversion
// or format call fails, the result is the "$IDS_DATE_UNKNOWN" text.
std::u16string FormatLocalTime(const FILETIME& ft) {
  SYSTEMTIME st;
  if (!::FileTimeToSystemTime(&ft, &st)) return UiText(u"$IDS_DATE_UNKNOWN");
  wchar_t date[128] = {0}, time[128] = {0};
  if (!::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128) ||
      !::GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, 128))
    return UiText(u"$IDS_DATE_UNKNOWN");
  return std::u16string(AsU16(date)) + u" " + AsU16(time);
}

// SHGFI_USEFILEATTRIBUTES picks the icon from the name and attributes alone, without opening a
// host file, so medium entries get icons too. The caller owns the returned icon and destroys it.
HICON ShellIcon(const std::u16string& name, DWORD attributes) {
  SHFILEINFOW info{};
  DWORD attrs = attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!::SHGetFileInfoW(AsWide(name.c_str()), attrs, &info, sizeof info,
                        SHGFI_ICON | SHGFI_LARGEICON | SHGFI_USEFILEATTRIBUTES))
    return nullptr;
  return info.hIcon;
}

void SetIcon(HWND hDlg, int id, HICON icon) {
  if (icon) ::SendDlgItemMessageW(hDlg, id, STM_SETICON, WPARAM(icon), 0);
}

// Maps a dialog command to the dialog's result. Enter (IDOK) counts as Yes, and any other id gives
// 0, which OnCommand reports as unhandled.
int ConfirmButton(WORD id) {
  switch (id) {
    case IDC_CONFIRM_YES:
    case IDC_CONFIRM_YES_ALL:
    case IDC_CONFIRM_NO:
    case IDC_CONFIRM_NO_ALL:
    case IDCANCEL:
      return id;
    case IDOK:
      return IDC_CONFIRM_YES;
    default:
      return 0;
  }
}

}  // namespace

// The name is filled even when fs or path is null, and the rest is then left at its defaults.
// details is "size<TAB>date".
COpsEntryView DescribeEntry(IFilesystem* fs, const char16_t* path) {
  COpsEntryView v;
  v.name = OpsBaseName(path ? path : u"");
  if (!fs || !path) return v;
  v.attributes = fs->GetFileAttributes(path);
  uint64_t size = fs->GetFileSizeByName(path);
  FILETIME c{}, a{}, w{};
  std::u16string when = UiText(u"$IDS_DATE_UNKNOWN");
  if (fs->GetFileTimeByName(path, &c, &a, &w)) {
    // Host times are UTC; the encrypted back ends keep local times.
    FILETIME shown = w;
    if (fs->GetType() == FS_TYPE_HOST) ::FileTimeToLocalFileTime(&w, &shown);
    when = FormatLocalTime(shown);
  }
  // A size of ~0 leaves the size text empty, but the tab is still written before the date.
  std::u16string sizeText = size == ~0ull ? std::u16string() : CFolderModel::FormatSize(size);
  v.details = sizeText + u"\t" + when;
  return v;
}

// ---------------------------------------------------------------------------

CConfirmOverwriteDlg::CConfirmOverwriteDlg(const COpsEntryView& destination, const COpsEntryView& source)
    : CQxDialogBase(IDD_CONFIRM_OVERWRITE), m_dst(destination), m_src(source) {}

BOOL CConfirmOverwriteDlg::OnInitDialog() {
  SetItemText(IDC_OPS_NAME1, m_dst.name);
  SetItemText(IDC_OPS_DETAILS1, m_dst.details);
  SetItemText(IDC_OPS_NAME2, m_src.name);
  SetItemText(IDC_OPS_DETAILS2, m_src.details);
  // The icons are kept in m_hIcons so that OnFinalMessage can destroy them.
  m_hIcons[0] = ShellIcon(m_dst.name, m_dst.attributes);
  m_hIcons[1] = ShellIcon(m_src.name, m_src.attributes);
  SetIcon(m_hWnd, IDC_OPS_ICON1, m_hIcons[0]);
  SetIcon(m_hWnd, IDC_OPS_ICON2, m_hIcons[1]);
  CenterWindow();
  ::SetForegroundWindow(m_hWnd);
  return TRUE;
}

bool CConfirmOverwriteDlg::OnCommand(WORD id, WORD, HWND) {
  int button = ConfirmButton(id);
  if (!button) return false;
  End(button);
  return true;
}

// Each handle is cleared after DestroyIcon, so a later call destroys nothing twice.
void CConfirmOverwriteDlg::OnFinalMessage() {
  for (HICON& icon : m_hIcons)
    if (icon) ::DestroyIcon(icon), icon = nullptr;
}

// ---------------------------------------------------------------------------

CConfirmSpecialDlg::CConfirmSpecialDlg(int form, const COpsEntryView& entry)
    : CQxDialogBase(IDD_CONFIRM_SPECIAL), m_nForm(form), m_entry(entry) {}

// Any form other than overwrite or wipe, CONFIRM_DELETE included, falls back to the delete texts,
// and VerbKey does the same.
std::u16string CConfirmSpecialDlg::CaptionKey(int form) {
  switch (form) {
    case CONFIRM_OVERWRITE: return u"$IDS_SPECIAL_OVERWRITE_TITLE";
    case CONFIRM_WIPE: return u"$IDS_SPECIAL_WIPE_TITLE";
    default: return u"$IDS_SPECIAL_DELETE_TITLE";
  }
}

std::u16string CConfirmSpecialDlg::VerbKey(int form) {
  switch (form) {
    case CONFIRM_OVERWRITE: return u"$IDS_OVERWRITE";
    case CONFIRM_WIPE: return u"$IDS_WIPE";
    default: return u"$IDS_DELETE";
  }
}

BOOL CConfirmSpecialDlg::OnInitDialog() {
  std::u16string caption = UiText(CaptionKey(m_nForm));
  ::SetWindowTextW(m_hWnd, AsWide(caption.c_str()));
  // The "$ID_CFD_AYS" text is formatted with the form's verb.
  SetItemText(IDC_OPS_TEXT1, UiFormat(UiText(u"$ID_CFD_AYS"), UiText(VerbKey(m_nForm))));
  SetItemText(IDC_OPS_NAME1, m_entry.name);
  SetItemText(IDC_OPS_DETAILS1, m_entry.details);
  m_hIcon = ShellIcon(m_entry.name, m_entry.attributes);
  SetIcon(m_hWnd, IDC_OPS_ICON1, m_hIcon);
  CenterWindow();
  ::SetForegroundWindow(m_hWnd);
  return TRUE;
}

bool CConfirmSpecialDlg::OnCommand(WORD id, WORD, HWND) {
  int button = ConfirmButton(id);
  if (!button) return false;
  End(button);
  return true;
}

void CConfirmSpecialDlg::OnFinalMessage() {
  if (m_hIcon) ::DestroyIcon(m_hIcon);
  m_hIcon = nullptr;
}

// ---------------------------------------------------------------------------

CConfirmDeleteDlg::CConfirmDeleteDlg(const std::u16string& text)
    : CQxDialogBase(IDD_CONFIRM_DELETE), m_strText(text) {}

BOOL CConfirmDeleteDlg::OnInitDialog() {
  SetItemText(IDC_OPS_TEXT1, m_strText);
  ::SendDlgItemMessageW(m_hWnd, IDC_OPS_QICON, STM_SETICON, WPARAM(::LoadIconW(nullptr, IDI_WARNING)), 0);
  CenterWindow();
  return TRUE;
}

// This dialog has no "to all" buttons. Yes or Enter gives Yes, No gives No, and Cancel or Esc
// gives IDCANCEL.
bool CConfirmDeleteDlg::OnCommand(WORD id, WORD, HWND) {
  if (id == IDC_CONFIRM_YES || id == IDOK) {
    End(IDC_CONFIRM_YES);
    return true;
  }
  if (id == IDC_CONFIRM_NO || id == IDCANCEL) {
    End(id == IDCANCEL ? IDCANCEL : IDC_CONFIRM_NO);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

bool QxBrowseForFolder(HWND hOwner, const std::u16string& promptKey, std::u16string* folder, bool trailingSlash) {
  // Returns false when the picker is cancelled or the choice has no file-system path.
  // trailingSlash decides whether the result ends in "\".
  std::u16string prompt = UiText(promptKey);
  wchar_t display[MAX_PATH] = {0};
  BROWSEINFOW bi{};
  bi.hwndOwner = hOwner;
  bi.pszDisplayName = display;
  bi.lpszTitle = AsWide(prompt.c_str());
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
  PIDLIST_ABSOLUTE pidl = ::SHBrowseForFolderW(&bi);
  if (!pidl) return false;
  wchar_t path[MAX_PATH] = {0};
  bool ok = ::SHGetPathFromIDListW(pidl, path) != FALSE;
  ::CoTaskMemFree(pidl);
  if (!ok || !path[0]) return false;
  *folder = AsU16(path);
  if (trailingSlash && folder->back() != u'\\') folder->push_back(u'\\');
  // A drive root keeps its "\" ("C:\").
  if (!trailingSlash && folder->size() > 3 && folder->back() == u'\\') folder->pop_back();
  return true;
}

bool QxChooseFilesToAdd(HWND hOwner, std::vector<std::u16string>* files) {
  std::u16string title = UiText(u"$IDS_ADDFILES_TITLE");
  // The multi-select result of folder plus names must fit in these 64K wide characters. If it does
  // not, GetOpenFileNameW fails and the function returns false.
  std::vector<wchar_t> buffer(64 * 1024, L'\0');
  const std::u16string filter = UiFileFilter(u"$IDS_ALL_FILES_FILTER", u"*.*");
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hOwner;
  ofn.lpstrFilter = AsWide(filter.c_str());
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = DWORD(buffer.size());
  ofn.lpstrTitle = AsWide(title.c_str());
  ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (!::GetOpenFileNameW(&ofn)) return false;
  // One file: its full path. Several: the folder, then each name, then an
  // empty string.
  files->clear();
  std::u16string first(AsU16(buffer.data()));
  // p points just past the first string's terminator, and an empty string there means a single
  // file was chosen. For example, "C:\D", "a.txt", "b.txt", "" gives "C:\D\a.txt" and
  // "C:\D\b.txt".
  const wchar_t* p = buffer.data() + first.size() + 1;
  if (!*p) {
    files->push_back(first);
    return true;
  }
  // A folder that already ends in "\", such as "C:\", gets no second separator.
  if (first.back() != u'\\') first.push_back(u'\\');
  while (*p) {
    std::u16string name(AsU16(p));
    files->push_back(first + name);
    p += name.size() + 1;
  }
  return !files->empty();
}
