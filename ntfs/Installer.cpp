/*
 * Extracts program components from embedded resources and runs the tools that install them.
 * ExtractResource writes a resource to disk by way of a ".tmp" copy and a ".bak" backup, so a
 * failed replace can put the old file back. ExtractAndPin extracts a whole set, then pins each
 * file only if its bytes still equal the resource. The driver installer extracts and pins its set,
 * runs the install tool with -i or -u while the pins are held, and starts the obdlpflt service;
 * the dependency installer extracts or deletes its set. Every file access and process launch goes
 * through the seams in m_seams.
 */
#include "ntfs/Installer.h"

#include "app/DiagLog.h"
#include "ntfs/NtfsResult.h"

namespace Obrisk::AccessToProtectedData {

// "C:\d" + "a.dll" and "C:\d\" + "a.dll" both give "C:\d\a.dll"; an empty folder returns the
// relative part alone.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& relative) {
  if (folder.empty() || folder.back() == u'\\') return folder + relative;
  return folder + u"\\" + relative;
}

int Installer::ExtractResource(int resourceId, const std::u16string& destination, int mode) {
  IInstallerFiles& files = *m_seams.files;
  const bool existed = files.Exists(destination);
  // kExtractKeepExisting leaves any existing file untouched, without reading the resource.
  if (existed && mode == kExtractKeepExisting) return SUCCESS;

  std::vector<uint8_t> bytes;
  uint32_t error = 0;
  if (!files.ResourceBytes(resourceId, &bytes, &error)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::Installer::ExtractResource] Error,  FindResource Failed, "
               "destinationPath=%ws, error=0x%x \n", destination.c_str(), unsigned(error));
    return EXTRACT_FAILED;
  }
  QxLogWrite("[Obrisk::AccessToProtectedData::Installer::ExtractResource] FindResource found '%u'\n",
             unsigned(resourceId));

  const std::u16string tmp = destination + u".tmp";
  const std::u16string bak = destination + u".bak";
  // The resource goes to "<destination>.tmp" first, so the destination is touched only once the
  // full bytes are on disk.
  if (!files.WriteNew(tmp, bytes, &error)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::Installer::ExtractResource] Error,  WriteFile failed on '%ws' (0x%x)\n",
               tmp.c_str(), unsigned(error));
    files.Delete(tmp, &error);
    return EXTRACT_FAILED;
  }

  if (existed && mode == kExtractIfNewer) {
    uint64_t have = 0, carried = 0;
    // With kExtractIfNewer, an existing file stays when its version is at least the carried one:
    // have 5 and carried 4 keeps it and drops the .tmp. If either version cannot be read, the file
    // is replaced.
    if (files.FileVersion(destination, &have) && files.FileVersion(tmp, &carried) && have >= carried) {
      files.Delete(tmp, &error);
      return SUCCESS;
    }
  }

  // Clears any leftover backup before a fresh one is taken.
  files.Delete(bak, &error);
  if (existed) {
    if (!files.Copy(destination, bak, &error)) {
      QxLogWrite("[Obrisk::AccessToProtectedData::Installer::ExtractResource] Error,  Unable to backup '%ws' as '%ws' "
                 "(0x%x)\n", destination.c_str(), bak.c_str(), unsigned(error));
      files.Delete(tmp, &error);
      return EXTRACT_FAILED;
    }
    // The old file must go before the copy; a failed delete returns FAIL rather than
    // EXTRACT_FAILED.
    if (!files.Delete(destination, &error)) {
      QxLogWrite("[Obrisk::AccessToProtectedData::Installer::ExtractResource] Error,  Unable to delete '%ws' (0x%x)\n",
                 destination.c_str(), unsigned(error));
      files.Delete(tmp, &error);
      return FAIL;
    }
  }
  if (!files.Copy(tmp, destination, &error)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::Installer::ExtractResource] Error,  Unable to overwrite '%ws' with "
               "'%ws' (0x%x)\n", destination.c_str(), tmp.c_str(), unsigned(error));
    // The old file goes back into its place; the half-written one goes.
    uint32_t ignored = 0;
    files.Delete(destination, &ignored);
    if (existed && !files.Copy(bak, destination, &ignored))
      QxLogWrite("[Obrisk::AccessToProtectedData::Installer::ExtractResource] Error,  Unable to restore '%ws' from "
                 "'%ws' (0x%x)\n", destination.c_str(), bak.c_str(), unsigned(ignored));
    files.Delete(tmp, &ignored);
    return EXTRACT_FAILED;
  }
  // On success, neither the .tmp nor the .bak is left behind.
  files.Delete(tmp, &error);
  files.Delete(bak, &error);
  return SUCCESS;
}

