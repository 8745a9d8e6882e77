// Window side of the explorer frame: builds the controls, runs the open and
// close sequences, and wires the folder model and command rules to them.
#include "ui/MainFrame.h"

#include <dbt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <map>

#include "platform/Clock.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "ui/FrameMessages.h"
#include "ui/MediumFactory.h"
#include "ui/OpenStatus.h"
#include "ui/PasswordDialogs.h"
#include "ui/UiServices.h"
#include "ui/ops/OpsAudit.h"
#include "ui/res/ui_resource.h"

#if defined(QVF_HAVE_AUDIT)
#include "audit/AuditLog.h"
#endif
#if defined(QVF_HAVE_CLIENT_PIPE)
#include "app/ClientPipe.h"
#endif

std::u16string CMainFrame::s_strMediumOverride;
IPolicyReader* CMainFrame::s_pPolicyReader = nullptr;

namespace {

const wchar_t kFrameClass[] = L"QvfExplorerMainFrame";
const int kSplitBar = 4;
const wchar_t kPhony[] = L"Phony";

volatile LONG g_lClosing = 0;

std::wstring W(const std::u16string& s) { return std::wstring(AsWide(s.c_str()), s.size()); }
std::u16string T(const char16_t* key) { return UiText(key); }

int TextWidth(HWND wnd, const std::u16string& text) {
  HDC dc = ::GetDC(wnd);
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(wnd, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
  SIZE sz{0, 0};
  ::GetTextExtentPoint32W(dc, AsWide(text.c_str()), int(text.size()), &sz);
  if (old) ::SelectObject(dc, old);
  ::ReleaseDC(wnd, dc);
  return sz.cx;
}

// Shell type text by extension, cached (a folder of thousands of files asks
// for the same few types).
std::u16string ShellTypeName(const std::u16string& name, bool folder) {
  static std::map<std::u16string, std::u16string> cache;
  std::u16string ext;
  if (!folder) {
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) ext = name.substr(dot);
    for (auto& c : ext)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  }
  std::u16string cacheKey = folder ? u"<folder>" : ext;
  auto it = cache.find(cacheKey);
  if (it != cache.end()) return it->second;
  SHFILEINFOW info{};
  std::u16string probe = folder ? u"folder" : u"file" + ext;
  ::SHGetFileInfoW(AsWide(probe.c_str()), folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                   SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
  std::u16string type(AsU16(info.szTypeName));
  cache[cacheKey] = type;
  return type;
}

int ShellIconIndex(const std::u16string& name, bool folder, bool open = false) {
  SHFILEINFOW info{};
  ::SHGetFileInfoW(AsWide(name.c_str()), folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                   SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | (open ? SHGFI_OPENICON : 0));
  return info.iIcon;
}

std::u16string FormatDateTime(const FILETIME& ft) {
  SYSTEMTIME st;
  if (!::FileTimeToSystemTime(&ft, &st)) return u"00/00/0000 00:00";
  wchar_t date[128], time[128];
  if (!::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128) ||
      !::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 128))
    return u"00/00/0000 00:00";
  return std::u16string(AsU16(date)) + u" " + AsU16(time);
}

// Registry reader for the write-protection policies.
struct CRegistryPolicyReader : IPolicyReader {
  uint32_t ReadDword(bool hkcu, const std::u16string& key, const std::u16string& value) override {
    HKEY h;
    if (::RegOpenKeyExW(hkcu ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, AsWide(key.c_str()), 0, KEY_READ, &h) !=
        ERROR_SUCCESS)
      return 0;
    DWORD v = 0, type = 0, size = sizeof v;
    LONG r = ::RegQueryValueExW(h, AsWide(value.c_str()), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    ::RegCloseKey(h);
    return r == ERROR_SUCCESS && size == sizeof v ? v : 0;
  }
  std::vector<std::u16string> SubKeys(bool hkcu, const std::u16string& key) override {
    std::vector<std::u16string> out;
    HKEY h;
    if (::RegOpenKeyExW(hkcu ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, AsWide(key.c_str()), 0, KEY_READ, &h) !=
        ERROR_SUCCESS)
      return out;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD n = 256;
      if (::RegEnumKeyExW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      out.push_back(AsU16(name));
    }
    ::RegCloseKey(h);
    return out;
  }
};

// Client query: a one-byte reply, or -1 when the pipe did not answer with one.
int ClientQuery(uint32_t command, char16_t letter, int* replyLength) {
  *replyLength = -1;
#if defined(QVF_HAVE_CLIENT_PIPE)
  CPipeRequest req;
  req.SetCommand(command);
  uint8_t b = uint8_t(letter);
  req.SetPayload(&b, 1);
  if (!req.Transact()) return -1;
  *replyLength = req.ReplyLength();
  if (req.ReplyLength() == 1 && req.ReplyData()) return req.ReplyData()[0];
#endif
  return -1;
}

}  // namespace

CMainFrame::CMainFrame() {
  m_model.SetTypeNamer(&ShellTypeName);
}

CMainFrame::~CMainFrame() {
  m_thread.Wait();
  CloseFilesystem();
  if (m_hAccel) ::DestroyAcceleratorTable(m_hAccel);
  if (m_hToolImages) ImageList_Destroy(m_hToolImages);
  if (m_hToolDisabled) ImageList_Destroy(m_hToolDisabled);
  if (m_hPaneIcon) ::DestroyIcon(m_hPaneIcon);
}

CNtfsSupportMainFrame::~CNtfsSupportMainFrame() = default;

HWND CMainFrame::Create() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_WIN95_CLASSES | ICC_COOL_CLASSES | ICC_BAR_CLASSES;
  ::InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!::GetClassInfoExW(inst, kFrameClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CMainFrame::WndProcThunk;
    wc.hInstance = inst;
    wc.hIcon = ::LoadIconW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME));
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFrameClass;
    if (!::RegisterClassExW(&wc)) return nullptr;
  }
  std::u16string title = T(u"$IDR_MAINFRAME");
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
    case WM_SIZE:
      if (m_hRebar) ::SendMessageW(m_hRebar, WM_SIZE, 0, 0);
      if (m_hStatus) ::SendMessageW(m_hStatus, WM_SIZE, 0, 0);
      LayoutChildren();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lParam));
    case WM_CONTEXTMENU:
      OnContextMenu(reinterpret_cast<HWND>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_INITMENUPOPUP:
      UpdateCommandStates(!m_bWorkerRunning);
      break;
    case WM_ENTERMENULOOP:
      m_bMenuTracking = true;
      break;
    case WM_EXITMENULOOP:
      m_bMenuTracking = false;
      if (m_hStatus) ::SendMessageW(m_hStatus, SB_SIMPLE, FALSE, 0);
      break;
    case WM_MENUSELECT:
      OnMenuSelect(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
      return 0;
    case WM_DEVICECHANGE:
      OnDeviceChange(UINT(wParam), lParam);
      return TRUE;
    case WM_LBUTTONDOWN: {
      int x = GET_X_LPARAM(lParam);
      if (x >= m_nSplitPos && x < m_nSplitPos + kSplitBar) {
        m_bSplitDrag = true;
        ::SetCapture(m_hWnd);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (m_bSplitDrag) {
        RECT rc;
        ::GetClientRect(m_hWnd, &rc);
        m_nSplitPos = std::max(20, std::min<int>(GET_X_LPARAM(lParam), rc.right - 20));
        LayoutChildren();
      }
      return 0;
    case WM_LBUTTONUP:
      if (m_bSplitDrag) {
        m_bSplitDrag = false;
        ::ReleaseCapture();
      }
      return 0;
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wParam) == m_hWnd && LOWORD(lParam) == HTCLIENT) {
        POINT pt;
        ::GetCursorPos(&pt);
        ::ScreenToClient(m_hWnd, &pt);
        if (pt.x >= m_nSplitPos && pt.x < m_nSplitPos + kSplitBar) {
          ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_SIZEWE)));
          return TRUE;
        }
      }
      break;
    case WM_SETFOCUS:
      if (m_hTree) ::SetFocus(m_bListFocus ? m_hList : m_hTree);
      return 0;
    case UM_ENTRY_ADDED:
      OnEntryAdded(reinterpret_cast<const QX_FIND_DATAW*>(wParam), reinterpret_cast<TDirectory*>(lParam));
      return 0;
    case UM_ENTRY_DELETED:
      OnEntryDeleted(reinterpret_cast<const char16_t*>(wParam));
      return 0;
    case UM_CANCEL_CLOSE:
      ::InterlockedExchange(&m_lCloseCancel, 1);
      return 0;
    case UM_REQUEST_STOP:
      ::InterlockedExchange(&m_lStop, 1);
      return 0;
    case UM_QUERY_STOP:
      return ::InterlockedCompareExchange(&m_lStop, 0, 0);
    case UM_PROGRESS_BEGIN:
      OnProgressBegin(lParam);
      return 0;
    case UM_PROGRESS_END:
      OnProgressEnd();
      return 0;
    case UM_PROGRESS_POS:
      if (m_hProgress) ::SendMessageW(m_hProgress, PBM_SETPOS, wParam, 0);
      return 0;
    case UM_STATUS_TEXT:
      if (m_hStatus && wParam) ::SendMessageW(m_hStatus, SB_SETTEXTW, 0, LPARAM(wParam));
      return 0;
    case UM_ITEM_STARTED:
      if (wParam) {
        std::u16string text = ItemStartedText(m_thread.Kind(), reinterpret_cast<const char16_t*>(wParam));
        if (!text.empty()) ::SendMessageW(m_hStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
      }
      return 0;
    case UM_ITEM_DONE:
      OnItemDone(reinterpret_cast<const char16_t*>(wParam), reinterpret_cast<const char16_t*>(lParam));
      return 0;
    case UM_REGISTER_EXTRACTED_FOLDER:
      if (wParam && m_bWorkerRunning && m_thread.Kind() == OP_EXTRACT)
        AddToWipeList(&m_lstExtractedFolders, reinterpret_cast<const char16_t*>(wParam));
      return 0;
    case UM_OPERATION_DONE:
      OnOperationDone(wParam, reinterpret_cast<TDirectory*>(lParam));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Creation

void CMainFrame::LocaliseMenu(HMENU menu) {
  int n = ::GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    wchar_t buf[256];
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE;
    mii.dwTypeData = buf;
    mii.cch = 256;
    if (!::GetMenuItemInfoW(menu, UINT(i), TRUE, &mii)) continue;
    if (!(mii.fType & MFT_SEPARATOR) && buf[0] == L'$') {
      std::u16string t = UiText(std::u16string(AsU16(buf)));
      MENUITEMINFOW set{};
      set.cbSize = sizeof set;
      set.fMask = MIIM_STRING;
      set.dwTypeData = const_cast<wchar_t*>(AsWide(t.c_str()));
      ::SetMenuItemInfoW(menu, UINT(i), TRUE, &set);
    }
    if (mii.hSubMenu) LocaliseMenu(mii.hSubMenu);
  }
}

