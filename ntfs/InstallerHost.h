// The Windows implementations of the installer's seams, and the set the
// program uses. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include "ntfs/InstallerSeams.h"

namespace Obrisk::AccessToProtectedData {

class CWin32InstallerSystem : public IInstallerSystem {
 public:
  bool GetOsVersion(OsVersionInfo* out, uint32_t* error) override;
  bool Is64BitHost(bool* out) override;
  bool IsElevated() override;
  int32_t IsHotFixInstalled(const std::u16string& kb, bool* installed) override;
  bool NtdllVersion(uint16_t out[4]) override;
  uint64_t BootTime() override;
  std::u16string ExtractionFolder() override;
  bool PrepareExtractionFolder(const std::u16string& folder, uint32_t* error) override;
  bool AddToPath(const std::u16string& folder, uint32_t* error) override;
  std::u16string SystemFolder() override;
  bool RunProcess(const std::u16string& cmdLine, const std::u16string& workDir, uint32_t* exitCode) override;
  bool ServiceExists(const std::u16string& name, bool* exists, bool* running, uint32_t* error) override;
};

class CWin32InstallerRegistry : public IInstallerRegistry {
 public:
  Result ValueExists(const std::u16string& key, const std::u16string& value) override;
  Result ReadDword(const std::u16string& key, const std::u16string& value, uint32_t* out) override;
  Result ReadQword(const std::u16string& key, const std::u16string& value, uint64_t* out) override;
  bool WriteDword(const std::u16string& key, const std::u16string& value, uint32_t data) override;
  bool WriteQword(const std::u16string& key, const std::u16string& value, uint64_t data) override;
  bool DeleteValue(const std::u16string& key, const std::u16string& value) override;
};

// Resources come from the given module (the program by default).
class CWin32InstallerFiles : public IInstallerFiles {
 public:
  explicit CWin32InstallerFiles(HMODULE module = nullptr) : m_hModule(module) {}
  bool ResourceBytes(int id, std::vector<uint8_t>* out, uint32_t* error) override;
  bool Exists(const std::u16string& path) override;
  bool CreateFolder(const std::u16string& path, uint32_t* error) override;
  bool WriteNew(const std::u16string& path, const std::vector<uint8_t>& bytes, uint32_t* error) override;
  bool Copy(const std::u16string& from, const std::u16string& to, uint32_t* error) override;
  bool Delete(const std::u16string& path, uint32_t* error) override;
  bool RemoveFolder(const std::u16string& path) override;
  bool FileVersion(const std::u16string& path, uint64_t* out) override;
  std::unique_ptr<Pin> PinIfEqual(const std::u16string& path, const std::vector<uint8_t>& bytes) override;

 private:
  HMODULE m_hModule;
};

// Messages through the application's message service.
class CWin32InstallerUi : public IInstallerUi {
 public:
  void ShowMessage(const std::u16string& key, uint32_t flags) override;
  void BeginProgress(const std::u16string& key) override;
  void EndProgress() override;

 private:
  HWND m_hProgress = nullptr;
};

// The access list of the extraction folder in SDDL: owned by the
// administrators, not inheriting from its parent, full access for SYSTEM
// and the administrators, read and execute for users.
constexpr const wchar_t* kExtractionFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The seams the program runs with. The product links the Windows set
// (DefaultSeams_win32.cpp); a test build may link its own.
InstallerSeams QxDefaultInstallerSeams();

}  // namespace Obrisk::AccessToProtectedData

#endif  // _WIN32
