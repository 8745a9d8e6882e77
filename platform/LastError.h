// The thread's last-error value, with Win32 codes on both targets.
// On Windows these are the system's own functions; natively they keep a
// per-thread value so that the core reports failures the same way.
#pragma once

#include "platform/Win32Compat.h"

#ifndef _WIN32
DWORD GetLastError();
void SetLastError(DWORD code);
#endif

// Restores the thread's last-error value when it leaves scope, for code that
// must not disturb it (logging, clean-up paths).
class CQxPreserveLastError {
 public:
  CQxPreserveLastError() : m_dwSaved(GetLastError()) {}
  ~CQxPreserveLastError() { SetLastError(m_dwSaved); }
  CQxPreserveLastError(const CQxPreserveLastError&) = delete;
  CQxPreserveLastError& operator=(const CQxPreserveLastError&) = delete;

 private:
  DWORD m_dwSaved;
};
