// The component installer's rules over in-memory seams: OS index and
// component sets, ExtractResource's modes and failure paths, result names,
// the registry rules, and the install and uninstall sequences with the
// messages the user sees.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "FakeSeams.h"
#include "ntfs/ComponentSet.h"
#include "ntfs/Installer.h"
#include "ntfs/InstallerManager.h"
#include "ntfs/NtfsResult.h"
#include "ntfs/RegistryRules.h"

using namespace ntfstest;

namespace {

// Tests the component installer through Fakes, in-memory seams for the system, registry, files and
// UI that record every call: runs as command and folder pairs, UI events as strings, registry
// values by name. The rules that need no manager come first: the OS index from version, product
// type and host width, the resource ids per index, the result names, ExtractResource's replace
// modes and recovery, and the restart marker. InstallerManager is then driven through Init,
// Install and Uninstall, checking the order in which prerequisites refuse, what is run and in what
// order, which message the user sees, and what is left in the folder and registry.
const std::u16string kFolder = u"C:\\PF\\Tarnwell\\X";
// The quoted installer path and the filter start command as the manager's runs must read them.
const std::u16string kObDrInst = u"\"C:\\PF\\Tarnwell\\X\\ObDrInst.exe\"";
const std::u16string kScStart = u"\"C:\\Windows\\System32\\sc.exe\" start obdlpflt";

TEST(OsIndex, WindowsVersionsAndHostWidth) {
  struct Case {
    uint32_t major, minor, type;
    int index32, index64;
  } cases[] = {
      {5, 1, 1, 1, 1},  {5, 1, 3, 1, 1},  {5, 2, 1, 0, 0},  {6, 0, 1, 2, 3},  {6, 0, 3, 0, 0},
      {6, 1, 1, 4, 5},  {6, 1, 2, 0, 0},  {6, 2, 1, 6, 7},  {6, 3, 1, 6, 7},  {6, 3, 3, 0, 0},
      {6, 4, 1, 0, 0},  {10, 0, 1, 8, 9}, {10, 0, 3, 8, 9}, {10, 1, 1, 0, 0}, {11, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " type " + std::to_string(c.type));
    EXPECT_EQ(OsIndexFor({c.major, c.minor, c.type}, false), c.index32);
    EXPECT_EQ(OsIndexFor({c.major, c.minor, c.type}, true), c.index64);
  }
  // Only 4 to 9 are supported, so 5.1's 1 and 6.0's 2 and 3 are not, which is why Init refuses XP
  // and Vista below.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(OsIndexSupported(i), i >= 4 && i <= 9) << i;
}

// -1 marks a path absent from the set.
int IdOf(const std::vector<ComponentFile>& set, const std::u16string& path) {
  for (const auto& f : set)
    if (f.relativePath == path) return f.resourceId;
  return -1;
}

TEST(ComponentSet, ResourcesPerIndex) {
  struct Case {
    int index;
    const char16_t* path;
    int id;
  } cases[] = {
      {2, u"obdlpflt.sys", 327},       {3, u"obdlpflt.cat", 342},        {2, u"7\\obdlpflt.sys", -1},
      {4, u"7\\obdlpflt.sys", 325},    {4, u"8\\obdlpflt.inf", 330},     {5, u"7\\obdlpflt.cat", 340},
      {5, u"8\\obdlpflt.sys", 324},    {5, u"obdlpflt.sys", -1},         {6, u"7\\obdlpflt.inf", 332},
      {9, u"8\\obdlpflt.cat", 338},    {2, u"obvdbus.sys", 254},         {5, u"obvdfunction.cat", 281},
      {6, u"WdfCoInstaller01009.dll", 291}, {8, u"obvdbus.inf", 285},    {9, u"DIFxAPI.dll", 316},
      {2, u"ObDrInst.exe", 302},       {5, u"ObDrInst.exe", 303},        {8, u"ObDrInst.exe", 304},
      {9, u"ObDrInst.exe", 305},       {7, u"obvdfunction.sys", 295},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IdOf(DriverSetFor(c.index), c.path), c.id) << c.index << " " << Narrow(c.path);
  // 12 files for index 2, 15 for index 9, none for 0 and 1.
  EXPECT_EQ(DriverSetFor(2).size(), 12u);
  EXPECT_EQ(DriverSetFor(9).size(), 15u);
  EXPECT_TRUE(DriverSetFor(0).empty());
  EXPECT_TRUE(DriverSetFor(1).empty());

  EXPECT_EQ(IdOf(DependencySetFor(4), u"obdlpflt.dll"), 321);
  EXPECT_EQ(IdOf(DependencySetFor(5), u"obdlpflt.dll"), 321);
  EXPECT_EQ(IdOf(DependencySetFor(6), u"obdlpflt.dll"), 322);
  EXPECT_EQ(IdOf(DependencySetFor(9), u"tvload.dll"), 317);
  EXPECT_EQ(IdOf(DependencySetFor(9), u"Coda.dll"), 318);
  // Index 3 has no dependency set.
  EXPECT_TRUE(DependencySetFor(3).empty());
}

// The build embeds by the list in resources/; it must name what the
// installer extracts.
TEST(ComponentSet, ResourceListMatchesTheBuildsList) {
  // The source folder comes from QVF_SOURCE_DIR at run time, else from the value compiled in.
  std::ifstream in(std::string(getenv("QVF_SOURCE_DIR") ? getenv("QVF_SOURCE_DIR") : QVF_SOURCE_DIR_FALLBACK) +
                   "/resources/NtfsComponents.txt");
  ASSERT_TRUE(in);
  std::string listed, line;
  // Blank lines and lines starting with # are skipped; every other line must read "id path", in
  // the order AllComponentResources gives.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') listed += line + "\n";
  std::string expected;
  for (const auto& f : AllComponentResources()) expected += std::to_string(f.resourceId) + " " + Narrow(f.relativePath) + "\n";
  EXPECT_EQ(listed, expected);
}

// Names are checked as spelled in the code; codes above 37 and negative codes all read FAIL.
TEST(NtfsResult, Names) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {{0, "SUCCESS"},           {2, "OBDRINST_INSTALLATION_FAILED"}, {9, "Add_PROCESS_AS_EXEMPT_FAILED"},
               {26, "RESTART_IS_REQUIRED"}, {36, "NON_SATISIFIED_PRIVILAGE"},   {37, "CLIENT_ALREADY_INSTALLED"},
               {38, "FAIL"},              {39, "FAIL"},                          {-1, "FAIL"}};
  for (const Case& c : cases) EXPECT_EQ(Narrow(NtfsResultName(c.code)), c.name) << c.code;
}

