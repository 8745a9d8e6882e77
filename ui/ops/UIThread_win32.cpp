// The worker thread and its two bridges to the frame window.
#include <windows.h>
#include <objbase.h>

#include "app/AppModule.h"
#include "platform/Clock.h"
#include "ui/FrameMessages.h"
#include "ui/UiServices.h"
#include "ui/ops/OpsWindows.h"
#include "platform/Utf.h"

namespace {

// Handed over on the heap to the new thread, which copies it and frees it. The flag pointer lets
// the thread mark its end.
struct ThreadStart {
  CUIThread* self;
  COperationContext* ctx;
  volatile LONG* flag;
};

}  // namespace

CUIThread::~CUIThread() {
  if (m_hThread) Wait();
}

bool CUIThread::Start(int kind, COperationContext* ctx) {
  // A running worker blocks a new start. A finished thread's handle is closed here before the new
  // one replaces it.
  if (!ctx || IsRunning()) return false;
  if (m_hThread) {
    ::CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  ::InterlockedExchange(&m_lFlag, 0);
  m_nKind = kind;
  ctx->m_nKind = kind;
  m_pContext = ctx;
  auto* start = new ThreadStart{this, ctx, &m_lFlag};
  m_hThread = ::CreateThread(nullptr, 0, ThreadProc, start, 0, nullptr);
  if (!m_hThread) {
    // The thread never ran, so the start block is still owned here.
    delete start;
    m_pContext = nullptr;
    return false;
  }
  return true;
}

bool CUIThread::IsRunning() const {
  if (!m_hThread) return false;
  DWORD code = 0;
  // ThreadProc always returns 0, so STILL_ACTIVE cannot be mistaken for a real exit code.
  return ::GetExitCodeThread(m_hThread, &code) && code == STILL_ACTIVE;
}

void CUIThread::Wait() {
  if (!m_hThread) return;
  ::WaitForSingleObject(m_hThread, INFINITE);
  ::CloseHandle(m_hThread);
  m_hThread = nullptr;
}

DWORD WINAPI CUIThread::ThreadProc(void* param) {
  // The fields are copied before the block is freed, so start stays valid for the whole run.
  ThreadStart start = *static_cast<ThreadStart*>(param);
  delete static_cast<ThreadStart*>(param);
  // The dialogs ask the shell for icons.
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND frame = static_cast<HWND>(start.ctx->m_hFrame);
  CFrameSink sink(frame, start.ctx->m_plStop);
  CDialogPrompter prompter(frame);
  // Sink, prompter and callback live on this thread's stack for exactly one operation.
  CUICallback callback(&sink, &prompter);
  RunOperation(start.ctx, &callback, &sink);  // the context may be gone after this
  ::InterlockedExchange(start.flag, 1);
  if (SUCCEEDED(com)) ::CoUninitialize();
  return 0;
}

intptr_t CFrameSink::Send(unsigned msg, uintptr_t wParam, intptr_t lParam) {
  return intptr_t(::SendMessageW(m_hFrame, msg, WPARAM(wParam), LPARAM(lParam)));
}

void CFrameSink::Post(unsigned msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == UM_PROGRESS_POS) {
    const uint64_t now = QxTickMs();
    // The first position always passes, because m_lastPos starts at all ones. A repeated position
    // is dropped, and so is a new one within 30 ms. Example: 5 at 100 ms is posted, 6 at 115 ms is
    // dropped, and 7 at 131 ms is posted.
    if (wParam == m_lastPos || (m_lastPos != ~uintptr_t(0) && now - m_qwLastPostMs < 30)) return;
    m_lastPos = wParam;
    m_qwLastPostMs = now;
  }
  ::PostMessageW(m_hFrame, msg, WPARAM(wParam), LPARAM(lParam));
}

bool CFrameSink::QueryStop() {
  // Compare-exchange of 0 with 0 is an atomic read that never changes the flag.
  if (m_plStop) return ::InterlockedCompareExchange(m_plStop, 0, 0) != 0;
  return IOpsSink::QueryStop();
}

int CFrameSink::ShowError(const std::u16string& text, bool okCancel, uint32_t error) {
  const UINT flags = (okCancel ? MB_OKCANCEL : MB_OK) | MB_ICONERROR;
  int result;
  ::SetLastError(error);
  result = QxApp().MessageBox(text, m_hFrame, true, flags);
  // IDCANCEL maps to 2 and any other result to 1, which is what ItemSkipped checks.
  return result == IDCANCEL ? 2 : 1;
}

int CDialogPrompter::AskOverwrite(IFilesystem* dstFs, const char16_t* destination, IFilesystem* srcFs,
                                  const char16_t* source) {
  CConfirmOverwriteDlg dlg(DescribeEntry(dstFs, destination), DescribeEntry(srcFs, source));
  // The button id that DoModal returns goes to Record unchanged.
  return int(dlg.DoModal(m_hOwner));
}

int CDialogPrompter::AskSpecial(int form, IFilesystem* fs, const char16_t* path) {
  CConfirmSpecialDlg dlg(form, DescribeEntry(fs, path));
  return int(dlg.DoModal(m_hOwner));
}
