// The explorer frame's drag and drop and clipboard: the drag out with its
// extraction folder, Copy and Paste, the drop targets of the tree and the
// list, and the copy in of what is dropped. The COM objects are in ui/dnd/.
#include "ui/MainFrame.h"

#include "platform/Utf.h"
#include "ui/MainFrameShared.h"
#include "ui/UiMessage.h"
#include "ui/UiServices.h"
#include "ui/dnd/DataObject_win32.h"
#include "ui/dnd/DropFiles.h"
#include "ui/dnd/DropSource_win32.h"
#include "ui/dnd/DropTarget_win32.h"

// When this pointer is null, DragOut calls ::DoDragDrop; when it is set, the function it points to
// runs in its place with the same arguments.
CMainFrame::FnDoDragDrop CMainFrame::s_pfnDoDragDrop = nullptr;

namespace {

// Returns false both for a file and for a path that does not exist on the host, since either gives
// no directory attribute.
bool IsHostFolder(const std::u16string& path) {
  const DWORD a = ::GetFileAttributesW(AsWide(path.c_str()));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// True when wnd is the view itself or any window below it; a null on either side gives false, so
// no window under the cursor, or no focus, counts as outside both views.
bool Within(HWND wnd, HWND view) { return wnd && view && (wnd == view || ::IsChild(view, wnd)); }

// The host paths a selection is offered under: the folder and each name.
void OfferedPaths(const std::vector<std::u16string>& folders, const std::vector<std::u16string>& files,
                  const std::u16string& folder, std::vector<std::u16string>* hostFolders,
                  std::vector<std::u16string>* hostFiles) {
  for (const auto& f : folders) hostFolders->push_back(JoinPath(folder, OpsBaseName(f)));
  for (const auto& f : files) hostFiles->push_back(JoinPath(folder, OpsBaseName(f)));
}

}  // namespace

IDropTarget* CMainFrame::TreeDropTarget() const { return m_pTreeDropTarget; }
IDropTarget* CMainFrame::ListDropTarget() const { return m_pListDropTarget; }

// Takes the cursor position and the focus at the moment of the call; m_hDragFocus is non-null only
// while DragOut's DoDragDrop runs, so the first fact tells whether this frame's own drag is in
// progress.
bool CMainFrame::DropAllowed() const {
  POINT pt{};
  ::GetCursorPos(&pt);
  HWND under = ::WindowFromPoint(pt);
  HWND focus = ::GetFocus();
  return ::DropAllowed(m_hDragFocus != nullptr, Within(under, m_hTree) || Within(under, m_hList),
                       Within(focus, m_hTree) || Within(focus, m_hList));
}

void CMainFrame::RegisterDropTargets() {
  // Registers at most once: a second call returns while the tree target exists, and read-only
  // media get no drop targets at all.
  if (m_pTreeDropTarget || IsReadOnly() || !m_hTree || !m_hList) return;
  // Both targets hold this lambda, which captures this, so RevokeDropTargets must run before the
  // frame goes.
  auto allowed = [this] { return DropAllowed(); };
  m_pTreeDropTarget = new CTreeDropTarget(m_hTree, m_hWnd, allowed);
  m_pListDropTarget = new CListDropTarget(m_hList, m_hWnd, allowed);
  if (FAILED(::RegisterDragDrop(m_hTree, m_pTreeDropTarget)))
    UiLog("[CMainFrame::RegisterDropTargets] Error, RegisterDragDrop tree \n");
  if (FAILED(::RegisterDragDrop(m_hList, m_pListDropTarget)))
    UiLog("[CMainFrame::RegisterDropTargets] Error, RegisterDragDrop list \n");
}

void CMainFrame::RevokeDropTargets() {
  if (m_pTreeDropTarget) {
    // The window handle is needed only to revoke; the frame's own reference from new is released
    // either way, and the null pointer lets RegisterDropTargets build new targets later.
    if (m_hTree) ::RevokeDragDrop(m_hTree);
    m_pTreeDropTarget->Release();
    m_pTreeDropTarget = nullptr;
  }
  if (m_pListDropTarget) {
    if (m_hList) ::RevokeDragDrop(m_hList);
    m_pListDropTarget->Release();
    m_pListDropTarget = nullptr;
  }
}

// With 0 as its unique value, GetTempFileNameW creates an empty file of a new name; deleting it
// and making a directory of that name gives a fresh folder, one per drag or copy.
bool CMainFrame::MakeDragFolder(std::u16string* folder) {
  // Inside the run's temporary folder, whose marker tells the start-up
  // sweep that it belongs to a live run; a run that dies leaves it to that
  // sweep.
  if (!MakeTempRoot()) return false;
  wchar_t name[MAX_PATH] = L"";
  if (!::GetTempFileNameW(AsWide(m_strTempRoot.c_str()), L"QVF", 0, name)) return false;
  ::DeleteFileW(name);
  if (!::CreateDirectoryW(name, nullptr)) return false;
  *folder = AsU16(name);
  // Listed before anything lands in it: a drag that ends in any way leaves
  // nothing behind at the exit wipe.
  AddToWipeList(&m_lstTempFolders, *folder);
  return true;
}

bool CMainFrame::CopyOutForDrag(const std::vector<std::u16string>& folders, const std::vector<std::u16string>& files,
                                const std::u16string& folder) {
  // The copy needs the single worker, so it is refused while another operation runs.
  if (!m_pFileSystem || !m_pWin32FileSystem || m_bWorkerRunning) return false;
  int outcome = 0;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  ctx->m_pSrcFs = m_pFileSystem;
  ctx->m_pDstFs = m_pWin32FileSystem;
  ctx->m_lstFolders = folders;
  ctx->m_lstFiles = files;
  // Adds the trailing separator once: "C:\T\QVF1.tmp" becomes "C:\T\QVF1.tmp\", and an empty
  // folder stays empty.
  ctx->m_strDestFolder = folder.empty() || folder.back() == u'\\' ? folder : folder + u"\\";
  ctx->m_chDrive = m_cDriveLetter;
  ctx->m_bConfirmOverwrite = 1;
  ctx->m_pnOutcome = &outcome;
  // The worker writes its result through m_pnOutcome into the local outcome; the pointer stays
  // valid because PumpUntilWorkerEnds returns only once the worker has ended.
  if (!StartOp(OP_COPY_OUT_DRAG, ctx.release(), u"$IDS_ERR_COPY_THREAD")) return false;
  PumpUntilWorkerEnds();
  UpdateCommandStates(true);
  // Only COPY_COMPLETE counts as success; a stopped or partial copy gives false.
  return outcome == COPY_COMPLETE;
}

bool CMainFrame::DragOut(bool fromTree, HTREEITEM dragItem) {
  // A non-null m_hDragFocus means a drag is already in progress, so a nested drag is refused.
  if (!m_pFileSystem || !m_pWin32FileSystem || m_bWorkerRunning || m_hDragFocus) return false;
  std::vector<std::u16string> folders, files;
  if (fromTree) {
    // The root cannot be dragged.
    TDirectory* dir = FolderOfItem(dragItem);
    if (!dir || dragItem == m_hRootItem || !dir->m_pParent) {
      // The drop highlight marks the current folder, so it is put back on m_hDropItem before
      // refusing.
      TreeView_SelectDropTarget(m_hTree, m_hDropItem);
      return false;
    }
    folders.push_back(CFolderModel::PathOf(dir));
  } else {
    TDirectory* dir = m_model.Current();
    if (!dir) return false;
    for (int i = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(m_hList, i, LVNI_SELECTED)) {
      bool folder = false;
      TFATEntry* e = dir->Row(size_t(i), &folder);
      // Rows the model does not return are skipped; each selected row goes to the folder or file
      // list by what Row reports.
      if (e) (folder ? folders : files).push_back(CFolderModel::ChildPath(dir, e->m_strName));
    }
  }
  if (folders.empty() && files.empty()) return false;
  std::u16string folder;
  if (!MakeDragFolder(&folder)) return false;
  std::vector<std::u16string> hostFolders, hostFiles;
  OfferedPaths(folders, files, folder, &hostFolders, &hostFiles);

  // Nothing is extracted here: the source holds the copy as a callback, and the data object offers
  // the host paths before the folder has any content.
  CFileDropSource* source = new CFileDropSource([this] { return DropAllowed(); },
                                                [this, folders, files, folder] {
                                                  return CopyOutForDrag(folders, files, folder);
                                                },
                                                folders, files, folder);
  CIDataObject* data = CIDataObject::ForFiles(BuildDropFiles(hostFolders, hostFiles), source);
  // The empty drag folder stays on the wipe list, so it is removed at exit.
  if (!data) {
    source->Release();
    return false;
  }
  m_hDragFocus = ::GetFocus();
  // Falls back to the frame window so the marker is never null while the drag runs.
  if (!m_hDragFocus) m_hDragFocus = m_hWnd;
  DWORD effect = DROPEFFECT_NONE;
  (s_pfnDoDragDrop ? s_pfnDoDragDrop : &::DoDragDrop)(data, source, DROPEFFECT_COPY, &effect);
  m_hDragFocus = nullptr;
  data->Release();
  source->Release();
  TreeView_SelectDropTarget(m_hTree, m_hDropItem);
  // Set whatever effect the drag ended with; the exit wipe reads it.
  m_bDraggedOut = true;
  return true;
}

void CMainFrame::OnCopyToClipboard() {
  if (m_bLabelEditRefused || !m_pFileSystem || m_bWorkerRunning) return;
  // The root of the tree cannot be copied, as in DragOut.
  if (!m_bListFocus && TreeView_GetSelection(m_hTree) == m_hRootItem) return;
  std::vector<std::u16string> folders, files;
  CollectSelection(&folders, &files);
  if (folders.empty() && files.empty()) return;
  std::u16string folder;
  if (!MakeDragFolder(&folder)) return;
  // Set before the copy, so a copy that stops part way still counts as extracted output at exit.
  m_bDraggedOut = true;
  // A copy that was stopped or failed puts nothing on the clipboard: a
  // paste elsewhere would take part of the selection for all of it.
  if (!CopyOutForDrag(folders, files, folder)) return;
  std::vector<std::u16string> hostFolders, hostFiles;
  OfferedPaths(folders, files, folder, &hostFolders, &hostFiles);
  HGLOBAL block = GlobalFromBytes(BuildDropFiles(hostFolders, hostFiles));
  if (!block) return;
  bool owned = false;
  if (::OpenClipboard(m_hWnd)) {
    ::EmptyClipboard();
    // From here the clipboard owns the block.
    owned = ::SetClipboardData(CF_HDROP, block) != nullptr;
    ::CloseClipboard();
  }
  // The block is freed only when the clipboard did not take it.
  if (!owned) ::GlobalFree(block);
  UpdateCommandStates(true);
}

void CMainFrame::OnPaste() {
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  if (!m_pFileSystem || m_bWorkerRunning) return;
  IDataObject* data = nullptr;
  if (FAILED(::OleGetClipboard(&data)) || !data) return;
  FORMATETC fmt = HDropFormat();
  STGMEDIUM medium{};
  std::vector<std::u16string> paths;
  if (SUCCEEDED(data->GetData(&fmt, &medium))) {
    // Only a global-memory medium is read; any other leaves paths empty, and the drop handlers
    // then return on Empty().
    if (medium.tymed == TYMED_HGLOBAL) PathsFromHDrop(medium.hGlobal, &paths);
    ::ReleaseStgMedium(&medium);
  }
  data->Release();
  const SDropLists lists = SortDropPaths(paths, &IsHostFolder);
  if (m_bListFocus) {
    // The list target is the row that is both focused and selected, or -1 when there is none.
    OnDropOnList(&lists, ListView_GetNextItem(m_hList, -1, LVNI_FOCUSED | LVNI_SELECTED));
  } else {
    OnDropOnTree(&lists, TreeView_GetSelection(m_hTree));
  }
}

void CMainFrame::OnDropOnTree(const SDropLists* lists, HTREEITEM item) {
  if (!lists || lists->Empty()) return;
  // The target falls back from the given item to the drop highlight, then to the root.
  if (!item) item = TreeView_GetDropHilight(m_hTree);
  if (!item) item = m_hRootItem;
  TDirectory* dir = FolderOfItem(item);
  if (!dir) return;
  // Expanding first reads the folder if it has not been read, so the copy in has a loaded folder
  // to work on.
  ExpandFolder(item);
  CopyIn(lists->files, lists->folders, dir);
}

void CMainFrame::OnDropOnList(const SDropLists* lists, int row) {
  if (!lists || lists->Empty()) return;
  // ListDropFolder picks the folder from the current folder and the row; null means there is no
  // target.
  TDirectory* dir = ListDropFolder(m_model.Current(), row);
  if (!dir) return;
  CopyIn(lists->files, lists->folders, dir);
}
