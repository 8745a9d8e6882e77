// The password and key dialogs.
#include "ui/PasswordDialogs.h"

#include <vector>

#include "platform/LastError.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "ui/OpenStatus.h"
#include "ui/UiServices.h"
#include "ui/res/ui_resource.h"

#if defined(QVF_HAVE_KEYACCESS)
#include "crypto/vlt/KeyRecovery.h"
#include "media/DVRemIO.h"
#endif

namespace {

// Each password or response edit takes up to 510 characters, and ItemText with this count reads
// into 511 slots, so a full field comes back whole.
const int kEditLimit = 510;

// Each window whose text starts with '$' gets UiText of that text as its new text, and empty and
// other texts are left alone. Only the dialog and its direct children are visited, not their
// children.
void LocaliseWindowTree(HWND hWnd) {
  auto fix = [](HWND w) {
    int n = ::GetWindowTextLengthW(w);
    if (n <= 0) return;
    std::vector<wchar_t> buf(size_t(n) + 1);
    ::GetWindowTextW(w, buf.data(), n + 1);
    if (buf[0] != L'$') return;
    std::u16string t = UiText(std::u16string(AsU16(buf.data())));
    ::SetWindowTextW(w, AsWide(t.c_str()));
  };
  fix(hWnd);
  for (HWND c = ::GetWindow(hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) fix(c);
}

// Centres on the parent's window rectangle, or on the work area when there is no parent or it is
// hidden. A 400-wide dialog over a parent spanning x 100 to 900 gets its left edge at 100 + (800 -
// 400) / 2 = 300. Size and Z order are kept.
void CentreOnParent(HWND hDlg) {
  HWND parent = ::GetParent(hDlg);
  RECT rp, rd;
  if (parent && ::IsWindowVisible(parent))
    ::GetWindowRect(parent, &rp);
  else
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &rp, 0);
  ::GetWindowRect(hDlg, &rd);
  int w = rd.right - rd.left, h = rd.bottom - rd.top;
  ::SetWindowPos(hDlg, nullptr, rp.left + ((rp.right - rp.left) - w) / 2, rp.top + ((rp.bottom - rp.top) - h) / 2, 0,
                 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// FormatMessage allocates the text, which is copied and then freed with LocalFree. Trailing CR, LF
// and blanks are stripped, and an error with no system text gives an empty string.
std::u16string SystemErrorText(DWORD err) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::u16string s;
  if (n && buf) s.assign(AsU16(buf), n);
  if (buf) ::LocalFree(buf);
  while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r' || s.back() == u' ')) s.pop_back();
  return s;
}

}  // namespace

int UiMessage(HWND owner, const std::u16string& key, UINT flags, bool withErrorText) {
  // Read first, before any later call can overwrite it.
  DWORD err = ::GetLastError();
  // A registered message service takes the whole request, error code included; the fallback below
  // runs only without one.
  if (GetUiServices().message) return GetUiServices().message(owner, key, flags, withErrorText, err);
  std::u16string text = UiText(key);
  // Zero and ERROR_CANCELLED add no line. An error with no system text still gets "Unknown error
  // (0x...)" with its code in hex.
  if (withErrorText && err != 0 && err != ERROR_CANCELLED) {
    std::u16string sys = SystemErrorText(err);
    if (sys.empty()) {
      wchar_t b[40];
      ::swprintf(b, 40, L"Unknown error (0x%X)", unsigned(err));
      sys = AsU16(b);
    }
    text += u"\n" + sys;
  }
  std::u16string caption = UiText(u"$IDR_MAINFRAME");
  return ::MessageBoxW(owner, AsWide(text.c_str()), AsWide(caption.c_str()), flags | MB_OK);
}

// ---------------------------------------------------------------------------

INT_PTR CQxDialog::DoModal(HWND parent) {
  return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_nId), parent, &CQxDialog::Proc,
                           reinterpret_cast<LPARAM>(this));
}

