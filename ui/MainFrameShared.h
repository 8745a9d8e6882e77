// What the explorer frame's source files share: texts, the tree's
// placeholder item and the shell's names and icons. Private to the frame's
// *_win32.cpp files.
#pragma once

#include <windows.h>

#include <string>

#include "ui/UiServices.h"

namespace mainframe {

// Width of the splitter bar between the tree and the list.
constexpr int kSplitBar = 4;

inline std::u16string T(const char16_t* key) { return UiText(key); }

// The shell's type text by extension, cached (a folder of thousands of files
// asks for the same few types).
std::u16string ShellTypeName(const std::u16string& name, bool folder);
// The shell's small icon index for a name.
int ShellIconIndex(const std::u16string& name, bool folder, bool open = false);
// A file time as the user's short date and time.
std::u16string FormatDateTime(const FILETIME& ft);

}  // namespace mainframe