void CMainFrame::CreateBars() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  // 1. Menu bar from menu 128, localised.
  m_hMenu = ::LoadMenuW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME));
  if (m_hMenu) {
    LocaliseMenu(m_hMenu);
    ::SetMenu(m_hWnd, m_hMenu);
  }
  m_hAccel = ::LoadAcceleratorsW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME));

  // 2. Toolbar from toolbar resource 128 (24 x 24).
  m_hToolbar = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                                 WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER |
                                     CCS_NORESIZE | CCS_NOPARENTALIGN,
                                 0, 0, 0, 0, m_hWnd, nullptr, inst, nullptr);
  ::SendMessageW(m_hToolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  m_hToolImages = ImageList_LoadImageW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME), 24, 0, RGB(255, 0, 255), IMAGE_BITMAP,
                                       LR_CREATEDIBSECTION);
  m_hToolDisabled = ImageList_LoadImageW(inst, MAKEINTRESOURCEW(IDB_TOOLBAR_DISABLED), 24, 0, RGB(255, 0, 255),
                                         IMAGE_BITMAP, LR_CREATEDIBSECTION);
  ::SendMessageW(m_hToolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hToolImages));
  ::SendMessageW(m_hToolbar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hToolDisabled));
  std::vector<TBBUTTON> buttons;
  HRSRC res = ::FindResourceW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME), MAKEINTRESOURCEW(241));
  if (res) {
    const WORD* data = static_cast<const WORD*>(::LockResource(::LoadResource(inst, res)));
    DWORD size = ::SizeofResource(inst, res);
    if (data && size >= 8 && data[0] == 1) {
      WORD count = std::min<WORD>(data[3], WORD((size - 8) / 2));
      int image = 0;
      for (WORD i = 0; i < count; ++i) {
        TBBUTTON b{};
        b.idCommand = data[4 + i];
        if (b.idCommand == 0) {
          b.fsStyle = BTNS_SEP;
        } else {
          b.iBitmap = image++;
          b.fsState = TBSTATE_ENABLED;
          b.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
          b.iString = -1;
        }
        buttons.push_back(b);
      }
    }
  }
  static const struct { UINT id; const char16_t* key; } kTexts[] = {
      {ID_EXTRACT, u"$IDS_TBEXTRACT"},       {ID_ADD_FILES, u"$IDS_TBADDFILES"},
      {ID_ADD_FOLDER, u"$IDS_TBADDFOLDER"},  {ID_DELETE, u"$IDS_TBDELETE"},
      {ID_CHANGE_PASSWORD, u"$IDS_TBCHANGEPASSWORD"}, {ID_CHANGE_RO_PASSWORD, u"$IDS_TBCHANGE_RO_PASSWORD"},
  };
  std::vector<std::u16string> texts;
  for (auto& b : buttons) {
    for (auto& t : kTexts) {
      if (UINT(b.idCommand) == t.id) {
        std::u16string s = T(t.key);
        s.push_back(0);
        s.push_back(0);
        b.iString = ::SendMessageW(m_hToolbar, TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(s.c_str()));
      }
    }
  }
  if (!buttons.empty())
    ::SendMessageW(m_hToolbar, TB_ADDBUTTONSW, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
  // The views button and its separator are not used.
  ::SendMessageW(m_hToolbar, TB_DELETEBUTTON, 7, 0);
  ::SendMessageW(m_hToolbar, TB_DELETEBUTTON, 7, 0);
  ::SendMessageW(m_hToolbar, TB_AUTOSIZE, 0, 0);

  // 3. Rebar with the toolbar on its own row.
  m_hRebar = ::CreateWindowExW(WS_EX_TOOLWINDOW, REBARCLASSNAMEW, nullptr,
                               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_VARHEIGHT |
                                   RBS_BANDBORDERS | CCS_NODIVIDER,
                               0, 0, 0, 0, m_hWnd, nullptr, inst, nullptr);
  REBARINFO rbi{};
  rbi.cbSize = sizeof rbi;
  ::SendMessageW(m_hRebar, RB_SETBARINFO, 0, reinterpret_cast<LPARAM>(&rbi));
  ::SetParent(m_hToolbar, m_hRebar);
  SIZE tbSize{0, 0};
  ::SendMessageW(m_hToolbar, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&tbSize));
  REBARBANDINFOW band{};
  band.cbSize = sizeof band;
  band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE;
  band.fStyle = RBBS_BREAK | RBBS_CHILDEDGE | RBBS_GRIPPERALWAYS;
  band.hwndChild = m_hToolbar;
  band.cxMinChild = 0;
  band.cyMinChild = tbSize.cy ? tbSize.cy : 44;
  band.cx = tbSize.cx;
  ::SendMessageW(m_hRebar, RB_INSERTBANDW, WPARAM(-1), reinterpret_cast<LPARAM>(&band));
}

void CMainFrame::CreateStatusBar() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  m_hStatus = ::CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                                m_hWnd, nullptr, inst, nullptr);
  int w1 = TextWidth(m_hStatus, T(u"$ID_PANE_1")) + 12;
  int w2 = TextWidth(m_hStatus, T(u"$ID_PANE_2")) + 12;
  wchar_t s1[256] = L"";
  ::LoadStringW(inst, 1, s1, 256);
  int w3 = std::max(TextWidth(m_hStatus, AsU16(s1)) + 12, 120);
  m_aPaneWidth[0] = w1;
  m_aPaneWidth[1] = w2;
  m_aPaneWidth[2] = w3;
  m_aPaneWidth[3] = 90;
  LayoutStatusPanes();
  std::u16string ready = T(u"$IDS_READY");
  ::SendMessageW(m_hStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(ready.c_str()));
  SetAccessPane(false);
}

void CMainFrame::LayoutStatusPanes() {
  if (!m_hStatus) return;
  RECT rc;
  ::GetClientRect(m_hStatus, &rc);
  int right[5];
  int total = m_aPaneWidth[0] + m_aPaneWidth[1] + m_aPaneWidth[2] + m_aPaneWidth[3] + 20;
  right[0] = std::max<int>(rc.right - total, 40);
  for (int i = 1; i < 5; ++i) right[i] = right[i - 1] + m_aPaneWidth[i - 1];
  right[4] = -1;
  ::SendMessageW(m_hStatus, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(right));
}

void CMainFrame::SetAccessPane(bool readOnly) {
  std::u16string text = T(readOnly ? u"$IDS_RO_PANE" : u"$IDS_FA_PANE");
  // The pane images are 16 x 16 bitmaps on magenta.
  HIMAGELIST images = ImageList_LoadImageW(::GetModuleHandleW(nullptr),
                                           MAKEINTRESOURCEW(readOnly ? IDI_READONLY_PANE : IDI_FULLACCESS_PANE), 16,
                                           0, RGB(255, 0, 255), IMAGE_BITMAP, LR_CREATEDIBSECTION);
  HICON icon = images ? ImageList_GetIcon(images, 0, ILD_TRANSPARENT) : nullptr;
  if (images) ImageList_Destroy(images);
  ::SendMessageW(m_hStatus, SB_SETTEXTW, 4, reinterpret_cast<LPARAM>(text.c_str()));
  ::SendMessageW(m_hStatus, SB_SETICON, 4, reinterpret_cast<LPARAM>(icon));
  if (m_hPaneIcon) ::DestroyIcon(m_hPaneIcon);
  m_hPaneIcon = icon;
}