// The buffer is zero-filled, one longer than maxChars for the terminator, and zeroed again before
// it is freed.
std::u16string CQxDialog::ItemText(int id, size_t maxChars) const {
  std::vector<wchar_t> buf(maxChars + 1, 0);
  ::GetDlgItemTextW(m_hWnd, id, buf.data(), int(buf.size()));
  std::u16string s(AsU16(buf.data()));
  QxSecureZero(buf);
  return s;
}

// WM_INITDIALOG binds the object through DWLP_USER before localising, centring and calling
// OnInitDialog, whose FALSE tells Windows the handler set focus itself. Messages arriving earlier
// find no object and return FALSE. Cancel left unhandled by OnCommand, and WM_CLOSE, end the
// dialog with IDCANCEL.
INT_PTR CALLBACK CQxDialog::Proc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  CQxDialog* self;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CQxDialog*>(lParam);
    self->m_hWnd = hDlg;
    ::SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
    LocaliseWindowTree(hDlg);
    CentreOnParent(hDlg);
    return self->OnInitDialog();
  }
  self = reinterpret_cast<CQxDialog*>(::GetWindowLongPtrW(hDlg, DWLP_USER));
  if (!self) return FALSE;
  if (msg == WM_COMMAND) {
    if (self->OnCommand(LOWORD(wParam), HIWORD(wParam))) return TRUE;
    if (LOWORD(wParam) == IDCANCEL) {
      ::EndDialog(hDlg, IDCANCEL);
      return TRUE;
    }
    return FALSE;
  }
  if (msg == WM_CLOSE) {
    ::EndDialog(hDlg, IDCANCEL);
    return TRUE;
  }
  return self->OnMessage(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------
// CPassword

CPassword::CPassword(bool showIncorrect) : CQxDialog(IDD_PASSWORD), m_bShowIncorrect(showIncorrect) {}
CPassword::~CPassword() { QxSecureZero(m_strPassword); }

BOOL CPassword::OnInitDialog() {
  ::ShowWindow(::GetDlgItem(m_hWnd, IDC_PW_INCORRECT), m_bShowIncorrect ? SW_SHOW : SW_HIDE);
  ::SendDlgItemMessageW(m_hWnd, IDC_PW_EDIT, EM_LIMITTEXT, kEditLimit, 0);
  ::SetForegroundWindow(m_hWnd);
  ::SetFocus(::GetDlgItem(m_hWnd, IDC_PW_EDIT));
  return FALSE;
}

bool CPassword::OnCommand(UINT id, UINT code) {
  // OK and Cancel both read the field before ending, zeroing the previous value first.
  if (id != IDOK && id != IDCANCEL) return false;
  QxSecureZero(m_strPassword);
  m_strPassword = ItemText(IDC_PW_EDIT, kEditLimit);
  ::EndDialog(m_hWnd, id);
  return true;
}

INT_PTR CPassword::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Only the incorrect-password label is drawn red on a transparent background, using the system
  // button-face brush, which is never deleted.
  if (msg == WM_CTLCOLORSTATIC && ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_PW_INCORRECT) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    ::SetTextColor(dc, RGB(255, 0, 0));
    ::SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
  }
  return FALSE;
}

// ---------------------------------------------------------------------------
// CNewPassword

CNewPassword::CNewPassword(const std::u16string& policyNote) : CQxDialog(IDD_NEWPASSWORD), m_strPolicyNote(policyNote) {}
CNewPassword::~CNewPassword() { QxSecureZero(m_strPassword); }

BOOL CNewPassword::OnInitDialog() {
  ::SendDlgItemMessageW(m_hWnd, IDC_NP_EDIT1, EM_LIMITTEXT, kEditLimit, 0);
  ::SendDlgItemMessageW(m_hWnd, IDC_NP_EDIT2, EM_LIMITTEXT, kEditLimit, 0);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDC_NP_POLICY), !m_strPolicyNote.empty());
  ::SetFocus(::GetDlgItem(m_hWnd, IDC_NP_EDIT1));
  return FALSE;
}

