// The explorer frame's commands: menu, toolbar and context-menu items,
// navigation and the password commands.
#include "ui/MainFrame.h"

#include <algorithm>

#include "app/StringTable.h"
#include "ui/OpenStatus.h"
#include "ui/UiMessage.h"
#include "platform/Utf.h"
#include "ui/MainFrameShared.h"
#include "ui/UiServices.h"
#include "ui/res/ui_resource.h"

using namespace mainframe;

// Rebuilds the tree and the model from the root and walks back to the folder that was selected.
// The list is emptied and the current folder cleared before Reset, so the owner-data list and
// Current() never refer to folders that Reset drops.
void CMainFrame::Refresh() {
  std::u16string path = PathOfItem(TreeView_GetSelection(m_hTree));
  std::vector<std::u16string> parts = CFolderModel::SplitPath(path);
  ListView_SetItemCountEx(m_hList, 0, 0);
  m_model.SetCurrent(nullptr);
  TreeView_DeleteAllItems(m_hTree);
  m_model.Reset();
  m_hRootItem = InsertFolderItem(TVI_ROOT, &m_model.Root());
  TreeView_Expand(m_hTree, m_hRootItem, TVE_EXPAND);
  ExpandFolder(m_hRootItem);
  HTREEITEM item = m_hRootItem;
  TDirectory* dir = &m_model.Root();
  // Each path part is looked up by name and expanded in turn. The walk stops at the first part
  // that no longer exists or has no tree item, so for "\A\B" with B gone, A ends up selected.
  for (const auto& part : parts) {
    TDirectory* next = dir->FindSubdir(part);
    if (!next || !next->m_hItem) break;
    item = static_cast<HTREEITEM>(next->m_hItem);
    ExpandFolder(item);
    dir = next;
  }
  TreeView_SelectItem(m_hTree, item);
  // The list is filled only when the tree really holds item as its selection; otherwise it stays
  // empty from the clearing above.
  if (TreeView_GetSelection(m_hTree) == item) SelectFolderItem(item);
  TreeView_EnsureVisible(m_hTree, item);
}

// Acts on the first selected row. Because subfolders come before files, a row below the subfolder
// count is a folder. A folder row moves the tree to that child, and a file row opens in place
// through its medium path.
void CMainFrame::OpenSelectedRow() {
  TDirectory* dir = m_model.Current();
  int row = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED);
  if (!dir || row < 0) return;
  bool folder = false;
  TFATEntry* e = dir->Row(size_t(row), &folder);
  if (!e) return;
  if (folder) {
    HTREEITEM cur = TreeView_GetSelection(m_hTree);
    TreeView_Expand(m_hTree, cur, TVE_EXPAND);
    // Expanding first makes sure the child items exist before they are searched.
    ExpandFolder(cur);
    // Children are matched by name, ignoring case; when none matches, nothing happens.
    for (HTREEITEM c = TreeView_GetChild(m_hTree, cur); c; c = TreeView_GetNextSibling(m_hTree, c)) {
      TDirectory* d = FolderOfItem(c);
      if (d && CFolderModel::EqualNoCase(d->m_strName, e->m_strName)) {
        TreeView_SelectItem(m_hTree, c);
        return;
      }
    }
    return;
  }
  OpenInPlace(CFolderModel::ChildPath(dir, e->m_strName));
}

void CMainFrame::GoUp() {
  HTREEITEM cur = TreeView_GetSelection(m_hTree);
  HTREEITEM parent = cur ? TreeView_GetParent(m_hTree, cur) : nullptr;
  // The root item has no parent, so Up does nothing there.
  if (!parent) return;
  TreeView_SelectItem(m_hTree, parent);
  TreeView_Expand(m_hTree, parent, TVE_EXPAND);
}

// ---------------------------------------------------------------------------
// Commands

