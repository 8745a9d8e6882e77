// One explorer per session: the named mutex and finding the instance that
// holds it. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

extern const wchar_t kQxSingleInstanceMutex[];

// S_OK with *otherRunning false when this process now owns the mutex, S_OK
// with *otherRunning true when another instance holds it, E_FAIL when the
// mutex cannot be created or waited on.
HRESULT QxCheckSingleInstance(bool* otherRunning);
// The id of another process running the same image as this one, or 0.
DWORD QxFindOtherInstance();
// Brings the topmost visible top-level window of the process forward.
bool QxBringProcessForward(DWORD pid);
// Releases the mutex at the end of the run (opened again by name).
void QxReleaseSingleInstance();

#endif  // _WIN32
