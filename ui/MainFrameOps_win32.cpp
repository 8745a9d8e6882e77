// The explorer frame's file operations: starting workers, their progress
// and results, the model updates they report, new entries and renames.
#include "ui/MainFrame.h"

#include "audit/AuditRecordText.h"
#include "platform/SecureZero.h"
#include "volume/Volume.h"
#include "ui/UiMessage.h"
#include "ui/ops/OpsAudit.h"
#include "platform/Utf.h"
#include "ui/MainFrameShared.h"
#include "ui/UiServices.h"
#include "ui/res/ui_resource.h"

using namespace mainframe;

// ---------------------------------------------------------------------------
// Model updates from workers

void CMainFrame::OnEntryAdded(const QX_FIND_DATAW* data, TDirectory* dir) {
  // An entry reported for a loaded folder goes into the model. For a folder not read yet, only its
  // subfolder hint can change.
  if (!data || !dir) return;
  if (dir->m_bLoaded) {
    // Host and host-encrypted file systems count as local for AddEntryInPlace.
    const bool toLocal = m_pFileSystem && (m_pFileSystem->GetType() == FS_TYPE_HOST ||
                                           m_pFileSystem->GetType() == FS_TYPE_HOST_ENCRYPTED);
    // Comparing the subfolder count before and after the insert tells whether the entry became a
    // new subfolder.
    size_t before = dir->m_subdirs.size();
    // One row placed in the kept order, not a sort of the whole folder for
    // every entry a worker makes.
    TDirectory* sub = m_model.AddEntryInPlace(dir, *data, toLocal);
    // A new subfolder of an expanded folder gets its tree item; a folder
    // not expanded, its expand button.
    if (sub && dir->m_subdirs.size() > before && dir->m_hItem) {
      if (dir->m_bExpanded)
        InsertFolderItem(static_cast<HTREEITEM>(dir->m_hItem), sub);
      else
        RedrawExpandButton(dir);
    }
    // Only a list showing this folder is resized. LVSICF_NOSCROLL keeps its scroll position, and
    // the redraw picks up the new row.
    if (dir == m_model.Current()) {
      ListView_SetItemCountEx(m_hList, int(dir->RowCount()), LVSICF_NOSCROLL);
      ::InvalidateRect(m_hList, nullptr, TRUE);
      UpdateSelectionStatus();
    }
  } else if (dir->m_nHasSubfolders != 1 && dir->m_hItem && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A folder not read yet now has a subfolder: its item gets the expand
    // button.
    dir->m_nHasSubfolders = 1;
    RedrawExpandButton(dir);
  }
}

// The deletion is audited and the path dropped from the watcher and the write-back list first;
// then the model, tree and list follow.
void CMainFrame::OnEntryDeleted(const char16_t* path) {
  if (!path) return;
  WriteOpsAudit(OpsAuditLog(), AUDIT_ACTION_DELETE, path, std::u16string());
  // A deleted file that is open in place is no longer watched or written
  // back: a write-back would bring it back.
  if (m_pWatcher) m_pWatcher->DropMedium(path);
  m_writeBack.DropMedium(path);
  // The deleted entry's folder, found by walking its path from the root.
  std::vector<std::u16string> parts = CFolderModel::SplitPath(path);
  if (parts.empty()) return;
  TDirectory* dir = &m_model.Root();
  // The walk stops at the parent. For parts A, B, c.txt the loop finds A then B, and c.txt is the
  // name removed from B. A part that is not found leaves dir null, and nothing else changes.
  for (size_t i = 0; i + 1 < parts.size() && dir; ++i) dir = dir->FindSubdir(parts[i]);
  if (!dir) return;
  const std::u16string& name = parts.back();
  // gone is the deleted folder, or null when B holds no subfolder of that name.
  TDirectory* gone = dir->FindSubdir(name);
  bool currentInside = false;
  // Walking up from the current folder finds whether it is the deleted folder or lies inside it.
  for (TDirectory* d = m_model.Current(); d && gone; d = d->m_pParent)
    if (d == gone) currentInside = true;
  // m_bQuietList is raised around the selection change, as everywhere the frame clears the list
  // selection itself. A current folder inside the deleted one shows zero rows.
  m_bQuietList = true;
  ListView_SetItemState(m_hList, -1, 0, LVIS_SELECTED);
  if (currentInside) ListView_SetItemCountEx(m_hList, 0, 0);
  m_bQuietList = false;
  UpdateSelectionStatus();
  if (gone && gone->m_hItem) {
    HTREEITEM item = static_cast<HTREEITEM>(gone->m_hItem);
    // When the current folder goes, the tree selection moves to the parent first. The folder's
    // item handle is cleared before the tree item is deleted.
    if (currentInside) TreeView_SelectItem(m_hTree, static_cast<HTREEITEM>(dir->m_hItem));
    gone->m_hItem = nullptr;
    TreeView_DeleteItem(m_hTree, item);
  }
  // A name the model does not hold ends here. Otherwise a visible parent is resized to its
  // remaining rows.
  if (!m_model.RemoveEntry(dir, name)) return;
  if (dir == m_model.Current()) {
    ListView_SetItemCountEx(m_hList, int(dir->RowCount()), LVSICF_NOSCROLL);
    ::InvalidateRect(m_hList, nullptr, TRUE);
  }
}

