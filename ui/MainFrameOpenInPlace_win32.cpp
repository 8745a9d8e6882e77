// The explorer frame's open in place: the run's temporary folder, the copy
// out and the associated program, the change watcher, the write-back queue
// and timer with the update dialog, and their part of the close.
#include "ui/MainFrame.h"

#include <shellapi.h>

#include "audit/AuditRecordText.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "ui/ConfirmUpdateDialog.h"
#include "ui/MainFrameShared.h"
#include "ui/UiMessage.h"
#include "ui/UiServices.h"
#include "ui/ops/OpenInPlace.h"
#include "ui/ops/OpsAudit.h"

using namespace mainframe;

namespace {

// Id of the write-back timer.
constexpr UINT_PTR kWriteBackTimer = 0;

}  // namespace

bool CMainFrame::MakeTempRoot() {
  if (!m_strTempRoot.empty()) return true;
  wchar_t dir[MAX_PATH + 1] = L"";
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
  if (!n || n > MAX_PATH) return false;
  wchar_t name[MAX_PATH] = L"";
  if (!::GetTempFileNameW(dir, L"QVF", 0, name)) return false;
  ::DeleteFileW(name);
  if (!::CreateDirectoryW(name, nullptr)) return false;
  m_strTempRoot = AsU16(name);
  // Held while the run lives; a later start wipes the folder of a run that
  // died (app/TempLeftovers.h).
  if (!m_runMarker.Hold(m_strTempRoot)) UiLog("[CMainFrame::MakeTempRoot] Error, no run marker \n");
  // The whole root goes with the run: the folders below it that only lead
  // to a copy's folder would stay behind otherwise.
  AddToWipeList(&m_lstTempFolders, m_strTempRoot);
  return true;
}

bool CMainFrame::OpenInPlace(const std::u16string& mediumPath) {
  if (m_bWorkerRunning) {
    ::MessageBeep(MB_ICONEXCLAMATION);
    return false;
  }
  if (!m_pFileSystem || !m_pWin32FileSystem || mediumPath.empty()) return false;
  std::u16string folder, tempFolder;
  SplitMediumPath(mediumPath, &folder, nullptr);
  if (!MakeTempRoot() || !MakeTempCopyFolder(m_pWin32FileSystem, m_strTempRoot, folder, &tempFolder)) {
    UiMessage(m_hWnd, u"$IDS_ERR_TEMPDIR", MB_ICONERROR);
    return false;
  }
  AddToWipeList(&m_lstTempFolders, tempFolder);
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  FillOpenCopy(ctx.get(), m_pFileSystem, m_pWin32FileSystem, mediumPath, tempFolder, m_cDriveLetter);
  return StartOp(OP_OPEN, ctx.release(), u"$IDS_ERR_COPY_THREAD");
}

void CMainFrame::OnOpenCopied(const std::u16string& mediumPath, const std::u16string& tempPath) {
  WriteOpsAudit(OpsAuditLog(), AUDIT_ACTION_OPEN, mediumPath, std::u16string());
  uint64_t time = 0;
  FILETIME c{}, a{}, w{};
  if (m_pWin32FileSystem->GetFileTimeByName(tempPath.c_str(), &c, &a, &w)) time = FileTimeToU64(w);
  if (!m_pWatcher) m_pWatcher.reset(new CFileChangeWatcher(m_pWin32FileSystem));
  if (!m_pWatcherThread) m_pWatcherThread.reset(new CWatcherThread(m_pWatcher.get(), m_hWnd));
  m_pWatcher->AddOrUpdate(mediumPath, tempPath, time);
  m_runMarker.RecordCopy(tempPath, time);
  m_pWatcherThread->Start();

  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  sei.hwnd = nullptr;
  sei.lpFile = AsWide(tempPath.c_str());
  sei.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&sei) && reinterpret_cast<INT_PTR>(sei.hInstApp) > 32) return;
  const INT_PTR code = reinterpret_cast<INT_PTR>(sei.hInstApp);
  const bool noAssoc = code == SE_ERR_NOASSOC || ::GetLastError() == ERROR_NO_ASSOCIATION;
  UiMessage(m_hWnd, noAssoc ? u"$IDS_ERR_OPENASSOC" : u"$IDS_ERR_OPEN", MB_ICONERROR);
}

void CMainFrame::OnFileChanged(const std::u16string& mediumPath, const std::u16string& tempPath) {
  if (mediumPath.empty() || tempPath.empty()) return;
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  m_writeBack.Add(tempPath, mediumPath);
  if (m_nWriteBackTimer == UINT_PTR(-1) && ::SetTimer(m_hWnd, kWriteBackTimer, 500, nullptr))
    m_nWriteBackTimer = kWriteBackTimer;
}

