/*
 * Holds the process's application state: the instance handle and main thread id set by Init, the
 * main window, and a mutex-guarded table from thread id to message loop. Each UI thread registers
 * and removes its own loop, keyed by the calling thread's id, while any thread may look a loop up
 * by id. MessageBox builds the text, optionally with the last error, and shows it owned by a live
 * window.
 */
#include "app/AppModule.h"

#include "app/MessageDialog.h"
#include "app/MessageText.h"
#include "app/StringTable.h"
#include "platform/Utf.h"

bool CMyAppModule::Init(HINSTANCE hInst) {
  m_hInst = hInst;
  m_dwMainThreadID = GetCurrentThreadId();
  return true;
}

void CMyAppModule::Term() {
  std::lock_guard<std::mutex> lock(m_cs);
  m_loops.clear();
  m_hMainWnd = nullptr;
}

bool CMyAppModule::AddMessageLoop(CQxMessageLoop* loop) {
  std::lock_guard<std::mutex> lock(m_cs);
  // emplace never replaces, so a second registration on the same thread returns false and keeps
  // the first loop.
  return m_loops.emplace(GetCurrentThreadId(), loop).second;
}

bool CMyAppModule::RemoveMessageLoop() {
  std::lock_guard<std::mutex> lock(m_cs);
  return m_loops.erase(GetCurrentThreadId()) != 0;
}

CQxMessageLoop* CMyAppModule::GetMessageLoop(DWORD threadId) {
  std::lock_guard<std::mutex> lock(m_cs);
  auto it = m_loops.find(threadId);
  return it == m_loops.end() ? nullptr : it->second;
}

std::u16string QxSystemErrorText(DWORD error) {
  wchar_t buf[2048] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buf, 2047,
                           nullptr);
  // FormatMessageW returns 0 when the system has no text for the code; the 2047 limit leaves room
  // for the terminator.
  if (n == 0) return std::u16string();
  return AsU16(buf);
}

int CMyAppModule::MessageBox(const std::u16string& text, HWND hOwner, bool appendError, UINT flags) {
  // The last error is read before any other call, so it still belongs to the caller's failed
  // operation.
  const DWORD error = GetLastError();
  std::u16string body = QxLoadString(text);
  if (appendError && error != 0 && error != ERROR_CANCELLED)
    body = QxComposeMessage(body, true, error, QxSystemErrorText(error));
  if (!hOwner) hOwner = m_hMainWnd;
  // A handle to a destroyed window is dropped and the dialog is shown without an owner.
  if (hOwner && !IsWindow(hOwner)) hOwner = nullptr;
  CMessageDialog dlg(body, QxStrings().Lookup(u"$IDR_MAINFRAME"), flags);
  return dlg.Show(hOwner);
}

CMyAppModule& QxApp() {
  // The object is never deleted, so it stays usable during static destruction at exit.
  static CMyAppModule* s_pModule = new CMyAppModule;
  return *s_pModule;
}
