// The application module: instance handle, the message loops of the UI
// threads, the main window and the modal message service. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "ui/base/QxMessageLoop.h"

class CMyAppModule {
 public:
  bool Init(HINSTANCE hInst);
  void Term();

  HINSTANCE m_hInst = nullptr;
  DWORD m_dwMainThreadID = 0;
  HWND m_hMainWnd = nullptr;

  // The message loop table, by thread id.
  bool AddMessageLoop(CQxMessageLoop* loop);
  bool RemoveMessageLoop();
  CQxMessageLoop* GetMessageLoop(DWORD threadId = GetCurrentThreadId());

  // Shows text (a "$" key is looked up) in CMessageDialog with the caption
  // of "$IDR_MAINFRAME". With appendError, the system text of the thread's
  // last error is added unless it is 0 or ERROR_CANCELLED. The owner
  // defaults to the main window. Returns the button's IDxxx.
  int MessageBox(const std::u16string& text, HWND hOwner = nullptr, bool appendError = false,
                 UINT flags = MB_OK | MB_ICONERROR);

 private:
  std::mutex m_cs;
  std::map<DWORD, CQxMessageLoop*> m_loops;
};

// The process's module object.
CMyAppModule& QxApp();

// The system's text for an error code (empty when it has none).
std::u16string QxSystemErrorText(DWORD error);

#endif  // _WIN32