// --- ExtractResource ---

struct ExtractCase {
  const char* what;
  int mode;
  bool oldFile;
  uint64_t oldVersion, newVersion;  // 0 = none
  // Paths on which the file seam fails a write, a copy to that path, or a delete.
  std::set<std::u16string> failWrite, failCopyTo, failDelete;
  bool resourceMissing;
  int result;
  const char* after;  // the destination's bytes afterwards, "" = no file
};

// Where each failure is injected shows the route the rows expect: the resource is written to the
// .tmp file, a present destination is copied to .bak, the destination is deleted, and the new
// bytes are copied onto it; when that last copy fails the old bytes come back. The .tmp is gone
// after every row and the .bak after every success.
TEST(ExtractResource, ModesAndFailurePaths) {
  const std::u16string d = u"C:\\F\\a.dll";
  const std::u16string tmp = d + u".tmp", bak = d + u".bak";
  const ExtractCase cases[] = {
      {"always, new file", kExtractAlways, false, 0, 0, {}, {}, {}, false, SUCCESS, "new"},
      {"always, over an old file", kExtractAlways, true, 0, 0, {}, {}, {}, false, SUCCESS, "new"},
      {"always, older version", kExtractAlways, true, 9, 1, {}, {}, {}, false, SUCCESS, "new"},
      {"keep, existing", kExtractKeepExisting, true, 0, 0, {}, {}, {}, true, SUCCESS, "old"},
      {"keep, missing", kExtractKeepExisting, false, 0, 0, {}, {}, {}, false, SUCCESS, "new"},
      {"newer, same version", kExtractIfNewer, true, 5, 5, {}, {}, {}, false, SUCCESS, "old"},
      {"newer, installed is newer", kExtractIfNewer, true, 6, 5, {}, {}, {}, false, SUCCESS, "old"},
      {"newer, carried is newer", kExtractIfNewer, true, 4, 5, {}, {}, {}, false, SUCCESS, "new"},
      {"newer, no versions", kExtractIfNewer, true, 0, 0, {}, {}, {}, false, SUCCESS, "new"},
      {"newer, missing", kExtractIfNewer, false, 0, 5, {}, {}, {}, false, SUCCESS, "new"},
      {"resource missing", kExtractAlways, true, 0, 0, {}, {}, {}, true, EXTRACT_FAILED, "old"},
      {"temporary file fails", kExtractAlways, true, 0, 0, {tmp}, {}, {}, false, EXTRACT_FAILED, "old"},
      {"backup fails", kExtractAlways, true, 0, 0, {}, {bak}, {}, false, EXTRACT_FAILED, "old"},
      {"old file cannot go", kExtractAlways, true, 0, 0, {}, {}, {d}, false, FAIL, "old"},
      {"new file fails, old restored", kExtractAlways, true, 0, 0, {}, {d}, {}, false, EXTRACT_FAILED, "old"},
      {"new file fails, nothing before", kExtractAlways, false, 0, 0, {}, {d}, {}, false, EXTRACT_FAILED, ""},
  };
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    // Resource 7 is absent in the keep-existing row too, where an existing destination is kept
    // without the resource being read.
    if (!c.resourceMissing) f.files.resources[7] = Bytes("new");
    if (c.oldFile) f.files.files[d] = Bytes("old");
    if (c.oldVersion) f.files.versions[d] = c.oldVersion;
    // The carried version is set on the .tmp file, so the comparison is made after the resource is
    // written; 0 leaves a file without a version.
    if (c.newVersion) f.files.versions[tmp] = c.newVersion;
    f.files.failWrite = c.failWrite;
    f.files.failCopyTo = c.failCopyTo;
    f.files.failDelete = c.failDelete;
    Installer installer(f.seams());
    // Under kExtractIfNewer the old file stays when its version is equal or higher, and is
    // replaced when neither file has a version.
    EXPECT_EQ(installer.ExtractResource(7, d, c.mode), c.result);
    if (*c.after) {
      ASSERT_TRUE(f.files.files.count(d));
      EXPECT_EQ(f.files.files[d], Bytes(c.after));
    } else {
      EXPECT_FALSE(f.files.files.count(d));
    }
    EXPECT_FALSE(f.files.files.count(tmp)) << "the temporary file stays behind";
    if (c.result == SUCCESS) {
      EXPECT_FALSE(f.files.files.count(bak)) << "the backup stays behind";
    }
  }
}

