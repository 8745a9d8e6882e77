/*
 * Maps a Windows version to an OS index, and each index to the embedded resource ids and
 * extraction paths it needs. Driver files come from a table with one column per index pair,
 * minifilter files from a per-release table, and the dependency libraries are listed inline.
 * AllComponentResources merges the lists of every index by resource id.
 */
#include "ntfs/ComponentSet.h"

#include <map>

namespace Obrisk::AccessToProtectedData {

// Version 5.1 gives 1 whatever the bitness and product type. 6.x counts only on workstations, so a
// 6.1 server gives 0, while 10.0 counts for any product type. Example: 6.1 on a 64-bit workstation
// gives 5.
int OsIndexFor(const OsVersionInfo& v, bool is64) {
  const bool workstation = v.productType == 1;
  if (v.major == 5 && v.minor == 1) return 1;
  if (v.major == 6 && workstation) {
    if (v.minor == 0) return is64 ? 3 : 2;
    if (v.minor == 1) return is64 ? 5 : 4;
    if (v.minor == 2 || v.minor == 3) return is64 ? 7 : 6;
  }
  if (v.major == 10 && v.minor == 0) return is64 ? 9 : 8;
  return 0;
}

bool OsIndexSupported(int osIndex) { return osIndex >= 4 && osIndex <= 9; }

namespace {

// Column per index 2..7 (6 also serves 8, 7 also serves 9); 0 = none.
struct Row {
  const char16_t* name;
  int ids[6];
};

// Files that exist once per index.
const Row kFlat[] = {
    {u"DIFxAPI.dll", {311, 312, 313, 314, 315, 316}},
    {u"obvdbus.sys", {254, 261, 268, 276, 284, 292}},
    {u"obvdbus.inf", {255, 262, 269, 277, 285, 293}},
    {u"obvdbus.cat", {256, 263, 270, 278, 286, 294}},
    {u"obvdfunction.sys", {257, 264, 271, 279, 287, 295}},
    {u"obvdfunction.inf", {258, 265, 272, 280, 288, 296}},
    {u"obvdfunction.cat", {259, 266, 273, 281, 289, 297}},
    {u"WdfCoInstaller01009.dll", {260, 267, 275, 283, 291, 299}},
    {u"ObDrInst.exe", {302, 303, 302, 303, 304, 305}},
};

// The DLP minifilter: Vista has one build in the folder itself; later
// systems carry a Windows 7 build in "7\" and a Windows 8 build in "8\".
struct FilterRow {
  const char16_t* name;
  int vista32, vista64;
  int win7_32, win7_64;  // in "7\"
  int win8_32, win8_64;  // in "8\"
};
const FilterRow kFilter[] = {
    {u"obdlpflt.sys", 327, 328, 325, 326, 323, 324},
    {u"obdlpflt.inf", 334, 335, 332, 333, 330, 331},
    {u"obdlpflt.cat", 341, 342, 339, 340, 337, 338},
};

// Indexes 2 to 7 map to columns 0 to 5, and 8 and 9 reuse columns 4 and 5; index 9 therefore reads
// obvdbus.sys as 292.
int Column(int osIndex) { return osIndex >= 8 ? osIndex - 4 : osIndex - 2; }

}  // namespace

std::vector<ComponentFile> DriverSetFor(int osIndex) {
  std::vector<ComponentFile> set;
  // Accepts 2 and 3, which OsIndexSupported rejects.
  if (osIndex < 2 || osIndex > 9) return set;
  const bool is64 = osIndex % 2 == 1;
  for (const FilterRow& f : kFilter) {
    // Indexes 2 and 3 get the single build at the folder root; 4 to 9 get both the "7\" and the
    // "8\" builds.
    if (osIndex <= 3) {
      set.push_back({is64 ? f.vista64 : f.vista32, f.name});
    } else {
      set.push_back({is64 ? f.win7_64 : f.win7_32, std::u16string(u"7\\") + f.name});
      set.push_back({is64 ? f.win8_64 : f.win8_32, std::u16string(u"8\\") + f.name});
    }
  }
  for (const Row& r : kFlat) set.push_back({r.ids[Column(osIndex)], r.name});
  return set;
}

std::vector<ComponentFile> DependencySetFor(int osIndex) {
  if (!OsIndexSupported(osIndex)) return {};
  // The DLP library is resource 321 for indexes 4 and 5 and 322 for 6 to 9.
  return {{317, u"tvload.dll"}, {318, u"Coda.dll"}, {osIndex <= 5 ? 321 : 322, kDlpLibraryName}};
}

std::vector<ComponentFile> AllComponentResources() {
  // The map keeps the result sorted by id, and emplace keeps the first path seen for an id shared
  // by several indexes, such as 302.
  std::map<int, std::u16string> byId;
  for (int i = 2; i <= 9; ++i) {
    for (const ComponentFile& f : DriverSetFor(i)) byId.emplace(f.resourceId, f.relativePath);
    for (const ComponentFile& f : DependencySetFor(i)) byId.emplace(f.resourceId, f.relativePath);
  }
  std::vector<ComponentFile> all;
  for (auto& [id, path] : byId) {
    // Drops any folder prefix, so "7\obdlpflt.sys" and "8\obdlpflt.sys" both become obdlpflt.sys,
    // each under its own id.
    const size_t slash = path.rfind(u'\\');
    all.push_back({id, slash == std::u16string::npos ? path : path.substr(slash + 1)});
  }
  return all;
}

}  // namespace Obrisk::AccessToProtectedData