void CMainFrame::CreateViews() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  m_hTree = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                                  TVS_EDITLABELS | TVS_NOTOOLTIPS | TVS_SHOWSELALWAYS,
                              0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(IDC_TREE), inst, nullptr);
  m_hList = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS |
                                  LVS_SHAREIMAGELISTS | LVS_EDITLABELS | LVS_OWNERDATA,
                              0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(IDC_LIST), inst, nullptr);
  ListView_SetExtendedListViewStyle(m_hList, LVS_EX_FULLROWSELECT);
  LayoutChildren();

  RECT rc;
  ::GetClientRect(m_hList, &rc);
  int width = rc.right - ::GetSystemMetrics(SM_CXVSCROLL);
  if (width < 100) width = 400;
  static const struct { const char16_t* key; int percent; int fmt; } kColumns[] = {
      {u"$IDS_LVHDR_NAME", 35, LVCFMT_LEFT},
      {u"$IDS_LVHDR_TYPE", 25, LVCFMT_RIGHT},
      {u"$IDS_LVHDR_SIZE", 15, LVCFMT_RIGHT},
      {u"$IDS_LVHDR_MODIFIED", 25, LVCFMT_RIGHT},
  };
  for (int i = 0; i < 4; ++i) {
    std::u16string text = T(kColumns[i].key);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    col.fmt = kColumns[i].fmt;
    col.cx = width * kColumns[i].percent / 100;
    col.pszText = const_cast<wchar_t*>(AsWide(text.c_str()));
    col.iSubItem = i;
    ::SendMessageW(m_hList, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
  }

  // The shell's small system image list for both views.
  wchar_t windir[MAX_PATH] = L"C:\\Windows";
  ::GetWindowsDirectoryW(windir, MAX_PATH);
  SHFILEINFOW info{};
  HIMAGELIST sys = reinterpret_cast<HIMAGELIST>(::SHGetFileInfoW(
      windir, FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
  m_nClosedFolderIcon = info.iIcon;
  ::SHGetFileInfoW(windir, FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                   SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | SHGFI_OPENICON);
  m_nOpenFolderIcon = info.iIcon;
  wchar_t root[4] = {windir[0], L':', L'\\', 0};
  ::SHGetFileInfoW(root, 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  m_nDriveIcon = info.iIcon;
  if (sys) {
    TreeView_SetImageList(m_hTree, sys, TVSIL_NORMAL);
    ListView_SetImageList(m_hList, sys, LVSIL_SMALL);
  }
}

void CMainFrame::LayoutChildren() {
  if (!m_hWnd) return;
  RECT rc;
  ::GetClientRect(m_hWnd, &rc);
  int top = 0, bottom = rc.bottom;
  if (m_hRebar) {
    RECT r;
    ::GetWindowRect(m_hRebar, &r);
    top = r.bottom - r.top;
  }
  if (m_hStatus) {
    RECT r;
    ::GetWindowRect(m_hStatus, &r);
    bottom -= r.bottom - r.top;
    LayoutStatusPanes();
  }
  int h = std::max(0, int(bottom - top));
  int split = std::min<int>(m_nSplitPos, std::max<int>(0, rc.right - kSplitBar));
  if (m_hTree) ::MoveWindow(m_hTree, 0, top, split, h, TRUE);
  if (m_hList) ::MoveWindow(m_hList, split + kSplitBar, top, std::max<int>(0, rc.right - split - kSplitBar), h, TRUE);
}

int CMainFrame::OnCreate() {
  CreateBars();
  CreateStatusBar();
  // The Stop control waits hidden in its pane.
  m_pStopDlg.reset(new CStopDlg(m_hWnd));
  m_hStopDlg = m_pStopDlg->Create(m_hStatus);
  if (m_hStopDlg) ::ShowWindow(m_hStopDlg, SW_HIDE);
  CreateViews();

  // 7. Open the medium.
  m_bOpening = true;
  std::u16string drive;
  bool opened = OpenFilesystem(&drive);
  m_bOpening = false;
  if (!opened) {
    UiLog("[CMainFrame::OnCreate] Error, OpenFilesystem FAILED \n");
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
  }
  if (!m_pFileSystem) {
    UiLog("[CMainFrame::OnCreate] Error, m_pFileSystem is NULL \n");
    return 0;
  }

  // 8. Medium open: user data, tree root, read-only state.
  m_cDriveLetter = drive.empty() ? 0 : drive[0];
  m_userData.Load(m_pFileSystem);
  if (!m_userData.m_bReadOnlyPasswordExists) {
    ::SendMessageW(m_hToolbar, TB_DELETEBUTTON, 8, 0);
    if (m_hMenu) ::DeleteMenu(m_hMenu, ID_CHANGE_RO_PASSWORD, MF_BYCOMMAND);
    m_removedCommands.push_back(ID_CHANGE_RO_PASSWORD);
  }
  m_model.Reset();
  m_hRootItem = InsertFolderItem(TVI_ROOT, &m_model.Root());
  TreeView_SelectItem(m_hTree, m_hRootItem);
  TreeView_Expand(m_hTree, m_hRootItem, TVE_EXPAND);
  if (IsReadOnly()) SetAccessPane(true);
  ::SetFocus(m_hTree);
  UpdateCommandStates(true);
  return 0;
}

// ---------------------------------------------------------------------------
// Opening and closing the medium

void CMainFrame::CloseFilesystem() {
  UiLog("[CMainFrame::CloseFilesystem] CloseFilesystem start ... \n");
  if (m_pFileSystem) {
#if defined(QVF_HAVE_AUDIT)
    if (m_pAuditLog) {
      m_pAuditLog->FlushCachedRecords(QX_INVALID_HANDLE);
      m_pAuditLog->SetFileSystem(nullptr);
    }
#endif
    m_pEncryptedFs = nullptr;
    CMediumFactory::Destroy(m_pFileSystem);
    m_pFileSystem = nullptr;
  }
#if defined(QVF_HAVE_AUDIT)
  delete m_pAuditLog;
#endif
  m_pAuditLog = nullptr;
  if (m_pWin32FileSystem) {
    CMediumFactory::Destroy(m_pWin32FileSystem);
    m_pWin32FileSystem = nullptr;
  }
  m_cDriveLetter = 0;
}

std::u16string CMainFrame::MediumDrive() const {
  if (!s_strMediumOverride.empty()) return s_strMediumOverride;
  wchar_t module[MAX_PATH * 2] = L"";
  ::GetModuleFileNameW(nullptr, module, MAX_PATH * 2);
  std::u16string path(AsU16(module));
  if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2);
  // A UNC start has no drive; the share root stands in for it.
  size_t p = path.find(u'\\', 2);
  if (path.rfind(u"\\\\", 0) == 0 && p != std::u16string::npos) {
    size_t q = path.find(u'\\', p + 1);
    return path.substr(0, q);
  }
  return path;
}

bool CMainFrame::ContainerReadOnly(const std::u16string& path, bool* notFound) {
  *notFound = false;
  DWORD attrs = ::GetFileAttributesW(AsWide(path.c_str()));
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      *notFound = true;
      return false;
    }
    return true;
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    if (!::SetFileAttributesW(AsWide(path.c_str()), attrs & ~FILE_ATTRIBUTE_READONLY)) return true;
    ::SetFileAttributesW(AsWide(path.c_str()), attrs);
  }
  return false;
}

