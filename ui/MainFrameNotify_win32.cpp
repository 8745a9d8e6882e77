// The explorer frame's tree and list: the folder model wired to the two
// views, and their notifications.
#include "ui/MainFrame.h"

#include <shellapi.h>

#include <algorithm>
#include <map>

#include "platform/Utf.h"
#include "ui/MainFrameShared.h"
#include "ui/StatusPanes.h"
#include "ui/UiServices.h"
#include "ui/res/ui_resource.h"

using namespace mainframe;

namespace mainframe {

// Types are cached by lower-cased extension, so "Report.DOCX" and "a.docx" share ".docx"; names
// without a dot share the empty key, and all folders share "<folder>".
std::u16string ShellTypeName(const std::u16string& name, bool folder) {
  static std::map<std::u16string, std::u16string> cache;
  std::u16string ext;
  if (!folder) {
    // The last dot wins: "a.tar.GZ" gives ".gz"; only ASCII A to Z are lowered.
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) ext = name.substr(dot);
    for (auto& c : ext)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  }
  std::u16string cacheKey = folder ? u"<folder>" : ext;
  auto it = cache.find(cacheKey);
  if (it != cache.end()) return it->second;
  SHFILEINFOW info{};
  // With SHGFI_USEFILEATTRIBUTES the shell answers from the name and attributes alone, so the
  // probe name need not exist; a failed call leaves szTypeName zeroed and an empty type is cached.
  std::u16string probe = folder ? u"folder" : u"file" + ext;
  ::SHGetFileInfoW(AsWide(probe.c_str()), folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                   SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
  std::u16string type(AsU16(info.szTypeName));
  cache[cacheKey] = type;
  return type;
}

// Returns an index into the system small-icon list, asked for by name and attributes only; open
// picks the open-folder form, and a failed call leaves index 0.
int ShellIconIndex(const std::u16string& name, bool folder, bool open) {
  SHFILEINFOW info{};
  ::SHGetFileInfoW(AsWide(name.c_str()), folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                   SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | (open ? SHGFI_OPENICON : 0));
  return info.iIcon;
}

// Uses the user's short date and time formats joined by a space; the FILETIME is formatted as
// given, and a failure of any step gives the fixed placeholder.
std::u16string FormatDateTime(const FILETIME& ft) {
  SYSTEMTIME st;
  if (!::FileTimeToSystemTime(&ft, &st)) return u"00/00/0000 00:00";
  wchar_t date[128], time[128];
  if (!::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128) ||
      !::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 128))
    return u"00/00/0000 00:00";
  return std::u16string(AsU16(date)) + u" " + AsU16(time);
}

}  // namespace mainframe

// ---------------------------------------------------------------------------
// Tree and list

