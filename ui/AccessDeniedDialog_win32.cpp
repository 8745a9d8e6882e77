/*
 * Runs the access-denied dialog for one container location. OpenRecovery opens the container with
 * the caller's password callback and asks it for its key access, caching both. OnInitDialog hides
 * the recovery text and button unless that access offers recovery. The button opens the
 * key-recovery dialog on the same access object.
 */
#include "ui/AccessDeniedDialog.h"

#include "crypto/vlt/KeyRecovery.h"
#include "ui/KeyRecoveryDialog.h"
#include "ui/UiServices.h"
#include "ui/res/ui_resource.h"
#include "volume/Volume.h"

CAccessDeniedDialog::CAccessDeniedDialog(PFN_PASSWORD_CALLBACK callback, const std::u16string& location)
    : CQxDialogBase(IDD_ACCESSDENIED), m_pfnCallback(callback), m_strLocation(location) {}

CAccessDeniedDialog::~CAccessDeniedDialog() {
  m_pAccess.reset();  // before the container it reads
  m_pContainer.reset();
}

bool CAccessDeniedDialog::OpenRecovery() {
  // Cached: later calls reuse the container and access opened the first time.
  if (m_pAccess) return true;
  SVolumeRequest req;
  // A location such as "E:" or "E:\" (length 2 or 3, colon second) is flagged as drive form below.
  req.location = m_strLocation;
  // A drive string ("E:") means the container at that drive's root.
  req.driveForm = m_strLocation.size() >= 2 && m_strLocation.size() <= 3 && m_strLocation[1] == u':';
  req.prompt = m_pfnCallback;
  SVolumeFailure why;
  const uint32_t status = CMediumContainer::Open(req, &m_pContainer, &why);
  // On failure m_pAccess stays null, which hides the recovery controls and makes the button do
  // nothing.
  if (status != FS_STATUS_SUCCESS || !m_pContainer) {
    UiLog("[CAccessDeniedDialog::OpenRecovery] Error, container open FAILED, status=0x%X reason=%d \n",
          unsigned(status), int(why.reason));
    return false;
  }
  m_pAccess = m_pContainer->Recovery(m_pfnCallback);
  return m_pAccess != nullptr;
}

BOOL CAccessDeniedDialog::OnInitDialog() {
  const bool offered = OpenRecovery() && m_pAccess->IsRecoveryOffered();
  if (!offered) {
    ShowItem(IDC_AD_TEXT2, false);
    EnableItem(IDC_AD_RECOVERY, false);
    ShowItem(IDC_AD_RECOVERY, false);
  }
  return TRUE;
}

bool CAccessDeniedDialog::OnCommand(WORD id, WORD code, HWND hCtl) {
  if (id != IDC_AD_RECOVERY) return CQxDialogBase::OnCommand(id, code, hCtl);
  if (!m_pAccess) return true;
  CKeyRecoveryDialog dlg(m_pAccess.get());
  // A successful recovery closes this dialog with IDOK too; a cancelled one leaves it open.
  if (dlg.DoModal(m_hWnd) == IDOK) End(IDOK);
  return true;
}
