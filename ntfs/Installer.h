// The installers of the NTFS road: the common extraction and command
// operations (Installer), the drivers through the driver installer program
// (ObDrInstDriversInstaller) and the libraries the program loads itself
// (DependeneciesInstaller).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ntfs/ComponentSet.h"
#include "ntfs/InstallerSeams.h"

namespace Obrisk::AccessToProtectedData {

// ExtractResource modes.
enum ExtractMode : int {
  kExtractAlways = 0,       // always write
  kExtractKeepExisting = 1, // an existing file stays
  kExtractIfNewer = 2,      // replace only by a newer file version
};

// The Win32 code "the service is already running", which "sc start" exits
// with when the filter was started before.
constexpr uint32_t kServiceAlreadyRunning = 1056;

using PinList = std::vector<std::unique_ptr<IInstallerFiles::Pin>>;

class Installer {
 public:
  explicit Installer(const InstallerSeams& seams) : m_seams(seams) {}

  // Writes resource id to destination through "<destination>.tmp", keeping
  // the old file as "<destination>.bak" until the new one is in place (and
  // putting it back when that fails). SUCCESS, EXTRACT_FAILED, or FAIL when
  // the old file cannot be moved aside.
  int ExtractResource(int resourceId, const std::u16string& destination, int mode);

  // Starts a command line in a folder and waits for it. SUCCESS with the
  // exit code, or FAIL when it could not be started.
  int RunDosCommand(const std::u16string& cmdLine, const std::u16string& folder, uint32_t* exitCode);

  // Extracts every file of a set into folder (always overwriting), then pins
  // each one after checking it against its resource's bytes, so that what
  // runs or loads is what the program carries. SUCCESS or EXTRACT_FAILED.
  int ExtractAndPin(const std::vector<ComponentFile>& set, const std::u16string& folder, PinList* pins);

  // Pins files that are already extracted, after the same check.
  int PinExtracted(const std::vector<ComponentFile>& set, const std::u16string& folder, PinList* pins);

 protected:
  InstallerSeams m_seams;
};

class ObDrInstDriversInstaller : public Installer {
 public:
  using Installer::Installer;
  // Extracts the set, runs "<folder>\ObDrInst.exe" -i and starts the filter
  // service. SUCCESS or OBDRINST_INSTALLATION_FAILED.
  int Install(int osIndex, const std::u16string& folder);
  // Extracts the set and runs "<folder>\ObDrInst.exe" -u. SUCCESS or
  // OBDRINST_UNINSTALL_FAILED.
  int Uninstall(int osIndex, const std::u16string& folder);
  // Starts the filter service of an installed set ("already running" is
  // success). SUCCESS or OBDRINST_INSTALLATION_FAILED.
  int StartFilter(const std::u16string& folder);

 private:
  int Run(const std::u16string& cmdLine, const std::u16string& folder, bool alreadyRunningIsSuccess);
};

class DependeneciesInstaller : public Installer {
 public:
  using Installer::Installer;
  // Extracts tvload.dll, Coda.dll and the DLP filter library, stopping at
  // the first failure. SUCCESS or UNLOCK_NTFS_DEPENDENCIES_INSTALLATION_FAILED.
  int Install(int osIndex, const std::u16string& folder);
  // Deletes them. SUCCESS or UNLOCK_NTFS_DEPENDENCIES_UNINSTALL_FAILED.
  int Uninstall(int osIndex, const std::u16string& folder);
  bool IsExtracted() const { return m_bExtracted; }

 private:
  bool m_bExtracted = false;
};

// folder + "\" + relative.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& relative);

}  // namespace Obrisk::AccessToProtectedData
