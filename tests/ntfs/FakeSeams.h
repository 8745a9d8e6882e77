// In-memory seams for the installer's tests: a scripted system, a registry
// map, a file map with failure injection, and a message recorder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ntfs/InstallerSeams.h"

namespace ntfstest {

using namespace Obrisk::AccessToProtectedData;

// Copies each character as one byte, so test fixtures can build file and resource contents from
// string literals.
inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each public field scripts one answer of the system seam, and the vectors record every call's
// argument in call order so tests can assert on what the installer asked for.
class FakeSystem : public IInstallerSystem {
 public:
  OsVersionInfo version{10, 0, 1};
  bool versionOk = true, is64 = true, is64Ok = true, elevated = true;
  int32_t hotFixResult = 0;
  bool hotFixInstalled = false;
  uint16_t ntdll[4] = {6, 1, 7601, 17514};
  uint64_t boot = 0x01D0000000000000ull;
  bool prepareOk = true, pathOk = true;
  std::vector<std::u16string> prepared, pathAdds;
  std::vector<std::pair<std::u16string, std::u16string>> runs;  // command, folder
  // Exit code per command (by prefix match on the verb); default 0.
  std::function<bool(const std::u16string&, uint32_t*)> runner;
  std::map<std::u16string, std::pair<bool, bool>> services;  // exists, running
  bool servicesOk = true;
  std::vector<std::u16string> hotFixQueries;

  // On failure it reports error 5 and leaves the output untouched.
  bool GetOsVersion(OsVersionInfo* out, uint32_t* error) override {
    if (!versionOk) {
      *error = 5;
      return false;
    }
    *out = version;
    return true;
  }
  // Writes is64 even when is64Ok makes the call report failure.
  bool Is64BitHost(bool* out) override {
    *out = is64;
    return is64Ok;
  }
  bool IsElevated() override { return elevated; }
  // Records every queried KB before answering, whatever the scripted result, so tests can count
  // queries.
  int32_t IsHotFixInstalled(const std::u16string& kb, bool* installed) override {
    hotFixQueries.push_back(kb);
    *installed = hotFixInstalled;
    return hotFixResult;
  }
  bool NtdllVersion(uint16_t out[4]) override {
    for (int i = 0; i < 4; ++i) out[i] = ntdll[i];
    return true;
  }
  uint64_t BootTime() override { return boot; }
  std::u16string ExtractionFolder() override { return u"C:\\PF\\Tarnwell\\X"; }
  // The folder is recorded before the outcome is decided, so a failed attempt still appears in
  // prepared; error 5 is written only on failure.
  bool PrepareExtractionFolder(const std::u16string& f, uint32_t* error) override {
    prepared.push_back(f);
    if (!prepareOk) *error = 5;
    return prepareOk;
  }
  // As with preparation, the attempt is recorded first and error 8 is set only when pathOk is
  // false.
  bool AddToPath(const std::u16string& f, uint32_t* error) override {
    pathAdds.push_back(f);
    if (!pathOk) *error = 8;
    return pathOk;
  }
  std::u16string SystemFolder() override { return u"C:\\Windows\\System32"; }
  // The exit code is preset to 0 before the runner runs, so a runner that leaves it alone yields
  // exit code 0; with no runner every run succeeds.
  bool RunProcess(const std::u16string& cmd, const std::u16string& dir, uint32_t* exitCode) override {
    runs.push_back({cmd, dir});
    *exitCode = 0;
    return runner ? runner(cmd, exitCode) : true;
  }
  // A name absent from the map reports neither existing nor running, and the call still succeeds.
  bool ServiceExists(const std::u16string& name, bool* exists, bool* running, uint32_t* error) override {
    if (!servicesOk) {
      *error = 5;
      return false;
    }
    auto it = services.find(name);
    *exists = it != services.end() && it->second.first;
    *running = it != services.end() && it->second.second;
    return true;
  }
};

// Flattens each key and value name into one map entry that carries its type, so reads can tell a
// missing value from one of the wrong type.
class FakeRegistry : public IInstallerRegistry {
 public:
  struct Value {
    int type;  // 4 dword, 11 qword, 1 string
    uint64_t data;
  };
  std::map<std::u16string, Value> values;  // "key\value"
  bool failReads = false, failWrites = false;