uint32_t CMainFrame::RunDiscovery(std::u16string* driveOut, std::u16string* chosenPath, bool* browseCancelled,
                                  std::vector<uint8_t>* keyOut) {
  *browseCancelled = false;
  chosenPath->clear();
  // 2. The drive of the program's own path.
  std::u16string drive = MediumDrive();
  *driveOut = drive;
  m_cProgramDrive = drive.empty() ? 0 : drive[0];

  // 3. Host write-protection policies.
  CRegistryPolicyReader registry;
  if (HostWriteProtected(s_pPolicyReader ? *s_pPolicyReader : registry)) {
    m_bMediaReadOnly = true;
    UpdateCommandStates(!m_bWorkerRunning);
  }

  // 4. Candidate container file.
  std::u16string candidate = ContainerCandidate(drive, [](const std::u16string& name) -> uint32_t {
    HANDLE h = ::CreateFileW(AsWide(name.c_str()), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(h);
    return 0;
  });

  // 5. Sector size by drive type.
  std::u16string root = drive + u"\\";
  uint32_t sectorSize = SectorSizeForDriveType(::GetDriveTypeW(AsWide(root.c_str())));

  // 6. Read-only attribute of the candidate.
  bool notFound = false;
  if (ContainerReadOnly(candidate, &notFound)) m_bMediaReadOnly = true;

  uint32_t status;
  bool ro = false;
  if (!notFound) {
    // 7. An installed client that owns the medium answers for it.
    int len = -1;
    int reply = ClientQuery(0x141F, m_cProgramDrive, &len);
    if (len == 1) return reply == 0 ? 0x8008 : 0x800E;
    // 8. Open the medium ourselves.
    status = CMediumFactory::Create(&m_pFileSystem, drive.c_str(), m_bMediaReadOnly, 0, &CMainFrame::PasswordCallback,
                                    &ro, sectorSize, keyOut);
    if (status != FS_STATUS_SUCCESS)
      UiLog("[CMainFrame::OpenFilesystem] Error, FS_CreateInstance for m_pFileSystem return %d \n", int(status));
  } else {
    // 9. Let the user find the container.
    wchar_t file[MAX_PATH] = L"DVRem.qvf";
    const wchar_t filter[] = L"QVF Reader Files (*.qvf)\0*.qvf\0\0";
    std::wstring initial = W(drive) + L"\\";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = initial.c_str();
    ofn.lpstrTitle = L"Browse for QVF file";
    ofn.lpstrDefExt = L"qvf";
    ofn.Flags = 0x80804;  // explorer, hide read-only, path must exist
    if (!::GetOpenFileNameW(&ofn)) {
      *browseCancelled = true;
      UiMessage(m_hWnd, u"$IDS_ERR_BAD_QVF", MB_ICONERROR);
      return 0;
    }
    *chosenPath = AsU16(file);
    bool nf = false;
    if (ContainerReadOnly(*chosenPath, &nf)) m_bMediaReadOnly = true;
    int len = -1;
    int reply = ClientQuery(0x141F, (*chosenPath)[0], &len);
    if (len == 1) return reply == 0 ? 0x8008 : 0x800E;
    status = CMediumFactory::Create(&m_pFileSystem, chosenPath->c_str(), m_bMediaReadOnly, 0,
                                    &CMainFrame::PasswordCallback, &ro, sectorSize, nullptr);
    if (status != FS_STATUS_SUCCESS)
      UiLog("[CMainFrame::OpenFilesystem] Error, FS_CreateInstance for m_pFileSystem return %d \n", int(status));
  }
  if (status == FS_STATUS_SUCCESS) m_bReadOnlyPassword = ro;
  return status;
}

void CMainFrame::ShowOpenStatus(uint32_t status, const std::u16string& chosenPath, const std::u16string& drive) {
  COpenAction action = OpenStatusAction(status);
  switch (action.kind) {
    case COpenAction::kAccessDenied: {
      CAccessDeniedDialog dlg(&CMainFrame::PasswordCallback, chosenPath.empty() ? drive : chosenPath);
      HWND owner = ::GetActiveWindow();
      dlg.DoModal(owner ? owner : m_hWnd);
      break;
    }
    case COpenAction::kClientOpenDrive: {
      char16_t letter = chosenPath.empty() ? (drive.empty() ? 0 : drive[0]) : chosenPath[0];
      int len = -1;
      int reply = ClientQuery(0x141E, letter, &len);
      if (len == 1 && reply > 0) {
        wchar_t root[4] = {wchar_t(reply), L':', L'\\', 0};
        ::ShellExecuteW(m_hWnd, L"open", root, nullptr, nullptr, SW_SHOWNORMAL);
      } else if (len != 1) {
        std::u16string caption = T(u"$IDR_MAINFRAME");
        UiMessage(m_hWnd, u"Internal Error: Vantrix command failed.", MB_ICONERROR, true);
      }
      break;
    }
    default:
      UiMessage(m_hWnd, action.key, MB_ICONERROR, action.withErrorText);
      break;
  }
}

bool CMainFrame::FinishOpen() {
#if defined(QVF_HAVE_AUDIT)
  // Bind the audit log: keep a valid log, else start a new one.
  m_pAuditLog = new CAuditLog(m_pFileSystem);
  if (!m_bMediaReadOnly && !m_bReadOnlyPassword && !m_pAuditLog->ValidateLogFile()) {
    QXHANDLE h = m_pAuditLog->CreateNew(true);
    if (h != QX_INVALID_HANDLE) m_pFileSystem->CloseHandle(h);
  }
#endif
  m_pEncryptedFs = m_pFileSystem;
  UiLog(m_bReadOnlyPassword ? "[CMainFrame::OpenFilesystem] ReadOnlyPassword = TRUE \n"
                            : "[CMainFrame::OpenFilesystem] ReadOnlyPassword = FALSE \n");
  uint32_t status = CMediumFactory::Create(&m_pWin32FileSystem, nullptr, false, 1, nullptr, nullptr, 512, nullptr);
  if (status != FS_STATUS_SUCCESS || !m_pWin32FileSystem) {
    UiMessage(m_hWnd, u"$IDS_ERR_WIN32FILESYSTEM", MB_ICONERROR);
    UiLog("[CMainFrame::OpenFilesystem] Error, FS_CreateInstance for  m_pWin32FileSystem FAILED, returned value=%d \n",
          int(status));
    CloseFilesystem();
    return false;
  }
  if (IsReadOnly()) SetAccessPane(true);
  return true;
}

bool CMainFrame::OpenFilesystem(std::u16string* driveOut) {
  CloseFilesystem();
  std::u16string drive, chosen;
  bool cancelled = false;
  uint32_t status = RunDiscovery(&drive, &chosen, &cancelled, nullptr);
  if (driveOut) *driveOut = drive;
  if (cancelled) return false;
  if (!m_pFileSystem || status != FS_STATUS_SUCCESS) {
    UiLog("[CMainFrame::OpenFilesystem] Error, m_pFileSystem=NULL, FileSystemError = %d \n", int(status));
    if (m_pFileSystem) {
      CMediumFactory::Destroy(m_pFileSystem);
      m_pFileSystem = nullptr;
    }
    ShowOpenStatus(status, chosen, drive);
    return false;
  }
  return FinishOpen();
}

void CMainFrame::OnDeviceChange(UINT eventCode, LPARAM eventData) {
  if (eventCode != DBT_DEVICEREMOVECOMPLETE || !eventData) return;
  const DEV_BROADCAST_HDR* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(eventData);
  if (hdr->dbch_devicetype != DBT_DEVTYP_VOLUME) return;
  DWORD mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(eventData)->dbcv_unitmask;
  if (!mask) return;
  int i = 0;
  while (!(mask & (1u << i))) ++i;
  char16_t letter = char16_t(u'A' + i);
  char16_t own = m_cProgramDrive;
  if (own >= u'a' && own <= u'z') own = char16_t(own - 32);
  if (letter == own) {
    UiLog("[CMainFrame::OnDeviceChange] post WM_CLOSE  \n");
    ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  }
}

void CMainFrame::OnClose() {
  // A second close during the sequence does nothing.
  if (::InterlockedCompareExchange(&g_lClosing, 1, 0) != 0) return;
  ::InterlockedExchange(&m_lCloseCancel, 0);
  UpdateCommandStates(false);
  // A running worker is stopped and waited for.
  if (m_bWorkerRunning) {
    ::InterlockedExchange(&m_lStop, 1);
    PumpUntilWorkerEnds();
    ::InterlockedExchange(&m_lStop, 0);
  }
  bool cancelled = ::InterlockedCompareExchange(&m_lCloseCancel, 0, 0) != 0;
  if (!cancelled) {
    WipeHostFilesOnClose();
    if (m_userData.m_bDirty) m_userData.Save(m_pFileSystem, m_bMediaReadOnly);
    CloseFilesystem();
    ::InterlockedExchange(&g_lClosing, 0);
    ::DestroyWindow(m_hWnd);
    return;
  }
  UpdateCommandStates(true);
  ::InterlockedExchange(&g_lClosing, 0);
}

// ---------------------------------------------------------------------------
// Password callback

int CMainFrame::PasswordCallback(char16_t* buffer, bool wantNew, bool showIncorrect, const char16_t* policyNote) {
  HWND owner = ::GetActiveWindow();
  if (!wantNew) {
    CPassword dlg(showIncorrect);
    if (dlg.DoModal(owner) != IDOK) return 0;
    CopyPasswordOut(dlg.m_strPassword, buffer);
    return 1;
  }
  CNewPassword dlg(policyNote ? std::u16string(policyNote) : std::u16string());
  if (dlg.DoModal(owner) != IDOK) return 0;
  CopyPasswordOut(dlg.m_strPassword, buffer);
  return 1;
}

// ---------------------------------------------------------------------------
// Command states

CCommandContext CMainFrame::CommandContext() const {
  CCommandContext c;
  c.workerRunning = m_bWorkerRunning;
  c.listFocus = m_bListFocus;
  c.selectedRows = m_hList ? int(::SendMessageW(m_hList, LVM_GETSELECTEDCOUNT, 0, 0)) : 0;
  c.rootSelected = !m_hTree || TreeView_GetSelection(m_hTree) == m_hRootItem;
  c.readOnly = IsReadOnly();
  c.mediaReadOnly = m_bMediaReadOnly;
  c.fileSystemOpen = m_pFileSystem != nullptr;
  c.clipboardHasFiles = ::IsClipboardFormatAvailable(CF_HDROP) != 0;
  c.selectAllEnabled = m_bSelectAllEnabled;
  return c;
}

void CMainFrame::UpdateCommandStates(bool enable) {
  if (!m_hWnd) return;
  CCommandContext c = CommandContext();
  if (!enable) c.workerRunning = true;
  m_enabled.clear();
  for (uint32_t id : ManagedCommands()) {
    bool on = ::IsCommandEnabled(id, c);
    // Until the medium is open both password commands stay off.
    if ((id == ID_CHANGE_PASSWORD || id == ID_CHANGE_RO_PASSWORD) && !m_pFileSystem) on = false;
    if (on) m_enabled.push_back(id);
    if (m_hMenu) ::EnableMenuItem(m_hMenu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    if (m_hToolbar) ::SendMessageW(m_hToolbar, TB_ENABLEBUTTON, id, MAKELPARAM(on ? TRUE : FALSE, 0));
  }
  if (m_hMenu) ::CheckMenuItem(m_hMenu, ID_DEFAULT_ENCRYPTION, MF_BYCOMMAND | (m_bDefaultEncryption ? MF_CHECKED : MF_UNCHECKED));
}

bool CMainFrame::IsCommandEnabled(UINT id) const {
  return std::find(m_enabled.begin(), m_enabled.end(), id) != m_enabled.end() && HasCommand(id);
}

bool CMainFrame::HasCommand(UINT id) const {
  return std::find(m_removedCommands.begin(), m_removedCommands.end(), id) == m_removedCommands.end();
}

// ---------------------------------------------------------------------------
// Tree and list

HTREEITEM CMainFrame::InsertFolderItem(HTREEITEM parent, TDirectory* dir) {
  bool root = dir == &m_model.Root();
  std::u16string text = dir->m_strName;
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
  ins.item.pszText = const_cast<wchar_t*>(AsWide(text.c_str()));
  ins.item.lParam = reinterpret_cast<LPARAM>(dir);
  ins.item.iImage = root ? m_nDriveIcon : m_nClosedFolderIcon;
  ins.item.iSelectedImage = root ? m_nDriveIcon : m_nOpenFolderIcon;
  ins.item.cChildren = 0;
  HTREEITEM item = reinterpret_cast<HTREEITEM>(::SendMessageW(m_hTree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
  dir->m_hItem = item;
  bool hasChildren = dir->m_bLoaded ? !dir->m_subdirs.empty()
                                    : (root || CFolderModel::HasSubfolders(m_pFileSystem, CFolderModel::PathOf(dir)));
  if (root && !dir->m_bLoaded) ReadFolder(dir);
  if (hasChildren || (root && !dir->m_subdirs.empty())) {
    if (dir->m_bExpanded) {
      for (auto& sub : dir->m_subdirs) InsertFolderItem(item, sub.get());
    } else {
      TVINSERTSTRUCTW ph{};
      ph.hParent = item;
      ph.hInsertAfter = TVI_LAST;
      ph.item.mask = TVIF_TEXT | TVIF_PARAM;
      ph.item.pszText = const_cast<wchar_t*>(kPhony);
      ph.item.lParam = 0;
      ::SendMessageW(m_hTree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ph));
      dir->m_bPlaceholder = true;
    }
  }
  return item;
}

TDirectory* CMainFrame::FolderOfItem(HTREEITEM item) const {
  if (!item) return nullptr;
  TVITEMW tv{};
  tv.mask = TVIF_PARAM;
  tv.hItem = item;
  if (!::SendMessageW(m_hTree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv))) return nullptr;
  return reinterpret_cast<TDirectory*>(tv.lParam);
}

std::u16string CMainFrame::PathOfItem(HTREEITEM item) const {
  TDirectory* d = FolderOfItem(item);
  return d ? CFolderModel::PathOf(d) : std::u16string(u"\\");
}

void CMainFrame::ReadFolder(TDirectory* dir) {
  HCURSOR old = ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  m_model.ReadFolder(m_pFileSystem, dir);
  ::SetCursor(old);
}

void CMainFrame::ExpandFolder(HTREEITEM item) {
  TDirectory* dir = FolderOfItem(item);
  if (!dir || dir->m_bExpanded) return;
  if (dir->m_bPlaceholder) {
    for (HTREEITEM c = TreeView_GetChild(m_hTree, item); c;) {
      HTREEITEM next = TreeView_GetNextSibling(m_hTree, c);
      if (!FolderOfItem(c)) TreeView_DeleteItem(m_hTree, c);
      c = next;
    }
    dir->m_bPlaceholder = false;
  }
  if (dir != &m_model.Root() || !dir->m_bLoaded) ReadFolder(dir);
  for (auto& sub : dir->m_subdirs) InsertFolderItem(item, sub.get());
  dir->m_bExpanded = true;
}

void CMainFrame::SelectFolderItem(HTREEITEM item) {
  TDirectory* dir = FolderOfItem(item);
  if (!dir) return;
  ExpandFolder(item);
  m_bQuietList = true;
  ListView_SetItemState(m_hList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  m_bQuietList = false;
  m_model.SetCurrent(dir);
  ListView_SetItemCountEx(m_hList, int(dir->RowCount()), 0);
  ShowSortState();
  TreeView_SelectDropTarget(m_hTree, item);
  m_hDropItem = item;
  UpdateCommandStates(!m_bWorkerRunning);
  ::InvalidateRect(m_hList, nullptr, TRUE);
}

void CMainFrame::ShowSortState() {
  TDirectory* dir = m_model.Current();
  HWND header = ListView_GetHeader(m_hList);
  for (int i = 0; i < 4; ++i) {
    HDITEMW hd{};
    hd.mask = HDI_FORMAT;
    ::SendMessageW(header, HDM_GETITEMW, i, reinterpret_cast<LPARAM>(&hd));
    hd.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (dir && i == dir->m_nSortColumn && dir->m_nSortDirection)
      hd.fmt |= dir->m_nSortDirection > 0 ? HDF_SORTUP : HDF_SORTDOWN;
    ::SendMessageW(header, HDM_SETITEMW, i, reinterpret_cast<LPARAM>(&hd));
  }
}

void CMainFrame::UpdateSelectionStatus() {
  TDirectory* dir = m_model.Current();
  if (!dir) return;
  std::vector<int> rows;
  for (int i = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED); i >= 0; i = ListView_GetNextItem(m_hList, i, LVNI_SELECTED))
    rows.push_back(i);
  std::u16string text = UiFormatInt(T(u"$IDS_STATUS_ITEMS"), static_cast<long long>(rows.size()));
  ::SendMessageW(m_hStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
  uint64_t total = CFolderModel::SelectedBytes(dir, rows);
  if (total != 0) {
    std::u16string size = CFolderModel::FormatSize(total);
    ::SendMessageW(m_hStatus, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(size.c_str()));
  }
}

void CMainFrame::Refresh() {
  std::u16string path = PathOfItem(TreeView_GetSelection(m_hTree));
  std::vector<std::u16string> parts = CFolderModel::SplitPath(path);
  ListView_SetItemCountEx(m_hList, 0, 0);
  m_model.SetCurrent(nullptr);
  TreeView_DeleteAllItems(m_hTree);
  m_model.Reset();
  m_hRootItem = InsertFolderItem(TVI_ROOT, &m_model.Root());
  TreeView_Expand(m_hTree, m_hRootItem, TVE_EXPAND);
  ExpandFolder(m_hRootItem);
  HTREEITEM item = m_hRootItem;
  TDirectory* dir = &m_model.Root();
  for (const auto& part : parts) {
    TDirectory* next = dir->FindSubdir(part);
    if (!next || !next->m_hItem) break;
    item = static_cast<HTREEITEM>(next->m_hItem);
    ExpandFolder(item);
    dir = next;
  }
  TreeView_SelectItem(m_hTree, item);
  if (TreeView_GetSelection(m_hTree) == item) SelectFolderItem(item);
  TreeView_EnsureVisible(m_hTree, item);
}

void CMainFrame::OpenSelectedRow() {
  TDirectory* dir = m_model.Current();
  int row = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED);
  if (!dir || row < 0) return;
  bool folder = false;
  TFATEntry* e = dir->Row(size_t(row), &folder);
  if (!e) return;
  if (folder) {
    HTREEITEM cur = TreeView_GetSelection(m_hTree);
    TreeView_Expand(m_hTree, cur, TVE_EXPAND);
    ExpandFolder(cur);
    for (HTREEITEM c = TreeView_GetChild(m_hTree, cur); c; c = TreeView_GetNextSibling(m_hTree, c)) {
      TDirectory* d = FolderOfItem(c);
      if (d && CFolderModel::EqualNoCase(d->m_strName, e->m_strName)) {
        TreeView_SelectItem(m_hTree, c);
        return;
      }
    }
    return;
  }
  // Opening a file in place comes with the open-in-place worker.
  ::MessageBeep(MB_ICONEXCLAMATION);
}

void CMainFrame::GoUp() {
  HTREEITEM cur = TreeView_GetSelection(m_hTree);
  HTREEITEM parent = cur ? TreeView_GetParent(m_hTree, cur) : nullptr;
  if (!parent) return;
  TreeView_SelectItem(m_hTree, parent);
  TreeView_Expand(m_hTree, parent, TVE_EXPAND);
}

// ---------------------------------------------------------------------------
// Model updates from workers

void CMainFrame::OnEntryAdded(const QX_FIND_DATAW* data, TDirectory* dir) {
  if (!data || !dir) return;
  if (dir->m_bLoaded) {
    const bool toLocal = m_pFileSystem && (m_pFileSystem->GetType() == FS_TYPE_HOST ||
                                           m_pFileSystem->GetType() == FS_TYPE_HOST_ENCRYPTED);
    size_t before = dir->m_subdirs.size();
    TDirectory* sub = m_model.AddEntry(dir, *data, toLocal);
    CFolderModel::Sort(dir);
    // A new subfolder of an expanded folder gets its tree item.
    if (sub && dir->m_subdirs.size() > before && dir->m_bExpanded && dir->m_hItem)
      InsertFolderItem(static_cast<HTREEITEM>(dir->m_hItem), sub);
    if (dir == m_model.Current()) {
      ListView_SetItemCountEx(m_hList, int(dir->RowCount()), LVSICF_NOSCROLL);
      ::InvalidateRect(m_hList, nullptr, TRUE);
    }
  } else if (!dir->m_bPlaceholder && dir->m_hItem && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    TVINSERTSTRUCTW ph{};
    ph.hParent = static_cast<HTREEITEM>(dir->m_hItem);
    ph.hInsertAfter = TVI_LAST;
    ph.item.mask = TVIF_TEXT | TVIF_PARAM;
    ph.item.pszText = const_cast<wchar_t*>(kPhony);
    ::SendMessageW(m_hTree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ph));
    dir->m_bPlaceholder = true;
  }
}

void CMainFrame::OnEntryDeleted(const char16_t* path) {
  if (!path) return;
#if defined(QVF_HAVE_AUDIT)
  if (m_pAuditLog) m_pAuditLog->AddRecordCached(11, path, nullptr, QX_INVALID_HANDLE);
#endif
  // The deleted entry's folder, found by walking its path from the root.
  std::vector<std::u16string> parts = CFolderModel::SplitPath(path);
  if (parts.empty()) return;
  TDirectory* dir = &m_model.Root();
  for (size_t i = 0; i + 1 < parts.size() && dir; ++i) dir = dir->FindSubdir(parts[i]);
  if (!dir) return;
  const std::u16string& name = parts.back();
  TDirectory* gone = dir->FindSubdir(name);
  bool currentInside = false;
  for (TDirectory* d = m_model.Current(); d && gone; d = d->m_pParent)
    if (d == gone) currentInside = true;
  m_bQuietList = true;
  ListView_SetItemState(m_hList, -1, 0, LVIS_SELECTED);
  if (currentInside) ListView_SetItemCountEx(m_hList, 0, 0);
  m_bQuietList = false;
  if (gone && gone->m_hItem) {
    HTREEITEM item = static_cast<HTREEITEM>(gone->m_hItem);
    if (currentInside) TreeView_SelectItem(m_hTree, static_cast<HTREEITEM>(dir->m_hItem));
    gone->m_hItem = nullptr;
    TreeView_DeleteItem(m_hTree, item);
  }
  if (!m_model.RemoveEntry(dir, name)) return;
  if (dir == m_model.Current()) {
    ListView_SetItemCountEx(m_hList, int(dir->RowCount()), LVSICF_NOSCROLL);
    ::InvalidateRect(m_hList, nullptr, TRUE);
  }
}

// ---------------------------------------------------------------------------
// Commands

void CMainFrame::OnCommand(UINT id, UINT code, HWND ctl) {
  if (ctl && code != BN_CLICKED && ctl != m_hToolbar) return;
  auto managed = ManagedCommands();
  if (std::find(managed.begin(), managed.end(), id) != managed.end()) {
    UpdateCommandStates(!m_bWorkerRunning);
    if (!IsCommandEnabled(id)) return;
  }
  switch (id) {
    case ID_FILE_OPEN:
      if (m_bListFocus) OpenSelectedRow();
      break;
    case ID_RENAME:
      if (m_bListFocus) {
        int row = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED);
        if (row >= 0) ListView_EditLabel(m_hList, row);
      } else {
        HTREEITEM cur = TreeView_GetSelection(m_hTree);
        if (cur && cur != m_hRootItem) TreeView_EditLabel(m_hTree, cur);
      }
      break;
    case ID_CHANGE_PASSWORD:
      OnChangePassword(false);
      break;
    case ID_CHANGE_RO_PASSWORD:
      OnChangePassword(true);
      break;
    case ID_DEFAULT_ENCRYPTION:
      OnToggleDefaultEncryption();
      break;
    case ID_APP_EXIT:
      ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      break;
    case ID_SELECT_ALL:
      if (m_bListFocus) ListView_SetItemState(m_hList, -1, LVIS_SELECTED, LVIS_SELECTED);
      break;
    case ID_RESTORE_WARNINGS:
      OnRestoreAllWarnings();
      break;
    case ID_VIEW_REFRESH:
      Refresh();
      break;
    case ID_UP:
      GoUp();
      break;
    case ID_NEXT_PANE:
      ::SetFocus(::GetFocus() == m_hList ? m_hTree : m_hList);
      break;
    case ID_APP_ABOUT: {
      std::u16string title = T(u"$IDR_MAINFRAME");
      ::MessageBoxW(m_hWnd, AsWide(title.c_str()), AsWide(title.c_str()), MB_OK | MB_ICONINFORMATION);
      break;
    }
    case ID_EXTRACT:
      ExtractSelection(std::u16string());
      break;
    case ID_ADD_FILES:
      OnAddFiles();
      break;
    case ID_ADD_FOLDER:
      OnAddFolder();
      break;
    case ID_DELETE:
      OnDelete();
      break;
    case ID_NEW_FOLDER:
      OnNewEntry(true);
      break;
    case ID_NEW_FILE:
      OnNewEntry(false);
      break;
    default:
      break;
  }
}

