// The change watcher's thread and its message to the frame.
#include <windows.h>

#include <cstring>

#include "ui/FrameMessages.h"
#include "ui/ops/OpsWindows.h"

namespace {

HLOCAL PathBlock(const std::u16string& path) {
  // The size includes the terminator: a 4-character path takes 10 bytes, and the copy brings its
  // own zero.
  const size_t bytes = (path.size() + 1) * sizeof(char16_t);
  HLOCAL h = ::LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, bytes);
  if (!h) return nullptr;
  void* p = ::LocalLock(h);
  if (!p) {
    ::LocalFree(h);
    return nullptr;
  }
  std::memcpy(p, path.c_str(), bytes);
  ::LocalUnlock(h);
  return h;
}

// Takes ownership: the block is freed whether or not it could be locked.
std::u16string TakeBlock(HLOCAL h) {
  std::u16string text;
  if (!h) return text;
  const SIZE_T bytes = ::LocalSize(h);
  if (const char16_t* p = static_cast<const char16_t*>(::LocalLock(h))) {
    // Bounded by the block: a string without its terminator is cut there.
    const size_t max = bytes / sizeof(char16_t);
    size_t n = 0;
    while (n < max && p[n]) ++n;
    text.assign(p, n);
    ::LocalUnlock(h);
  }
  ::LocalFree(h);
  return text;
}

}  // namespace

// Rebuilds both paths posted with UM_FILE_CHANGED and frees their blocks.
void TakeFileChanged(WPARAM wParam, LPARAM lParam, std::u16string* mediumPath, std::u16string* tempPath) {
  *mediumPath = TakeBlock(reinterpret_cast<HLOCAL>(wParam));
  *tempPath = TakeBlock(reinterpret_cast<HLOCAL>(lParam));
}

// Stops and joins the thread, because the thread uses this object as its clock and reporter.
CWatcherThread::~CWatcherThread() {
  if (m_hThread) {
    RequestStop();
    Wait();
  }
}

bool CWatcherThread::Start() {
  // The handle of a finished thread is closed first. The stop flag is cleared so the new run does
  // not stop at once.
  if (IsRunning()) return true;
  if (m_hThread) {
    ::CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  ::InterlockedExchange(&m_lStop, 0);
  m_hThread = ::CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
  return m_hThread != nullptr;
}

void CWatcherThread::RequestStop() {
  if (!m_hThread) return;
  // The call runs on the watcher thread at its next alertable wait; the
  // flag covers a thread that is between waits (reading a copy).
  if (!::QueueUserAPC(&CWatcherThread::StopCall, m_hThread, reinterpret_cast<ULONG_PTR>(this)))
    ::InterlockedExchange(&m_lStop, 1);
}

bool CWatcherThread::IsRunning() const {
  if (!m_hThread) return false;
  return ::WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT;
}

void CWatcherThread::Wait() {
  if (!m_hThread) return;
  ::WaitForSingleObject(m_hThread, INFINITE);
  ::CloseHandle(m_hThread);
  m_hThread = nullptr;
}

void CALLBACK CWatcherThread::StopCall(ULONG_PTR param) {
  ::InterlockedExchange(&reinterpret_cast<CWatcherThread*>(param)->m_lStop, 1);
}

// SleepEx is alertable, so a queued StopCall runs inside it and ends the sleep early. A
// compare-exchange with equal values reads the flag atomically before and after.
bool CWatcherThread::Wait(uint32_t ms) {
  if (::InterlockedCompareExchange(&m_lStop, 0, 0)) return false;
  ::SleepEx(ms, TRUE);
  return ::InterlockedCompareExchange(&m_lStop, 0, 0) == 0;
}

DWORD WINAPI CWatcherThread::ThreadProc(void* param) {
  auto* self = static_cast<CWatcherThread*>(param);
  // The thread object serves the watcher as both clock and reporter.
  self->m_pWatcher->Run(self, self);
  return 0;
}

void CWatcherThread::FileChanged(const std::u16string& mediumPath, const std::u16string& tempPath) {
  HLOCAL medium = PathBlock(mediumPath);
  HLOCAL temp = PathBlock(tempPath);
  if (medium && temp &&
      ::PostMessageW(m_hFrame, UM_FILE_CHANGED, reinterpret_cast<WPARAM>(medium), reinterpret_cast<LPARAM>(temp)))
    return;
  // When the post fails the frame never gets the blocks, so they are freed here.
  if (medium) ::LocalFree(medium);
  if (temp) ::LocalFree(temp);
}