int Installer::RunDosCommand(const std::u16string& cmdLine, const std::u16string& folder, uint32_t* exitCode) {
  QxLogWrite("[Obrisk::AccessToProtectedData::Installer::RunDosCommand] RunDosCommand('%ws', '%ws').\n",
             cmdLine.c_str(), folder.c_str());
  // *exitCode is only meaningful when RunProcess succeeds.
  if (!m_seams.system->RunProcess(cmdLine, folder, exitCode)) {
    QxLogWrite("[Obrisk::AccessToProtectedData::Installer::RunDosCommand] CreateProcess failed.\n");
    return FAIL;
  }
  QxLogWrite("[Obrisk::AccessToProtectedData::Installer::RunDosCommand] exit code %u \n", unsigned(*exitCode));
  return SUCCESS;
}

int Installer::ExtractAndPin(const std::vector<ComponentFile>& set, const std::u16string& folder, PinList* pins) {
  uint32_t error = 0;
  for (const ComponentFile& f : set) {
    // A path with a backslash gets its parent folder made first: "x64\a.sys" creates
    // "<folder>\x64" unless it already exists.
    const size_t slash = f.relativePath.rfind(u'\\');
    if (slash != std::u16string::npos) {
      const std::u16string sub = JoinPath(folder, f.relativePath.substr(0, slash));
      if (!m_seams.files->Exists(sub) && !m_seams.files->CreateFolder(sub, &error)) {
        QxLogWrite("[Obrisk::AccessToProtectedData::Installer::ExtractAndPin] Error, cannot create '%ws' (0x%x)\n",
                   sub.c_str(), unsigned(error));
        return EXTRACT_FAILED;
      }
    }
    // Each file is rewritten whatever is already there (kExtractAlways); the first failure stops
    // the set.
    if (ExtractResource(f.resourceId, JoinPath(folder, f.relativePath), kExtractAlways) != SUCCESS)
      return EXTRACT_FAILED;
  }
  return PinExtracted(set, folder, pins);
}

int Installer::PinExtracted(const std::vector<ComponentFile>& set, const std::u16string& folder, PinList* pins) {
  for (const ComponentFile& f : set) {
    const std::u16string path = JoinPath(folder, f.relativePath);
    std::vector<uint8_t> bytes;
    uint32_t error = 0;
    std::unique_ptr<IInstallerFiles::Pin> pin;
    // A resource that cannot be read, or a file that differs from it, leaves pin null and fails
    // the whole set; pins taken earlier stay in the list.
    if (m_seams.files->ResourceBytes(f.resourceId, &bytes, &error)) pin = m_seams.files->PinIfEqual(path, bytes);
    if (!pin) {
      QxLogWrite("[Obrisk::AccessToProtectedData::Installer::PinExtracted] Error, '%ws' is not the file of "
                 "resource %d \n", path.c_str(), f.resourceId);
      return EXTRACT_FAILED;
    }
    pins->push_back(std::move(pin));
  }
  return SUCCESS;
}

int ObDrInstDriversInstaller::Run(const std::u16string& cmdLine, const std::u16string& folder,
                                  bool alreadyRunningIsSuccess) {
  uint32_t exitCode = 0;
  const int r = RunDosCommand(cmdLine, folder, &exitCode);
  // Success needs a launched process and exit code 0, or kServiceAlreadyRunning when the caller
  // allows it.
  if (r == SUCCESS && (exitCode == 0 || (alreadyRunningIsSuccess && exitCode == kServiceAlreadyRunning))) {
    QxLogWrite("[Obrisk::AccessToProtectedData::ObDrInstDriversInstaller::Install] RunDosCommand('%ws') succeeded.\n",
               cmdLine.c_str());
    return SUCCESS;
  }
  QxLogWrite("[Obrisk::AccessToProtectedData::ObDrInstDriversInstaller::Install] Error, RunDosCommand Failed, cmd=%ws, "
             "extractLocation=%ws \n", cmdLine.c_str(), folder.c_str());
  return FAIL;
}