void CMainFrame::OnChangePassword(bool readOnly) {
  if (!m_pFileSystem) return;
  if (readOnly) {
    std::u16string refusal =
        ReadOnlyPasswordChangeRefusal(m_bMediaReadOnly, m_bReadOnlyPassword, m_userData.m_bUserMayChangeReadOnlyPassword);
    if (!refusal.empty()) {
      UiMessage(m_hWnd, refusal, MB_ICONERROR);
      return;
    }
  }
  uint32_t status = m_pFileSystem->ChangePassword(&CMainFrame::PasswordCallback, readOnly);
  CChangeResult r = ChangePasswordResult(status, readOnly);
  if (!r.key.empty()) UiMessage(m_hWnd, r.key, r.information ? MB_ICONINFORMATION : MB_ICONERROR);
  if (r.closeFrame) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CMainFrame::OnRestoreAllWarnings() {
  m_userData.RestoreAllWarnings();
  m_userData.Save(m_pFileSystem, m_bMediaReadOnly);
}

void CMainFrame::OnToggleDefaultEncryption() {
  if (!m_pFileSystem) return;
  m_bDefaultEncryption = !m_bDefaultEncryption;
  bool flag = m_bDefaultEncryption;
  m_pFileSystem->SetDefaultEncryptionMode(&flag);
  if (m_hMenu)
    ::CheckMenuItem(m_hMenu, ID_DEFAULT_ENCRYPTION, MF_BYCOMMAND | (m_bDefaultEncryption ? MF_CHECKED : MF_UNCHECKED));
}

void CMainFrame::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
  if (!m_hStatus) return;
  if (flags == 0xFFFF && !menu) {
    ::SendMessageW(m_hStatus, SB_SIMPLE, FALSE, 0);
    return;
  }
  std::u16string text;
  if (!(flags & (MF_POPUP | MF_SEPARATOR)) && item) {
    wchar_t buf[512] = L"";
    if (::LoadStringW(::GetModuleHandleW(nullptr), item, buf, 512) > 0) {
      std::u16string s = UiText(std::u16string(AsU16(buf)));
      size_t nl = s.find(u'\n');
      text = nl == std::u16string::npos ? s : s.substr(0, nl);
    }
  }
  ::SendMessageW(m_hStatus, SB_SIMPLE, TRUE, 0);
  ::SendMessageW(m_hStatus, SB_SETTEXTW, 255 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(text.c_str()));
}

