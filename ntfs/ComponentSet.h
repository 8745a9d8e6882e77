// Which Windows versions the NTFS road serves, and which embedded resource
// becomes which file of the extraction folder for each of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Obrisk::AccessToProtectedData {

struct OsVersionInfo {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t productType = 0;  // 1 workstation, 2 domain controller, 3 server
};

// 0 unsupported; 1 Windows XP; 2/3 Vista; 4/5 Windows 7; 6/7 Windows 8 and
// 8.1; 8/9 Windows 10 and later builds of 10.0. Odd indexes above 1 are
// 64-bit hosts.
int OsIndexFor(const OsVersionInfo& v, bool is64BitHost);

// Only 4 to 9 carry a complete set (drivers, installer and the DLP filter
// library); 1 to 3 would fail halfway through an install.
bool OsIndexSupported(int osIndex);

struct ComponentFile {
  int resourceId;
  std::u16string relativePath;  // inside the extraction folder, "\" separated
};

// The drivers, their installer and its helper libraries for an index
// (empty for an unsupported one).
std::vector<ComponentFile> DriverSetFor(int osIndex);

// The libraries the program itself loads: tvload.dll, Coda.dll and the DLP
// filter library, in extraction order (empty for an unsupported index).
std::vector<ComponentFile> DependencySetFor(int osIndex);

// The installer program's entry in DriverSetFor.
constexpr const char16_t* kObDrInstName = u"ObDrInst.exe";
constexpr const char16_t* kDlpLibraryName = u"obdlpflt.dll";

// Every resource id the NTFS road may extract, with the file name it
// becomes (ids shared by several indexes appear once).
std::vector<ComponentFile> AllComponentResources();

}  // namespace Obrisk::AccessToProtectedData