bool CNewPassword::OnCommand(UINT id, UINT code) {
  if (id == IDC_NP_POLICY) {
    std::u16string caption = UiText(u"$IDR_MAINFRAME");
    ::MessageBoxW(m_hWnd, AsWide(m_strPolicyNote.c_str()), AsWide(caption.c_str()), MB_OK | MB_ICONINFORMATION);
    return true;
  }
  if (id != IDOK) return false;
  std::u16string a = ItemText(IDC_NP_EDIT1, kEditLimit);
  std::u16string b = ItemText(IDC_NP_EDIT2, kEditLimit);
  std::u16string refusal = NewPasswordRefusal(a, b);
  if (!refusal.empty()) {
    UiMessage(m_hWnd, refusal, MB_ICONWARNING);
    // Only a mismatch empties both fields; the empty-password warning leaves them.
    if (refusal == u"$IDS_ERR_DIFFPWD") {
      ::SetDlgItemTextW(m_hWnd, IDC_NP_EDIT1, L"");
      ::SetDlgItemTextW(m_hWnd, IDC_NP_EDIT2, L"");
    }
    ::SetFocus(::GetDlgItem(m_hWnd, IDC_NP_EDIT1));
  } else {
    QxSecureZero(m_strPassword);
    m_strPassword = a;
    ::EndDialog(m_hWnd, IDOK);
  }
  // Both locals are zeroed on every OK press, accepted or not. The accepted text stays in
  // m_strPassword until the destructor zeroes it.
  QxSecureZero(a);
  QxSecureZero(b);
  return true;
}

// ---------------------------------------------------------------------------
// CKeyRecoveryDialog

CKeyRecoveryDialog::CKeyRecoveryDialog(CKeyAccess* access) : CQxDialog(IDD_KEYRECOVERY), m_pAccess(access) {}
CKeyRecoveryDialog::~CKeyRecoveryDialog() {
  if (m_hFont) ::DeleteObject(m_hFont);
}

