/*
 * Keeps one explorer per session through a named mutex and, when another instance already holds
 * it, finds that process by comparing executable image paths and brings its topmost visible window
 * forward. QxCheckSingleInstance runs first; QxFindOtherInstance and QxBringProcessForward serve
 * the case where it reports another instance, and QxReleaseSingleInstance belongs to the end of a
 * run that owns the mutex. The process lookup runs with SeDebugPrivilege enabled on the calling
 * thread only while it lasts.
 */
#include "app/SingleInstance.h"

#include <psapi.h>

#include <vector>

const wchar_t kQxSingleInstanceMutex[] = L"OB_OfflineUtility_{80045159-4B79-4892-AD4B-3DB6554ADA5E}";

HRESULT QxCheckSingleInstance(bool* otherRunning) {
  *otherRunning = false;
  HANDLE h = CreateMutexW(nullptr, FALSE, kQxSingleInstanceMutex);
  if (!h) return E_FAIL;
  // A wait of 250 ms tells a live owner apart by a timeout. A mutex left by an ended owner comes
  // back as WAIT_ABANDONED and is taken. On success the handle stays open and this thread keeps
  // ownership.
  switch (WaitForSingleObject(h, 250)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return S_OK;  // owned until the end of the run
    case WAIT_TIMEOUT:
      *otherRunning = true;
      return S_OK;
    case WAIT_FAILED:
      return E_FAIL;
    default:
      return S_OK;
  }
}

void QxReleaseSingleInstance() {
  // CreateMutexW on an existing name opens the same object. ReleaseMutex succeeds only on the
  // owning thread, so this must run on the thread that called QxCheckSingleInstance.
  HANDLE h = CreateMutexW(nullptr, FALSE, kQxSingleInstanceMutex);
  if (h) ReleaseMutex(h);
}

namespace {
// Enables SeDebugPrivilege on the thread's token for its lifetime and puts
// the former state back afterwards.
class CDebugPrivilege {
 public:
  CDebugPrivilege() {
    // A thread without a token of its own fails with ERROR_NO_TOKEN. It then impersonates itself
    // to get a thread token to adjust, which leaves the process token unchanged, and the
    // destructor reverts.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, &m_hToken)) {
      if (GetLastError() != ERROR_NO_TOKEN || !ImpersonateSelf(SecurityImpersonation)) return;
      m_bImpersonating = true;
      if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, &m_hToken)) {
        m_hToken = nullptr;
        return;
      }
    }
    TOKEN_PRIVILEGES tp = {};
    tp.PrivilegeCount = 1;
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &tp.Privileges[0].Luid)) return;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD len = sizeof m_previous;
    // m_previous receives the privilege's prior state, which the destructor writes back. A nonzero
    // result only says the call ran, not that the privilege was granted.
    m_bAdjusted = AdjustTokenPrivileges(m_hToken, FALSE, &tp, sizeof tp, &m_previous, &len) != 0;
  }
  ~CDebugPrivilege() {
    if (m_bAdjusted) AdjustTokenPrivileges(m_hToken, FALSE, &m_previous, sizeof m_previous, nullptr, nullptr);
    if (m_hToken) CloseHandle(m_hToken);
    if (m_bImpersonating) RevertToSelf();
  }

 private:
  HANDLE m_hToken = nullptr;
  bool m_bImpersonating = false;
  bool m_bAdjusted = false;
  TOKEN_PRIVILEGES m_previous = {};
};

std::wstring ImageName(HANDLE process) {
  // The path comes in device form. n is 0 on failure, which gives an empty string.
  std::vector<wchar_t> buf(4096, 0);
  DWORD n = GetProcessImageFileNameW(process, buf.data(), DWORD(buf.size()));
  return std::wstring(buf.data(), n);
}

struct FindWindowOf {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindTopWindow(HWND hWnd, LPARAM param) {
  auto* f = reinterpret_cast<FindWindowOf*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hWnd, &owner);
  if (owner == f->pid && IsWindowVisible(hWnd)) {
    f->found = hWnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

DWORD QxFindOtherInstance() {
  // There is room for 5120 ids. bytes gets the size actually filled, and any further processes are
  // cut off.
  std::vector<DWORD> ids(20480 / sizeof(DWORD));
  DWORD bytes = 0;
  if (!EnumProcesses(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &bytes)) return 0;
  CDebugPrivilege privilege;
  const std::wstring own = ImageName(GetCurrentProcess());
  // An empty name would equal the empty name of every process that cannot be queried.
  if (own.empty()) return 0;
  const DWORD self = GetCurrentProcessId();
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    const DWORD pid = ids[i];
    if (pid == 0 || pid == self) continue;
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!h) continue;
    const std::wstring name = ImageName(h);
    CloseHandle(h);
    // The first match in enumeration order wins, even when several other instances run.
    if (name == own) return pid;
  }
  return 0;
}

bool QxBringProcessForward(DWORD pid) {
  // EnumWindows walks the top-level windows from the topmost down.
  FindWindowOf f = {pid, nullptr};
  // FindTopWindow stops at the first visible window of pid. Because of the enumeration order, that
  // window is its topmost.
  EnumWindows(FindTopWindow, LPARAM(&f));
  if (!f.found) return false;
  SetForegroundWindow(f.found);
  ShowWindow(f.found, SW_RESTORE);
  return true;
}
