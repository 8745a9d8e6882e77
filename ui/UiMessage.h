// Modal messages of the window, shown by the program's localised message
// dialog (app/MessageDialog.h through the application module).
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

// key: a "$" key (or a text already looked up); flags: MB_ button and icon
// flags; withErrorText appends the system text of the thread's last error.
// Returns the pressed button's IDxxx.
int UiMessage(HWND owner, const std::u16string& key, UINT flags, bool withErrorText = false);

#endif  // _WIN32
