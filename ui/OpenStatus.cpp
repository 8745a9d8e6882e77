/*
 * Turns file-system status codes into the message key and flags the window acts on, and makes the
 * small open and password decisions that need no window: which container name a drive gets, the
 * sector size by drive type, and whether host write-protection policies are set, read through an
 * IPolicyReader. Each function stands alone and keeps no state.
 */
#include "ui/OpenStatus.h"

#include <algorithm>

#include "media/IFilesystem.h"

// The two access-denied statuses and locked-with-remote-help give kAccessDenied with an empty key.
// A failed container open gives the medium-in-use message only when mediumInUse is set, else
// kClientOpenDrive. Every other status, unknown ones included, becomes a message, most of them
// with the system error text.
COpenAction OpenStatusAction(uint32_t status, bool mediumInUse) {
  COpenAction a;
  switch (status) {
    case FS_STATUS_ACCESS_DENIED:
    case FS_STATUS_ACCESS_DENIED2:
    case FS_STATUS_LOCKED_REMOTE_HELP:
      a.kind = COpenAction::kAccessDenied;
      return a;
    case FS_STATUS_CONTAINER_OPEN_FAILED:
      if (mediumInUse) {
        a.key = u"$IDS_ERR_MEDIUM_IN_USE";
        return a;
      }
      a.kind = COpenAction::kClientOpenDrive;
      return a;
    case FS_STATUS_STANDALONE_FORBIDDEN: a.key = u"$IDS_ERR_POLICY_FORBIDDEN"; a.withErrorText = true; return a;
    case FS_STATUS_HEADER_DAMAGED: a.key = u"$IDS_ERR_BAD_QVF"; a.withErrorText = true; return a;
    case FS_STATUS_DECRYPT_FAILED: a.key = u"$IDS_ERR_DECRYPT"; a.withErrorText = true; return a;
    case FS_STATUS_TOO_MANY_ATTEMPTS: a.key = u"$IDS_ERR_PASSWORD_ATTEMPT_EXCEED"; a.withErrorText = true; return a;
    case FS_STATUS_NOT_FAT: a.key = u"$IDS_ERR_FILESYSTEM"; a.withErrorText = true; return a;
    case FS_STATUS_DEVICE_ACCESS_DENIED: a.key = u"$ID_AD_ADTTD"; a.withErrorText = true; return a;
    case FS_STATUS_LOCKED_AUTO_ONLY: a.key = u"$IDS_QVF_AUTO_ONLY"; return a;
    case FS_STATUS_LOCKED_NO_HELP: a.key = u"$IDS_QVF_USELESS"; return a;
    default: a.key = u"$IDS_ERR_UNKNOWN"; a.withErrorText = true; return a;
  }
}

// An empty key shows nothing, which is the cancelled case. Only too-many-attempts and
// locked-remote-help set closeFrame. FS_STATUS_INTERNAL_D picks $IDS_RO_PASSWORD_EQUAL when
// readOnlyPassword is true and $IDS_FA_PASSWORD_EQUAL otherwise.
CChangeResult ChangePasswordResult(uint32_t status, bool readOnlyPassword) {
  CChangeResult r;
  switch (status) {
    case FS_STATUS_SUCCESS: r.key = u"$IDS_PASSWORD_CHANGED"; r.information = true; break;
    case FS_STATUS_ACCESS_DENIED: break;  // cancelled
    case FS_STATUS_STANDALONE_FORBIDDEN: r.key = u"$IDS_ERR_PWDPOLICY"; break;
    case FS_STATUS_TOO_MANY_ATTEMPTS: r.key = u"$IDS_ERR_PASSWORD_ATTEMPT_EXCEED"; r.closeFrame = true; break;
    case FS_STATUS_LOCKED_REMOTE_HELP: r.key = u"$IDS_ERR_PASSWORD_LOCKED"; r.closeFrame = true; break;
    case FS_STATUS_INTERNAL_D: r.key = readOnlyPassword ? u"$IDS_RO_PASSWORD_EQUAL" : u"$IDS_FA_PASSWORD_EQUAL"; break;
    default: r.key = u"$IDS_ERR_CHANGEPWD"; break;
  }
  return r;
}