  // For example, k u"Software\\A" and v u"B" give u"Software\\A\\B".
  static std::u16string Name(const std::u16string& k, const std::u16string& v) { return k + u"\\" + v; }
  Result ValueExists(const std::u16string& k, const std::u16string& v) override {
    if (failReads) return kError;
    return values.count(Name(k, v)) ? kOk : kMissing;
  }
  // Checks run in order: failReads first, then absence as kMissing, then a type other than 4 as
  // kError; a stored qword is never read as a dword.
  Result ReadDword(const std::u16string& k, const std::u16string& v, uint32_t* out) override {
    if (failReads) return kError;
    auto it = values.find(Name(k, v));
    if (it == values.end()) return kMissing;
    if (it->second.type != 4) return kError;
    *out = uint32_t(it->second.data);
    return kOk;
  }
  Result ReadQword(const std::u16string& k, const std::u16string& v, uint64_t* out) override {
    if (failReads) return kError;
    auto it = values.find(Name(k, v));
    if (it == values.end()) return kMissing;
    if (it->second.type != 11) return kError;
    *out = it->second.data;
    return kOk;
  }
  // Overwrites any earlier value and its type, so writing a dword over a qword makes ReadQword
  // answer kError afterwards.
  bool WriteDword(const std::u16string& k, const std::u16string& v, uint32_t d) override {
    if (failWrites) return false;
    values[Name(k, v)] = {4, d};
    return true;
  }
  bool WriteQword(const std::u16string& k, const std::u16string& v, uint64_t d) override {
    if (failWrites) return false;
    values[Name(k, v)] = {11, d};
    return true;
  }
  // Deleting an absent value still returns true.
  bool DeleteValue(const std::u16string& k, const std::u16string& v) override {
    if (failWrites) return false;
    values.erase(Name(k, v));
    return true;
  }
};

class FakeFiles : public IInstallerFiles {
 public:
  std::map<int, std::vector<uint8_t>> resources;
  std::map<std::u16string, std::vector<uint8_t>> files;
  std::map<std::u16string, uint64_t> versions;  // by path, for FileVersion
  std::set<std::u16string> folders;
  // Failure injection: an operation on a path fails (a copy to a path
  // fails once).
  std::set<std::u16string> failWrite, failCopyTo, failDelete;
  // Writes to these paths store other bytes (a swapped file).
  std::set<std::u16string> corruptWrite;
  std::vector<std::u16string> pinned;

  // A missing resource id fails with error 1813.
  bool ResourceBytes(int id, std::vector<uint8_t>* out, uint32_t* error) override {
    auto it = resources.find(id);
    if (it == resources.end()) {
      *error = 1813;
      return false;
    }
    *out = it->second;
    return true;
  }
  // A path counts as existing if it was written as a file or created as a folder.
  bool Exists(const std::u16string& p) override { return files.count(p) || folders.count(p); }
  bool CreateFolder(const std::u16string& p, uint32_t*) override {
    folders.insert(p);
    return true;
  }
  // A failWrite path stays in the set, so every write to it fails and leaves a one-byte file for
  // cleanup checks; corruptWrite stores u"swapped" bytes instead of b.
  bool WriteNew(const std::u16string& p, const std::vector<uint8_t>& b, uint32_t* error) override {
    if (failWrite.count(p)) {
      files[p] = {1};  // partly written
      *error = 112;
      return false;
    }
    files[p] = corruptWrite.count(p) ? Bytes("swapped") : b;
    return true;
  }
  // A failCopyTo entry is erased on its first failure, even when the source is missing, so the
  // next copy to that path succeeds; a known version travels with the bytes.
  bool Copy(const std::u16string& from, const std::u16string& to, uint32_t* error) override {
    auto it = files.find(from);
    if (it == files.end() || failCopyTo.count(to)) {
      if (it != files.end()) files[to] = {2};  // partly copied
      failCopyTo.erase(to);
      *error = 112;
      return false;
    }
    files[to] = corruptWrite.count(to) ? Bytes("swapped") : it->second;
    if (versions.count(from)) versions[to] = versions[from];
    return true;
  }
  // Deletion fails with error 32 only while a failDelete file exists; deleting an absent file
  // succeeds.
  bool Delete(const std::u16string& p, uint32_t* error) override {
    if (failDelete.count(p) && files.count(p)) {
      *error = 32;
      return false;
    }
    files.erase(p);
    return true;
  }
  // Fails for any folder that CreateFolder never added.
  bool RemoveFolder(const std::u16string& p) override { return folders.erase(p) != 0; }
  bool FileVersion(const std::u16string& p, uint64_t* out) override {
    auto it = versions.find(p);
    if (it == versions.end()) return false;
    *out = it->second;
    return true;
  }
  // Pins only when the stored bytes equal b exactly, so a corruptWrite or partly written file
  // yields nullptr and is not recorded in pinned.
  std::unique_ptr<Pin> PinIfEqual(const std::u16string& p, const std::vector<uint8_t>& b) override {
    auto it = files.find(p);
    if (it == files.end() || it->second != b) return nullptr;
    pinned.push_back(p);
    return std::make_unique<Pin>();
  }
};

class FakeUi : public IInstallerUi {
 public:
  std::vector<std::string> events;  // "box <key> <flags>", "begin <key>", "end"
  // Narrows the key by truncating each char16_t to one char.
  void ShowMessage(const std::u16string& key, uint32_t flags) override {
    events.push_back("box " + std::string(key.begin(), key.end()) + " " + std::to_string(flags));
  }
  void BeginProgress(const std::u16string& key) override {
    events.push_back("begin " + std::string(key.begin(), key.end()));
  }
  void EndProgress() override { events.push_back("end"); }
};

struct Fakes {
  FakeSystem system;
  FakeRegistry registry;
  FakeFiles files;
  FakeUi ui;
  // The seams hold pointers into this object, so the Fakes must outlive every seams value taken
  // from it.
  InstallerSeams seams() { return InstallerSeams{&system, &registry, &files, &ui}; }
  // Every component resource present, each with its own bytes.
  void CarryAllComponents() {
    // Each resource's bytes carry its id, for example id 7 gives "res7", so a test can tell which
    // resource reached which file.
    for (const ComponentFile& f : AllComponentResources())
      files.resources[f.resourceId] = Bytes("res" + std::to_string(f.resourceId));
  }
};

// Truncates each unit to one byte, as FakeUi does with keys.
inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace ntfstest