// --- registry rules ---

TEST(RegistryRules, RestartMarkerClearsAfterARestart) {
  // Boot times count 100-nanosecond units, so a minute is 60 x 10^7.
  const uint64_t boot = 0x01D0000000000000ull;
  const uint64_t minute = 60ull * 10000000ull;
  struct Case {
    const char* what;
    bool marker;
    uint32_t value;
    bool withBoot;
    uint64_t markedBoot, currentBoot;
    bool pending;
    bool cleared;
  } cases[] = {
      {"no marker", false, 0, false, 0, boot, false, false},
      {"marker 0", true, 0, false, 0, boot, false, false},
      {"set during this boot", true, 1, true, boot, boot, true, false},
      {"same boot, clock corrected", true, 1, true, boot, boot + minute, true, false},
      {"set during an earlier boot", true, 1, true, boot, boot + 60 * minute, false, true},
      {"boot time went back", true, 1, true, boot, boot - 60 * minute, false, true},
      {"boot time unknown", true, 1, true, boot, 0, true, false},
      {"older marker without its boot", true, 1, false, 0, boot, true, false},
  };
  // A current boot one minute off the stored one stays pending, as a corrected clock; an hour
  // later or earlier clears the marker. An unknown current boot of 0 and a marker stored without a
  // boot both stay pending.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegistry reg;
    if (c.marker) reg.WriteDword(kQvfExplorerKey, kRestartIsRequiredValue, c.value);
    if (c.withBoot) reg.WriteQword(kQvfExplorerKey, kRestartBootTimeValue, c.markedBoot);
    // pending starts at the opposite of the expected value, so only a write by IsRestartRequired
    // can pass.
    bool pending = !c.pending;
    ASSERT_TRUE(IsRestartRequired(reg, c.currentBoot, &pending));
    EXPECT_EQ(pending, c.pending);
    // Cleared means the marker value is gone; without a marker nothing is there to begin with.
    EXPECT_EQ(reg.values.count(FakeRegistry::Name(kQvfExplorerKey, kRestartIsRequiredValue)) == 0,
              c.cleared || !c.marker);
  }
  // A marker written by an older program belongs to the boot that first sees
  // it, and goes with the next restart.
  FakeRegistry reg;
  reg.WriteDword(kQvfExplorerKey, kRestartIsRequiredValue, 1);
  bool pending = false;
  // The first call stores the current boot with the old marker, so the call 30 minutes later sees
  // another boot and deletes both values.
  ASSERT_TRUE(IsRestartRequired(reg, boot, &pending));
  EXPECT_TRUE(pending);
  ASSERT_TRUE(IsRestartRequired(reg, boot + 30 * minute, &pending));
  EXPECT_FALSE(pending);
  EXPECT_TRUE(reg.values.empty());

  reg.failReads = true;
  // A read error fails the call instead of giving an answer.
  EXPECT_FALSE(IsRestartRequired(reg, boot, &pending));
}