int ObDrInstDriversInstaller::Install(int osIndex, const std::u16string& folder) {
  QxLogWrite("[Obrisk::AccessToProtectedData::ObDrInstDriversInstaller::Install] 'Extract' to '%ws'\n", folder.c_str());
  // pins lives across the tool's run, so the extracted files stay held while the tool works.
  PinList pins;
  if (ExtractAndPin(DriverSetFor(osIndex), folder, &pins) != SUCCESS) {
    QxLogWrite("[Obrisk::AccessToProtectedData::ObDrInstDriversInstaller::Install] Error, Extract('%ws') failed.\n",
               folder.c_str());
    return OBDRINST_INSTALLATION_FAILED;
  }
  // The tool path is quoted so that a folder containing spaces stays one argument.
  const std::u16string install = u"\"" + JoinPath(folder, kObDrInstName) + u"\" -i";
  // Extraction and install failures both map to OBDRINST_INSTALLATION_FAILED; StartFilter's result
  // is returned as it is.
  if (Run(install, folder, false) != SUCCESS) return OBDRINST_INSTALLATION_FAILED;
  return StartFilter(folder);
}

int ObDrInstDriversInstaller::StartFilter(const std::u16string& folder) {
  // The service tool by full path: the search path now holds the
  // extraction folder and the working folder.
  const std::u16string start = u"\"" + JoinPath(m_seams.system->SystemFolder(), u"sc.exe") + u"\" start obdlpflt";
  if (Run(start, folder, true) == SUCCESS) return SUCCESS;
  // Service tools differ in how they report a service that was already
  // running: the service's own state decides.
  bool exists = false, running = false;
  uint32_t error = 0;
  // If the query fails or the service is not running, the start counts as failed.
  if (m_seams.system->ServiceExists(u"obdlpflt", &exists, &running, &error) && running) {
    QxLogWrite("[Obrisk::AccessToProtectedData::ObDrInstDriversInstaller::Install] obdlpflt is running \n");
    return SUCCESS;
  }
  return OBDRINST_INSTALLATION_FAILED;
}

int ObDrInstDriversInstaller::Uninstall(int osIndex, const std::u16string& folder) {
  PinList pins;
  // Uninstall also extracts and pins the set, so the tool it runs is the one just written and
  // checked against its resource.
  if (ExtractAndPin(DriverSetFor(osIndex), folder, &pins) != SUCCESS) {
    QxLogWrite("[Obrisk::AccessToProtectedData::ObDrInstDriversInstaller::Uninstall] Error, Extract('%ws') failed.\n",
               folder.c_str());
    return OBDRINST_UNINSTALL_FAILED;
  }
  const std::u16string cmd = u"\"" + JoinPath(folder, kObDrInstName) + u"\" -u";
  return Run(cmd, folder, false) == SUCCESS ? SUCCESS : OBDRINST_UNINSTALL_FAILED;
}

int DependeneciesInstaller::Install(int osIndex, const std::u16string& folder) {
  m_bExtracted = false;
  // Indexes 1 to 3 are only logged as unsupported; extraction still goes on.
  if (osIndex >= 1 && osIndex <= 3)
    QxLogWrite("[Obrisk::AccessToProtectedData::DependeneciesInstaller::Extract] Error, Unsupported operating system, "
               "use older version of tool\n");
  const auto set = DependencySetFor(osIndex);
  // An index with no set fails at once.
  if (set.empty()) return UNLOCK_NTFS_DEPENDENCIES_INSTALLATION_FAILED;
  for (const ComponentFile& f : set)
    if (ExtractResource(f.resourceId, JoinPath(folder, f.relativePath), kExtractAlways) != SUCCESS)
      return UNLOCK_NTFS_DEPENDENCIES_INSTALLATION_FAILED;
  // m_bExtracted is set only when every file was written.
  m_bExtracted = true;
  return SUCCESS;
}

int DependeneciesInstaller::Uninstall(int osIndex, const std::u16string& folder) {
  int result = SUCCESS;
  for (const ComponentFile& f : DependencySetFor(osIndex)) {
    const std::u16string path = JoinPath(folder, f.relativePath);
    uint32_t error = 0;
    // A failed delete is logged and remembered, but the loop still tries the remaining files.
    if (!m_seams.files->Delete(path, &error)) {
      QxLogWrite("[Obrisk::AccessToProtectedData::DependeneciesInstaller::Uninstall] Error, Unable to delete '%ws' "
                 "(0x%x)\n", path.c_str(), unsigned(error));
      result = UNLOCK_NTFS_DEPENDENCIES_UNINSTALL_FAILED;
    }
  }
  // Cleared whether or not every delete succeeded.
  m_bExtracted = false;
  return result;
}

}  // namespace Obrisk::AccessToProtectedData
