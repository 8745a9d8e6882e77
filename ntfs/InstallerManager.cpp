/*
 * Drives installing and removing the driver and library component sets chosen for the host's OS
 * index, doing all host work through the injected seams: system, registry, files and UI. Init must
 * succeed first. It fixes the OS index and the extraction folder and sets m_bValid, which Install
 * and PinDependencies require; Uninstall runs Init itself when it is missing. Install runs three
 * steps in order: VerifyPerequisits, then CheckInstallationType, which compares the installed
 * services and a stored registry fingerprint with the carried resources to pick Fresh, Upgrade or
 * Current, then InstallAccordingToInstallationType, which acts on that choice. The fingerprint
 * written after a successful driver install is what lets a later CheckInstallationType report
 * Current.
 */
#include "ntfs/InstallerManager.h"

#include "app/DiagLog.h"
#include "ntfs/NtfsResult.h"
#include "ntfs/RegistryRules.h"

namespace Obrisk::AccessToProtectedData {

namespace {
// Icon flags for ShowMessage: in the UI seam's flags, 16 is the error icon and 48 the warning
// icon.
constexpr uint32_t kIconError = 16;
constexpr uint32_t kIconWarning = 48;
}  // namespace

// A null-terminated list: LogHotFixes walks it until the nullptr, so a new entry needs no other
// change.
const char16_t* const InstallerManager::kRequiredHotFixes[] = {u"KB2878436", nullptr};

// Both sub-installers receive the same seams, so they work on the same system, registry, files and
// UI as the manager.
InstallerManager::InstallerManager(const InstallerSeams& seams)
    : m_seams(seams), m_ObDrInstDriversInstaller(seams), m_DependeneciesInstaller(seams) {}

// m_bValid is cleared first, so a failed re-run leaves the manager invalid even after an earlier
// success. Each failure returns early with its own code. Only the OS version and path failures
// show a message; the bitness, unsupported-OS and empty-folder failures are only logged.
int InstallerManager::Init() {
  m_bValid = false;
  if (!m_seams.system->Is64BitHost(&m_bIs64)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Init] Error InstallerManager::Init, Is64Bit FAILED \n");
    return FAIL;
  }
  OsVersionInfo v;
  uint32_t error = 0;
  if (!m_seams.system->GetOsVersion(&v, &error)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Init] Error, GetVersionEx FAILED, error = 0x%x \n",
               unsigned(error));
    m_seams.ui->ShowMessage(u"$IDS_INSTALL_FOR_NTFS_FAILED", kIconError);
    return FAIL;
  }
  // The index depends on both the version and the bitness, so Is64BitHost must have filled m_bIs64
  // before this call.
  m_nOsIndex = OsIndexFor(v, m_bIs64);
  QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Init] Operating system version, major=%d, minor=%d, "
             "product_type=%d\n", int(v.major), int(v.minor), int(v.productType));
  if (!OsIndexSupported(m_nOsIndex)) {
    // Index 1 to 3 have no complete set: refused here rather than halfway
    // through an install.
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Init] Error - unsupported os, major=%d, minor=%d, "
               "product_type=%d\n", int(v.major), int(v.minor), int(v.productType));
    return FAIL;
  }
  // An empty path is treated as a failed environment lookup, before the folder is put on the path.
  m_strFolder = m_seams.system->ExtractionFolder();
  if (m_strFolder.empty()) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Init] Error - no extraction folder \n");
    return GET_ENVIRONMENT_VARIABLE_FAILED;
  }
  // The returned and logged code names the step; the Win32 error held in error is not passed on.
  if (!m_seams.system->AddToPath(m_strFolder, &error)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Init] Error - AddPathToPeb FAILED, error = %ws\n",
               NtfsResultName(SET_ENVIRONMENT_VARIABLE_FAILED));
    m_seams.ui->ShowMessage(u"$IDS_INSTALL_FOR_NTFS_FAILED", kIconError);
    return SET_ENVIRONMENT_VARIABLE_FAILED;
  }
  m_bValid = true;
  return SUCCESS;
}