// The Courier font built from the default GUI font serves both the challenge and the response
// edit, and the destructor deletes it.
BOOL CKeyRecoveryDialog::OnInitDialog() {
  LOGFONTW lf{};
  ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  ::wcscpy(lf.lfFaceName, L"Courier");
  m_hFont = ::CreateFontIndirectW(&lf);
  ::SendDlgItemMessageW(m_hWnd, IDC_KR_CHALLENGE, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
  ::SendDlgItemMessageW(m_hWnd, IDC_KR_RESPONSE, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
  ::SendDlgItemMessageW(m_hWnd, IDC_KR_RESPONSE, EM_LIMITTEXT, kEditLimit, 0);
#if defined(QVF_HAVE_KEYACCESS)
  if (m_pAccess) m_pAccess->GetChallengeText(&m_strChallenge);
#endif
  // Only the shown copy gets a CR before each LF. m_strChallenge keeps its own line breaks and is
  // what the copy button puts on the clipboard.
  std::u16string shown;
  for (char16_t c : m_strChallenge) {  // edit controls break lines on CR LF
    if (c == u'\n') shown += u'\r';
    shown += c;
  }
  ::SetDlgItemTextW(m_hWnd, IDC_KR_CHALLENGE, AsWide(shown.c_str()));
  ::SendDlgItemMessageW(m_hWnd, IDC_KR_CHALLENGE, EM_SETSEL, 0, -1);
  return TRUE;
}

bool CKeyRecoveryDialog::OnCommand(UINT id, UINT code) {
  if (id == IDC_KR_COPY) {
    if (::OpenClipboard(m_hWnd)) {
      ::EmptyClipboard();
      // The terminating zero is copied too: a 40-character challenge takes (40 + 1) * 2 = 82
      // bytes. The clipboard owns the memory once SetClipboardData succeeds, so it is freed here
      // only on failure.
      size_t bytes = (m_strChallenge.size() + 1) * sizeof(char16_t);
      HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
      if (mem) {
        void* p = ::GlobalLock(mem);
        memcpy(p, m_strChallenge.c_str(), bytes);
        ::GlobalUnlock(mem);
        if (!::SetClipboardData(CF_UNICODETEXT, mem)) ::GlobalFree(mem);
      }
      ::CloseClipboard();
    }
    return true;
  }
  if (id != IDOK) return false;
  std::u16string response = ItemText(IDC_KR_RESPONSE, 512);
  uint32_t status = FS_STATUS_INTERNAL_B;
#if defined(QVF_HAVE_KEYACCESS)
  if (m_pAccess) {
    std::string narrow;
    // The response reaches the access object as 8-bit text: each character at or above 0x80
    // becomes a blank, and the narrow copy is zeroed after the call.
    for (char16_t c : response) narrow += c < 0x80 ? char(c) : ' ';
    status = m_pAccess->SetPasswordWithResponse(narrow.c_str());
    QxSecureZero(narrow);
  }
#endif
  QxSecureZero(response);
  CChangeResult r = KeyRecoveryResult(status);
  // A message appears only for a non-empty key, as information on success and as an error
  // otherwise. The dialog then ends with IDOK whatever the status.
  if (!r.key.empty()) UiMessage(m_hWnd, r.key, r.information ? MB_ICONINFORMATION : MB_ICONERROR);
  ::EndDialog(m_hWnd, IDOK);
  return true;
}

// ---------------------------------------------------------------------------
// CAccessDeniedDialog

struct CAccessDeniedDialog::Impl {
#if defined(QVF_HAVE_KEYACCESS)
  DVRemIO io;
  std::unique_ptr<CKeyAccess> access;
#endif
};

CAccessDeniedDialog::CAccessDeniedDialog(PFN_PASSWORD_CALLBACK callback, const std::u16string& path)
    : CQxDialog(IDD_ACCESSDENIED), m_pfnCallback(callback), m_strPath(path), m_pImpl(new Impl) {}

CAccessDeniedDialog::~CAccessDeniedDialog() { delete m_pImpl; }

bool CAccessDeniedDialog::OpenAccess() {
#if defined(QVF_HAVE_KEYACCESS)
  // The container is opened once, and later calls reuse the access object.
  if (m_pImpl->access) return true;
  // A drive string ("E:") means the container at that drive's root.
  bool driveForm = m_strPath.size() <= 3 && m_strPath.size() >= 2 && m_strPath[1] == u':';
  std::u16string name = m_strPath;
  // A folder holding the container is named with a trailing separator.
  DWORD attrs = ::GetFileAttributesW(AsWide(name.c_str()));
  // A missing path gives INVALID_FILE_ATTRIBUTES and is passed on unchanged.
  if (!driveForm && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && name.back() != u'\\')
    name += u'\\';
  int r = m_pImpl->io.Open(driveForm, name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  // Read-write is tried first, then read-only with shared reads. When both fail, no access object
  // is made and false is returned.
  if (r != DVREM_OPEN_OK) r = m_pImpl->io.Open(driveForm, name.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (r != DVREM_OPEN_OK) {
    UiLog("[CAccessDeniedDialog::OnInitDialog] Error, container open FAILED=%d \n", r);
    return false;
  }
  m_pImpl->access = std::make_unique<CKeyAccess>(&m_pImpl->io, m_pfnCallback);
  return true;
#else
  return false;
#endif
}

BOOL CAccessDeniedDialog::OnInitDialog() {
  bool offered = false;
#if defined(QVF_HAVE_KEYACCESS)
  offered = OpenAccess() && m_pImpl->access->IsRecoveryOffered();
#endif
  // Unless an open access offers recovery, the second text is hidden and the recovery button is
  // disabled and hidden.
  if (!offered) {
    ::ShowWindow(::GetDlgItem(m_hWnd, IDC_AD_TEXT2), SW_HIDE);
    HWND button = ::GetDlgItem(m_hWnd, IDC_AD_RECOVERY);
    ::EnableWindow(button, FALSE);
    ::ShowWindow(button, SW_HIDE);
  }
  return TRUE;
}

bool CAccessDeniedDialog::OnCommand(UINT id, UINT code) {
  if (id == IDC_AD_RECOVERY) {
#if defined(QVF_HAVE_KEYACCESS)
    if (!m_pImpl->access) return true;
    CKeyRecoveryDialog dlg(m_pImpl->access.get());
    // Only a recovery that ended with IDOK closes this dialog; a cancelled one leaves it open.
    if (dlg.DoModal(m_hWnd) == IDOK) ::EndDialog(m_hWnd, IDOK);
#endif
    return true;
  }
  return false;
}