HTREEITEM CMainFrame::InsertFolderItem(HTREEITEM parent, TDirectory* dir) {
  // The root shows the drive icon in both states; other folders switch between the closed and open
  // folder icons on selection.
  bool root = dir == &m_model.Root();
  std::u16string text = dir->m_strName;
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
  ins.item.pszText = const_cast<wchar_t*>(AsWide(text.c_str()));
  // The item holds the TDirectory pointer, which FolderOfItem reads back, so the folder must
  // outlive its tree item.
  ins.item.lParam = reinterpret_cast<LPARAM>(dir);
  ins.item.iImage = root ? m_nDriveIcon : m_nClosedFolderIcon;
  ins.item.iSelectedImage = root ? m_nDriveIcon : m_nOpenFolderIcon;
  // The expand button is asked for when the tree shows the item
  // (TVN_GETDISPINFO): opening a folder of many subfolders looks into none
  // of them, only into those that come into view.
  ins.item.cChildren = I_CHILDRENCALLBACK;
  HTREEITEM item = reinterpret_cast<HTREEITEM>(::SendMessageW(m_hTree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  // Kept so RedrawExpandButton can address this folder's item later.
  dir->m_hItem = item;
  if (root && !dir->m_bLoaded) ReadFolder(dir);
  // A folder already expanded gets its subfolders inserted again, recursively, so its subtree is
  // rebuilt as it was.
  if (dir->m_bExpanded)
    for (auto& sub : dir->m_subdirs) InsertFolderItem(item, sub.get());
  return item;
}

bool CMainFrame::ShowsExpandButton(TDirectory* dir) {
  // m_nHasSubfolders below 0 means not yet known; the answer, 1 or 0, is stored so the file system
  // is asked only once.
  if (dir->m_bLoaded) return !dir->m_subdirs.empty();
  // The root is read when its item is made; any other folder is looked
  // into once, the first time the tree asks.
  if (dir->m_nHasSubfolders < 0)
    dir->m_nHasSubfolders = CFolderModel::HasSubfolders(m_pFileSystem, CFolderModel::PathOf(dir)) ? 1 : 0;
  return dir->m_nHasSubfolders > 0;
}

void CMainFrame::RedrawExpandButton(TDirectory* dir) {
  // Setting the callback again makes the tree ask anew and redraw the item.
  TVITEMW tv{};
  tv.mask = TVIF_CHILDREN;
  // Needs dir->m_hItem from InsertFolderItem.
  tv.hItem = static_cast<HTREEITEM>(dir->m_hItem);
  tv.cChildren = I_CHILDRENCALLBACK;
  ::SendMessageW(m_hTree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
}

TDirectory* CMainFrame::FolderOfItem(HTREEITEM item) const {
  if (!item) return nullptr;
  TVITEMW tv{};
  tv.mask = TVIF_PARAM;
  tv.hItem = item;
  // A null item or a failed query gives null, which callers treat as no folder.
  if (!::SendMessageW(m_hTree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return nullptr;
  return reinterpret_cast<TDirectory*>(tv.lParam);
}

std::u16string CMainFrame::PathOfItem(HTREEITEM item) const {
  TDirectory* d = FolderOfItem(item);
  // An item without a folder maps to the root path.
  return d ? CFolderModel::PathOf(d) : std::u16string(u"\\");
}

void CMainFrame::ReadFolder(TDirectory* dir) {
  HCURSOR old = ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  m_model.ReadFolder(m_pFileSystem, dir);
  ::SetCursor(old);
}

void CMainFrame::ExpandFolder(HTREEITEM item) {
  TDirectory* dir = FolderOfItem(item);
  // m_bExpanded makes this run once per folder; nothing here resets it, so collapsing and
  // expanding again reads nothing.
  if (!dir || dir->m_bExpanded) return;
  // The root was read when its item was made and is not read again.
  if (dir != &m_model.Root() || !dir->m_bLoaded) ReadFolder(dir);
  for (auto& sub : dir->m_subdirs) InsertFolderItem(item, sub.get());
  dir->m_bExpanded = true;
}

void CMainFrame::SelectFolderItem(HTREEITEM item) {
  TDirectory* dir = FolderOfItem(item);
  if (!dir) return;
  ExpandFolder(item);
  m_bQuietList = true;
  // Index -1 clears every row; m_bQuietList keeps the resulting change notifications from updating
  // status and commands row by row.
  ListView_SetItemState(m_hList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  m_bQuietList = false;
  m_model.SetCurrent(dir);
  // The list is owner-data: only the count is set, and rows are then asked for one by one through
  // LVN_GETDISPINFOW.
  ListView_SetItemCountEx(m_hList, int(dir->RowCount()), 0);
  ShowSortState();
  TreeView_SelectDropTarget(m_hTree, item);
  // Remembered so a refused or finished drag can put the highlight back on this folder.
  m_hDropItem = item;
  UpdateCommandStates(!m_bWorkerRunning);
  UpdateSelectionStatus();
  ::InvalidateRect(m_hList, nullptr, TRUE);
}

void CMainFrame::ShowSortState() {
  TDirectory* dir = m_model.Current();
  HWND header = ListView_GetHeader(m_hList);
  // The four columns are name, type, size and date, as the display handler numbers them 0 to 3.
  for (int i = 0; i < 4; ++i) {
    HDITEMW hd{};
    hd.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&hd));
    hd.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    // A positive direction shows the up arrow, a negative one the down arrow, and 0 no arrow on
    // any column.
    if (dir && i == dir->m_nSortColumn && dir->m_nSortDirection)
      hd.fmt |= dir->m_nSortDirection > 0 ? HDF_SORTUP : HDF_SORTDOWN;
    ::SendMessageW(header, HDM_SETITEMW, i, reinterpret_cast<LPARAM>(&hd));
  }
}

void CMainFrame::UpdateSelectionStatus(int listFocus) {
  if (!m_hStatus || !m_hList) return;
  std::vector<int> rows;
  for (int i = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED); i >= 0; i = ListView_GetNextItem(m_hList, i, LVNI_SELECTED))
    rows.push_back(i);
  // A negative listFocus means work it out from the focus now; the focus notifications pass 1 or 0
  // directly.
  if (listFocus < 0) {
    HWND focus = ::GetFocus();
    listFocus = focus && (focus == m_hList || ::IsChild(m_hList, focus)) ? 1 : 0;
  }
  const CStatusPaneTexts t = SelectionStatusTexts(m_model.Current(), listFocus != 0, rows);
  // While a worker runs, pane 0 tells what it does.
  if (!m_bWorkerRunning) ::SendMessageW(m_hStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(t.items.c_str()));
  ::SendMessageW(m_hStatus, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(t.size.c_str()));
}

// ---------------------------------------------------------------------------
// Notifications

LRESULT CMainFrame::OnNotify(NMHDR* hdr) {
  if (hdr->hwndFrom == m_hToolbar && hdr->code == TTN_GETDISPINFOW) return 0;
  if (hdr->idFrom == IDC_TREE) {
    switch (hdr->code) {
      case TVN_ITEMEXPANDINGW: {
        auto* nm = reinterpret_cast<NMTREEVIEWW*>(hdr);
        // Only expansion is acted on; collapsing keeps the inserted subfolders.
        if (nm->action & TVE_EXPAND) ExpandFolder(nm->itemNew.hItem);
        return 0;
      }
      case TVN_GETDISPINFOW: {
        auto* nm = reinterpret_cast<NMTVDISPINFOW*>(hdr);
        if (nm->item.mask & TVIF_CHILDREN) {
          // When the notification carries no lParam, the folder is read back from the tree item.
          TDirectory* dir = nm->item.lParam ? reinterpret_cast<TDirectory*>(nm->item.lParam) : FolderOfItem(nm->item.hItem);
          nm->item.cChildren = dir && ShowsExpandButton(dir) ? 1 : 0;
        }
        return 0;
      }
      case TVN_SELCHANGEDW: {
        auto* nm = reinterpret_cast<NMTREEVIEWW*>(hdr);
        SelectFolderItem(nm->itemNew.hItem);
        return 0;
      }
      case TVN_BEGINLABELEDITW: {
        auto* nm = reinterpret_cast<NMTVDISPINFOW*>(hdr);
        // The root, read-only media and an empty label cannot be renamed; the refusal is kept in
        // m_bLabelEditRefused for the copy and Enter handling.
        bool refuse = nm->item.hItem == m_hRootItem || IsReadOnly() || !nm->item.pszText || !nm->item.pszText[0];
        m_bLabelEditRefused = refuse;
        return refuse ? TRUE : FALSE;
      }
      case TVN_ENDLABELEDITW: {
        auto* nm = reinterpret_cast<NMTVDISPINFOW*>(hdr);
        return OnEndLabelEdit(true, nm->item.hItem, nm->item.pszText) ? TRUE : FALSE;
      }
      case TVN_BEGINDRAGW:
        DragOut(true, reinterpret_cast<NMTREEVIEWW*>(hdr)->itemNew.hItem);
        return 0;
      case NM_SETFOCUS:
        m_bListFocus = false;
        UpdateCommandStates(!m_bWorkerRunning);
        return 0;
    }
    return 0;
  }
  if (hdr->idFrom == IDC_LIST) {
    TDirectory* dir = m_model.Current();
    switch (hdr->code) {
      case LVN_GETDISPINFOW: {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
        bool folder = false;
        // Rows the current folder does not have return with the buffers untouched.
        TFATEntry* e = dir ? dir->Row(size_t(di->item.iItem), &folder) : nullptr;
        if (!e) return 0;
        if (di->item.mask & LVIF_TEXT) {
          std::u16string text;
          switch (di->item.iSubItem) {
            case 0: text = e->m_strName; break;
            case 1: text = e->m_strType; break;
            // Folders leave the size column empty.
            case 2: if (!folder) text = CFolderModel::FormatSize(e->m_nSize); break;
            case 3: text = FormatDateTime(e->m_ftWrite); break;
          }
          if (di->item.cchTextMax > 0) {
            // Copies at most cchTextMax - 1 characters plus a terminator: a 15-character name in a
            // 10-character buffer shows 9 characters.
            size_t n = std::min<size_t>(text.size(), size_t(di->item.cchTextMax - 1));
            memcpy(di->item.pszText, text.data(), n * sizeof(wchar_t));
            di->item.pszText[n] = 0;
          }
        }
        if (di->item.mask & LVIF_IMAGE) {
          // -1 means the icon was never asked for; the index is then stored in the entry, so the
          // shell is asked once per file, by name.
          if (e->m_nIcon < 0) e->m_nIcon = folder ? m_nClosedFolderIcon : ShellIconIndex(e->m_strName, false);
          di->item.iImage = e->m_nIcon;
        }
        return 0;
      }
      case LVN_ODFINDITEMW: {
        auto* fi = reinterpret_cast<NMLVFINDITEMW*>(hdr);
        // Searches other than by string or prefix, or without text, return -1: no row found.
        if (!dir || !(fi->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !fi->lvfi.psz) return -1;
        std::u16string text(AsU16(fi->lvfi.psz));
        // Type-to-select gives a prefix.
        if (fi->lvfi.flags & LVFI_PARTIAL) return CFolderModel::FindPrefix(dir, text, fi->iStart);
        return CFolderModel::FindRow(dir, text, fi->iStart);
      }
      case LVN_COLUMNCLICK: {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
        if (!dir) return 0;
        CFolderModel::ClickColumn(dir, nm->iSubItem);
        ShowSortState();
        // LVSICF_NOSCROLL keeps the scroll position while the rows come back in the new order.
        ListView_SetItemCountEx(m_hList, int(dir->RowCount()), LVSICF_NOSCROLL);
        ::InvalidateRect(m_hList, nullptr, TRUE);
        return 0;
      }
      case LVN_ITEMCHANGED:
      case LVN_ODSTATECHANGED:
        if (m_bQuietList) return 0;
        UpdateSelectionStatus();
        UpdateCommandStates(!m_bWorkerRunning);
        return 0;
      case NM_DBLCLK:
        // A double click on empty space gives iItem -1 and opens nothing.
        if (reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem >= 0) OpenSelectedRow();
        return 0;
      case LVN_BEGINDRAG:
        DragOut(false, nullptr);
        return 0;
      case LVN_KEYDOWN:
        // Enter posts Open unless a label edit was just refused; any key clears that flag.
        if (reinterpret_cast<NMLVKEYDOWN*>(hdr)->wVKey == VK_RETURN && !m_bLabelEditRefused)
          ::PostMessageW(m_hWnd, WM_COMMAND, ID_FILE_OPEN, 0);
        m_bLabelEditRefused = false;
        return 0;
      case LVN_BEGINLABELEDITW:
        return IsReadOnly() ? TRUE : FALSE;
      case LVN_ENDLABELEDITW: {
        auto* nm = reinterpret_cast<NMLVDISPINFOW*>(hdr);
        // The list passes its row index where the tree passes its item handle.
        OnEndLabelEdit(false, reinterpret_cast<void*>(intptr_t(nm->item.iItem)), nm->item.pszText);
        return FALSE;  // the owner-data list shows the model's name
      }
      case NM_SETFOCUS:
        m_bListFocus = true;
        m_bSelectAllEnabled = true;
        UpdateCommandStates(!m_bWorkerRunning);
        UpdateSelectionStatus(1);
        return 0;
      case NM_KILLFOCUS:
        UpdateSelectionStatus(0);
        return 0;
    }
  }
  return 0;
}
