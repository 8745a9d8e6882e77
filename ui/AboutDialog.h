// About (dialog 100): the program's title, version (from its own file
// version resource; 8.0.0 when it cannot be read) and the maker's line.
// Windows only; the text is AboutText (ui/AboutText.h).
#pragma once

#ifdef _WIN32

#include <windows.h>

#include "ui/AboutText.h"
#include "ui/base/QxDialog.h"

class CAboutDlg : public CQxDialogBase {
 public:
  CAboutDlg();
  INT_PTR Ask(HWND hOwner) { return DoModal(hOwner); }
  // The version of the running program's own module.
  static SFileVersion ProgramVersion();

 protected:
  BOOL OnInitDialog() override;
};

#endif  // _WIN32
