// The entry to the component installer: chooses the component set for the
// host's Windows version, checks the prerequisites, installs the drivers
// and the libraries, and uninstalls them again.
#pragma once

#include <cstdint>
#include <string>

#include "ntfs/Installer.h"
#include "ntfs/InstallerSeams.h"

namespace Obrisk::AccessToProtectedData {

// Install and Uninstall modes: which component groups take part. The NTFS
// road and the uninstall switch use both (5).
enum InstallMode : int {
  kModeDrivers = 1,       // the drivers, through ObDrInst.exe
  kModeDependencies = 4,  // tvload.dll, Coda.dll, obdlpflt.dll
  kModeAll = kModeDrivers | kModeDependencies,
};

enum class InstallationType : int { Fresh = 0, Upgrade = 1, Current = 2 };

class InstallerManager {
 public:
  explicit InstallerManager(const InstallerSeams& seams);

  // The OS index and the extraction folder, which goes on the search path.
  int Init();
  // VerifyPerequisits, CheckInstallationType, InstallAccordingToInstallationType.
  int Install(int mode);
  // Runs ObDrInst.exe -u and removes the extracted files; Init first when
  // it has not run.
  int Uninstall(int mode);

  bool IsValid() const { return m_bValid; }
  int OsIndex() const { return m_nOsIndex; }
  const std::u16string& ExtractionFolder() const { return m_strFolder; }

  // Checks the extracted libraries against their resources and pins them
  // until the caller has loaded the DLP filter library.
  int PinDependencies(PinList* pins);

  // Steps, public for the tests.
  int VerifyPerequisits();
  int CheckInstallationType(InstallationType* type, bool* driversRunning);
  int InstallAccordingToInstallationType(InstallationType type, bool driversRunning, int mode);

  // The updates that Windows 7 should have for the filter.
  static const char16_t* const kRequiredHotFixes[];

 private:
  void LogHotFixes();
  uint64_t ComponentsFingerprint(bool* ok);

  InstallerSeams m_seams;
  ObDrInstDriversInstaller m_ObDrInstDriversInstaller;
  DependeneciesInstaller m_DependeneciesInstaller;
  bool m_bValid = false;
  bool m_bIs64 = false;
  int m_nOsIndex = 0;
  std::u16string m_strFolder;
};

// The three services the drivers run as.
constexpr const char16_t* kDriverServices[] = {u"obvdbus", u"obvdfunction", u"obdlpflt"};

}  // namespace Obrisk::AccessToProtectedData
