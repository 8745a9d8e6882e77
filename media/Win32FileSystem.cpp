// The parts of the host back end that are the same on both targets.
#include "media/Win32FileSystem.h"

uint32_t CWin32FileSystem::ChangePassword(PFN_PASSWORD_CALLBACK, bool) { return FS_STATUS_NOT_SUPPORTED; }
