/*
 * Runs the new-password dialog: both edits are capped at kPasswordEditLimit and the policy button
 * is enabled only when a note was given. OnCommand shows that note, or on OK reads both fields and
 * asks NewPasswordRefusal. A refusal warns and refocuses the first field, while acceptance keeps
 * the text and ends with IDOK. The local copies are zeroed after every OK press.
 */
#include "ui/NewPassword.h"

#include "platform/SecureZero.h"
#include "ui/OpenStatus.h"
#include "ui/UiMessage.h"
#include "ui/res/ui_resource.h"

CNewPassword::CNewPassword(const std::u16string& policyNote)
    : CQxDialogBase(IDD_NEWPASSWORD), m_strPolicyNote(policyNote) {}
CNewPassword::~CNewPassword() { QxSecureZero(m_strPassword); }

BOOL CNewPassword::OnInitDialog() {
  ::SendDlgItemMessageW(m_hWnd, IDC_NP_EDIT1, EM_LIMITTEXT, kPasswordEditLimit, 0);
  ::SendDlgItemMessageW(m_hWnd, IDC_NP_EDIT2, EM_LIMITTEXT, kPasswordEditLimit, 0);
  EnableItem(IDC_NP_POLICY, !m_strPolicyNote.empty());
  ::SetFocus(Item(IDC_NP_EDIT1));
  return FALSE;
}

bool CNewPassword::OnCommand(WORD id, WORD code, HWND hCtl) {
  if (id == IDC_NP_POLICY) {
    UiMessage(m_hWnd, m_strPolicyNote, MB_OK | MB_ICONINFORMATION);
    return true;
  }
  if (id != IDOK) return CQxDialogBase::OnCommand(id, code, hCtl);
  std::u16string first, second;
  SecretItemText(IDC_NP_EDIT1, kPasswordEditLimit, &first);
  SecretItemText(IDC_NP_EDIT2, kPasswordEditLimit, &second);
  const std::u16string refusal = NewPasswordRefusal(first, second);
  if (!refusal.empty()) {
    UiMessage(m_hWnd, refusal, MB_OK | MB_ICONWARNING);
    // Only a mismatch empties both fields; the empty-password warning leaves them as typed.
    if (refusal == u"$IDS_ERR_DIFFPWD") {
      SetItemText(IDC_NP_EDIT1, u"");
      SetItemText(IDC_NP_EDIT2, u"");
    }
    ::SetFocus(Item(IDC_NP_EDIT1));
  } else {
    QxSecureZero(m_strPassword);
    m_strPassword.swap(first);  // the text moves; no second copy
    End(IDOK);
  }
  QxSecureZero(first);
  QxSecureZero(second);
  return true;
}
