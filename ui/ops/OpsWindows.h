// Windows side of the file operations: the worker thread, the sink that
// turns a worker's reports into the frame's private messages, the
// confirmation dialogs, the Stop control (StopDlg.h) and the host file pickers.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "ui/base/QxDialog.h"
#include "ui/ops/FileChangeWatcher.h"
#include "ui/ops/FileOperations.h"
#include "ui/ops/StopDlg.h"

// One worker thread at a time.
class CUIThread {
 public:
  CUIThread() = default;
  ~CUIThread();
  CUIThread(const CUIThread&) = delete;
  CUIThread& operator=(const CUIThread&) = delete;

  // Starts the worker for kind over ctx (the frame window is ctx->m_hFrame).
  // False while a worker still runs or when the thread cannot be made.
  bool Start(int kind, COperationContext* ctx);
  // True while the thread exists and has not ended.
  bool IsRunning() const;
  // Waits without time-out for the thread and closes its handle.
  void Wait();
  int Kind() const { return m_nKind; }

 private:
  static DWORD WINAPI ThreadProc(void* param);
  HANDLE m_hThread = nullptr;
  volatile LONG m_lFlag = 0;  // set when the worker procedure has returned
  int m_nKind = -1;
  COperationContext* m_pContext = nullptr;
};

// The change watcher's thread: polls every interval with alertable waits; a
// stop is an asynchronous procedure call to the thread, after which it runs
// one final pass and ends. Changes are posted to the frame as
// UM_FILE_CHANGED with two local-memory blocks (wParam: the medium path,
// lParam: the temporary path, each a zero-terminated UTF-16 string), which
// the frame frees.
class CWatcherThread : public IChangeReporter, private IWatchClock {
 public:
  CWatcherThread(CFileChangeWatcher* watcher, HWND hFrame) : m_pWatcher(watcher), m_hFrame(hFrame) {}
  ~CWatcherThread() override;
  CWatcherThread(const CWatcherThread&) = delete;
  CWatcherThread& operator=(const CWatcherThread&) = delete;

  bool Start();
  // Queues the stop call; the thread ends after its final pass.
  void RequestStop();
  bool IsRunning() const;
  // Waits without time-out for the thread and closes its handle.
  void Wait();
  void FileChanged(const std::u16string& mediumPath, const std::u16string& tempPath) override;

 private:
  bool Wait(uint32_t ms) override;
  static DWORD WINAPI ThreadProc(void* param);
  static void CALLBACK StopCall(ULONG_PTR param);
  CFileChangeWatcher* m_pWatcher;
  HWND m_hFrame;
  HANDLE m_hThread = nullptr;
  volatile LONG m_lStop = 0;
};

// Reads and frees the two blocks of UM_FILE_CHANGED.
void TakeFileChanged(WPARAM wParam, LPARAM lParam, std::u16string* mediumPath, std::u16string* tempPath);

// Reports to the frame window: SendMessage, PostMessage, the message service.
class CFrameSink : public IOpsSink {
 public:
  // stop: the frame's Stop flag, or none to ask the frame by message.
  explicit CFrameSink(HWND hFrame, volatile long* stop = nullptr) : m_hFrame(hFrame), m_plStop(stop) {}
  intptr_t Send(unsigned msg, uintptr_t wParam, intptr_t lParam) override;
  // Progress positions are posted only when they change and at most about
  // every 30 ms: a copy advances once per 64 KiB block, and a redraw per
  // block would cost more than the copy itself.
  void Post(unsigned msg, uintptr_t wParam, intptr_t lParam) override;
  int ShowError(const std::u16string& text, bool okCancel, uint32_t error) override;
  bool QueryStop() override;

 private:
  HWND m_hFrame;
  volatile long* m_plStop;
  uintptr_t m_lastPos = ~uintptr_t(0);
  uint64_t m_qwLastPostMs = 0;
};

// Asks with the real dialogs, owned by the frame, modal on the worker thread.
class CDialogPrompter : public IConfirmPrompter {
 public:
  explicit CDialogPrompter(HWND hOwner) : m_hOwner(hOwner) {}
  int AskOverwrite(IFilesystem* dstFs, const char16_t* destination, IFilesystem* srcFs,
                   const char16_t* source) override;
  int AskSpecial(int form, IFilesystem* fs, const char16_t* path) override;

 private:
  HWND m_hOwner;
};

// An entry as the confirmation dialogs show it.
struct COpsEntryView {
  std::u16string name;
  std::u16string details;  // size in KB, a tab, the last-write time
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
};
COpsEntryView DescribeEntry(IFilesystem* fs, const char16_t* path);

// Dialog 1107: replace an existing file? Result: the pressed button.
class CConfirmOverwriteDlg : public CQxDialogBase {
 public:
  CConfirmOverwriteDlg(const COpsEntryView& destination, const COpsEntryView& source);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;
  void OnFinalMessage() override;

 private:
  COpsEntryView m_dst, m_src;
  HICON m_hIcons[2] = {nullptr, nullptr};
};

// Dialog 1106 in its overwrite, wipe or delete form (EConfirmForm).
class CConfirmSpecialDlg : public CQxDialogBase {
 public:
  CConfirmSpecialDlg(int form, const COpsEntryView& entry);
  static std::u16string CaptionKey(int form);
  static std::u16string VerbKey(int form);

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;
  void OnFinalMessage() override;

 private:
  int m_nForm;
  COpsEntryView m_entry;
  HICON m_hIcon = nullptr;
};

// Dialog 1100: "Are you sure you want to delete ...?"; only Yes (1108)
// goes on.
class CConfirmDeleteDlg : public CQxDialogBase {
 public:
  explicit CConfirmDeleteDlg(const std::u16string& text);
  // True when the user pressed Yes.
  bool Ask(HWND hOwner) { return DoModal(hOwner) == 1108; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;

 private:
  std::u16string m_strText;
};

// Folder browser: new style with edit box, file-system folders only. The
// chosen folder ends in "\" when trailingSlash is set (a destination), and
// has none otherwise (a folder to copy in); false when cancelled.
bool QxBrowseForFolder(HWND hOwner, const std::u16string& promptKey, std::u16string* folder,
                       bool trailingSlash = true);
// The Add Files dialog: "$IDS_ADDFILES_TITLE", "All Files (*.*)", several
// files, path must exist, read-only box hidden. False when cancelled.
bool QxChooseFilesToAdd(HWND hOwner, std::vector<std::u16string>* files);

#endif  // _WIN32
