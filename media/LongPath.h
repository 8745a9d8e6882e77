// Long-path form of host paths: every path reaches the Windows file API as
// "\\?\C:\..." or, for a UNC path, "\\?\unc\server\share\...", so that paths
// beyond MAX_PATH work.
#pragma once

#include <string>

// Longest converted path in characters, terminator included.
constexpr size_t kQxLongPathMax = 32767;

// False (with ERROR_INVALID_NAME or ERROR_FILENAME_EXCED_RANGE) for a null or
// empty path or one whose long form does not fit. A path already in the long
// form is kept as it is; "/" separators become "\" (the long form turns off
// the system's own normalisation).
bool QxMakeLongPath(const char16_t* path, std::u16string* out);