// ---------------------------------------------------------------------------
// File operations

void CMainFrame::AddToWipeList(std::vector<std::u16string>* list, const std::u16string& path) {
  // The check ignores case and scans the whole list, so a path is listed only once whatever its
  // case.
  for (const auto& p : *list)
    if (CFolderModel::EqualNoCase(p, path)) return;
  list->push_back(path);
}

TDirectory* CMainFrame::TreeCurrentFolder() const {
  // Null when there is no tree.
  return m_hTree ? FolderOfItem(TreeView_GetSelection(m_hTree)) : nullptr;
}

void CMainFrame::CollectSelection(std::vector<std::u16string>* folders, std::vector<std::u16string>* files) const {
  // With the list focused, every selected row of the current folder becomes a full path, sorted
  // into folders or files; rows without an entry are skipped. Otherwise only the tree's selected
  // folder is taken.
  if (m_bListFocus) {
    TDirectory* dir = m_model.Current();
    if (!dir) return;
    for (int i = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(m_hList, i, LVNI_SELECTED)) {
      bool folder = false;
      TFATEntry* e = dir->Row(size_t(i), &folder);
      if (!e) continue;
      (folder ? folders : files)->push_back(CFolderModel::ChildPath(dir, e->m_strName));
    }
    return;
  }
  if (TDirectory* dir = TreeCurrentFolder()) folders->push_back(CFolderModel::PathOf(dir));
}

