// The program's entry and run sequence: log, language, single instance,
// the uninstall switch, the crypto library's drop, the main window and the
// message loop.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstring>
#include <memory>

#include "app/AppModule.h"
#include "app/CommandLine.h"
#include "app/DiagLog.h"
#include "app/LanguageChoice.h"
#include "app/MessageDialog.h"
#include "app/SingleInstance.h"
#include "app/StringTable.h"
#include "app/TempDllDropper.h"
#include "app/TempLeftovers.h"
#include "audit/AuditDiag.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/provider/ProviderPlatform.h"
#include "crypto/vlt/CryptoLog.h"
#include "media/Win32FileSystem.h"
#include "ntfs/InstallerHost.h"
#include "ntfs/InstallerManager.h"
#include "ntfs/NtfsResult.h"
#include "platform/Utf.h"
#include "ntfs/NtfsSupportMainFrame.h"

namespace {

// The uninstall switch: the component installer removes the NTFS components
// (drivers and libraries); the result is the process's exit code.
int Uninstall() {
  using namespace Obrisk::AccessToProtectedData;
  InstallerManager manager(QxDefaultInstallerSeams());
  const int result = manager.Uninstall(kModeAll);
  if (result != SUCCESS) QxLogWrite("[Uninstall] FAILED to uninstall, error = %ws\n", NtfsResultName(result));
  return result;
}

void WaitForShuttingDown() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE svc = scm ? OpenServiceW(scm, L"obvdfunction", SERVICE_QUERY_STATUS) : nullptr;
  // Bounded: a service that never stops does not keep the program alive.
  for (int poll = 0; poll < 60; ++poll) {
    SERVICE_STATUS st = {};
    if (!svc || !QueryServiceStatus(svc, &st)) {
      QxLogWrite("[WaitForShuttingDown] Error, GetServiceStatus failed, error = 0x%x \n", unsigned(GetLastError()));
      break;
    }
    if (st.dwCurrentState != SERVICE_RUNNING) break;
    Sleep(500);
  }
  if (svc) CloseServiceHandle(svc);
  if (scm) CloseServiceHandle(scm);
}

// Subsystems that do not depend on the shell hand their lines to it here.
void ConnectLogSinks() {
  QxSetAuditDiagHook([](int kind, const char* line) {
    if (kind == AUDIT_DIAG_LOG)
      QxLogWrite("%s", line);
    else
      OutputDebugStringA(line);
  });
  // The provider hands over bare lines; the log wants each one ended.
  c_SetLogSink([](const char* line) {
    const size_t n = strlen(line);
    QxLogWrite(n && (line[n - 1] == '\n' || line[n - 1] == '\r') ? "%s" : "%s\n", line);
  });
  QxSetKeysLogSink([](const char* line) { QxLogWrite("%s", line); });
}

// Plaintext that a run which died left in its temporary folders: wiped now,
// except copies changed after their extraction, which the user may keep.
void SweepLeftovers() {
  wchar_t dir[MAX_PATH + 1] = L"";
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (!n || n > MAX_PATH) return;
  CWin32FileSystem host;
  const SLeftoverSweep swept = SweepTempLeftovers(
      &host, AsU16(dir),
      [](const std::vector<std::u16string>& changed) {
        std::u16string list;
        for (const auto& c : changed) list += u"\n" + c;
        std::u16string text = QxLoadString(u"$IDS_LEFTOVER_CHANGED");
        const size_t at = text.find(u"%s");
        if (at != std::u16string::npos) text.replace(at, 2, list);
        return QxApp().MessageBox(text, nullptr, false, MB_YESNO | MB_ICONWARNING) == IDYES;
      },
      [](const std::string& line) { QxLogWrite("%s", line.c_str()); });
  if (!swept.wiped.empty() || !swept.kept.empty() || !swept.failed.empty())
    QxLogWrite("[SweepLeftovers] %d leftover temporary folders wiped, %d kept, %d not wiped whole \n",
               int(swept.wiped.size()), int(swept.kept.size()), int(swept.failed.size()));
}

