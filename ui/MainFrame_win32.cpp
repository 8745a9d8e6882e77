// The explorer frame's window itself: creation of its bars and views,
// layout, the message procedure, command states and the message filter.
#include "ui/MainFrame.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "app/StringTable.h"
#include "ui/FrameMessages.h"
#include "platform/Utf.h"
#include "ui/MainFrameShared.h"
#include "ui/UiServices.h"
#include "ui/res/ui_resource.h"

using namespace mainframe;

namespace {

// Registered once per process; Create reuses the class when GetClassInfoExW already finds it.
const wchar_t kFrameClass[] = L"QvfExplorerMainFrame";

// Measures text in the pixel units of the window's own font, selecting that font into the DC and
// restoring the previous one before release; a window with no font is measured in the DC's default
// font.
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

}  // namespace

std::u16string CMainFrame::s_strMediumOverride;
IPolicyReader* CMainFrame::s_pPolicyReader = nullptr;

// The model asks ShellTypeName for each entry's type text.
CMainFrame::CMainFrame() {
  m_model.SetTypeNamer(&ShellTypeName);
}

// The worker thread is waited for before CloseFilesystem, so the two never overlap; handles
// created by CreateBars and SetAccessPane are released here.
CMainFrame::~CMainFrame() {
  m_thread.Wait();
  CloseFilesystem();
  if (m_hAccel) ::DestroyAcceleratorTable(m_hAccel);
  if (m_hToolImages) ImageList_Destroy(m_hToolImages);
  if (m_hToolDisabled) ImageList_Destroy(m_hToolDisabled);
  if (m_hPaneIcon) ::DestroyIcon(m_hPaneIcon);
}

// Returns null if class registration or window creation fails. this travels in the create
// parameters so WndProcThunk can bind the window to the object on WM_NCCREATE.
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

// Messages that arrive before WM_NCCREATE find no pointer in GWLP_USERDATA and go to
// DefWindowProcW. The pointer is cleared only after WindowProc handles WM_NCDESTROY, so that
// handler still sees m_hWnd.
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

// Cases that break fall through to DefWindowProcW for default handling; cases that return bypass
// it.
LRESULT CMainFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return OnCreate();
    // The rebar and status bar size themselves from a bare WM_SIZE, then LayoutChildren fits the
    // views into what they leave.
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
      // While the worker runs every managed command is greyed as the popup opens.
      UpdateCommandStates(!m_bWorkerRunning);
      break;
    case WM_ENTERMENULOOP:
      m_bMenuTracking = true;
      break;
    case WM_EXITMENULOOP:
      m_bMenuTracking = false;
      // Returns the status bar from single-text mode to its parts when the menu closes.
      if (m_hStatus) ::SendMessageW(m_hStatus, SB_SIMPLE, FALSE, 0);
      break;
    case WM_MENUSELECT:
      OnMenuSelect(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam));
      return 0;
    case WM_DEVICECHANGE:
      OnDeviceChange(UINT(wParam), lParam);
      // TRUE grants device-change queries.
      return TRUE;
    case WM_LBUTTONDOWN: {
      int x = GET_X_LPARAM(lParam);
      // The bar is the kSplitBar pixels from m_nSplitPos: with m_nSplitPos 200 a press at x 200 to
      // 203 starts a drag. Capture keeps mouse moves coming while the pointer leaves the bar.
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
        // Keeps the split at least 20 pixels from both edges: in an 800-wide client x 790 becomes
        // 780; a client narrower than 40 pins it at 20.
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
          // TRUE stops the default handling from resetting the cursor set above.
          return TRUE;
        }
      }
      break;
    case WM_SETFOCUS:
      // Focus goes back to whichever view held it last.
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
      // Compare-exchange with equal values reads m_lStop atomically without changing it.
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
        // The status text depends on the running operation's kind; an empty result leaves the
        // status bar as it was.
        std::u16string text = ItemStartedText(m_thread.Kind(), reinterpret_cast<const char16_t*>(wParam));
        if (!text.empty()) ::SendMessageW(m_hStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
      }
      return 0;
    case UM_ITEM_DONE:
      OnItemDone(reinterpret_cast<const char16_t*>(wParam), reinterpret_cast<const char16_t*>(lParam));
      return 0;
    case UM_REGISTER_EXTRACTED_FOLDER:
      // Folders are recorded only while an extract operation is running.
      if (wParam && m_bWorkerRunning && m_thread.Kind() == OP_EXTRACT)
        AddToWipeList(&m_lstExtractedFolders, reinterpret_cast<const char16_t*>(wParam));
      return 0;
    case UM_OPERATION_DONE:
      OnOperationDone(wParam, reinterpret_cast<TDirectory*>(lParam));
      return 0;
    case UM_DROP_ON_TREE:
      OnDropOnTree(reinterpret_cast<const SDropLists*>(wParam), reinterpret_cast<HTREEITEM>(lParam));
      return 0;
    case UM_DROP_ON_LIST:
      OnDropOnList(reinterpret_cast<const SDropLists*>(wParam), int(lParam));
      return 0;
    case UM_FILE_CHANGED: {
      std::u16string mediumPath, tempPath;
      TakeFileChanged(wParam, lParam, &mediumPath, &tempPath);
      OnFileChanged(mediumPath, tempPath);
      return 0;
    }
    case WM_TIMER:
      // Only timer 0 drives write-back; other timer ids are ignored.
      if (wParam == 0) OnWriteBackTimer();
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      // Drop targets are revoked while the window still exists; PostQuitMessage then ends the
      // message loop.
      RevokeDropTargets();
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Creation

