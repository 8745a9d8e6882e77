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
#include "platform/Utf.h"

#if defined(QVF_HAVE_AUDIT_DIAG)
#include "audit/AuditDiag.h"
#endif
#if defined(QVF_HAVE_CRYPTO_LOG)
#include "crypto/provider/CryptoProvider.h"
#endif
#if defined(QVF_HAVE_KEYS_LOG)
#include "crypto/vlt/CryptoLog.h"
#endif
#if defined(QVF_HAVE_UI_FRAME)
#include "ui/MainFrame.h"
#include "ui/UiServices.h"
#else
#include "app/StubFrame.h"
#endif

namespace {

// Whether this build loads the Visual Studio 2017 runtime DLLs. Ours links
// its runtime statically, so the redistributable's absence does not matter.
constexpr bool kUsesVcRedistributable = false;

// The NTFS components' uninstall arrives with the component installer; until
// then the switch reports that nothing was uninstalled.
int Uninstall() {
  const int result = 38;  // FAIL
  QxLogWrite("[Uninstall] FAILED to uninstall, error = %ws\n", u"FAIL");
  return result;
}

void WaitForShuttingDown() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE svc = scm ? OpenServiceW(scm, L"obvdfunction", SERVICE_QUERY_STATUS) : nullptr;
  for (;;) {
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

bool VcRedistributablePresent() {
  DWORD bld = 0, size = sizeof bld;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x86", L"Bld",
                   RRF_RT_REG_DWORD, nullptr, &bld, &size) != ERROR_SUCCESS)
    bld = 0;
  return bld > 23000;
}

#if defined(QVF_HAVE_UI_FRAME)
// The explorer window reaches the shell's services through these.
void InstallUiServices() {
  UiServices& s = GetUiServices();
  s.text = [](const std::u16string& key) { return QxStrings().Lookup(key); };
  s.log = [](const char* line) { QxLogWrite("%s", line); };
  s.message = [](void* owner, const std::u16string& key, uint32_t flags, bool withErrorText, uint32_t errorCode) {
    SetLastError(errorCode);
    return QxApp().MessageBox(key, static_cast<HWND>(owner), withErrorText, flags);
  };
}
#endif

// Subsystems that do not depend on the shell hand their lines to it here.
void ConnectLogSinks() {
#if defined(QVF_HAVE_AUDIT_DIAG)
  QxSetAuditDiagHook([](int kind, const char* line) {
    if (kind == AUDIT_DIAG_LOG)
      QxLogWrite("%s", line);
    else
      OutputDebugStringA(line);
  });
#endif
#if defined(QVF_HAVE_CRYPTO_LOG)
  // The provider hands over bare lines; the log wants each one ended.
  c_SetLogSink([](const char* line) {
    const size_t n = strlen(line);
    QxLogWrite(n && (line[n - 1] == '\n' || line[n - 1] == '\r') ? "%s" : "%s\n", line);
  });
#endif
#if defined(QVF_HAVE_KEYS_LOG)
  QxSetKeysLogSink([](const char* line) { QxLogWrite("%s", line); });
#endif
}

int Run(LPWSTR cmdLine, int nCmdShow) {
  std::unique_ptr<TempDllDropper> dropper;
#if defined(QVF_HAVE_CRYPTO_LIBRARY)
  try {
    dropper.reset(new TempDllDropper(GetModuleHandleW(nullptr), 500, u"quasarlib.dll"));
  } catch (const kb2533623_missing_exception&) {
    const std::u16string text = QxLoadStringF(u"$IDS_ERR_MISSING_KB", u"KB2533623");
    const std::u16string caption = QxStrings().Lookup(u"$IDR_MAINFRAME");
    MessageBoxW(nullptr, AsWide(text.c_str()), AsWide(caption.c_str()), MB_OK | MB_ICONERROR);
    QxLogWrite("[Run] Error, TempDllDropper threw exception. Check that KB2533623 is installed.\n");
    return -2533623;
  } catch (const std::exception& e) {
    QxLogWrite("[Run] Error, TempDllDropper threw unkown exception '%s'.\n", e.what());
    return -1;
  }
#endif

  CQxMessageLoop loop;
  QxApp().AddMessageLoop(&loop);

  if (!VcRedistributablePresent() && kUsesVcRedistributable) {
    QxLogWrite(
        "[Run] Error, Visual Studio 2017 redistributables is missing please install and restart application\n");
    MessageBoxW(nullptr, L"Visual Studio 2017 redistributables(x86) is missing please install and restart application",
                L"Error", MB_OK | MB_ICONERROR);
  }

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
  dropper.reset();
  return exitCode;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInst, HINSTANCE, LPWSTR cmdLine, int nCmdShow) {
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
#if defined(QVF_HAVE_UI_FRAME)
  InstallUiServices();
#endif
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
          MessageBoxW(nullptr, L"Uninstall Completed Successfully\n Please reset your machine to complete operation",
                      L"Corvane", MB_OK | MB_ICONINFORMATION);
        else
          MessageBoxW(nullptr, L"Uninstall FAILED", nullptr, MB_OK | MB_ICONERROR);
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
