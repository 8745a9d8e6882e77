// The access-denied dialog: the medium stays locked; when its key blob
// offers challenge-and-response recovery, a button leads to the
// key-recovery dialog. Windows only.
#pragma once

#ifdef _WIN32

#include <memory>
#include <string>

#include "media/IFilesystem.h"
#include "ui/base/QxDialog.h"

class CKeyAccess;
class CMediumContainer;

class CAccessDeniedDialog : public CQxDialogBase {
 public:
  // location: the chosen container file, or the medium's drive string.
  CAccessDeniedDialog(PFN_PASSWORD_CALLBACK callback, const std::u16string& location);
  ~CAccessDeniedDialog() override;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND hCtl) override;

 private:
  // Opens the container (no password asked) and its recovery; false when
  // the container cannot be opened.
  bool OpenRecovery();
  PFN_PASSWORD_CALLBACK m_pfnCallback;
  std::u16string m_strLocation;
  std::unique_ptr<CMediumContainer> m_pContainer;
  std::unique_ptr<CKeyAccess> m_pAccess;
};

#endif  // _WIN32