// Diagnostics only; nothing is returned. For each listed update that the hot-fix list does not
// report, it logs ntdll.dll's version and one of three verdicts. A failed query or a failed
// version read skips that entry.
void InstallerManager::LogHotFixes() {
  for (const char16_t* const* kb = kRequiredHotFixes; *kb; ++kb) {
    bool installed = false;
    const int32_t hr = m_seams.system->IsHotFixInstalled(*kb, &installed);
    // A negative HRESULT means the query failed; the entry is skipped rather than treated as
    // missing.
    if (hr < 0) {
      QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] Error, IsHotFixInstalled for %ws "
                 "failed with hres=0x%x \n", *kb, unsigned(hr));
      continue;
    }
    if (installed) continue;
    uint16_t ver[4] = {};
    if (!m_seams.system->NtdllVersion(ver)) {
      QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] Failed to get file version of "
                 "ntdll.dll\n");
      continue;
    }
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] %ws is missing. File version of "
               "ntdll: %d.%d.%d.%d\n", *kb, ver[0], ver[1], ver[2], ver[3]);
    // The build part (ver[2]) is tested before the revision part (ver[3]). For example, build 7601
    // with revision 18000 passes the first test and fails the second, so it logs "probably not
    // installed".
    if (ver[2] < 7601)
      QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] SP1 is not installed. KB is not "
                 "even applicable\n");
    else if (ver[3] < 18234)
      QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] KB is probably not installed\n");
    else
      QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] KB is probably installed with "
                 "existing fixes\n");
  }
}

// Checks run in a fixed order and stop at the first refusal: elevation, no client already present,
// the hot-fix log for OS index 4 or 5, then a pending restart. Each refusal shows its own message
// and returns its own code.
int InstallerManager::VerifyPerequisits() {
  if (!m_seams.system->IsElevated()) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] Error IsElevated failed.\n");
    m_seams.ui->ShowMessage(u"$IDS_OPEN_NTFS_REQUIRE_TO_RUN_AS_ADMIN", kIconError);
    return NON_SATISIFIED_PRIVILAGE;
  }
  bool client = false;
  // A failed query and a client that is already installed are handled alike: both refuse with
  // CLIENT_ALREADY_INSTALLED.
  if (!IsArdentisClientInstalled(*m_seams.registry, &client) || client) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] Error IsArdentisClientInstalled "
               "failed.\n");
    m_seams.ui->ShowMessage(u"$IDS_INSTALL_FOR_NTFS_FAILED", kIconError);
    return CLIENT_ALREADY_INSTALLED;
  }
  if (m_nOsIndex == 4 || m_nOsIndex == 5) LogHotFixes();  // logged only
  bool pending = false;
  if (!IsRestartRequired(*m_seams.registry, m_seams.system->BootTime(), &pending)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] Error, IsRestartRequired failed "
               "with error=%ws \n", NtfsResultName(FAIL));
    m_seams.ui->ShowMessage(u"$IDS_INSTALL_FOR_NTFS_FAILED", kIconError);
    return FAIL;
  }
  // A pending restart is reported with the warning icon and its own code, not as a failure.
  if (pending) {
    m_seams.ui->ShowMessage(u"$IDS_RESTART_IS_REQUIRED_AFTER_UPGRADE", kIconWarning);
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::VerifyPerequisits] restart is required\n !!!");
    return RESTART_IS_REQUIRED;
  }
  return SUCCESS;
}

// For each file in DriverSetFor order, hashes its resource id and its byte count as 8
// low-byte-first bytes each, then its content. A change in any file, id, size or in the set's
// order gives a different value. On the first resource that cannot be read, *ok becomes false and
// 0 is returned, so callers must check *ok rather than the value.
uint64_t InstallerManager::ComponentsFingerprint(bool* ok) {
  // FNV-1a over the ids, sizes and bytes of the driver set.
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  *ok = true;
  for (const ComponentFile& f : DriverSetFor(m_nOsIndex)) {
    std::vector<uint8_t> bytes;
    uint32_t error = 0;
    if (!m_seams.files->ResourceBytes(f.resourceId, &bytes, &error)) {
      *ok = false;
      return 0;
    }
    // Example: id 7 with a 3-byte file mixes 07 00 00 00 00 00 00 00, then 03 00 00 00 00 00 00
    // 00, then the 3 content bytes.
    const uint64_t head[2] = {uint64_t(f.resourceId), uint64_t(bytes.size())};
    for (uint64_t v : head)
      for (int i = 0; i < 8; ++i) mix(uint8_t(v >> (8 * i)));
    for (uint8_t b : bytes) mix(b);
  }
  return h;
}

