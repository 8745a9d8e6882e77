// errno to Win32 error code, for the native side of the host seams.
#pragma once

#include <string>

#include "platform/Win32Compat.h"

DWORD QxWin32ErrorFromErrno(int err);
// Sets the last error from errno; ENOENT becomes ERROR_PATH_NOT_FOUND when
// the folder of the path does not exist either.
void QxSetLastErrorFromErrno(int err, const std::string& path = std::string());
// UTF-16 host path with "\" or "/" separators to a native UTF-8 path.
std::string QxNativePath(const std::u16string& path);
// open(2) with the Win32 access, disposition and read-only rules; the fd or
// -1 with the last error set. attributes: FILE_ATTRIBUTE_* of a new file or
// INVALID_FILE_ATTRIBUTES.
int QxPosixOpen(const std::string& nativePath, DWORD access, DWORD disposition, DWORD attributes);
