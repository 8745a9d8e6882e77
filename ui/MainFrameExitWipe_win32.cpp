// The explorer frame's exit wipe: at close, the question (or the remembered
// choice), the items the user dragged out, and the host-wipe worker over the
// extracted files and folders and the run's temporary folders.
#include "ui/MainFrame.h"

#include "ui/AddWipeDialog.h"
#include "ui/ConfirmWipeDialog.h"
#include "ui/ExitWipe.h"
#include "ui/UiServices.h"

bool CMainFrame::WipeHostFilesOnClose() {
  if (!m_pWin32FileSystem) return true;
  // 1. The extracted copies are the user's: wiped only after a yes.
  if (ExitWipeConcernsUser(m_bDraggedOut, m_lstExtractedFiles.size(), m_lstExtractedFolders.size())) {
    bool yes;
    if (!m_userData.m_bWipeRemembered) {
      CConfirmWipeDlg confirm;
      HWND owner = ::GetActiveWindow();
      INT_PTR result = confirm.Ask(owner ? owner : m_hWnd);
      // A question that cannot show is no yes.
      if (result < 0) result = IDNO;
      yes = ApplyWipeAnswer(&m_userData, int(result), confirm.Remember());
      if (m_userData.m_bDirty) m_userData.Save(m_pFileSystem, m_bMediaReadOnly);
    } else {
      yes = m_userData.m_bWipeAnswer;
    }
    if (yes && m_bDraggedOut) {
      CAddWipeDlg add(m_pWin32FileSystem);
      if (add.Ask(m_hWnd) == IDOK) {
        for (const auto& f : add.Folders()) AddWipePath(&m_lstExtractedFolders, f);
        for (const auto& f : add.Files()) AddWipePath(&m_lstExtractedFiles, f);
      }
    }
    if (!yes) {
      m_lstExtractedFiles.clear();
      m_lstExtractedFolders.clear();
    }
  }
  // 2. The worker; the temporary folders go whatever the answer.
  if (m_lstExtractedFiles.empty() && m_lstExtractedFolders.empty() && m_lstTempFolders.empty()) return true;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  ctx->m_pSrcFs = m_pWin32FileSystem;
  ctx->m_lstFiles = m_lstExtractedFiles;
  ctx->m_lstFolders = m_lstExtractedFolders;
  ctx->m_lstTempFolders = m_lstTempFolders;
  ctx->m_qwTotal = HostWipeTotal(m_pWin32FileSystem, m_lstExtractedFiles, m_lstExtractedFolders, m_lstTempFolders);
  UiLog("[CMainFrame::WipeHostFilesOnClose] Wiping %d files, %d folders, %d temporary folders, %d steps \n",
        int(m_lstExtractedFiles.size()), int(m_lstExtractedFolders.size()), int(m_lstTempFolders.size()),
        int(ctx->m_qwTotal));
  // The marker goes with its folder; a run that dies from here on leaves a
  // folder that the next start sweeps.
  m_runMarker.Release();
  ::InterlockedExchange(&m_lCloseCancel, 0);
  if (!StartOp(OP_WIPE_HOST, ctx.release(), u"$IDS_ERR_WIPE_THREAD")) return true;
  PumpUntilWorkerEnds();
  if (::InterlockedCompareExchange(&m_lCloseCancel, 0, 0) != 0) {
    // The window stays open with its lists; its folder is marked live again.
    if (!m_strTempRoot.empty() && m_pWin32FileSystem->GetFileAttributes(m_strTempRoot.c_str()) != INVALID_FILE_ATTRIBUTES)
      m_runMarker.Hold(m_strTempRoot);
    return false;
  }
  m_lstExtractedFiles.clear();
  m_lstExtractedFolders.clear();
  m_lstTempFolders.clear();
  return true;
}
