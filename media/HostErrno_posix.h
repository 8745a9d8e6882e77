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
