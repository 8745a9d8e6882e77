/*
 * Runs the key-recovery dialog for a CKeyAccess. OnInitDialog shows the challenge in a fixed-pitch
 * font, the Copy button puts the challenge on the clipboard as Unicode text, and OK passes the
 * typed response to SetPasswordWithResponse, zeroes every copy of it, reports the mapped result
 * and ends the dialog. With a null access no challenge is shown and OK reports KeyRecoveryResult
 * for FS_STATUS_INTERNAL_B.
 */
#include "ui/KeyRecoveryDialog.h"

#include <cstring>

#include "crypto/vlt/KeyRecovery.h"
#include "media/IFilesystem.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "ui/OpenStatus.h"
#include "ui/UiMessage.h"
#include "ui/res/ui_resource.h"

CKeyRecoveryDialog::CKeyRecoveryDialog(CKeyAccess* access) : CQxDialogBase(IDD_KEYRECOVERY), m_pAccess(access) {}

CKeyRecoveryDialog::~CKeyRecoveryDialog() {
  // The controls only borrow the font through WM_SETFONT, so the dialog deletes it when it is
  // destroyed.
  if (m_hFont) ::DeleteObject(m_hFont);
}

BOOL CKeyRecoveryDialog::OnInitDialog() {
  LOGFONTW lf{};
  ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  ::wcscpy(lf.lfFaceName, L"Courier");
  // Takes the stock GUI font's metrics and changes only the face, so the text keeps the dialog's
  // usual size.
  m_hFont = ::CreateFontIndirectW(&lf);
  ::SendDlgItemMessageW(m_hWnd, IDC_KR_CHALLENGE, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
  ::SendDlgItemMessageW(m_hWnd, IDC_KR_RESPONSE, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
  ::SendDlgItemMessageW(m_hWnd, IDC_KR_RESPONSE, EM_LIMITTEXT, kPasswordEditLimit, 0);
  if (m_pAccess) m_pAccess->GetChallengeText(&m_strChallenge);
  // For example "AB\nCD" is shown as "AB\r\nCD", while m_strChallenge keeps the bare LF for the
  // clipboard copy.
  std::u16string shown;
  for (char16_t c : m_strChallenge) {  // edit controls break lines on CR LF
    if (c == u'\n') shown += u'\r';
    shown += c;
  }
  SetItemText(IDC_KR_CHALLENGE, shown);
  ::SendDlgItemMessageW(m_hWnd, IDC_KR_CHALLENGE, EM_SETSEL, 0, -1);
  return TRUE;
}

void CKeyRecoveryDialog::CopyChallenge() {
  if (!::OpenClipboard(m_hWnd)) return;
  ::EmptyClipboard();
  // The byte count includes the terminator: a 10-character challenge needs 22 bytes.
  const size_t bytes = (m_strChallenge.size() + 1) * sizeof(char16_t);
  HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (mem) {
    void* p = ::GlobalLock(mem);
    memcpy(p, m_strChallenge.c_str(), bytes);
    ::GlobalUnlock(mem);
    // On success the clipboard owns the block; it is freed here only when SetClipboardData refuses
    // it.
    if (!::SetClipboardData(CF_UNICODETEXT, mem)) ::GlobalFree(mem);
  }
  ::CloseClipboard();
}

bool CKeyRecoveryDialog::OnCommand(WORD id, WORD code, HWND hCtl) {
  if (id == IDC_KR_COPY) {
    CopyChallenge();
    return true;
  }
  if (id != IDOK) return CQxDialogBase::OnCommand(id, code, hCtl);
  std::u16string response;
  SecretItemText(IDC_KR_RESPONSE, kPasswordEditLimit, &response);
  // This is the status reported when there is no access object to ask.
  uint32_t status = FS_STATUS_INTERNAL_B;
  if (m_pAccess) {
    // The response is ASCII; anything else cannot match and becomes a blank.
    std::string narrow(response.size(), ' ');
    for (size_t i = 0; i < response.size(); ++i)
      if (response[i] < 0x80) narrow[i] = char(response[i]);
    status = m_pAccess->SetPasswordWithResponse(narrow.c_str());
    QxSecureZero(narrow);
  }
  QxSecureZero(response);
  const CChangeResult r = KeyRecoveryResult(status);
  if (!r.key.empty()) UiMessage(m_hWnd, r.key, MB_OK | (r.information ? MB_ICONINFORMATION : MB_ICONERROR));
  // The dialog ends with IDOK whether or not the response was accepted; the outcome is given only
  // by the message box.
  End(IDOK);
  return true;
}