void CMainFrame::OnCommand(UINT id, UINT code, HWND ctl) {
  // Menus and accelerators arrive with a null control. A child control's notification is handled
  // only when it is a button click, except for the toolbar, whose notifications are always
  // handled.
  if (ctl && code != BN_CLICKED && ctl != m_hToolbar) return;
  auto managed = ManagedCommands();
  // Managed commands have their states worked out again before they run, so an accelerator or a
  // stale toolbar button cannot run a command that is disabled now, for example while a worker
  // runs.
  if (std::find(managed.begin(), managed.end(), id) != managed.end()) {
    UpdateCommandStates(!m_bWorkerRunning);
    if (!IsCommandEnabled(id)) return;
  }
  switch (id) {
    case ID_FILE_OPEN:
      if (m_bListFocus) OpenSelectedRow();
      break;
    case ID_RENAME:
      if (m_bListFocus) {
        int row = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED);
        if (row >= 0) ListView_EditLabel(m_hList, row);
      } else {
        HTREEITEM cur = TreeView_GetSelection(m_hTree);
        // The root item is never offered for renaming.
        if (cur && cur != m_hRootItem) TreeView_EditLabel(m_hTree, cur);
      }
      break;
    case ID_CHANGE_PASSWORD:
      OnChangePassword(false);
      break;
    case ID_CHANGE_RO_PASSWORD:
      OnChangePassword(true);
      break;
    case ID_DEFAULT_ENCRYPTION:
      OnToggleDefaultEncryption();
      break;
    case ID_APP_EXIT:
      ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      break;
    case ID_SELECT_ALL:
      // Index -1 applies the state to every item in the list.
      if (m_bListFocus) ListView_SetItemState(m_hList, -1, LVIS_SELECTED, LVIS_SELECTED);
      break;
    case ID_RESTORE_WARNINGS:
      OnRestoreAllWarnings();
      break;
    case ID_VIEW_REFRESH:
      Refresh();
      break;
    case ID_UP:
      GoUp();
      break;
    case ID_NEXT_PANE:
      ::SetFocus(::GetFocus() == m_hList ? m_hTree : m_hList);
      break;
    case ID_APP_ABOUT:
      OnAbout();
      break;
    case ID_PROPERTIES:
      OnProperties();
      break;
    case ID_EXTRACT:
      ExtractSelection(std::u16string());
      break;
    case ID_ADD_FILES:
      OnAddFiles();
      break;
    case ID_ADD_FOLDER:
      OnAddFolder();
      break;
    case ID_DELETE:
      OnDelete();
      break;
    case ID_NEW_FOLDER:
      OnNewEntry(true);
      break;
    case ID_NEW_FILE:
      OnNewEntry(false);
      break;
    case ID_EDIT_COPY:
      OnCopyToClipboard();
      break;
    case ID_EDIT_PASTE:
      OnPaste();
      break;
    default:
      break;
  }
}

void CMainFrame::OnChangePassword(bool readOnly) {
  if (!m_pFileSystem) return;
  if (readOnly) {
    // Only the read-only variant can be refused before asking for passwords; a non-empty refusal
    // text ends the command.
    std::u16string refusal =
        ReadOnlyPasswordChangeRefusal(m_bMediaReadOnly, m_bReadOnlyPassword, m_userData.m_bUserMayChangeReadOnlyPassword);
    if (!refusal.empty()) {
      UiMessage(m_hWnd, refusal, MB_ICONERROR);
      return;
    }
  }
  uint32_t status = m_pFileSystem->ChangePassword(&CMainFrame::PasswordCallback, readOnly);
  CChangeResult r = ChangePasswordResult(status, readOnly);
  if (!r.key.empty()) UiMessage(m_hWnd, r.key, r.information ? MB_ICONINFORMATION : MB_ICONERROR);
  // A result that requires closing posts WM_CLOSE, so the close runs after this handler has
  // returned.
  if (r.closeFrame) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CMainFrame::OnRestoreAllWarnings() {
  m_userData.RestoreAllWarnings();
  m_userData.Save(m_pFileSystem, m_bMediaReadOnly);
}

void CMainFrame::OnToggleDefaultEncryption() {
  if (!m_pFileSystem) return;
  m_bDefaultEncryption = !m_bDefaultEncryption;
  bool flag = m_bDefaultEncryption;
  // The menu check follows the frame's flag, which was flipped before the call.
  m_pFileSystem->SetDefaultEncryptionMode(&flag);
  if (m_hMenu)
    ::CheckMenuItem(m_hMenu, ID_DEFAULT_ENCRYPTION, MF_BYCOMMAND | (m_bDefaultEncryption ? MF_CHECKED : MF_UNCHECKED));
}

void CMainFrame::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
  if (!m_hStatus) return;
  // Flags of 0xFFFF with a null menu mean the menu has closed, so the status bar goes back to its
  // panes.
  if (flags == 0xFFFF && !menu) {
    ::SendMessageW(m_hStatus, SB_SIMPLE, FALSE, 0);
    return;
  }
  std::u16string text;
  // Popups and separators leave the text blank. Otherwise the string resource with the command's
  // id is used up to its first newline, so "Opens the file\nOpen" shows "Opens the file".
  if (!(flags & (MF_POPUP | MF_SEPARATOR)) && item) {
    wchar_t buf[512] = L"";
    if (::LoadStringW(::GetModuleHandleW(nullptr), item, buf, 512) > 0) {
      std::u16string s = UiText(std::u16string(AsU16(buf)));
      size_t nl = s.find(u'\n');
      text = nl == std::u16string::npos ? s : s.substr(0, nl);
    }
  }
  ::SendMessageW(m_hStatus, SB_SIMPLE, TRUE, 0);
  ::SendMessageW(m_hStatus, SB_SETTEXTW, 255 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(text.c_str()));
}