bool CMainFrame::StartOp(int kind, COperationContext* ctx, const char16_t* errKey) {
  // Ownership is taken first, so every early return frees the context.
  std::unique_ptr<COperationContext> owned(ctx);
  if (m_bWorkerRunning) {
    ::MessageBeep(MB_ICONEXCLAMATION);
    return false;
  }
  // The previous worker has sent its last message and is only returning.
  m_thread.Wait();
  // The context learns the frame it reports to and the stop flag it polls. m_pOp keeps the context
  // alive until OnOperationDone.
  owned->m_hFrame = m_hWnd;
  m_hOldCursor = ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  UpdateCommandStates(false);
  ::InterlockedExchange(&m_lStop, 0);
  m_bWorkerRunning = true;
  owned->m_plStop = &m_lStop;
  m_pOp = std::move(owned);
  // The Stop control is there from the start: measuring a large tree is
  // already work the user may want to stop.
  ShowStopControl(true);
  // If the thread does not start, each step above is undone: Stop control hidden, context freed,
  // busy flag cleared, cursor and commands restored. Then errKey is shown.
  if (!m_thread.Start(kind, m_pOp.get())) {
    ShowStopControl(false);
    m_pOp.reset();
    m_bWorkerRunning = false;
    ::SetCursor(m_hOldCursor ? m_hOldCursor : ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    UpdateCommandStates(true);
    UiMessage(m_hWnd, errKey, MB_ICONERROR);
    return false;
  }
  return true;
}

bool CMainFrame::ExtractSelection(const std::u16string& destination) {
  // Extraction copies from the medium to the host. It needs both file systems, an idle worker and
  // a non-empty selection.
  if (!m_pFileSystem || !m_pWin32FileSystem || m_bWorkerRunning) return false;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  CollectSelection(&ctx->m_lstFolders, &ctx->m_lstFiles);
  if (ctx->m_lstFolders.empty() && ctx->m_lstFiles.empty()) return false;
  std::u16string dst = destination;
  // An empty destination asks the user for a folder. A trailing backslash is added, so "D:\out"
  // becomes "D:\out\".
  if (dst.empty() && !QxBrowseForFolder(m_hWnd, u"$IDS_SELECTFOLDER", &dst)) return false;
  if (dst.empty()) return false;
  if (dst.back() != u'\\') dst += u'\\';
  ctx->m_pSrcFs = m_pFileSystem;
  ctx->m_pDstFs = m_pWin32FileSystem;
  ctx->m_strDestFolder = dst;
  ctx->m_chDrive = m_cDriveLetter;
  ctx->m_bConfirmOverwrite = 1;
  return StartOp(OP_EXTRACT, ctx.release(), u"$IDS_ERR_COPY_THREAD");
}

bool CMainFrame::CopyIn(const std::vector<std::u16string>& files, const std::vector<std::u16string>& folders,
                        TDirectory* destination) {
  // This is the reverse direction, host to medium, and it is refused on read-only media with a
  // message.
  if (!m_pFileSystem || !m_pWin32FileSystem || !destination || m_bWorkerRunning) return false;
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return false;
  }
  if (files.empty() && folders.empty()) return false;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  ctx->m_pSrcFs = m_pWin32FileSystem;
  ctx->m_pDstFs = m_pFileSystem;
  ctx->m_lstFiles = files;
  ctx->m_lstFolders = folders;
  std::u16string dst = CFolderModel::PathOf(destination);
  // A path without a trailing backslash gets one, and an empty path becomes "\".
  if (dst.empty() || dst.back() != u'\\') dst += u'\\';
  ctx->m_strDestFolder = dst;
  ctx->m_pDestDir = destination;
  ctx->m_chDrive = m_cDriveLetter;
  ctx->m_bConfirmOverwrite = 1;
  return StartOp(OP_COPY_IN, ctx.release(), u"$IDS_ERR_COPY_THREAD");
}

void CMainFrame::OnAddFiles() {
  // Read-only is checked before the picker, so the user is told before choosing files. Files go to
  // the tree's selected folder.
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  std::vector<std::u16string> files;
  if (!QxChooseFilesToAdd(m_hWnd, &files)) return;
  CopyIn(files, {}, TreeCurrentFolder());
}

void CMainFrame::OnAddFolder() {
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  std::u16string folder;
  if (!QxBrowseForFolder(m_hWnd, u"$IDS_ADDFOLDER_TITLE", &folder, false)) return;
  // A folder goes to the list's current folder when the list has focus, otherwise to the tree's
  // selected folder.
  CopyIn({}, {folder}, m_bListFocus && m_model.Current() ? m_model.Current() : TreeCurrentFolder());
}

