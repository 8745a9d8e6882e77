// Decisions of the medium's open and of the password commands that do not
// need a window: which message a status brings up, where the container is
// looked for, whether host policies forbid writing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the window does for a failed open.
struct COpenAction {
  enum Kind { kMessage, kAccessDenied, kClientOpenDrive } kind = kMessage;
  std::u16string key;       // message key (kind kMessage)
  bool withErrorText = false;
};
// mediumInUse: the open failed because another program holds the medium.
COpenAction OpenStatusAction(uint32_t status, bool mediumInUse = false);

// What the window shows after a password change.
struct CChangeResult {
  std::u16string key;  // empty: nothing shown
  bool information = false;
  bool closeFrame = false;
};
CChangeResult ChangePasswordResult(uint32_t status, bool readOnlyPassword);
// Message after a key-recovery response; empty key: nothing shown.
CChangeResult KeyRecoveryResult(uint32_t status);

// Gate of the change-read-only-password command: empty when the change may
// run, else the message key to show.
std::u16string ReadOnlyPasswordChangeRefusal(bool mediaReadOnly, bool openedWithReadOnlyPassword,
                                             bool userMayChangeReadOnlyPassword);

// New-password dialog check: 0 accept, else the warning key.
std::u16string NewPasswordRefusal(const std::u16string& first, const std::u16string& second);

// Longest text the password and response edit controls take.
constexpr int kPasswordEditLimit = 510;

// Copies a password into the callback's buffer (255 characters and a zero).
void CopyPasswordOut(const std::u16string& text, char16_t* buffer);

// Container candidate on a drive ("E:"): "E:\DVRem000.qvf" when it opens or
// fails for a reason other than not-found, else "E:\DVRem.qvf". probe returns
// 0 when the file opens, else the Win32 error.
std::u16string ContainerCandidate(const std::u16string& drive, const std::function<uint32_t(const std::u16string&)>& probe);

// Sector size of the medium by drive type (DRIVE_CDROM = 5).
uint32_t SectorSizeForDriveType(uint32_t driveType);

// Host write-protection policies. The reader answers a DWORD value of a
// key under HKLM (hkcu false) or HKCU (hkcu true); missing reads as 0.
struct IPolicyReader {
  virtual ~IPolicyReader() = default;
  virtual uint32_t ReadDword(bool hkcu, const std::u16string& key, const std::u16string& value) = 0;
  virtual std::vector<std::u16string> SubKeys(bool hkcu, const std::u16string& key) = 0;
};
bool HostWriteProtected(IPolicyReader& reader);
