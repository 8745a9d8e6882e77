/*
 * Provides a minimal main window. Create registers the window class once and makes an overlapped
 * window titled from the string table, passing the object as the creation parameter. WndProc keeps
 * that pointer in the window's user data from WM_NCCREATE on, calls OpenFilesystem at WM_CREATE
 * and closes the window when it fails, paints the ready text centred, and ends the message loop on
 * WM_DESTROY.
 */
#include "app/StubFrame.h"

#include "app/DiagLog.h"
#include "app/StringTable.h"
#include "platform/Utf.h"

CNtfsSupportMainFrame::~CNtfsSupportMainFrame() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
}

bool CNtfsSupportMainFrame::OpenFilesystem(std::u16string* driveOut) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  // For "C:\Tools\qvf.exe" the drive is "C:". A path without a drive letter gives an empty string,
  // yet still reports success.
  driveOut->assign(AsU16(path), path[0] && path[1] == L':' ? 2 : 0);
  return true;
}

HWND CNtfsSupportMainFrame::Create() {
  static ATOM s_class = 0;
  HINSTANCE hInst = GetModuleHandleW(nullptr);
  if (!s_class) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = hInst;
    wc.hIcon = LoadIconW(hInst, MAKEINTRESOURCEW(128));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    wc.lpszClassName = L"QVFExplorerFrame";
    // A failed registration leaves s_class at 0, so the next Create tries again. The window is
    // created by class name, not by atom.
    s_class = RegisterClassExW(&wc);
  }
  const std::u16string title = QxStrings().Lookup(u"$IDR_MAINFRAME");
  return CreateWindowExW(0, L"QVFExplorerFrame", AsWide(title.c_str()), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, hInst, this);
}

LRESULT CALLBACK CNtfsSupportMainFrame::WndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages that come before WM_NCCREATE find no user data, so self is null and only
  // DefWindowProcW handles them.
  auto* self = reinterpret_cast<CNtfsSupportMainFrame*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      self = static_cast<CNtfsSupportMainFrame*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      self->m_hWnd = hWnd;
      SetWindowLongPtrW(hWnd, GWLP_USERDATA, LONG_PTR(self));
      break;
    case WM_CREATE: {
      std::u16string drive;
      if (!self->OpenFilesystem(&drive)) {
        QxLogWrite("[CMainFrame::OnCreate] Error, OpenFilesystem FAILED \n");
        // Posting lets the creation finish first. WM_CLOSE then reaches DefWindowProcW, which
        // destroys the window, and WM_DESTROY ends the loop.
        PostMessageW(hWnd, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hWnd, &ps);
      RECT rc;
      GetClientRect(hWnd, &rc);
      const std::u16string t = QxStrings().Lookup(u"$IDS_READY");
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, AsWide(t.c_str()), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // Clearing m_hWnd keeps the destructor from destroying a window that is already gone.
      if (self) self->m_hWnd = nullptr;
      break;
  }
  return DefWindowProcW(hWnd, msg, wParam, lParam);
}