void CMainFrame::OnDelete() {
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  if (m_bWorkerRunning) {
    ::MessageBeep(MB_ICONEXCLAMATION);
    return;
  }
  // Nothing is deleted while m_bLabelEditRefused is set, and the tree's root item is never
  // deleted.
  if (!m_pFileSystem || m_bLabelEditRefused) return;
  if (!m_bListFocus && TreeView_GetSelection(m_hTree) == m_hRootItem) return;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  CollectSelection(&ctx->m_lstFolders, &ctx->m_lstFiles);
  if (ctx->m_lstFolders.empty() && ctx->m_lstFiles.empty()) return;
  // The total is counted before asking. The dialog names the first selected folder, or the first
  // file when no folder is selected.
  const uint64_t total = DeleteTotal(m_pFileSystem, ctx->m_lstFolders, ctx->m_lstFiles);
  const std::u16string& first = ctx->m_lstFolders.empty() ? ctx->m_lstFiles.front() : ctx->m_lstFolders.front();
  CConfirmDeleteDlg confirm(DeleteConfirmText(total, OpsBaseName(first)));
  if (!confirm.Ask(m_hWnd)) return;
  // The selection is cleared before the worker starts; OnEntryDeleted then updates rows as entries
  // go.
  m_bQuietList = true;
  ListView_SetItemState(m_hList, -1, 0, LVIS_SELECTED);
  m_bQuietList = false;
  ctx->m_pSrcFs = m_pFileSystem;
  ctx->m_chDrive = m_cDriveLetter;
  ctx->m_qwTotal = total;
  StartOp(OP_DELETE, ctx.release(), u"$IDS_ERR_DELETE_THREAD");
}

