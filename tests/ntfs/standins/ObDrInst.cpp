// Stand-in for the driver installer program: "-i" copies itself to a
// service folder and registers the three driver services there as
// user-mode services (the service manager runs them as this same program
// with "--service <name>"); "-u" stops and removes them. Every call is
// logged. QVF_STANDIN_OBDRINST_EXIT=<n> makes it exit with n and do nothing.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "StandInLog.h"

namespace {

// Install and Uninstall walk this same list, and each service runs this program with its own name
// after "--service".
const wchar_t* const kServices[] = {L"obvdbus", L"obvdfunction", L"obdlpflt"};

// Set by ServiceMain and used by Report and Handler; the dispatcher table holds one service, so
// one pair serves the process.
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

// Stop is accepted only while running, so it is not offered in the pending or stopped states.
void Report(DWORD state) {
  SERVICE_STATUS st = {};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = state;
  st.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(g_status, &st);
}

// Only stop is acted on: the service reports stop-pending, then releases ServiceMain's wait; every
// other control is answered NO_ERROR with no change.
DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    SetEvent(g_stop);
  }
  return NO_ERROR;
}

// Registers the handler under the name passed as argv[0], reports running, then blocks on a
// manual-reset event until Handler sets it, and reports stopped.
void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  g_status = RegisterServiceCtrlHandlerExW(argc ? argv[0] : L"", Handler, nullptr);
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_RUNNING);
  WaitForSingleObject(g_stop, INFINITE);
  Report(SERVICE_STOPPED);
}

// The result of CreateDirectoryW is ignored, so a folder left by an earlier run is used as it is.
std::wstring ServiceFolder() {
  wchar_t dir[MAX_PATH] = {};
  ExpandEnvironmentStringsW(L"%ALLUSERSPROFILE%\\QvfStandIns", dir, MAX_PATH);
  CreateDirectoryW(dir, nullptr);
  return dir;
}

int Install() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring target = ServiceFolder() + L"\\obsvc.exe";
  // A sharing violation is not treated as failure, so a copy already in use from an earlier
  // install stays and installing goes on; any other copy error returns 3.
  if (!CopyFileW(self, target.c_str(), FALSE) && GetLastError() != ERROR_SHARING_VIOLATION) return 3;
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) return 4;
  int rc = 0;
  for (const wchar_t* name : kServices) {
    // The image path is quoted so a folder with spaces still parses, and the service's name
    // follows "--service".
    const std::wstring bin = L"\"" + target + L"\" --service " + name;
    SC_HANDLE s = CreateServiceW(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, bin.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    // A service that already exists counts as done, so a repeated install returns 0; any other
    // failure sets rc to 5, but the remaining services are still tried.
    if (s)
      CloseServiceHandle(s);
    else if (GetLastError() != ERROR_SERVICE_EXISTS)
      rc = 5;
  }
  CloseServiceHandle(scm);
  return rc;
}

int Uninstall() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) return 4;
  for (const wchar_t* name : kServices) {
    SC_HANDLE s = OpenServiceW(scm, name, SERVICE_ALL_ACCESS);
    // A service that isn't registered is skipped.
    if (!s) continue;
    SERVICE_STATUS st = {};
    if (ControlService(s, SERVICE_CONTROL_STOP, &st)) {
      // At most 100 polls of 100 ms, about ten seconds, for the stop; the service is deleted after
      // that whether or not it stopped.
      for (int i = 0; i < 100 && QueryServiceStatus(s, &st) && st.dwCurrentState != SERVICE_STOPPED; ++i) Sleep(100);
    }
    DeleteService(s);
    CloseServiceHandle(s);
  }
  CloseServiceHandle(scm);
  // Once the manager opens, the result is 0 even when some services were missing.
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && wcscmp(argv[1], L"--service") == 0) {
    wchar_t* name = argv[2];
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    StandInLog("service %ls started", name);
    // Blocks until the service stops, then the process exits with 0.
    StartServiceCtrlDispatcherW(table);
    return 0;
  }
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t dir[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, dir);
  // Anything other than "-i" or "-u" becomes "?", so the log always names a verb.
  const char* verb = argc >= 2 && wcscmp(argv[1], L"-i") == 0 ? "-i" : argc >= 2 && wcscmp(argv[1], L"-u") == 0 ? "-u" : "?";
  StandInLog("ObDrInst %s image=%ls cwd=%ls", verb, self, dir);
  // The forced exit comes after the call is logged, so a test still sees the call it forced, and
  // it skips both install and uninstall.
  if (const char* forced = getenv("QVF_STANDIN_OBDRINST_EXIT")) return atoi(forced);
  // The second character tells the verbs apart; for "?" it is the terminator, which matches
  // neither, and the program returns 87.
  if (verb[1] == 'i') return Install();
  if (verb[1] == 'u') return Uninstall();
  return 87;
}