int Run(LPWSTR cmdLine, int nCmdShow) {
  SweepLeftovers();
  std::unique_ptr<TempDllDropper> dropper;
  try {
    dropper.reset(new TempDllDropper(GetModuleHandleW(nullptr), 500, u"quasarlib.dll"));
  } catch (const std::exception& e) {
    QxLogWrite("[Run] Error, TempDllDropper threw exception '%s'.\n", e.what());
    return -1;
  }
  // The checked copy, by its full path; nothing else named like it is ever
  // loaded.
  QxQuasarLibSetPath(dropper->Path().c_str());
  QxLogWrite("[Run] Crypto library dropped to %ws\n", dropper->Path().c_str());

  CQxMessageLoop loop;
  QxApp().AddMessageLoop(&loop);

  auto frame = std::make_unique<CNtfsSupportMainFrame>();
  CNtfsSupportMainFrame* pFrame = frame.get();
  HWND hWnd = frame->Create();
  if (!hWnd) {
    frame.reset();
    QxApp().RemoveMessageLoop();
    return 0;
  }
  QxApp().m_hMainWnd = hWnd;
  loop.AddMessageFilter([pFrame](MSG* msg) { return pFrame->m_hWnd && pFrame->PreTranslateMessage(msg); });
  ShowWindow(hWnd, frame->m_bStartHidden ? SW_HIDE : nCmdShow);

  const int exitCode = loop.Run();

  if (frame->m_bNtfsMounted) {
    HWND hWait = ModelessMessageDialogManager::ShowWindow(u"$IDS_SHUTTING_DOWN", MB_ICONINFORMATION);
    WaitForShuttingDown();
    if (hWait) ModelessMessageDialogManager::CloseWindow(hWait);
  }

  QxApp().RemoveMessageLoop();
  QxApp().m_hMainWnd = nullptr;
  frame.reset();
  // The library is freed before its file and folder are deleted.
  QxQuasarLibUnload();
  dropper.reset();
  return exitCode;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInst, HINSTANCE, LPWSTR cmdLine, int nCmdShow) {
  // Before anything else loads a library: System32 only, never the
  // program's own folder (the medium) or the current directory. Without it
  // the program does not run at all; no window is shown, since showing one
  // would load libraries through the unrestricted search.
  try {
    TempDllDropper::RestrictLibrarySearch();
  } catch (const kb2533623_missing_exception&) {
    OutputDebugStringA("[wWinMain] SetDefaultDllDirectories is missing (KB2533623); not starting.\n");
    return -2533623;
  } catch (const std::exception&) {
    OutputDebugStringA("[wWinMain] SetDefaultDllDirectories failed; not starting.\n");
    return -1;
  }
  wchar_t logDir[1024] = {};
  const DWORD n = ExpandEnvironmentStringsW(L"%ALLUSERSPROFILE%\\Tarnwell\\Logs", logDir, 1024);
  if (n != 0 && n < 1024) {
    SHCreateDirectoryExW(nullptr, logDir, nullptr);
    const std::u16string file = std::u16string(AsU16(logDir)) + u"\\OfflineUtil.log";
    QxLog().Open(nullptr, file.c_str(), nullptr);
    QxLog().SetFlags(11);
  }
  QxLogWrite("!!! Unlock Start Running !!! \n");
  QxLogWrite("============================ \n");

  OleInitialize(nullptr);

  AutoClientLocalise& strings = QxStrings();
  strings.Clear();
  auto settings = std::make_unique<CSkylaneSettings>();
  const std::string code = settings->GetLanguage();
  const int resourceId = QxLanguageResourceId(code);
  const bool loaded = resourceId != 0 && strings.Load(hInst, UINT(resourceId), 0);
  strings.m_strLanguage = Utf8ToUtf16(code);
  QxLogWrite("[wWinMain] Language '%s', language file %d %s, %d texts \n", code.c_str(), resourceId,
             loaded ? "loaded" : "not loaded", int(strings.Size()));
  strings.m_bLanguageChosen = true;

  INITCOMMONCONTROLSEX icc = {sizeof icc, 0x404};
  InitCommonControlsEx(&icc);

  QxApp().Init(hInst);
  ConnectLogSinks();

  int exitCode = 0;
  bool otherRunning = false;
  if (SUCCEEDED(QxCheckSingleInstance(&otherRunning))) {
    if (otherRunning) {
      const DWORD pid = QxFindOtherInstance();
      if (pid) {
        QxLogWrite("[wWinMain] Another instance is running, PID=0x%x \n", unsigned(pid));
        QxBringProcessForward(pid);
      } else {
        QxApp().MessageBox(u"$IDS_ERR_UNLOCK_ALREADY_RUNNING", nullptr, false, MB_OK | MB_ICONERROR);
      }
    } else {
      if (QxIsUninstallSwitch(AsU16(cmdLine))) {
        exitCode = Uninstall();
        if (exitCode == 0)
          QxApp().MessageBox(u"$IDS_UNINSTALL_DONE", nullptr, false, MB_OK | MB_ICONINFORMATION);
        else
          QxApp().MessageBox(u"$IDS_UNINSTALL_FAILED", nullptr, false, MB_OK | MB_ICONERROR);
      } else {
        exitCode = Run(cmdLine, nCmdShow);
      }
      QxReleaseSingleInstance();
    }
  }

  QxApp().Term();
  OleUninitialize();
  settings.reset();
  return exitCode;
}