void CMainFrame::OnNewEntry(bool isFolder) {
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  TDirectory* dir = m_model.Current();
  if (!m_pFileSystem || !dir) return;
  const std::u16string folder = CFolderModel::PathOf(dir);
  std::u16string name, error;
  // CreateNewEntry picks the name. A failure with no error text shows nothing.
  if (!CreateNewEntry(m_pFileSystem, folder, isFolder, &name, &error)) {
    if (!error.empty()) UiMessage(m_hWnd, error, MB_ICONERROR);
    return;
  }
  const std::u16string path = CFolderModel::ChildPath(dir, name);
  QX_FIND_DATAW data{};
  // The new entry's data is read back so one row can be placed. When it cannot be found, the whole
  // folder is read again.
  QXHANDLE h = m_pFileSystem->FindFirstFile(path.c_str(), &data);
  if (h != QX_INVALID_HANDLE) {
    m_pFileSystem->FindClose(h);
    OnEntryAdded(&data, dir);
  } else {
    ReadFolder(dir);
    ListView_SetItemCountEx(m_hList, int(dir->RowCount()), LVSICF_NOSCROLL);
  }
  ::InvalidateRect(m_hList, nullptr, TRUE);
  // The label edit gives the entry its first name; its end writes the
  // creation record (with the name kept).
  m_strJustCreated = path;
  // m_strJustCreated is set before the edit starts, and OnEndLabelEdit takes it from there. If the
  // row is found and the edit starts, the creation is audited when the edit ends.
  int row = CFolderModel::FindRow(dir, name, 0);
  if (row >= 0) {
    m_bQuietList = true;
    ListView_SetItemState(m_hList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    m_bQuietList = false;
    ListView_SetItemState(m_hList, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(m_hList, row, FALSE);
    ::SetFocus(m_hList);
    if (ListView_EditLabel(m_hList, row)) return;
  }
  // No edit to name it: the entry is recorded under the name it was made with.
  if (m_strJustCreated == path) {
    WriteOpsAudit(OpsAuditLog(), AUDIT_ACTION_CREATE, path, std::u16string());
    m_strJustCreated.clear();
  }
}

bool CMainFrame::OnEndLabelEdit(bool inTree, void* item, const wchar_t* text) {
  // Whatever happens below, this edit no longer names a new entry.
  std::u16string justCreated;
  // Swapping empties the member at once, on every return path below, so a later edit never treats
  // this entry as new.
  justCreated.swap(m_strJustCreated);
  if (!m_pFileSystem) return false;
  TDirectory* parent = nullptr;
  TFATEntry* entry = nullptr;
  TDirectory* folderEntry = nullptr;
  if (inTree) {
    // In the tree, item is a tree handle. The root folder has no parent and is never renamed.
    folderEntry = FolderOfItem(static_cast<HTREEITEM>(item));
    if (!folderEntry || !folderEntry->m_pParent) return false;
    parent = folderEntry->m_pParent;
    entry = folderEntry;
  } else {
    parent = m_model.Current();
    bool folder = false;
    // In the list, item carries the row index in the pointer value.
    entry = parent ? parent->Row(size_t(reinterpret_cast<intptr_t>(item)), &folder) : nullptr;
    if (!entry) return false;
    if (folder) folderEntry = static_cast<TDirectory*>(entry);
  }
  if (IsReadOnly()) {
    // A read-only medium refuses every rename. The message appears only when text was entered, not
    // for a cancelled edit.
    if (text && text[0]) UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return false;
  }
  // A cancelled edit (no text), an unchanged name and a failed rename
  // rename nothing; a new entry is recorded under the name it keeps.
  CRenameResult r = EndLabelEdit(m_pFileSystem, CFolderModel::PathOf(parent), entry->m_strName,
                                 text ? AsU16(text) : nullptr, &justCreated);
  if (!r.strError.empty()) UiMessage(m_hWnd, r.strError, MB_ICONERROR);
  // The audit record is written whatever the outcome, with the action and paths EndLabelEdit
  // chose.
  WriteOpsAudit(OpsAuditLog(), r.nAuditAction, r.strFirst, r.strSecond);
  if (!r.bRenamed) return false;
  const std::u16string newName(AsU16(text));
  // Files open in place below the old name are written back under the new.
  const std::u16string parentPath = CFolderModel::PathOf(parent);
  // oldPath must be built before m_strName changes below. Otherwise the watcher and write-back
  // list could not be moved from the old path to the new one.
  const std::u16string oldPath = JoinPath(parentPath, entry->m_strName);
  const std::u16string newPath = JoinPath(parentPath, newName);
  if (m_pWatcher) m_pWatcher->RenameMedium(oldPath, newPath);
  m_writeBack.RenameMedium(oldPath, newPath);
  entry->m_strName = newName;
  entry->m_nIcon = -1;
  // A folder renamed from the list also gets its tree item's text.
  if (folderEntry && folderEntry->m_hItem && !inTree) {
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = static_cast<HTREEITEM>(folderEntry->m_hItem);
    tv.pszText = const_cast<wchar_t*>(text);
    ::SendMessageW(m_hTree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  }
  // The parent is sorted again because the new name may move the row. A list showing the parent is
  // then resized and redrawn.
  CFolderModel::Sort(parent);
  if (parent == m_model.Current()) {
    ListView_SetItemCountEx(m_hList, int(parent->RowCount()), LVSICF_NOSCROLL);
    ::InvalidateRect(m_hList, nullptr, TRUE);
  }
  m_pFileSystem->FlushFileBuffers(QX_INVALID_HANDLE);
  return true;
}

void CMainFrame::OnProgressBegin(LPARAM range) {
  if (!m_hStatus) return;
  RECT rc{};
  ::SendMessageW(m_hStatus, SB_GETRECT, 3, reinterpret_cast<LPARAM>(&rc));
  // The bar is created once, inside status pane 3 with a one-pixel inset. Later calls only reset
  // it. range is the upper bound for PBM_SETRANGE32, with 0 as the lower, and the position starts
  // at 0.
  if (!m_hProgress)
    m_hProgress = ::CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, rc.left + 1, rc.top + 1,
                                    rc.right - rc.left - 2, rc.bottom - rc.top - 2, m_hStatus, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
  if (m_hProgress) {
    ::SendMessageW(m_hProgress, PBM_SETRANGE32, 0, range);
    ::SendMessageW(m_hProgress, PBM_SETPOS, 0, 0);
  }
  ShowStopControl(true);
}

void CMainFrame::OnProgressEnd() {
  ShowStopControl(false);
  if (m_hProgress) ::DestroyWindow(m_hProgress);
  m_hProgress = nullptr;
}

void CMainFrame::ShowStopControl(bool show) {
  if (!m_hStopDlg || !m_hStatus) return;
  if (!show) {
    ::ShowWindow(m_hStopDlg, SW_HIDE);
    return;
  }
  // Placement is redone before each show, so the control follows its pane after a resize.
  PlaceStatusChildren();
  ::ShowWindow(m_hStopDlg, SW_SHOW);
  ::UpdateWindow(m_hStopDlg);
}

void CMainFrame::PlaceStatusChildren() {
  if (!m_hStatus) return;
  RECT rc{};
  // The Stop control goes into pane 2 and the progress bar into pane 3. Each is moved only when it
  // exists and SB_GETRECT succeeds for its pane.
  if (m_hStopDlg && ::SendMessageW(m_hStatus, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&rc)))
    ::SetWindowPos(m_hStopDlg, HWND_TOP, rc.left + 2, rc.top + 1, rc.right - rc.left - 4, rc.bottom - rc.top - 2,
                   SWP_NOACTIVATE);
  if (m_hProgress && ::SendMessageW(m_hStatus, SB_GETRECT, 3, reinterpret_cast<LPARAM>(&rc)))
    ::SetWindowPos(m_hProgress, nullptr, rc.left + 1, rc.top + 1, rc.right - rc.left - 2, rc.bottom - rc.top - 2,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

CAuditLog* CMainFrame::OpsAuditLog() const { return m_medium.AuditLog(); }

void CMainFrame::FlushOpsAudit() {
  // Without a volume there is nothing to flush.
  if (m_medium.Volume()) m_medium.Volume()->FlushAudit();
}

void CMainFrame::OnItemDone(const char16_t* source, const char16_t* destination) {
  if (!source) return;
  // A null destination counts as empty.
  const std::u16string dst = destination ? destination : u"";
  const int kind = m_thread.Kind();
  // Open copies, write-backs and every other kind take separate routes. An open copy whose item
  // failed is dropped.
  if (kind == OP_OPEN) {
    // A copy that failed is neither recorded as opened nor opened.
    if (!m_pOp || !m_pOp->m_bItemFailed) OnOpenCopied(source, dst);
    return;
  }
  if (kind == OP_WRITE_BACK) {
    OnWriteBackDone(source, dst);
    return;
  }
  // Other kinds are audited as ItemDoneAction decides. Extracted destinations join the wipe list,
  // once each.
  CItemDoneAction a = ItemDoneAction(kind, source, dst);
  WriteItemDoneAudit(OpsAuditLog(), a);
  if (a.bAddToExtractedFiles && !dst.empty()) AddToWipeList(&m_lstExtractedFiles, dst);
}

void CMainFrame::OnOperationDone(WPARAM, TDirectory* target) {
  // The worker touches nothing after this message: its context goes now.
  m_pOp.reset();
  // After the write-back state ends, WM_NULL is posted so a pump waiting in
  // MsgWaitForMultipleObjects, as PumpUntil does, wakes and checks its condition again. The audit
  // is flushed before the busy flag drops.
  OnWriteBackStopped();
  ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
  FlushOpsAudit();
  ::InterlockedExchange(&m_lStop, 0);
  m_bWorkerRunning = false;
  ShowStopControl(false);
  UpdateCommandStates(true);
  // Only a list showing the target folder is read again and resized.
  if (target && target == m_model.Current() && m_pFileSystem) {
    ReadFolder(target);
    ListView_SetItemCountEx(m_hList, int(target->RowCount()), LVSICF_NOSCROLL);
    ::InvalidateRect(m_hList, nullptr, TRUE);
  }
  ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  // The operation's texts give way to the selection's.
  UpdateSelectionStatus();
}

void CMainFrame::PumpUntilWorkerEnds() {
  MSG msg;
  // Runs until OnOperationDone clears m_bWorkerRunning, waiting up to 50 ms for input whenever the
  // queue is empty. WM_QUIT is posted again and ends the loop, so the main loop still sees it.
  while (m_bWorkerRunning) {
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(int(msg.wParam));
        break;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    } else {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  // The worker thread is waited for after the loop ends, whichever way it ended.
  m_thread.Wait();
}

void CMainFrame::PumpUntil(const std::function<bool()>& done) {
  MSG msg;
  for (;;) {
    // What is queued already is handled before done() is asked.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(int(msg.wParam));
        return;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    // done() is asked only after each drain of the queue. WM_QUIT returns early even when done()
    // would still be false.
    if (done()) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}