CChangeResult KeyRecoveryResult(uint32_t status) {
  CChangeResult r;
  switch (status) {
    case FS_STATUS_SUCCESS: r.key = u"$IDS_KEYREC_PWDSET"; r.information = true; break;
    case FS_STATUS_ACCESS_DENIED: break;  // cancelled
    case FS_STATUS_STANDALONE_FORBIDDEN: r.key = u"$IDS_ERR_PWDPOLICY"; break;
    default: r.key = u"$IDS_ERR_CHANGEPWD"; break;
  }
  return r;
}

// Read-only media is tested first, so it wins when the medium was also opened with the read-only
// password.
std::u16string ReadOnlyPasswordChangeRefusal(bool mediaReadOnly, bool openedWithReadOnlyPassword,
                                             bool userMayChangeReadOnlyPassword) {
  if (mediaReadOnly) return u"$IDS_READ_ONLY_MEDIA";
  if (openedWithReadOnlyPassword && !userMayChangeReadOnlyPassword) return u"$IDS_RO_PASSWORD_CANNOT_CHANGE";
  return std::u16string();
}

// Mismatch is tested before emptiness: "a" against "" gives $IDS_ERR_DIFFPWD, and only two empty
// fields give $IDS_ERR_EMPTYPWD.
std::u16string NewPasswordRefusal(const std::u16string& first, const std::u16string& second) {
  if (first != second) return u"$IDS_ERR_DIFFPWD";
  if (first.empty()) return u"$IDS_ERR_EMPTYPWD";
  return std::u16string();
}

// buffer must hold 256 characters: a 300-character text copies its first 255 and sets buffer[255]
// to zero, and an empty text writes only the zero.
void CopyPasswordOut(const std::u16string& text, char16_t* buffer) {
  size_t n = std::min<size_t>(text.size(), 255);
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = 0;
}

std::u16string ContainerCandidate(const std::u16string& drive,
                                  const std::function<uint32_t(const std::u16string&)>& probe) {
  std::u16string first = drive + u"\\DVRem000.qvf";
  uint32_t err = probe(first);
  // Only the two not-found errors fall back; success or any other error keeps "E:\DVRem000.qvf".
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return drive + u"\\DVRem.qvf";
  return first;
}

uint32_t SectorSizeForDriveType(uint32_t driveType) { return driveType == 5 ? 2048 : 512; }

// Any nonzero HKLM value among WriteProtect, each listed class's Deny_Write and RDVDenyWriteAccess
// means write-protected. Only when all are zero are the per-user group-policy objects searched.
bool HostWriteProtected(IPolicyReader& r) {
  uint32_t v = r.ReadDword(false, u"SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies", u"WriteProtect");
  static const char16_t* const kClasses[] = {
      u"{53f56308-b6bf-11d0-94f2-00a0c91efb8b}", u"{53f56311-b6bf-11d0-94f2-00a0c91efb8b}",
      u"{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", u"{53f5630b-b6bf-11d0-94f2-00a0c91efb8b}",
      u"{6AC27878-A6FA-4155-BA85-F98F491D4F33}"};
  for (const char16_t* cls : kClasses)
    v |= r.ReadDword(false, std::u16string(u"Software\\Policies\\Microsoft\\Windows\\RemovableStorageDevices\\") + cls,
                     u"Deny_Write");
  v |= r.ReadDword(false, u"SYSTEM\\CurrentControlSet\\Policies\\Microsoft\\FVE", u"RDVDenyWriteAccess");
  if (v) return true;
  const std::u16string gpo = u"Software\\Microsoft\\Windows\\CurrentVersion\\Group Policy Objects";
  // Each HKCU group-policy object is checked for Deny_Write of one class only, the same as the
  // third entry of kClasses; the first nonzero value ends the search.
  for (const std::u16string& sub : r.SubKeys(true, gpo)) {
    if (r.ReadDword(true,
                    gpo + u"\\" + sub +
                        u"\\Software\\Policies\\Microsoft\\Windows\\RemovableStorageDevices\\"
                        u"{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}",
                    u"Deny_Write"))
      return true;
  }
  return false;
}