// Counts which of the three driver services exist and whether any of them runs; none existing
// means Fresh. Current needs all three, a readable fingerprint and a stored registry value equal
// to it. Anything else, such as a partial set, a missing value or an unreadable resource, is
// Upgrade. A failed service query returns UPGRADE_CHECK_FAILED before *type is set.
int InstallerManager::CheckInstallationType(InstallationType* type, bool* driversRunning) {
  int present = 0;
  *driversRunning = false;
  for (const char16_t* name : kDriverServices) {
    bool exists = false, running = false;
    uint32_t error = 0;
    if (!m_seams.system->ServiceExists(name, &exists, &running, &error)) {
      QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::CheckInstallationType] Error, service '%ws' cannot "
                 "be queried, error = 0x%x \n", name, unsigned(error));
      return UPGRADE_CHECK_FAILED;
    }
    present += exists ? 1 : 0;
    *driversRunning = *driversRunning || running;
  }
  if (present == 0) {
    *type = InstallationType::Fresh;
    return SUCCESS;
  }
  bool ok = false;
  const uint64_t carried = ComponentsFingerprint(&ok);
  uint64_t installed = 0;
  if (ok && present == 3 &&
      m_seams.registry->ReadQword(kQvfExplorerKey, kComponentsIdValue, &installed) == IInstallerRegistry::kOk &&
      installed == carried)
    *type = InstallationType::Current;
  else
    *type = InstallationType::Upgrade;
  return SUCCESS;
}

// Prepares the folder and shows progress. For Upgrade it first removes the old drivers, then
// installs the libraries, then starts the filter (Current) or installs the drivers (Fresh,
// Upgrade). Each step runs only when its mode bit is set and every earlier step succeeded.
// EndProgress runs on every path once BeginProgress has run, before any result is returned.
int InstallerManager::InstallAccordingToInstallationType(InstallationType type, bool driversRunning, int mode) {
  QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::InstallAccordingToInstallationType] Installation type "
             "is %d.\n", int(type));
  uint32_t error = 0;
  if (!m_seams.system->PrepareExtractionFolder(m_strFolder, &error)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::InstallAccordingToInstallationType] Error, cannot "
               "prepare '%ws', error = 0x%x \n", m_strFolder.c_str(), unsigned(error));
    return EXTRACT_FAILED;
  }
  const bool upgrade = type == InstallationType::Upgrade;
  m_seams.ui->BeginProgress(upgrade ? u"$IDS_UPGRADE_IN_PROGRESS" : u"$IDS_INSTALL_IN_PROGRESS");
  int result = SUCCESS;
  if ((mode & kModeDrivers) && upgrade &&
      m_ObDrInstDriversInstaller.Uninstall(m_nOsIndex, m_strFolder) != SUCCESS) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::InstallAccordingToInstallationType] Error, "
               "m_ObDrInstDriversInstaller.Uninstall() failed.\n");
    result = OBDRINST_UNINSTALL_FAILED;
  }
  if (result == SUCCESS && (mode & kModeDependencies) &&
      m_DependeneciesInstaller.Install(m_nOsIndex, m_strFolder) != SUCCESS) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::InstallAccordingToInstallationType] Error, "
               "m_DependeneciesInstaller.Install() failed.\n");
    result = UNLOCK_NTFS_DEPENDENCIES_INSTALLATION_FAILED;
  }
  // Current keeps the drivers already in place, so only the filter is started and the stored
  // fingerprint is left unchanged.
  if (result == SUCCESS && (mode & kModeDrivers)) {
    const int r = type == InstallationType::Current ? m_ObDrInstDriversInstaller.StartFilter(m_strFolder)
                                                    : m_ObDrInstDriversInstaller.Install(m_nOsIndex, m_strFolder);
    if (r != SUCCESS) {
      QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::InstallAccordingToInstallationType] Error, "
                 "m_ObDrInstDriversInstaller.Install() failed.\n");
      result = OBDRINST_INSTALLATION_FAILED;
    } else if (type != InstallationType::Current) {
      // The fingerprint is stored only after a successful driver install, so an install that fails
      // partway is seen as Upgrade on the next run.
      bool ok = false;
      const uint64_t id = ComponentsFingerprint(&ok);
      if (ok) m_seams.registry->WriteQword(kQvfExplorerKey, kComponentsIdValue, id);
    }
  }
  m_seams.ui->EndProgress();
  if (result != SUCCESS) return result;

  if (upgrade && driversRunning) {
    // The old drivers stay loaded until the machine restarts.
    if (!MarkRestartIsRequired(*m_seams.registry, m_seams.system->BootTime())) {
      QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::MarkRestartIsRequired] Error, the marker cannot be "
                 "written \n");
      return MARK_RESTART_IS_REQUIRED_FAILED;
    }
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::MarkRestartIsRequired] completed successfully\n");
    // 64 is the information icon in the UI seam's flags.
    m_seams.ui->ShowMessage(u"$IDS_UPGRADE_REQUIRE_RESTART", 64);
    // Install passes this code on without showing the failure message.
    return RESTART_IS_REQUIRED;
  }
  return SUCCESS;
}

