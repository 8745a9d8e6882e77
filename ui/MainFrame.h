// The explorer's single top-level window: folder tree, file list, command
// bar, toolbar and status bar over the two file systems of a run (the medium
// and the host). Windows only; the logic it wires to controls lives in the
// portable classes of FolderModel.h, CommandRules.h, UserDataRecord.h and
// OpenStatus.h.
#pragma once

#ifdef _WIN32

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/RunMarker.h"
#include "media/IFilesystem.h"
#include "ui/CommandRules.h"
#include "ui/MediumFactory.h"
#include "ui/FolderModel.h"
#include "ui/OpenStatus.h"
#include "ui/UserDataRecord.h"
#include "ui/dnd/DropRules.h"
#include "ui/ops/FileChangeWatcher.h"
#include "ui/ops/OperationContext.h"
#include "ui/ops/OpsWindows.h"
#include "ui/ops/WriteBackQueue.h"

class CMainFrame {
 public:
  CMainFrame();
  virtual ~CMainFrame();
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // Creates the top-level window (no parent, default rectangle). The create
  // handler opens the medium; a failed open posts WM_CLOSE. Returns the
  // window handle or null.
  HWND Create();
  HWND m_hWnd = nullptr;

  // Start-up flags read by the entry.
  bool m_bStartHidden = false;
  bool m_bNtfsMounted = false;

  // The frame's own virtual operations; the NTFS-capable frame the process
  // creates (ntfs/NtfsSupportMainFrame.h) replaces them.
  virtual void CloseFilesystem();
  virtual bool OpenFilesystem(std::u16string* driveOut);
  virtual void OnDeviceChange(UINT eventCode, LPARAM eventData);

  // The audit log the window's operations record to and its flush: the
  // medium volume's here; the NTFS frame's own log on the virtual disk.
  virtual CAuditLog* OpsAuditLog() const;
  virtual void FlushOpsAudit();

  // Recomputes every command's enabled state; false while a worker runs.
  void UpdateCommandStates(bool enable);

  // The password callback handed to the volume layer and the change and
  // recovery operations.
  static int PasswordCallback(char16_t* buffer, bool wantNew, bool showIncorrect, const char16_t* policyNote);

  // Accessors for tests and the NTFS variant.
  IFilesystem* FileSystem() const { return m_pFileSystem; }
  IFilesystem* HostFileSystem() const { return m_pWin32FileSystem; }
  HWND TreeWindow() const { return m_hTree; }
  HWND ListWindow() const { return m_hList; }
  HWND StatusWindow() const { return m_hStatus; }
  HWND StopWindow() const { return m_hStopDlg; }
  HWND ToolbarWindow() const { return m_hToolbar; }
  bool IsReadOnly() const { return m_bMediaReadOnly || m_bReadOnlyPassword; }
  CFolderModel& Model() { return m_model; }
  bool IsCommandEnabled(UINT id) const;
  bool HasCommand(UINT id) const;
  bool IsWorkerRunning() const { return m_bWorkerRunning; }
  const std::vector<std::u16string>& ExtractedFiles() const { return m_lstExtractedFiles; }

  // File operations started by the commands, also reachable with their
  // destination already chosen (drops, scripted runs). Each returns true
  // when a worker was started.
  // Copies the selection out to a host folder ("" = ask with the browser).
  bool ExtractSelection(const std::u16string& destination);
  // Copies host files and folders into a folder of the medium.
  bool CopyIn(const std::vector<std::u16string>& files, const std::vector<std::u16string>& folders,
              TDirectory* destination);
  // Opens a medium file in place: copies it to the run's temporary folder,
  // opens the copy with its associated program and watches it.
  bool OpenInPlace(const std::u16string& mediumPath);
  CWriteBackQueue& WriteBackQueue() { return m_writeBack; }
  CFileChangeWatcher* Watcher() const { return m_pWatcher.get(); }
  const std::u16string& TempRoot() const { return m_strTempRoot; }

  // Pre-translation of messages (busy input filter, label edit keys,
  // accelerators). Returns true when the message was consumed.
  bool PreTranslateMessage(MSG* msg);
  HACCEL Accelerators() const { return m_hAccel; }

  // Test seam: where the medium is looked for instead of the program's own
  // drive ("" = program's drive).
  static std::u16string s_strMediumOverride;
  // Test seam: where the write-protection policies are read (null = the
  // registry).
  static IPolicyReader* s_pPolicyReader;