TEST(RegistryRules, MarkAndClientCheck) {
  FakeRegistry reg;
  // Marking writes 1 and the given boot time.
  ASSERT_TRUE(MarkRestartIsRequired(reg, 1234));
  EXPECT_EQ(reg.values[FakeRegistry::Name(kQvfExplorerKey, kRestartIsRequiredValue)].data, 1u);
  EXPECT_EQ(reg.values[FakeRegistry::Name(kQvfExplorerKey, kRestartBootTimeValue)].data, 1234u);
  reg.failWrites = true;
  EXPECT_FALSE(MarkRestartIsRequired(reg, 1234));

  FakeRegistry r2;
  bool installed = true;
  // No value means no client.
  ASSERT_TRUE(IsArdentisClientInstalled(r2, &installed));
  EXPECT_FALSE(installed);
  r2.values[FakeRegistry::Name(kArdentisKey, kInstalledModeValue)] = {1, 0};  // any type counts
  ASSERT_TRUE(IsArdentisClientInstalled(r2, &installed));
  EXPECT_TRUE(installed);
  r2.failReads = true;
  EXPECT_FALSE(IsArdentisClientInstalled(r2, &installed));
}

// --- the manager ---

TEST(InstallerManager, InitRefusesSystemsWithoutACompleteSet) {
  struct Case {
    const char* what;
    OsVersionInfo v;
    bool versionOk, pathOk;
    int result;
    const char* box;
  } cases[] = {
      {"Windows 10", {10, 0, 1}, true, true, SUCCESS, ""},
      {"Windows 7", {6, 1, 1}, true, true, SUCCESS, ""},
      {"Windows XP", {5, 1, 1}, true, true, FAIL, ""},
      {"Vista", {6, 0, 1}, true, true, FAIL, ""},
      {"Server 2012", {6, 2, 3}, true, true, FAIL, ""},
      {"version unknown", {0, 0, 0}, false, true, FAIL, "box $IDS_INSTALL_FOR_NTFS_FAILED 16"},
      {"path cannot be set", {10, 0, 1}, true, false, SET_ENVIRONMENT_VARIABLE_FAILED,
       "box $IDS_INSTALL_FOR_NTFS_FAILED 16"},
  };
  // Only indexes 4 to 9 pass: XP, Vista and a 6.2 server type fail with no message, while an
  // unknown version or a path that cannot be set shows the failure box.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    f.system.version = c.v;
    f.system.versionOk = c.versionOk;
    f.system.pathOk = c.pathOk;
    InstallerManager m(f.seams());
    EXPECT_EQ(m.Init(), c.result);
    EXPECT_EQ(m.IsValid(), c.result == SUCCESS);
    EXPECT_EQ(f.ui.events.empty() ? std::string() : f.ui.events[0], c.box);
    if (c.result == SUCCESS) {
      // Init adds the extraction folder to the path exactly once.
      EXPECT_EQ(f.system.pathAdds, std::vector<std::u16string>{kFolder});
    }
    if (c.result != SUCCESS) {
      // A manager whose Init failed refuses Install before any other check.
      EXPECT_EQ(m.Install(kModeAll), INSTALLER_MANAGER_IS_NOT_VALID);
    }
  }
}