void CMainFrame::CreateBars() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  // 1. Menu bar from menu 128, localised.
  m_hMenu = ::LoadMenuW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME));
  if (m_hMenu) {
    // Menu texts are translated before the menu is attached.
    QxTranslateMenu(m_hMenu);
    ::SetMenu(m_hWnd, m_hMenu);
  }
  m_hAccel = ::LoadAcceleratorsW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME));

  // 2. Toolbar from toolbar resource 128 (24 x 24).
  m_hToolbar = ::CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                                 WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER |
                                     CCS_NORESIZE | CCS_NOPARENTALIGN,
                                 0, 0, 0, 0, m_hWnd, nullptr, inst, nullptr);
  ::SendMessageW(m_hToolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  // Button images are 24 pixels wide; magenta pixels become transparent.
  m_hToolImages = ImageList_LoadImageW(inst, MAKEINTRESOURCEW(IDR_MAINFRAME), 24, 0, RGB(255, 0, 255), IMAGE_BITMAP,
                                       LR_CREATEDIBSECTION);
  m_hToolDisabled = ImageList_LoadImageW(inst, MAKEINTRESOURCEW(IDB_TOOLBAR_DISABLED), 24, 0, RGB(255, 0, 255),
                                         IMAGE_BITMAP, LR_CREATEDIBSECTION);
  ::SendMessageW(m_hToolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hToolImages));
  ::SendMessageW(m_hToolbar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(m_hToolDisabled));
  std::vector<TBBUTTON> buttons;
  // The resource is read as WORDs: data[0] must be 1 and data[3] holds the item count, followed by
  // one command id per item. The count is capped by what the size holds: 28 bytes allow (28 - 8) /
  // 2 = 10 ids.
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
        // Id 0 is a separator and takes no image; each other button takes the next image, so
        // images follow button order with separators skipped.
        if (b.idCommand == 0) {
          b.fsStyle = BTNS_SEP;
        } else {
          b.iBitmap = image++;
          b.fsState = TBSTATE_ENABLED;
          b.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE;
          // -1 means no label; buttons listed in kTexts get one below.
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
        // TB_ADDSTRINGW reads a list of null-terminated strings ending with an empty one, so the
        // added nulls end both the string and the list.
        s.push_back(0);
        s.push_back(0);
        // The message returns the new string's index, which is what iString needs.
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
  // A zero height from TB_GETMAXSIZE falls back to 44 pixels.
  band.cyMinChild = tbSize.cy ? tbSize.cy : 44;
  band.cx = tbSize.cx;
  ::SendMessageW(m_hRebar, RB_INSERTBANDW, WPARAM(-1), reinterpret_cast<LPARAM>(&band));
}

void CMainFrame::CreateStatusBar() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  m_hStatus = ::CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                                m_hWnd, nullptr, inst, nullptr);
  // Each text pane gets its text's width plus 12 pixels of padding; the third is never under 120
  // pixels and the fourth width is fixed at 90.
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
  // The access pane starts out showing full access.
  SetAccessPane(false);
}