  // Drag and drop and the clipboard (MainFrameDragDrop_win32.cpp).
  // Test seam: the call that runs a drag (null = OLE's DoDragDrop).
  typedef HRESULT(STDAPICALLTYPE* FnDoDragDrop)(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect);
  static FnDoDragDrop s_pfnDoDragDrop;
  // Drags the selection out (fromTree: the tree item dragItem, else the
  // list's selected rows). False when nothing was dragged (the root, no
  // selection, no extraction folder).
  bool DragOut(bool fromTree, HTREEITEM dragItem);
  IDropTarget* TreeDropTarget() const;
  IDropTarget* ListDropTarget() const;
  const std::vector<std::u16string>& TempFolders() const { return m_lstTempFolders; }
  bool DraggedOut() const { return m_bDraggedOut; }

 protected:
  static LRESULT CALLBACK WndProcThunk(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

  // Container discovery steps shared with the NTFS variant: finds the
  // medium (the program's drive, or a container the user browses to) and
  // opens it. keyOut gets a copy of the data key, also when the volume is
  // not FAT (the caller zeroes it).
  uint32_t RunDiscovery(std::u16string* driveOut, std::u16string* chosenPath, bool* browseCancelled,
                        SVolumeFailure* why, std::vector<uint8_t>* keyOut = nullptr);
  bool BrowseForContainer(const std::u16string& drive, std::u16string* chosenPath);
  void ShowOpenStatus(uint32_t status, const SVolumeFailure& why, const std::u16string& chosenPath,
                      const std::u16string& drive);
  bool FinishOpen();  // host file system, read-only pane
  // The end of an open after discovery: a failed one shows its status and
  // closes, a good one finishes (FinishOpen) and tells of a damaged medium.
  bool CompleteOpen(uint32_t status, const SVolumeFailure& why, const std::u16string& chosen,
                    const std::u16string& drive);

  int OnCreate();
  void OnSize();
  void OnCommand(UINT id, UINT code, HWND ctl);
  LRESULT OnNotify(NMHDR* hdr);
  void OnClose();
  void OnContextMenu(HWND wnd, int x, int y);
  void OnMenuSelect(UINT item, UINT flags, HMENU menu);

  void CreateBars();
  void CreateStatusBar();
  void CreateViews();
  void LayoutChildren();
  void LayoutStatusPanes();
  void SetAccessPane(bool readOnly);
  std::u16string MediumDrive() const;
  static bool ContainerReadOnly(const std::u16string& path, bool* notFound);

  // Tree and list wiring of the folder model.
  HTREEITEM InsertFolderItem(HTREEITEM parent, TDirectory* dir);
  // The tree's question for a folder's item: does it get an expand button.
  bool ShowsExpandButton(TDirectory* dir);
  void RedrawExpandButton(TDirectory* dir);
  void ExpandFolder(HTREEITEM item);
  void SelectFolderItem(HTREEITEM item);
  TDirectory* FolderOfItem(HTREEITEM item) const;
  std::u16string PathOfItem(HTREEITEM item) const;
  void ReadFolder(TDirectory* dir);
  void ShowSortState();
  // Panes 0 and 1 from the list's selection; listFocus -1: as the focus is.
  void UpdateSelectionStatus(int listFocus = -1);
  void Refresh();
  void OpenSelectedRow();
  void GoUp();

  // Model updates from workers.
  void OnEntryAdded(const QX_FIND_DATAW* data, TDirectory* dir);
  void OnEntryDeleted(const char16_t* path);

  // Commands.
  void OnChangePassword(bool readOnly);
  void OnRestoreAllWarnings();
  void OnToggleDefaultEncryption();
  void OnProperties();
  void OnAbout();
  CCommandContext CommandContext() const;
  bool m_bWorkerRunning = false;

  // File operations.
  bool StartOp(int kind, COperationContext* ctx, const char16_t* errKey);
  void CollectSelection(std::vector<std::u16string>* folders, std::vector<std::u16string>* files) const;
  TDirectory* TreeCurrentFolder() const;
  void OnAddFiles();
  void OnAddFolder();
  void OnDelete();
  void OnNewEntry(bool isFolder);
  bool OnEndLabelEdit(bool inTree, void* item, const wchar_t* text);
  void OnProgressBegin(LPARAM range);
  void OnProgressEnd();
  // The Stop control in its pane while a worker runs; the progress bar and
  // the Stop control follow their panes when the status bar is laid out.
  void ShowStopControl(bool show);
  void PlaceStatusChildren();
  void OnItemDone(const char16_t* source, const char16_t* destination);
  void OnOperationDone(WPARAM afterWipe, TDirectory* target);
  // The exit wipe (the question, the dragged-out items, the worker); false
  // when a wipe failure's Cancel abandoned the close.
  bool WipeHostFilesOnClose();
  void PumpUntilWorkerEnds();
  // Dispatches messages until done() holds (or WM_QUIT arrives).
  void PumpUntil(const std::function<bool()>& done);

  // Open in place and write back.
  bool MakeTempRoot();
  void OnOpenCopied(const std::u16string& mediumPath, const std::u16string& tempPath);
  void OnFileChanged(const std::u16string& mediumPath, const std::u16string& tempPath);
  void OnWriteBackTimer();
  bool StartWriteBack(const SWriteBackPair& pair);
  void OnWriteBackDone(const std::u16string& tempPath, const std::u16string& destination);
  void OnWriteBackStopped();
  // Close steps: stop the watcher (pumping until its thread has ended),
  // drain the write-back queue; restart the watcher after an abandoned close.
  void StopWatcherForClose();
  void DrainWriteBacksForClose();
  void RestartWatcher();
  std::u16string m_strTempRoot;  // empty until made
  std::unique_ptr<CFileChangeWatcher> m_pWatcher;
  std::unique_ptr<CWatcherThread> m_pWatcherThread;
  CWriteBackQueue m_writeBack;
  UINT_PTR m_nWriteBackTimer = UINT_PTR(-1);
  bool m_bDrainForClose = false;
  std::u16string m_strWriteBackTemp;  // the copy being written back, until its completion
  static void AddToWipeList(std::vector<std::u16string>* list, const std::u16string& path);
  CUIThread m_thread;
  std::unique_ptr<COperationContext> m_pOp;
  std::unique_ptr<CStopDlg> m_pStopDlg;
  HWND m_hProgress = nullptr;
  HCURSOR m_hOldCursor = nullptr;
  // Path of the entry New folder / New file just made, until the end of the
  // label edit that names it.
  std::u16string m_strJustCreated;
  std::vector<std::u16string> m_lstExtractedFolders, m_lstExtractedFiles, m_lstTempFolders;
  bool m_bDraggedOut = false;  // something was dragged or pasted out during the run
  // Drag and drop and the clipboard.
  bool DropAllowed() const;
  void RegisterDropTargets();
  void RevokeDropTargets();
  bool MakeDragFolder(std::u16string* folder);
  // Copies medium folders and files into a host folder (kind 3), pumping
  // messages until the worker ends; true when every item arrived.
  bool CopyOutForDrag(const std::vector<std::u16string>& folders, const std::vector<std::u16string>& files,
                      const std::u16string& folder);
  void OnCopyToClipboard();
  void OnPaste();
  void OnDropOnTree(const SDropLists* lists, HTREEITEM item);
  void OnDropOnList(const SDropLists* lists, int row);
  IDropTarget* m_pTreeDropTarget = nullptr;
  IDropTarget* m_pListDropTarget = nullptr;
  HWND m_hDragFocus = nullptr;  // the focus when this window's drag began; none while no drag runs
  // Held in the run's temporary folder while it lives (app/RunMarker.h).
  CRunMarker m_runMarker;

  // Splitter.
  int m_nSplitPos = 200;
  bool m_bSplitDrag = false;

  // File systems: the medium (its volume with the audit log) and the host.
  CMediumSession m_medium;
  IFilesystem* m_pFileSystem = nullptr;  // m_medium's
  IFilesystem* m_pWin32FileSystem = nullptr;
  char16_t m_cDriveLetter = 0;
  char16_t m_cProgramDrive = 0;
  bool m_bMediaReadOnly = false;
  bool m_bReadOnlyPassword = false;
  bool m_bDefaultEncryption = false;
  bool m_bLabelEditRefused = false;
  bool m_bListFocus = false;
  bool m_bSelectAllEnabled = false;
  volatile LONG m_lCloseCancel = 0;
  volatile LONG m_lStop = 0;  // Stop pressed; read by the worker directly

  CFolderModel m_model;
  CUserDataRecord m_userData;

  // Windows.
  HWND m_hRebar = nullptr;
  HWND m_hCmdBar = nullptr;
  HWND m_hToolbar = nullptr;
  HWND m_hStatus = nullptr;
  HWND m_hTree = nullptr;
  HWND m_hList = nullptr;
  HMENU m_hMenu = nullptr;
  HACCEL m_hAccel = nullptr;
  HIMAGELIST m_hToolImages = nullptr;
  HIMAGELIST m_hToolDisabled = nullptr;
  HTREEITEM m_hRootItem = nullptr;
  HTREEITEM m_hDropItem = nullptr;
  HTREEITEM m_hPrevDropItem = nullptr;
  int m_nClosedFolderIcon = 0;
  int m_nOpenFolderIcon = 0;
  int m_nDriveIcon = 0;
  bool m_bMenuTracking = false;
  bool m_bOpening = false;
  bool m_bQuietList = false;  // list changes made by the frame itself
  HWND m_hStopDlg = nullptr;
  HICON m_hPaneIcon = nullptr;
  int m_aPaneWidth[4] = {0, 0, 0, 90};
  std::vector<UINT> m_removedCommands;
  std::vector<UINT> m_enabled;
};

#endif  // _WIN32