void CMainFrame::OnContextMenu(HWND wnd, int x, int y) {
  if (m_bWorkerRunning || m_bMenuTracking) return;
  HMENU bar = ::LoadMenuW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_CONTEXTMENU));
  if (!bar) return;
  HMENU menu = ::GetSubMenu(bar, 0);
  LocaliseMenu(menu);
  UpdateCommandStates(true);
  POINT pt{x, y};
  HTREEITEM hit = nullptr;
  if (wnd == m_hList) {
    if (x == -1 && y == -1) {
      RECT r;
      ::GetWindowRect(m_hList, &r);
      pt = POINT{r.left + 10, r.top + 10};
    }
    if (ListView_GetSelectedCount(m_hList) == 0) {
      for (UINT id : {ID_FILE_OPEN, ID_EXTRACT, ID_CTRL_M, ID_RENAME, ID_DELETE, ID_PROPERTIES})
        ::DeleteMenu(menu, id, MF_BYCOMMAND);
    }
    ::SetMenuDefaultItem(menu, 0, TRUE);
  } else if (wnd == m_hTree) {
    TVHITTESTINFO ht{};
    ht.pt = pt;
    ::ScreenToClient(m_hTree, &ht.pt);
    hit = TreeView_HitTest(m_hTree, &ht);
    if (x == -1 && y == -1) {
      hit = TreeView_GetSelection(m_hTree);
      RECT r;
      ::GetWindowRect(m_hTree, &r);
      pt = POINT{r.left + 10, r.top + 10};
    }
    if (!hit) {
      ::DestroyMenu(bar);
      return;
    }
    m_hPrevDropItem = TreeView_GetDropHilight(m_hTree);
    TreeView_SelectDropTarget(m_hTree, hit);
    ::DeleteMenu(menu, ID_SELECT_ALL, MF_BYCOMMAND);
    ::DeleteMenu(menu, ID_FILE_OPEN, MF_BYCOMMAND);
    int n = ::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
      if (::GetSubMenu(menu, i)) {
        ::DeleteMenu(menu, UINT(i), MF_BYPOSITION);
        break;
      }
    }
    ::SetMenuDefaultItem(menu, ID_EXTRACT, FALSE);
  } else {
    ::DestroyMenu(bar);
    return;
  }
  // No separator at either end or next to another one.
  for (int i = ::GetMenuItemCount(menu) - 1; i >= 0; --i) {
    bool sep = (::GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_SEPARATOR) && !::GetSubMenu(menu, i);
    int n = ::GetMenuItemCount(menu);
    bool nextSep = i + 1 < n && (::GetMenuState(menu, UINT(i + 1), MF_BYPOSITION) & MF_SEPARATOR) &&
                   !::GetSubMenu(menu, i + 1);
    if (sep && (i == 0 || i == n - 1 || nextSep)) ::DeleteMenu(menu, UINT(i), MF_BYPOSITION);
  }
  for (uint32_t id : ManagedCommands())
    ::EnableMenuItem(menu, id, MF_BYCOMMAND | (IsCommandEnabled(id) ? MF_ENABLED : MF_GRAYED));
  ::TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, m_hWnd, nullptr);
  if (hit) TreeView_SelectDropTarget(m_hTree, m_hPrevDropItem);
  ::DestroyMenu(bar);
}

// ---------------------------------------------------------------------------
// Notifications