// Rows set several faults at once, which fixes the order of the checks: elevation first (the
// not-elevated row also has a client and a marker), then the client (that row also has a marker),
// then the restart marker. An unreadable registry counts as an installed client.
TEST(InstallerManager, PrerequisitesGiveTheirMessageAndCode) {
  // The marker is written for the boot the fake system reports, so it counts as pending.
  const uint64_t boot = FakeSystem().boot;
  struct Case {
    const char* what;
    bool elevated, client, restart, readError;
    int result;
    const char* box;
  } cases[] = {
      {"all fine", true, false, false, false, SUCCESS, ""},
      {"not elevated", false, true, true, false, NON_SATISIFIED_PRIVILAGE,
       "box $IDS_OPEN_NTFS_REQUIRE_TO_RUN_AS_ADMIN 16"},
      {"full client installed", true, true, true, false, CLIENT_ALREADY_INSTALLED, "box $IDS_INSTALL_FOR_NTFS_FAILED 16"},
      {"registry unreadable", true, false, false, true, CLIENT_ALREADY_INSTALLED, "box $IDS_INSTALL_FOR_NTFS_FAILED 16"},
      {"restart pending", true, false, true, false, RESTART_IS_REQUIRED,
       "box $IDS_RESTART_IS_REQUIRED_AFTER_UPGRADE 48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    f.CarryAllComponents();
    f.system.elevated = c.elevated;
    if (c.client) f.registry.values[FakeRegistry::Name(kArdentisKey, kInstalledModeValue)] = {4, 2};
    if (c.restart) MarkRestartIsRequired(f.registry, boot);
    f.registry.failReads = c.readError;
    InstallerManager m(f.seams());
    ASSERT_EQ(m.Init(), SUCCESS);
    EXPECT_EQ(m.Install(kModeAll), c.result);
    if (*c.box) {
      ASSERT_EQ(f.ui.events.size(), 1u);
      EXPECT_EQ(f.ui.events[0], c.box);
      // A refused install shows exactly one message and runs no command.
      EXPECT_TRUE(f.system.runs.empty()) << "a refused install runs nothing";
    }
  }
}

// The hot-fix query is made only on 6.1, and a failing result still lets the prerequisites pass.
TEST(InstallerManager, HotFixCheckOnWindows7IsLoggedOnly) {
  for (int minor : {1, 3}) {
    Fakes f;
    f.CarryAllComponents();
    f.system.version = {6, uint32_t(minor), 1};
    f.system.hotFixResult = int32_t(0x80041003);
    InstallerManager m(f.seams());
    ASSERT_EQ(m.Init(), SUCCESS);
    EXPECT_EQ(m.VerifyPerequisits(), SUCCESS);
    EXPECT_EQ(f.system.hotFixQueries.size(), minor == 1 ? 1u : 0u);
    if (minor == 1) {
      EXPECT_EQ(Narrow(f.system.hotFixQueries[0]), "KB2878436");
    }
  }
}

TEST(InstallerManager, FreshInstallRunsTheInstallerThenStartsTheFilter) {
  Fakes f;
  f.CarryAllComponents();
  size_t pinnedAtFirstRun = 0;
  // The runner keeps the pinned-file count seen at the first command; it stays 0 until a command
  // runs.
  f.system.runner = [&](const std::u16string&, uint32_t*) {
    if (!pinnedAtFirstRun) pinnedAtFirstRun = f.files.pinned.size();
    return true;
  };
  InstallerManager m(f.seams());
  ASSERT_EQ(m.Init(), SUCCESS);
  EXPECT_EQ(m.Install(kModeAll), SUCCESS);
  ASSERT_EQ(f.system.runs.size(), 2u);
  EXPECT_EQ(f.system.runs[0].first, kObDrInst + u" -i");
  EXPECT_EQ(f.system.runs[0].second, kFolder);
  EXPECT_EQ(f.system.runs[1].first, kScStart);
  // Every file of the index 9 driver set, the set the default system selects, is pinned before the
  // installer runs.
  EXPECT_EQ(pinnedAtFirstRun, DriverSetFor(9).size()) << "every file checked before anything runs";
  EXPECT_EQ(f.ui.events, (std::vector<std::string>{"begin $IDS_INSTALL_IN_PROGRESS", "end"}));
  EXPECT_EQ(f.system.prepared, std::vector<std::u16string>{kFolder});
  // Each extracted file matches its resource byte for byte under the folder.
  for (const auto& c : DriverSetFor(9)) EXPECT_EQ(f.files.files[kFolder + u"\\" + c.relativePath], f.files.resources[c.resourceId]);
  for (const auto& c : DependencySetFor(9)) EXPECT_EQ(f.files.files[kFolder + u"\\" + c.relativePath], f.files.resources[c.resourceId]);
  // The components id value is written after a successful install.
  EXPECT_TRUE(f.registry.values.count(FakeRegistry::Name(kQvfExplorerKey, kComponentsIdValue)));
}

TEST(InstallerManager, InstallFailuresAreReported) {
  struct Case {
    const char* what;
    uint32_t installExit, scExit;
    bool startFails;
    int missingResource;
    bool swapInstaller;
    int result;
    size_t runs;
  } cases[] = {
      {"installer fails", 1, 0, false, 0, false, OBDRINST_INSTALLATION_FAILED, 1},
      {"filter already running", 0, 1056, false, 0, false, SUCCESS, 2},
      {"filter does not start", 0, 1058, false, 0, false, OBDRINST_INSTALLATION_FAILED, 2},
      {"tool fails, filter runs", 0, 1, false, 0, false, SUCCESS, 2},
      {"installer cannot start", 0, 0, true, 0, false, OBDRINST_INSTALLATION_FAILED, 1},
      {"a library is missing", 0, 0, false, 317, false, UNLOCK_NTFS_DEPENDENCIES_INSTALLATION_FAILED, 0},
      {"a driver is missing", 0, 0, false, 295, false, OBDRINST_INSTALLATION_FAILED, 0},
      {"the installer is swapped", 0, 0, false, 0, true, OBDRINST_INSTALLATION_FAILED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    f.CarryAllComponents();
    // 317 is a dependency and 295 a driver file, so they fail under different codes, both before
    // any command runs.
    if (c.missingResource) f.files.resources.erase(c.missingResource);
    // The installer written to the folder differs from its resource, and the install stops before
    // any run.
    if (c.swapInstaller) f.files.corruptWrite.insert(kFolder + u"\\ObDrInst.exe");
    // The runner tells sc.exe from the installer by the command line. An exit code of 1 also marks
    // the filter service running, so the row where the tool exits 1 succeeds because the service
    // is up, while the installer's own exit 1 still fails; per the rows, 1056 counts as success
    // and 1058 as failure.
    f.system.runner = [&](const std::u16string& cmd, uint32_t* code) {
      if (c.startFails) return false;
      *code = cmd.find(u"sc.exe") != std::u16string::npos ? c.scExit : c.installExit;
      if (*code == 1) f.system.services[u"obdlpflt"] = {true, true};
      return true;
    };
    InstallerManager m(f.seams());
    ASSERT_EQ(m.Init(), SUCCESS);
    EXPECT_EQ(m.Install(kModeAll), c.result);
    EXPECT_EQ(f.system.runs.size(), c.runs);
    if (c.result != SUCCESS) {
      EXPECT_EQ(f.ui.events.back(), "box $IDS_INSTALL_FOR_NTFS_FAILED 16");
      // A failed install leaves no components id and ends with the failure box.
      EXPECT_FALSE(f.registry.values.count(FakeRegistry::Name(kQvfExplorerKey, kComponentsIdValue)));
    }
  }
}

TEST(InstallerManager, UpgradeOverRunningDriversWaitsForARestart) {
  Fakes f;
  f.CarryAllComponents();
  // With every driver service running the install is an upgrade: the installer removes, then
  // installs, the filter is started, and the user is told to restart.
  for (const char16_t* s : kDriverServices) f.system.services[s] = {true, true};
  InstallerManager m(f.seams());
  ASSERT_EQ(m.Init(), SUCCESS);
  EXPECT_EQ(m.Install(kModeAll), RESTART_IS_REQUIRED);
  ASSERT_EQ(f.system.runs.size(), 3u);
  EXPECT_EQ(f.system.runs[0].first, kObDrInst + u" -u");
  EXPECT_EQ(f.system.runs[1].first, kObDrInst + u" -i");
  EXPECT_EQ(f.system.runs[2].first, kScStart);
  EXPECT_EQ(f.ui.events, (std::vector<std::string>{"begin $IDS_UPGRADE_IN_PROGRESS", "end",
                                                    "box $IDS_UPGRADE_REQUIRE_RESTART 64"}));

  // Until the restart every open is refused; after it the set is current
  // and only the filter is started.
  f.ui.events.clear();
  f.system.runs.clear();
  // Until the boot time changes, the marker refuses every Install with the restart message.
  EXPECT_EQ(m.Install(kModeAll), RESTART_IS_REQUIRED);
  EXPECT_EQ(f.ui.events, std::vector<std::string>{"box $IDS_RESTART_IS_REQUIRED_AFTER_UPGRADE 48"});
  // An hour later in 100-nanosecond units counts as a new boot; the set is current, so only the
  // filter start runs.
  f.system.boot += 3600ull * 10000000ull;
  f.ui.events.clear();
  EXPECT_EQ(m.Install(kModeAll), SUCCESS);
  ASSERT_EQ(f.system.runs.size(), 1u);
  EXPECT_EQ(f.system.runs[0].first, kScStart);

  // A failed marker write is reported as such.
  Fakes g;
  g.CarryAllComponents();
  for (const char16_t* s : kDriverServices) g.system.services[s] = {true, true};
  InstallerManager m2(g.seams());
  ASSERT_EQ(m2.Init(), SUCCESS);
  // Writes are made to fail only after Init, so the upgrade's marker write is the one that fails.
  g.registry.failWrites = true;
  EXPECT_EQ(m2.Install(kModeAll), MARK_RESTART_IS_REQUIRED_FAILED);

  // Services that cannot be queried stop the install before anything runs.
  Fakes h;
  h.CarryAllComponents();
  h.system.servicesOk = false;
  InstallerManager m3(h.seams());
  ASSERT_EQ(m3.Init(), SUCCESS);
  EXPECT_EQ(m3.Install(kModeAll), UPGRADE_CHECK_FAILED);
  EXPECT_TRUE(h.system.runs.empty());
}

// Uninstall needs no Init: it checks elevation and the system itself, runs the installer with -u,
// and on success removes the extracted files and every registry value. No row shows a message.
TEST(InstallerManager, UninstallRunsTheInstallersRemoval) {
  struct Case {
    const char* what;
    bool elevated;
    OsVersionInfo v;
    uint32_t exit;
    int result;
    size_t runs;
  } cases[] = {
      {"removed", true, {10, 0, 1}, 0, SUCCESS, 1},
      {"installer fails", true, {10, 0, 1}, 3, OBDRINST_UNINSTALL_FAILED, 1},
      {"not elevated", false, {10, 0, 1}, 0, NON_SATISIFIED_PRIVILAGE, 0},
      {"unsupported system", true, {6, 0, 1}, 0, FAIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fakes f;
    f.CarryAllComponents();
    f.system.elevated = c.elevated;
    f.system.version = c.v;
    f.system.runner = [&](const std::u16string&, uint32_t* code) {
      *code = c.exit;
      return true;
    };
    // Traces of an earlier install: the components id and one extracted file.
    f.registry.WriteQword(kQvfExplorerKey, kComponentsIdValue, 1);
    f.files.files[kFolder + u"\\obdlpflt.dll"] = Bytes("old");
    InstallerManager m(f.seams());
    EXPECT_EQ(m.Uninstall(kModeAll), c.result);
    ASSERT_EQ(f.system.runs.size(), c.runs);
    if (c.runs) {
      EXPECT_EQ(f.system.runs[0].first, kObDrInst + u" -u");
    }
    if (c.result == SUCCESS) {
      EXPECT_TRUE(f.files.files.empty()) << "nothing stays in the extraction folder";
      EXPECT_TRUE(f.registry.values.empty());
    }
    EXPECT_TRUE(f.ui.events.empty());
  }
}

}  // namespace