// Refuses with INSTALLER_MANAGER_IS_NOT_VALID until Init has succeeded. Refusals from
// VerifyPerequisits have already shown their own message, so they return without a second one.
// RESTART_IS_REQUIRED is treated as an outcome rather than an error.
int InstallerManager::Install(int mode) {
  if (!m_bValid) return INSTALLER_MANAGER_IS_NOT_VALID;
  int r = VerifyPerequisits();
  if (r != SUCCESS) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Install] Error, VerifyPerequisits failed.\n");
    return r;
  }
  InstallationType type = InstallationType::Fresh;
  bool running = false;
  r = CheckInstallationType(&type, &running);
  if (r != SUCCESS) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Install] Error, CheckInstallationType failed with "
               "internal_error=%ws\n", NtfsResultName(r));
    m_seams.ui->ShowMessage(u"$IDS_INSTALL_FOR_NTFS_FAILED", kIconError);
    return r;
  }
  r = InstallAccordingToInstallationType(type, running, mode);
  if (r != SUCCESS && r != RESTART_IS_REQUIRED) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Install] Error, InstallAccordingToInstallationType "
               "failed with internal_error=%ws\n", NtfsResultName(r));
    m_seams.ui->ShowMessage(u"$IDS_INSTALL_FOR_NTFS_FAILED", kIconError);
  }
  return r;
}

// Unlike Install, it runs Init itself when needed and checks only elevation. Drivers are removed
// before libraries. The first failure returns at once, which skips the later steps and the file
// cleanup.
int InstallerManager::Uninstall(int mode) {
  if (!m_bValid) {
    const int r = Init();
    if (r != SUCCESS) return r;
  }
  if (!m_seams.system->IsElevated()) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Uninstall] Error IsElevated failed.\n");
    return NON_SATISIFIED_PRIVILAGE;
  }
  uint32_t error = 0;
  if (!m_seams.system->PrepareExtractionFolder(m_strFolder, &error)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Uninstall] Error, cannot prepare '%ws', error = 0x%x \n",
               m_strFolder.c_str(), unsigned(error));
    // With both mode bits set, the drivers' code is reported, since the drivers are handled first.
    return (mode & kModeDrivers) ? OBDRINST_UNINSTALL_FAILED : UNLOCK_NTFS_DEPENDENCIES_UNINSTALL_FAILED;
  }
  if ((mode & kModeDrivers) && m_ObDrInstDriversInstaller.Uninstall(m_nOsIndex, m_strFolder) != SUCCESS) {
    QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Uninstall] Error, "
               "m_ObDrInstDriversInstaller.Uninstall() failed.\n");
    return OBDRINST_UNINSTALL_FAILED;
  }
  // Deleting the fingerprint means a later CheckInstallationType finds no stored value and cannot
  // report Current.
  if (mode & kModeDrivers) m_seams.registry->DeleteValue(kQvfExplorerKey, kComponentsIdValue);
  if ((mode & kModeDependencies) && m_DependeneciesInstaller.Uninstall(m_nOsIndex, m_strFolder) != SUCCESS)
    return UNLOCK_NTFS_DEPENDENCIES_UNINSTALL_FAILED;
  // Files go only when both groups were uninstalled. The subfolders are removed before the folder
  // itself, because RemoveFolder removes only empty folders.
  if (mode == kModeAll) {
    // Nothing of the set stays behind; a file still in use keeps its folder.
    for (const ComponentFile& f : DriverSetFor(m_nOsIndex)) m_seams.files->Delete(JoinPath(m_strFolder, f.relativePath), &error);
    m_seams.files->RemoveFolder(JoinPath(m_strFolder, u"7"));
    m_seams.files->RemoveFolder(JoinPath(m_strFolder, u"8"));
    m_seams.files->RemoveFolder(m_strFolder);
  }
  QxLogWrite("[Obrisk::AccessToProtectedData::InstallerManager::Uninstall] completed, mode %d \n", mode);
  return SUCCESS;
}

// Needs a successful Init for the OS index and folder. The pins are handed to *pins, and the files
// stay held for as long as the caller keeps them.
int InstallerManager::PinDependencies(PinList* pins) {
  if (!m_bValid) return INSTALLER_MANAGER_IS_NOT_VALID;
  return m_DependeneciesInstaller.PinExtracted(DependencySetFor(m_nOsIndex), m_strFolder, pins);
}

}  // namespace Obrisk::AccessToProtectedData
