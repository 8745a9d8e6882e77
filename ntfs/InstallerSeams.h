// What the component installer needs from the host, as interfaces, so that
// every branch can be driven in tests: the system (version, elevation,
// hot-fix list, boot time, the environment, the process runner, the
// extraction folder), the registry, the files with the program's own
// resources, and the user's messages. The Windows implementations are in
// InstallerHost_win32.cpp; tests bring their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/ComponentSet.h"

namespace Obrisk::AccessToProtectedData {

class IInstallerSystem {
 public:
  virtual ~IInstallerSystem() = default;
  virtual bool GetOsVersion(OsVersionInfo* out, uint32_t* error) = 0;
  virtual bool Is64BitHost(bool* out) = 0;
  virtual bool IsElevated() = 0;
  // An HRESULT; *installed tells whether the update is in the hot-fix list.
  virtual int32_t IsHotFixInstalled(const std::u16string& kb, bool* installed) = 0;
  // The four parts of ntdll.dll's file version.
  virtual bool NtdllVersion(uint16_t out[4]) = 0;
  // The start of the current boot in 100 ns units since 1601 (0 when unknown).
  virtual uint64_t BootTime() = 0;
  // The extraction folder's path (it need not exist yet).
  virtual std::u16string ExtractionFolder() = 0;
  // Creates the folder (and its parents) and gives it an access list that
  // lets only administrators and SYSTEM write; an existing folder gets the
  // same list. False when it cannot be made so.
  virtual bool PrepareExtractionFolder(const std::u16string& folder, uint32_t* error) = 0;
  // Adds the folder to the process's "path" variable (once).
  virtual bool AddToPath(const std::u16string& folder, uint32_t* error) = 0;
  // The system's "System32" folder.
  virtual std::u16string SystemFolder() = 0;
  // Runs a command line without a window in a working folder and waits for
  // it. False when it could not be started.
  virtual bool RunProcess(const std::u16string& cmdLine, const std::u16string& workDir, uint32_t* exitCode) = 0;
  // Whether a service is registered with the service manager; false with
  // *error when the manager cannot be asked.
  virtual bool ServiceExists(const std::u16string& name, bool* exists, bool* running, uint32_t* error) = 0;
};

// HKLM values, read and written by key path and value name.
class IInstallerRegistry {
 public:
  virtual ~IInstallerRegistry() = default;
  enum Result { kOk, kMissing, kError };
  // Whether the value is there, whatever its type.
  virtual Result ValueExists(const std::u16string& key, const std::u16string& value) = 0;
  virtual Result ReadDword(const std::u16string& key, const std::u16string& value, uint32_t* out) = 0;
  virtual Result ReadQword(const std::u16string& key, const std::u16string& value, uint64_t* out) = 0;
  virtual bool WriteDword(const std::u16string& key, const std::u16string& value, uint32_t data) = 0;
  virtual bool WriteQword(const std::u16string& key, const std::u16string& value, uint64_t data) = 0;
  // Deleting a missing value succeeds.
  virtual bool DeleteValue(const std::u16string& key, const std::u16string& value) = 0;
};

class IInstallerFiles {
 public:
  virtual ~IInstallerFiles() = default;
  // The bytes of one of the program's own RCDATA resources; false (with a
  // Win32 error) when it is missing.
  virtual bool ResourceBytes(int id, std::vector<uint8_t>* out, uint32_t* error) = 0;
  virtual bool Exists(const std::u16string& path) = 0;
  virtual bool CreateFolder(const std::u16string& path, uint32_t* error) = 0;
  // Creates or truncates the file, writes all bytes and flushes them.
  virtual bool WriteNew(const std::u16string& path, const std::vector<uint8_t>& bytes, uint32_t* error) = 0;
  virtual bool Copy(const std::u16string& from, const std::u16string& to, uint32_t* error) = 0;
  // Deleting a missing file succeeds.
  virtual bool Delete(const std::u16string& path, uint32_t* error) = 0;
  // Removes an empty folder; false when it is not empty or not there.
  virtual bool RemoveFolder(const std::u16string& path) = 0;
  // The file version (major.minor.build.revision as 4 x 16 bits).
  virtual bool FileVersion(const std::u16string& path, uint64_t* out) = 0;
  // Opens the file so that nobody can change, replace or delete it while the
  // returned pin lives, and checks that it holds exactly these bytes. Null
  // when it cannot be opened so or differs.
  class Pin {
   public:
    virtual ~Pin() = default;
  };
  virtual std::unique_ptr<Pin> PinIfEqual(const std::u16string& path, const std::vector<uint8_t>& bytes) = 0;
};

// The user's messages, by language key; flags are the message box's icon
// flags (16 error, 48 warning, 64 information).
class IInstallerUi {
 public:
  virtual ~IInstallerUi() = default;
  virtual void ShowMessage(const std::u16string& key, uint32_t flags) = 0;
  // A modeless "in progress" message shown until EndProgress.
  virtual void BeginProgress(const std::u16string& key) = 0;
  virtual void EndProgress() = 0;
};

struct InstallerSeams {
  IInstallerSystem* system = nullptr;
  IInstallerRegistry* registry = nullptr;
  IInstallerFiles* files = nullptr;
  IInstallerUi* ui = nullptr;
};

}  // namespace Obrisk::AccessToProtectedData