// SB_SETPARTS takes right edges. With client width 800 and widths 100, 80, 120, 90 the total is
// 410, so the edges are 390, 490, 570, 690 and -1; the first pane takes the slack (at least 40
// pixels) and the last runs to the edge.
void CMainFrame::LayoutStatusPanes() {
  if (!m_hStatus) return;
  RECT rc;
  ::GetClientRect(m_hStatus, &rc);
  int right[5];
  int total = m_aPaneWidth[0] + m_aPaneWidth[1] + m_aPaneWidth[2] + m_aPaneWidth[3] + 20;
  right[0] = std::max<int>(rc.right - total, 40);
  for (int i = 1; i < 5; ++i) right[i] = right[i - 1] + m_aPaneWidth[i - 1];
  // The loop's value for right[4] is overwritten with -1, so the fourth width only reserves room
  // through total.
  right[4] = -1;
  ::SendMessageW(m_hStatus, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(right));
  PlaceStatusChildren();
}

void CMainFrame::SetAccessPane(bool readOnly) {
  std::u16string text = T(readOnly ? u"$IDS_RO_PANE" : u"$IDS_FA_PANE");
  // The pane images are 16 x 16 bitmaps on magenta.
  HIMAGELIST images = ImageList_LoadImageW(::GetModuleHandleW(nullptr),
                                           MAKEINTRESOURCEW(readOnly ? IDI_READONLY_PANE : IDI_FULLACCESS_PANE), 16,
                                           0, RGB(255, 0, 255), IMAGE_BITMAP, LR_CREATEDIBSECTION);
  // The icon is copied out of a temporary image list, which is freed at once; a failed load leaves
  // the pane without an icon.
  HICON icon = images ? ImageList_GetIcon(images, 0, ILD_TRANSPARENT) : nullptr;
  if (images) ImageList_Destroy(images);
  ::SendMessageW(m_hStatus, SB_SETTEXTW, 4, reinterpret_cast<LPARAM>(text.c_str()));
  ::SendMessageW(m_hStatus, SB_SETICON, 4, reinterpret_cast<LPARAM>(icon));
  // The old icon is destroyed only after the status bar holds the new one.
  if (m_hPaneIcon) ::DestroyIcon(m_hPaneIcon);
  m_hPaneIcon = icon;
}

void CMainFrame::CreateViews() {
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  m_hTree = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                                  TVS_EDITLABELS | TVS_NOTOOLTIPS | TVS_SHOWSELALWAYS,
                              0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(IDC_TREE), inst, nullptr);
  // LVS_OWNERDATA makes a virtual list whose rows are asked for on demand; LVS_SHAREIMAGELISTS
  // keeps the list from destroying the shell's image list.
  m_hList = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS |
                                  LVS_SHAREIMAGELISTS | LVS_EDITLABELS | LVS_OWNERDATA,
                              0, 0, 0, 0, m_hWnd, reinterpret_cast<HMENU>(IDC_LIST), inst, nullptr);
  ListView_SetExtendedListViewStyle(m_hList, LVS_EX_FULLROWSELECT);
  // Laid out first so the list has a real width for its columns.
  LayoutChildren();

  RECT rc;
  ::GetClientRect(m_hList, &rc);
  int width = rc.right - ::GetSystemMetrics(SM_CXVSCROLL);
  // A list under 100 pixels wide sizes its columns as if 400 wide. With 600 pixels the columns get
  // 210, 150, 90 and 150.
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
  // With SHGFI_SYSICONINDEX the shell returns its system image list, which both views then share.
  HIMAGELIST sys = reinterpret_cast<HIMAGELIST>(::SHGetFileInfoW(
      windir, FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
  m_nClosedFolderIcon = info.iIcon;
  ::SHGetFileInfoW(windir, FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                   SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES | SHGFI_OPENICON);
  m_nOpenFolderIcon = info.iIcon;
  // The Windows directory's drive root, such as "C:\\", supplies the drive icon.
  wchar_t root[4] = {windir[0], L':', L'\\', 0};
  ::SHGetFileInfoW(root, 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  m_nDriveIcon = info.iIcon;
  if (sys) {
    TreeView_SetImageList(m_hTree, sys, TVSIL_NORMAL);
    ListView_SetImageList(m_hList, sys, LVSIL_SMALL);
  }
}

// The views fill the band between the rebar and the status bar. In an 800-wide client with split
// 200 the tree spans 0 to 200 and the list starts at 204 with width 596.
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
    // Status panes are re-laid on every frame layout, so the first pane follows the width.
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
    // The frame stays open without a medium; command states are not refreshed here.
    return 0;
  }

  // 8. Medium open: user data, tree root, read-only state.
  m_cDriveLetter = drive.empty() ? 0 : drive[0];
  m_userData.Load(m_pFileSystem);
  // Without a read-only password the command is removed from toolbar and menu and recorded, so
  // HasCommand and IsCommandEnabled report it gone.
  if (!m_userData.m_bReadOnlyPasswordExists) {
    ::SendMessageW(m_hToolbar, TB_DELETEBUTTON, 8, 0);
    if (m_hMenu) ::DeleteMenu(m_hMenu, ID_CHANGE_RO_PASSWORD, MF_BYCOMMAND);
    m_removedCommands.push_back(ID_CHANGE_RO_PASSWORD);
  }
  m_model.Reset();
  m_hRootItem = InsertFolderItem(TVI_ROOT, &m_model.Root());
  TreeView_SelectItem(m_hTree, m_hRootItem);
  TreeView_Expand(m_hTree, m_hRootItem, TVE_EXPAND);
  // A read-only frame shows the read-only pane and registers no drop targets.
  if (IsReadOnly()) SetAccessPane(true);
  else RegisterDropTargets();
  ::SetFocus(m_hTree);
  UpdateCommandStates(true);
  return 0;
}

