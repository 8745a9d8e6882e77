// Window side of the explorer frame.
#include "ui/MainFrame.h"

#include "platform/Utf.h"
#include "ui/UiServices.h"

std::u16string CMainFrame::s_strMediumOverride;

namespace {
const wchar_t kFrameClass[] = L"QvfExplorerMainFrame";
}

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() { CloseFilesystem(); }

CNtfsSupportMainFrame::~CNtfsSupportMainFrame() = default;

HWND CMainFrame::Create() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!::GetClassInfoExW(inst, kFrameClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CMainFrame::WndProcThunk;
    wc.hInstance = inst;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFrameClass;
    if (!::RegisterClassExW(&wc)) return nullptr;
  }
  std::u16string title = UiText(u"$IDR_MAINFRAME");
  return ::CreateWindowExW(0, kFrameClass, AsWide(title.c_str()), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, inst, this);
}

LRESULT CALLBACK CMainFrame::WndProcThunk(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CMainFrame* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<CMainFrame*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->m_hWnd = hWnd;
    ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<CMainFrame*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  }
  if (!self) return ::DefWindowProcW(hWnd, msg, wParam, lParam);
  LRESULT r = self->WindowProc(msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
  }
  return r;
}

LRESULT CMainFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return OnCreate();
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

int CMainFrame::OnCreate() {
  std::u16string drive;
  if (!OpenFilesystem(&drive)) {
    UiLog("[CMainFrame::OnCreate] Error, OpenFilesystem FAILED \n");
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
  }
  if (!m_pFileSystem) {
    UiLog("[CMainFrame::OnCreate] Error, m_pFileSystem is NULL \n");
    return 0;
  }
  m_cDriveLetter = drive.empty() ? 0 : drive[0];
  return 0;
}

void CMainFrame::OnClose() {
  CloseFilesystem();
  ::DestroyWindow(m_hWnd);
}

void CMainFrame::CloseFilesystem() {}

bool CMainFrame::OpenFilesystem(std::u16string* driveOut) { return false; }

void CMainFrame::OnDeviceChange(UINT eventCode, LPARAM eventData) {}

void CMainFrame::UpdateCommandStates(bool enable) {}

int CMainFrame::PasswordCallback(char16_t* buffer, bool wantNew, bool showIncorrect, const char16_t* policyNote) {
  return 0;
}

bool CMainFrame::IsCommandEnabled(UINT id) const { return false; }
bool CMainFrame::HasCommand(UINT id) const { return false; }
bool CMainFrame::PreTranslateMessage(MSG* msg) { return false; }