LRESULT CMainFrame::OnNotify(NMHDR* hdr) {
  if (hdr->hwndFrom == m_hToolbar && hdr->code == TTN_GETDISPINFOW) return 0;
  if (hdr->idFrom == IDC_TREE) {
    switch (hdr->code) {
      case TVN_ITEMEXPANDINGW: {
        auto* nm = reinterpret_cast<NMTREEVIEWW*>(hdr);
        if (nm->action & TVE_EXPAND) ExpandFolder(nm->itemNew.hItem);
        return 0;
      }
      case TVN_SELCHANGEDW: {
        auto* nm = reinterpret_cast<NMTREEVIEWW*>(hdr);
        SelectFolderItem(nm->itemNew.hItem);
        return 0;
      }
      case TVN_BEGINLABELEDITW: {
        auto* nm = reinterpret_cast<NMTVDISPINFOW*>(hdr);
        bool refuse = nm->item.hItem == m_hRootItem || IsReadOnly() || !nm->item.pszText || !nm->item.pszText[0];
        m_bLabelEditRefused = refuse;
        return refuse ? TRUE : FALSE;
      }
      case TVN_ENDLABELEDITW: {
        auto* nm = reinterpret_cast<NMTVDISPINFOW*>(hdr);
        return OnEndLabelEdit(true, nm->item.hItem, nm->item.pszText) ? TRUE : FALSE;
      }
      case NM_SETFOCUS:
        m_bListFocus = false;
        UpdateCommandStates(!m_bWorkerRunning);
        return 0;
    }
    return 0;
  }
  if (hdr->idFrom == IDC_LIST) {
    TDirectory* dir = m_model.Current();
    switch (hdr->code) {
      case LVN_GETDISPINFOW: {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
        bool folder = false;
        TFATEntry* e = dir ? dir->Row(size_t(di->item.iItem), &folder) : nullptr;
        if (!e) return 0;
        if (di->item.mask & LVIF_TEXT) {
          std::u16string text;
          switch (di->item.iSubItem) {
            case 0: text = e->m_strName; break;
            case 1: text = e->m_strType; break;
            case 2: if (!folder) text = CFolderModel::FormatSize(e->m_nSize); break;
            case 3: text = FormatDateTime(e->m_ftWrite); break;
          }
          if (di->item.cchTextMax > 0) {
            size_t n = std::min<size_t>(text.size(), size_t(di->item.cchTextMax - 1));
            memcpy(di->item.pszText, text.data(), n * sizeof(wchar_t));
            di->item.pszText[n] = 0;
          }
        }
        if (di->item.mask & LVIF_IMAGE) {
          if (e->m_nIcon < 0) e->m_nIcon = folder ? m_nClosedFolderIcon : ShellIconIndex(e->m_strName, false);
          di->item.iImage = e->m_nIcon;
        }
        return 0;
      }
      case LVN_ODFINDITEMW: {
        auto* fi = reinterpret_cast<NMLVFINDITEMW*>(hdr);
        if (!dir || !(fi->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !fi->lvfi.psz) return -1;
        std::u16string text(AsU16(fi->lvfi.psz));
        if (fi->lvfi.flags & LVFI_PARTIAL) {
          // Type-to-select gives a prefix.
          for (size_t i = size_t(std::max(0, fi->iStart)); i < dir->RowCount(); ++i) {
            TFATEntry* e = dir->Row(i);
            if (e->m_strName.size() >= text.size() &&
                CFolderModel::EqualNoCase(e->m_strName.substr(0, text.size()), text))
              return LRESULT(i);
          }
          return -1;
        }
        return CFolderModel::FindRow(dir, text, fi->iStart);
      }
      case LVN_COLUMNCLICK: {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(hdr);
        if (!dir) return 0;
        CFolderModel::ClickColumn(dir, nm->iSubItem);
        ShowSortState();
        ListView_SetItemCountEx(m_hList, int(dir->RowCount()), LVSICF_NOSCROLL);
        ::InvalidateRect(m_hList, nullptr, TRUE);
        return 0;
      }
      case LVN_ITEMCHANGED:
      case LVN_ODSTATECHANGED:
        if (m_bQuietList) return 0;
        UpdateSelectionStatus();
        UpdateCommandStates(!m_bWorkerRunning);
        return 0;
      case NM_DBLCLK:
        if (reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem >= 0) OpenSelectedRow();
        return 0;
      case LVN_KEYDOWN:
        if (reinterpret_cast<NMLVKEYDOWN*>(hdr)->wVKey == VK_RETURN && !m_bLabelEditRefused)
          ::PostMessageW(m_hWnd, WM_COMMAND, ID_FILE_OPEN, 0);
        m_bLabelEditRefused = false;
        return 0;
      case LVN_BEGINLABELEDITW:
        return IsReadOnly() ? TRUE : FALSE;
      case LVN_ENDLABELEDITW: {
        auto* nm = reinterpret_cast<NMLVDISPINFOW*>(hdr);
        OnEndLabelEdit(false, reinterpret_cast<void*>(intptr_t(nm->item.iItem)), nm->item.pszText);
        return FALSE;  // the owner-data list shows the model's name
      }
      case NM_SETFOCUS:
        m_bListFocus = true;
        m_bSelectAllEnabled = true;
        UpdateCommandStates(!m_bWorkerRunning);
        return 0;
      case NM_KILLFOCUS: {
        std::u16string ready = T(u"$IDS_READY");
        ::SendMessageW(m_hStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(ready.c_str()));
        ::SendMessageW(m_hStatus, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L""));
        return 0;
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Message filter

bool CMainFrame::PreTranslateMessage(MSG* msg) {
  if (!m_hWnd) return false;
  if (m_bWorkerRunning) {
    UINT m = msg->message;
    bool input = (m >= WM_KEYFIRST && m <= WM_KEYLAST) || m == WM_CONTEXTMENU || m == WM_LBUTTONDOWN ||
                 m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK ||
                 m == WM_MBUTTONDBLCLK || m == WM_NCLBUTTONDOWN || m == WM_NCRBUTTONDOWN;
    if (m == WM_SYSCOMMAND) {
      UINT cmd = UINT(msg->wParam) & 0xFFF0;
      input = cmd != SC_MINIMIZE && cmd != SC_MAXIMIZE && cmd != SC_RESTORE;
    }
    if (input && !(m_hStopDlg && (msg->hwnd == m_hStopDlg || ::IsChild(m_hStopDlg, msg->hwnd)))) {
      ::MessageBeep(MB_ICONEXCLAMATION);
      return true;
    }
    return false;
  }
  // A label edit takes Enter, Delete, Escape and Ctrl keys itself.
  if (msg->message == WM_KEYDOWN) {
    HWND edit = TreeView_GetEditControl(m_hTree);
    if (!edit) edit = ListView_GetEditControl(m_hList);
    if (edit && (msg->hwnd == edit)) {
      WPARAM k = msg->wParam;
      if (k == VK_RETURN || k == VK_DELETE || k == VK_ESCAPE || (::GetKeyState(VK_CONTROL) & 0x8000)) return false;
    }
  }
  if (m_hAccel && (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)))
    return ::TranslateAcceleratorW(m_hWnd, m_hAccel, msg) != 0;
  return false;
}

// ---------------------------------------------------------------------------
// File operations

void CMainFrame::AddToWipeList(std::vector<std::u16string>* list, const std::u16string& path) {
  for (const auto& p : *list)
    if (CFolderModel::EqualNoCase(p, path)) return;
  list->push_back(path);
}

TDirectory* CMainFrame::TreeCurrentFolder() const {
  return m_hTree ? FolderOfItem(TreeView_GetSelection(m_hTree)) : nullptr;
}

void CMainFrame::CollectSelection(std::vector<std::u16string>* folders, std::vector<std::u16string>* files) const {
  if (m_bListFocus) {
    TDirectory* dir = m_model.Current();
    if (!dir) return;
    for (int i = ListView_GetNextItem(m_hList, -1, LVNI_SELECTED); i >= 0;
         i = ListView_GetNextItem(m_hList, i, LVNI_SELECTED)) {
      bool folder = false;
      TFATEntry* e = dir->Row(size_t(i), &folder);
      if (!e) continue;
      (folder ? folders : files)->push_back(CFolderModel::ChildPath(dir, e->m_strName));
    }
    return;
  }
  if (TDirectory* dir = TreeCurrentFolder()) folders->push_back(CFolderModel::PathOf(dir));
}

bool CMainFrame::StartOp(int kind, COperationContext* ctx, const char16_t* errKey) {
  std::unique_ptr<COperationContext> owned(ctx);
  if (m_bWorkerRunning) {
    ::MessageBeep(MB_ICONEXCLAMATION);
    return false;
  }
  // The previous worker has sent its last message and is only returning.
  m_thread.Wait();
  owned->m_hFrame = m_hWnd;
  m_hOldCursor = ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
  UpdateCommandStates(false);
  ::InterlockedExchange(&m_lStop, 0);
  m_bWorkerRunning = true;
  owned->m_plStop = &m_lStop;
  m_pOp = std::move(owned);
  if (!m_thread.Start(kind, m_pOp.get())) {
    m_pOp.reset();
    m_bWorkerRunning = false;
    ::SetCursor(m_hOldCursor ? m_hOldCursor : ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    UpdateCommandStates(true);
    UiMessage(m_hWnd, errKey, MB_ICONERROR);
    return false;
  }
  return true;
}

bool CMainFrame::ExtractSelection(const std::u16string& destination) {
  if (!m_pFileSystem || !m_pWin32FileSystem || m_bWorkerRunning) return false;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  CollectSelection(&ctx->m_lstFolders, &ctx->m_lstFiles);
  if (ctx->m_lstFolders.empty() && ctx->m_lstFiles.empty()) return false;
  std::u16string dst = destination;
  if (dst.empty() && !QxBrowseForFolder(m_hWnd, u"$IDS_SELECTFOLDER", &dst)) return false;
  if (dst.empty()) return false;
  if (dst.back() != u'\\') dst += u'\\';
  ctx->m_pSrcFs = m_pFileSystem;
  ctx->m_pDstFs = m_pWin32FileSystem;
  ctx->m_strDestFolder = dst;
  ctx->m_chDrive = m_cDriveLetter;
  ctx->m_bConfirmOverwrite = 1;
  return StartOp(OP_EXTRACT, ctx.release(), u"$IDS_ERR_COPY_THREAD");
}

bool CMainFrame::CopyIn(const std::vector<std::u16string>& files, const std::vector<std::u16string>& folders,
                        TDirectory* destination) {
  if (!m_pFileSystem || !m_pWin32FileSystem || !destination || m_bWorkerRunning) return false;
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return false;
  }
  if (files.empty() && folders.empty()) return false;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  ctx->m_pSrcFs = m_pWin32FileSystem;
  ctx->m_pDstFs = m_pFileSystem;
  ctx->m_lstFiles = files;
  ctx->m_lstFolders = folders;
  std::u16string dst = CFolderModel::PathOf(destination);
  if (dst.empty() || dst.back() != u'\\') dst += u'\\';
  ctx->m_strDestFolder = dst;
  ctx->m_pDestDir = destination;
  ctx->m_chDrive = m_cDriveLetter;
  ctx->m_bConfirmOverwrite = 1;
  return StartOp(OP_COPY_IN, ctx.release(), u"$IDS_ERR_COPY_THREAD");
}

void CMainFrame::OnAddFiles() {
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  std::vector<std::u16string> files;
  if (!QxChooseFilesToAdd(m_hWnd, &files)) return;
  CopyIn(files, {}, TreeCurrentFolder());
}

void CMainFrame::OnAddFolder() {
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  std::u16string folder;
  if (!QxBrowseForFolder(m_hWnd, u"$IDS_ADDFOLDER_TITLE", &folder, false)) return;
  CopyIn({}, {folder}, m_bListFocus && m_model.Current() ? m_model.Current() : TreeCurrentFolder());
}

void CMainFrame::OnDelete() {
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  if (m_bWorkerRunning) {
    ::MessageBeep(MB_ICONEXCLAMATION);
    return;
  }
  if (!m_pFileSystem || m_bLabelEditRefused) return;
  if (!m_bListFocus && TreeView_GetSelection(m_hTree) == m_hRootItem) return;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  CollectSelection(&ctx->m_lstFolders, &ctx->m_lstFiles);
  if (ctx->m_lstFolders.empty() && ctx->m_lstFiles.empty()) return;
  const uint64_t total = DeleteTotal(m_pFileSystem, ctx->m_lstFolders, ctx->m_lstFiles);
  const std::u16string& first = ctx->m_lstFolders.empty() ? ctx->m_lstFiles.front() : ctx->m_lstFolders.front();
  CConfirmDeleteDlg confirm(DeleteConfirmText(total, OpsBaseName(first)));
  if (!confirm.Ask(m_hWnd)) return;
  m_bQuietList = true;
  ListView_SetItemState(m_hList, -1, 0, LVIS_SELECTED);
  m_bQuietList = false;
  ctx->m_pSrcFs = m_pFileSystem;
  ctx->m_chDrive = m_cDriveLetter;
  ctx->m_qwTotal = total;
  StartOp(OP_DELETE, ctx.release(), u"$IDS_ERR_DELETE_THREAD");
}

void CMainFrame::OnNewEntry(bool isFolder) {
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return;
  }
  TDirectory* dir = m_model.Current();
  if (!m_pFileSystem || !dir) return;
  const std::u16string folder = CFolderModel::PathOf(dir);
  std::u16string name, error;
  if (!CreateNewEntry(m_pFileSystem, folder, isFolder, &name, &error)) {
    if (!error.empty()) UiMessage(m_hWnd, error, MB_ICONERROR);
    return;
  }
  const std::u16string path = CFolderModel::ChildPath(dir, name);
  QX_FIND_DATAW data{};
  QXHANDLE h = m_pFileSystem->FindFirstFile(path.c_str(), &data);
  if (h != QX_INVALID_HANDLE) {
    m_pFileSystem->FindClose(h);
    OnEntryAdded(&data, dir);
  } else {
    ReadFolder(dir);
    ListView_SetItemCountEx(m_hList, int(dir->RowCount()), LVSICF_NOSCROLL);
  }
  ::InvalidateRect(m_hList, nullptr, TRUE);
  m_bJustCreated = true;
  int row = CFolderModel::FindRow(dir, name, 0);
  if (row < 0) return;
  m_bQuietList = true;
  ListView_SetItemState(m_hList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  m_bQuietList = false;
  ListView_SetItemState(m_hList, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_EnsureVisible(m_hList, row, FALSE);
  ::SetFocus(m_hList);
  ListView_EditLabel(m_hList, row);
}

bool CMainFrame::OnEndLabelEdit(bool inTree, void* item, const wchar_t* text) {
  if (!m_pFileSystem || !text || !text[0]) return false;
  TDirectory* parent = nullptr;
  TFATEntry* entry = nullptr;
  TDirectory* folderEntry = nullptr;
  if (inTree) {
    folderEntry = FolderOfItem(static_cast<HTREEITEM>(item));
    if (!folderEntry || !folderEntry->m_pParent) return false;
    parent = folderEntry->m_pParent;
    entry = folderEntry;
  } else {
    parent = m_model.Current();
    bool folder = false;
    entry = parent ? parent->Row(size_t(reinterpret_cast<intptr_t>(item)), &folder) : nullptr;
    if (!entry) return false;
    if (folder) folderEntry = static_cast<TDirectory*>(entry);
  }
  if (IsReadOnly()) {
    UiMessage(m_hWnd, u"$IDS_READ_ONLY_MEDIA", MB_ICONERROR);
    return false;
  }
  const std::u16string newName(AsU16(text));
  if (newName == entry->m_strName) return false;  // nothing changed
  CRenameResult r =
      RenameEntry(m_pFileSystem, CFolderModel::PathOf(parent), entry->m_strName, newName, &m_bJustCreated);
  if (!r.strError.empty()) UiMessage(m_hWnd, r.strError, MB_ICONERROR);
  if (!r.bRenamed) return false;
  WriteOpsAudit(m_pAuditLog, r.nAuditAction, r.strFirst, r.strSecond);
  entry->m_strName = newName;
  entry->m_nIcon = -1;
  if (folderEntry && folderEntry->m_hItem && !inTree) {
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = static_cast<HTREEITEM>(folderEntry->m_hItem);
    tv.pszText = const_cast<wchar_t*>(text);
    ::SendMessageW(m_hTree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  }
  CFolderModel::Sort(parent);
  if (parent == m_model.Current()) {
    ListView_SetItemCountEx(m_hList, int(parent->RowCount()), LVSICF_NOSCROLL);
    ::InvalidateRect(m_hList, nullptr, TRUE);
  }
  m_pFileSystem->FlushFileBuffers(QX_INVALID_HANDLE);
  return true;
}

void CMainFrame::OnProgressBegin(LPARAM range) {
  if (!m_hStatus) return;
  RECT rc{};
  ::SendMessageW(m_hStatus, SB_GETRECT, 3, reinterpret_cast<LPARAM>(&rc));
  if (!m_hProgress)
    m_hProgress = ::CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE, rc.left + 1, rc.top + 1,
                                    rc.right - rc.left - 2, rc.bottom - rc.top - 2, m_hStatus, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
  if (m_hProgress) {
    ::SendMessageW(m_hProgress, PBM_SETRANGE32, 0, range);
    ::SendMessageW(m_hProgress, PBM_SETPOS, 0, 0);
  }
  if (m_hStopDlg) {
    ::SendMessageW(m_hStatus, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&rc));
    ::SetWindowPos(m_hStopDlg, HWND_TOP, rc.left + 2, rc.top + 1, rc.right - rc.left - 4, rc.bottom - rc.top - 2,
                   SWP_SHOWWINDOW);
  }
}

void CMainFrame::OnProgressEnd() {
  if (m_hStopDlg) ::ShowWindow(m_hStopDlg, SW_HIDE);
  if (m_hProgress) ::DestroyWindow(m_hProgress);
  m_hProgress = nullptr;
}

void CMainFrame::OnItemDone(const char16_t* source, const char16_t* destination) {
  if (!source) return;
  const std::u16string dst = destination ? destination : u"";
  CItemDoneAction a = ItemDoneAction(m_thread.Kind(), source, dst);
  WriteItemDoneAudit(m_pAuditLog, a);
  if (a.bAddToExtractedFiles && !dst.empty()) AddToWipeList(&m_lstExtractedFiles, dst);
}

void CMainFrame::OnOperationDone(WPARAM, TDirectory* target) {
  // The worker touches nothing after this message: its context goes now.
  m_pOp.reset();
  ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
#if defined(QVF_HAVE_AUDIT)
  if (m_pAuditLog && m_pAuditLog->GetCachedCount()) m_pAuditLog->FlushCachedRecords(QX_INVALID_HANDLE);
#endif
  ::InterlockedExchange(&m_lStop, 0);
  m_bWorkerRunning = false;
  UpdateCommandStates(true);
  if (target && target == m_model.Current() && m_pFileSystem) {
    ReadFolder(target);
    ListView_SetItemCountEx(m_hList, int(target->RowCount()), LVSICF_NOSCROLL);
    ::InvalidateRect(m_hList, nullptr, TRUE);
  }
  ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
  std::u16string ready = T(u"$IDS_READY");
  if (m_hStatus) ::SendMessageW(m_hStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(ready.c_str()));
}

void CMainFrame::PumpUntilWorkerEnds() {
  MSG msg;
  while (m_bWorkerRunning) {
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        ::PostQuitMessage(int(msg.wParam));
        break;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    } else {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  m_thread.Wait();
}

void CMainFrame::WipeHostFilesOnClose() {
  // Extracted files and folders are the user's own copies: they are wiped
  // only after the user agreed, which the exit-wipe confirmation asks. Until
  // it does, only the program's temporary folders are wiped.
  if (!m_pWin32FileSystem || m_lstTempFolders.empty()) return;
  std::unique_ptr<COperationContext> ctx(new COperationContext);
  ctx->m_pSrcFs = m_pWin32FileSystem;
  ctx->m_lstTempFolders = m_lstTempFolders;
  ctx->m_qwTotal = DeleteTotal(m_pWin32FileSystem, m_lstTempFolders, {});
  if (StartOp(OP_WIPE_HOST, ctx.release(), u"$IDS_ERR_WIPE_THREAD")) PumpUntilWorkerEnds();
  m_lstTempFolders.clear();
}