// ---------------------------------------------------------------------------
// Command states

CCommandContext CMainFrame::CommandContext() const {
  CCommandContext c;
  c.workerRunning = m_bWorkerRunning;
  c.listFocus = m_bListFocus;
  c.selectedRows = m_hList ? int(::SendMessageW(m_hList, LVM_GETSELECTEDCOUNT, 0, 0)) : 0;
  // With no tree the root counts as selected.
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
  // enable false reports a running worker, so every command the worker blocks is greyed.
  if (!enable) c.workerRunning = true;
  // m_enabled is rebuilt on each call and is what IsCommandEnabled reads between updates.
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
  // A command counts as enabled only if the last update enabled it and it was not removed.
  return std::find(m_enabled.begin(), m_enabled.end(), id) != m_enabled.end() && HasCommand(id);
}

bool CMainFrame::HasCommand(UINT id) const {
  return std::find(m_removedCommands.begin(), m_removedCommands.end(), id) == m_removedCommands.end();
}

// ---------------------------------------------------------------------------
// Message filter

bool CMainFrame::PreTranslateMessage(MSG* msg) {
  if (!m_hWnd) return false;
  // Returning true swallows the message. While the worker runs, user input beeps and is swallowed
  // unless aimed at the Stop dialog or its children; other messages pass.
  if (m_bWorkerRunning) {
    UINT m = msg->message;
    bool input = (m >= WM_KEYFIRST && m <= WM_KEYLAST) || m == WM_CONTEXTMENU || m == WM_LBUTTONDOWN ||
                 m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK ||
                 m == WM_MBUTTONDBLCLK || m == WM_NCLBUTTONDOWN || m == WM_NCRBUTTONDOWN;
    if (m == WM_SYSCOMMAND) {
      // The low four bits of a system command are masked off before comparing; minimise, maximise
      // and restore pass, every other system command counts as blocked input.
      UINT cmd = UINT(msg->wParam) & 0xFFF0;
      input = cmd != SC_MINIMIZE && cmd != SC_MAXIMIZE && cmd != SC_RESTORE;
    }
    // Escape is the keyboard's Stop.
    if (m == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
      ::InterlockedExchange(&m_lStop, 1);
      return true;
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
      // Returning false here keeps these keys out of TranslateAcceleratorW, so the edit control
      // receives them.
      if (k == VK_RETURN || k == VK_DELETE || k == VK_ESCAPE || (::GetKeyState(VK_CONTROL) & 0x8000)) return false;
    }
  }
  // Accelerators apply only to the frame and its descendants, not to other top-level windows.
  if (m_hAccel && (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)))
    return ::TranslateAcceleratorW(m_hWnd, m_hAccel, msg) != 0;
  return false;
}