void CMainFrame::OnWriteBackTimer() {
  for (;;) {
    SWriteBackPair pair;
    const bool have = m_pFileSystem && m_writeBack.Next(m_bDrainForClose, &pair);
    const EWriteBackStep step =
        WriteBackStep(m_bWorkerRunning, ::InterlockedCompareExchange(&g_lUpdateDialogOpen, 0, 0) != 0, have,
                      m_userData.m_bUpdateRemembered, m_userData.m_bUpdateAnswer);
    switch (step) {
      case EWriteBackStep::Wait:
      case EWriteBackStep::Idle:
        return;
      case EWriteBackStep::Discard:
        m_writeBack.RemoveTemp(pair.strTemp);
        continue;
      case EWriteBackStep::WriteBack:
        StartWriteBack(pair);
        return;
      case EWriteBackStep::Ask: {
        COpsEntryView entry = DescribeEntry(m_pFileSystem, pair.strMedium.c_str());
        std::u16string shown = pair.strMedium;
        if (m_cDriveLetter) shown = std::u16string(1, m_cDriveLetter) + u":" + shown;
        CConfirmUpdateDlg dlg(shown, entry.details);
        const bool yes = dlg.Ask(m_hWnd);
        if (dlg.Remember()) {
          m_userData.m_bUpdateRemembered = true;
          m_userData.m_bUpdateAnswer = yes;
          m_userData.m_bDirty = true;
          m_userData.Save(m_pFileSystem, m_bMediaReadOnly);
        }
        if (!yes) {
          m_writeBack.RemoveTemp(pair.strTemp);
          continue;
        }
        StartWriteBack(pair);
        return;
      }
    }
  }
}

bool CMainFrame::StartWriteBack(const SWriteBackPair& pair) {
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  FillWriteBackCopy(ctx.get(), m_pWin32FileSystem, m_pFileSystem, pair.strTemp, pair.strMedium, m_cDriveLetter);
  // The folder model of the medium folder, when it is loaded, gets the
  // refreshed entry.
  std::u16string folder;
  SplitMediumPath(pair.strMedium, &folder, nullptr);
  TDirectory* dir = &m_model.Root();
  for (const auto& part : CFolderModel::SplitPath(folder)) {
    dir = dir ? dir->FindSubdir(part) : nullptr;
  }
  ctx->m_pDestDir = dir && dir->m_bLoaded ? dir : nullptr;
  // The copy is not reported as a change while it is written back.
  if (m_pWatcher) m_pWatcher->Deactivate(pair.strTemp);
  m_strWriteBackTemp = pair.strTemp;
  if (StartOp(OP_WRITE_BACK, ctx.release(), u"$IDS_ERR_COPY_THREAD")) return true;
  m_strWriteBackTemp.clear();
  if (m_pWatcher) m_pWatcher->Reactivate(pair.strTemp);
  m_writeBack.Hold(pair.strTemp);
  return false;
}

void CMainFrame::OnWriteBackDone(const std::u16string& tempPath, const std::u16string& destination) {
  m_strWriteBackTemp.clear();
  bool cancelled = false;
  const std::u16string dst = StripCancelMark(destination, &cancelled);
  if (m_pWatcher) m_pWatcher->Reactivate(tempPath);
  if (!m_pOp || !m_pOp->m_bItemFailed) {
    WriteOpsAudit(OpsAuditLog(), AUDIT_ACTION_COPY_IN, tempPath, dst);
    m_writeBack.RemoveTemp(tempPath);
    // The medium holds this version: the copy is no unsaved edit any more.
    FILETIME c{}, a{}, w{};
    if (m_pWin32FileSystem->GetFileTimeByName(tempPath.c_str(), &c, &a, &w))
      m_runMarker.RecordCopy(tempPath, FileTimeToU64(w));
    return;
  }
  // The medium still holds its previous version (the copy replaces a file
  // only once it is complete); the change stays queued for a later try.
  m_writeBack.Hold(tempPath);
  if (!m_bDrainForClose || cancelled) return;
  // At close there is no later: try again, or let the change go.
  std::u16string shown = dst;
  if (m_cDriveLetter) shown = std::u16string(1, m_cDriveLetter) + u":" + shown;
  const int answer =
      UiMessage(m_hWnd, UiFormat(T(u"$IDS_ERR_WRITEBACK_CLOSE"), shown), MB_RETRYCANCEL | MB_ICONERROR);
  if (answer != IDRETRY) m_writeBack.RemoveTemp(tempPath);
}

void CMainFrame::OnWriteBackStopped() {
  // Stopped before its completion (the Stop control, or the close): the
  // copy is watched again and the change waits, held, for a later try.
  if (m_strWriteBackTemp.empty()) return;
  if (m_pWatcher) m_pWatcher->Reactivate(m_strWriteBackTemp);
  m_writeBack.Hold(m_strWriteBackTemp);
  m_strWriteBackTemp.clear();
}

void CMainFrame::StopWatcherForClose() {
  if (!m_pWatcherThread) return;
  m_pWatcherThread->RequestStop();
  // Its final pass may still report a change: the frame keeps pumping.
  PumpUntil([this] { return !m_pWatcherThread->IsRunning(); });
  m_pWatcherThread->Wait();
}

void CMainFrame::DrainWriteBacksForClose() {
  if (IsReadOnly() || !m_pFileSystem) return;
  // The final pass's reports are in the message queue.
  PumpUntil([] { return true; });
  if (m_writeBack.Empty()) return;
  if (m_nWriteBackTimer == UINT_PTR(-1) && ::SetTimer(m_hWnd, kWriteBackTimer, 500, nullptr))
    m_nWriteBackTimer = kWriteBackTimer;
  m_bDrainForClose = true;
  PumpUntil([this] {
    return ::InterlockedCompareExchange(&m_lCloseCancel, 0, 0) != 0 || (m_writeBack.Empty() && !m_bWorkerRunning);
  });
  PumpUntil([this] { return !m_bWorkerRunning; });
  m_thread.Wait();
  m_bDrainForClose = false;
}

void CMainFrame::RestartWatcher() {
  if (!m_pWatcher) return;
  if (!m_pWatcherThread) m_pWatcherThread.reset(new CWatcherThread(m_pWatcher.get(), m_hWnd));
  m_pWatcherThread->Start();
}
