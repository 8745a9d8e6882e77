// A plain main window used when the explorer window is not part of the
// build: it honours the entry's contract (creation, start-hidden and
// NTFS-mounted flags) and shows the program's title. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

class CNtfsSupportMainFrame {
 public:
  CNtfsSupportMainFrame() = default;
  virtual ~CNtfsSupportMainFrame();
  HWND Create();
  HWND m_hWnd = nullptr;
  bool m_bStartHidden = false;
  bool m_bNtfsMounted = false;
  virtual bool OpenFilesystem(std::u16string* driveOut);
  bool PreTranslateMessage(MSG*) { return false; }

 private:
  static LRESULT CALLBACK WndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

#endif  // _WIN32