void CMainFrame::OnContextMenu(HWND wnd, int x, int y) {
  // No context menu is shown while a worker runs or another menu is being tracked.
  if (m_bWorkerRunning || m_bMenuTracking) return;
  HMENU bar = ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_CONTEXTMENU));
  if (!bar) return;
  HMENU menu = ::GetSubMenu(bar, 0);
  QxTranslateMenu(menu);
  UpdateCommandStates(true);
  POINT pt{x, y};
  HTREEITEM hit = nullptr;
  if (wnd == m_hList) {
    // Coordinates of (-1, -1) mean the menu was asked for from the keyboard; it is then placed 10
    // pixels inside the view's top-left corner.
    if (x == -1 && y == -1) {
      RECT r;
      ::GetWindowRect(m_hList, &r);
      pt = POINT{r.left + 10, r.top + 10};
    }
    // Commands that act on a selection are removed when no list row is selected.
    if (ListView_GetSelectedCount(m_hList) == 0) {
      for (UINT id : {ID_FILE_OPEN, ID_EXTRACT, ID_CTRL_M, ID_RENAME, ID_DELETE, ID_PROPERTIES})
        ::DeleteMenu(menu, id, MF_BYCOMMAND);
    }
    ::SetMenuDefaultItem(menu, 0, TRUE);
  } else if (wnd == m_hTree) {
    TVHITTESTINFO ht{};
    ht.pt = pt;
    ::ScreenToClient(m_hTree, &ht.pt);
    // A keyboard request ignores the hit test and uses the tree's selection instead.
    hit = TreeView_HitTest(m_hTree, &ht);
    if (x == -1 && y == -1) {
      hit = TreeView_GetSelection(m_hTree);
      RECT r;
      ::GetWindowRect(m_hTree, &r);
      pt = POINT{r.left + 10, r.top + 10};
    }
    if (!hit) {
      ::DestroyMenu(bar);
      return;
    }
    // The drop highlight marks the item the menu applies to while the menu is up; the previous
    // highlight is kept and restored after tracking.
    m_hPrevDropItem = TreeView_GetDropHilight(m_hTree);
    TreeView_SelectDropTarget(m_hTree, hit);
    ::DeleteMenu(menu, ID_SELECT_ALL, MF_BYCOMMAND);
    ::DeleteMenu(menu, ID_FILE_OPEN, MF_BYCOMMAND);
    int n = ::GetMenuItemCount(menu);
    // Only the first submenu is removed from the tree's menu.
    for (int i = 0; i < n; ++i) {
      if (::GetSubMenu(menu, i)) {
        ::DeleteMenu(menu, UINT(i), MF_BYPOSITION);
        break;
      }
    }
    ::SetMenuDefaultItem(menu, ID_EXTRACT, FALSE);
  } else {
    ::DestroyMenu(bar);
    return;
  }
  // No separator at either end or next to another one.
  for (int i = ::GetMenuItemCount(menu) - 1; i >= 0; --i) {
    // The loop runs backwards, and the count is read again on each pass because deletions shrink
    // the menu. For example, [Open, sep, sep, Delete] loses the separator at position 1 and
    // becomes [Open, sep, Delete].
    bool sep = (::GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_SEPARATOR) && !::GetSubMenu(menu, i);
    int n = ::GetMenuItemCount(menu);
    bool nextSep = i + 1 < n && (::GetMenuState(menu, UINT(i + 1), MF_BYPOSITION) & MF_SEPARATOR) &&
                   !::GetSubMenu(menu, i + 1);
    if (sep && (i == 0 || i == n - 1 || nextSep)) ::DeleteMenu(menu, UINT(i), MF_BYPOSITION);
  }
  // Enables or greys each managed command using the states computed before the menu was shown.
  for (uint32_t id : ManagedCommands())
    ::EnableMenuItem(menu, id, MF_BYCOMMAND | (IsCommandEnabled(id) ? MF_ENABLED : MF_GRAYED));
  ::TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, m_hWnd, nullptr);
  if (hit) TreeView_SelectDropTarget(m_hTree, m_hPrevDropItem);
  ::DestroyMenu(bar);
}
