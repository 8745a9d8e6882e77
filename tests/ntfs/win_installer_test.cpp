// The installer and the DLP library binding on Windows (run under Wine)
// with the stand-ins embedded in this test program: the extraction folder's
// access list, install and uninstall through the real process runner,
// service manager and registry, refusals from registry values, a planted
// file that never runs, and the library's call order.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "FakeSeams.h"
#include "app/DiagLog.h"
#include "ntfs/DlpFilterLibrary.h"
#include "ntfs/InstallerHost.h"
#include "ntfs/InstallerManager.h"
#include "ntfs/NtfsResult.h"
#include "ntfs/RegistryRules.h"
#include "platform/Utf.h"

using namespace Obrisk::AccessToProtectedData;

namespace {

// GetTempPathW returns the path with a trailing backslash, so the leaf is appended directly.
std::wstring TempPath(const wchar_t* leaf) {
  wchar_t tmp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, tmp);
  return std::wstring(tmp) + leaf;
}

std::u16string U(const std::wstring& s) { return std::u16string(AsU16(s.c_str())); }

std::string ReadFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Depth first: files are deleted and subfolders removed before the folder itself; every error is
// ignored.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring p = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(p);
      else
        DeleteFileW(p.c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

// Names separated by spaces, "." and ".." included; it only serves as a failure message.
std::string Listing(const std::wstring& dir) {
  std::string out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do out += Utf16ToUtf8(AsU16(fd.cFileName)) + " ";
  while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

// The host's seams with the extraction folder in the temporary folder and
// elevation set by the test.
class TestSystem : public CWin32InstallerSystem {
 public:
  std::wstring folder;
  bool elevated = true;
  std::u16string ExtractionFolder() override { return U(folder); }
  bool IsElevated() override { return elevated; }
};

// False when the manager or the service cannot be opened or queried; state then receives 0.
bool ServiceState(const wchar_t* name, DWORD* state) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE s = scm ? OpenServiceW(scm, name, SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS st = {};
  const bool ok = s && QueryServiceStatus(s, &st);
  if (s) CloseServiceHandle(s);
  if (scm) CloseServiceHandle(scm);
  *state = st.dwCurrentState;
  return ok;
}

// Removes the restart marks, the components value and the installed mode, so each test starts
// without them.
void DeleteQvfValues() {
  CWin32InstallerRegistry reg;
  reg.DeleteValue(kQvfExplorerKey, kRestartIsRequiredValue);
  reg.DeleteValue(kQvfExplorerKey, kRestartBootTimeValue);
  reg.DeleteValue(kQvfExplorerKey, kComponentsIdValue);
  reg.DeleteValue(kArdentisKey, kInstalledModeValue);
}

// Whether a folder keeps the access list it was created with.
bool HostKeepsAccessLists() {
  // Creates a folder with a protected list granting only the administrators, then reads it back;
  // the list counts as kept only if it has exactly one entry for that group.
  const std::wstring probe = TempPath(L"qvf-ntfs-acl-probe");
  // Removes a probe left from an earlier run, so CreateDirectoryW applies the given list afresh.
  RemoveDirectoryW(probe.c_str());
  PSECURITY_DESCRIPTOR given = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BA)", SDDL_REVISION_1, &given, nullptr);
  SECURITY_ATTRIBUTES sa = {sizeof sa, given, FALSE};
  CreateDirectoryW(probe.c_str(), &sa);
  LocalFree(given);
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  bool kept = false;
  if (GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) == ERROR_SUCCESS) {
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD n = sizeof admins;
    ACCESS_ALLOWED_ACE* ace = nullptr;
    kept = dacl && dacl->AceCount == 1 && CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &n) &&
           GetAce(dacl, 0, reinterpret_cast<void**>(&ace)) && EqualSid(&ace->SidStart, admins);
    LocalFree(sd);
  }
  RemoveDirectoryW(probe.c_str());
  return kept;
}

class NtfsWin : public ::testing::Test {
 protected:
  void SetUp() override {
    system.folder = TempPath(L"qvf-ntfs-test\\Tarnwell{C4FDC4C8-6DAE-4396-A8AB-680E7E0B0FE2}");
    // The whole parent is removed, so nothing from an earlier run remains in the extraction
    // folder.
    RemoveTree(TempPath(L"qvf-ntfs-test"));
    CreateDirectoryW(TempPath(L"qvf-ntfs-test").c_str(), nullptr);
    log = TempPath(L"qvf-ntfs-test-calls.log");
    DeleteFileW(log.c_str());
    SetEnvironmentVariableW(L"QVF_STANDIN_LOG", log.c_str());
    // Clears any forced exit code left in the environment.
    SetEnvironmentVariableW(L"QVF_STANDIN_OBDRINST_EXIT", nullptr);
    DeleteQvfValues();
    // The installer's diagnostic lines, shown when a test fails.
    diag = TempPath(L"qvf-ntfs-test-diag.log");
    DeleteFileW(diag.c_str());
    QxLog().Open(nullptr, U(diag).c_str(), nullptr);
  }
  void TearDown() override {
    // The diagnostic log and the call log are printed only when the test failed.
    if (HasFailure()) std::cout << "--- diagnostic log\n" << ReadFile(diag) << "--- calls\n" << Calls();
    SetEnvironmentVariableW(L"QVF_STANDIN_OBDRINST_EXIT", nullptr);
    // Every test ends by uninstalling, so services and the folder don't carry over to the next
    // test.
    InstallerManager m(seams());
    if (m.Init() == SUCCESS) m.Uninstall(kModeAll);
    DeleteQvfValues();
    RemoveTree(TempPath(L"qvf-ntfs-test"));
    DeleteFileW(log.c_str());
  }
  InstallerSeams seams() { return InstallerSeams{&system, &registry, &files, &ui}; }
  std::string Calls() { return ReadFile(log); }

  TestSystem system;
  CWin32InstallerRegistry registry;
  CWin32InstallerFiles files;
  ntfstest::FakeUi ui;
  std::wstring log, diag;
};

TEST_F(NtfsWin, ExtractionFolderOnlyAdministratorsAndSystemMayWrite) {
  // Once new, once over a folder that anybody could write.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing folder" : "new folder");
    RemoveTree(system.folder);
    if (existing) {
      PSECURITY_DESCRIPTOR open = nullptr;
      // The folder is first made with a list that lets everyone write, inherited by children, so
      // Prepare must replace it rather than just add to it.
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open,
                                                                       nullptr));
      SECURITY_ATTRIBUTES sa = {sizeof sa, open, FALSE};
      ASSERT_TRUE(CreateDirectoryW(system.folder.c_str(), &sa));
      LocalFree(open);
    }
    uint32_t error = 0;
    // The error code is printed if preparing the folder fails.
    ASSERT_TRUE(system.PrepareExtractionFolder(U(system.folder), &error)) << error;

    // Wine does not enforce the list: read it back instead. Where the host
    // keeps no lists at all (Wine without stored descriptors reports one
    // made from the file mode) the list the folder was given is checked.
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    // On a host that keeps lists, the folder's own list is read; otherwise the list the code gives
    // to the folder is parsed and checked instead.
    if (HostKeepsAccessLists()) {
      ASSERT_EQ(GetNamedSecurityInfoW(system.folder.c_str(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                      &dacl, nullptr, &sd),
                DWORD(ERROR_SUCCESS));
    } else {
      std::cout << "note - this host keeps no access lists on files; checking the list given to the folder\n";
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kExtractionFolderSddl, SDDL_REVISION_1, &sd,
                                                                       nullptr));
      BOOL present = FALSE, defaulted = FALSE;
      GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
      GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD rev = 0;
    GetSecurityDescriptorControl(sd, &control, &rev);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the parent's entries must not be inherited";
    BYTE adminsBuf[SECURITY_MAX_SID_SIZE], systemBuf[SECURITY_MAX_SID_SIZE], usersBuf[SECURITY_MAX_SID_SIZE];
    DWORD n1 = sizeof adminsBuf, n2 = sizeof systemBuf, n3 = sizeof usersBuf;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsBuf, &n1));
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, systemBuf, &n2));
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, usersBuf, &n3));
    ASSERT_TRUE(owner);
    EXPECT_TRUE(EqualSid(owner, adminsBuf)) << "owned by the administrators";
    ASSERT_TRUE(dacl);
    // Any of these bits on an entry other than the administrators' or the system's counts as write
    // access.
    const DWORD writeBits = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                            FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    int admins = 0, systems = 0, users = 0;
    // Only allow entries are examined; deny entries and other types are skipped.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      PSID sid = &ace->SidStart;
      if (EqualSid(sid, adminsBuf)) {
        ++admins;
      } else if (EqualSid(sid, systemBuf)) {
        ++systems;
      } else {
        EXPECT_EQ(ace->Mask & writeBits, 0u) << "entry " << i << " lets somebody else write";
        if (EqualSid(sid, usersBuf)) ++users;
      }
    }
    // Exactly one entry each for the administrators, the system and the users.
    EXPECT_EQ(admins, 1);
    EXPECT_EQ(systems, 1);
    EXPECT_EQ(users, 1);
    LocalFree(sd);
  }
}

TEST_F(NtfsWin, InstallRunsTheCarriedInstallerNotAPlantedOne) {
  // A program left in the folder under the installer's name beforehand.
  CreateDirectoryW(system.folder.c_str(), nullptr);
  // The planted program is copied under the installer's own file name before Init and Install.
  ASSERT_TRUE(CopyFileW(AsWide(Utf8ToUtf16(QVF_PLANTED_EXE).c_str()), (system.folder + L"\\ObDrInst.exe").c_str(), FALSE));

  InstallerManager m(seams());
  ASSERT_EQ(m.Init(), SUCCESS);
  ASSERT_EQ(m.Install(kModeAll), SUCCESS) << Calls();
  const std::string calls = Calls();
  // The planted program logs a PLANTED line when it runs, so its absence shows it never ran.
  EXPECT_EQ(calls.find("PLANTED"), std::string::npos) << calls;
  const std::string image = Utf16ToUtf8(U(system.folder)) + "\\ObDrInst.exe";
  // The installer ran from the extraction folder's ObDrInst.exe with that folder as its working
  // folder.
  EXPECT_NE(calls.find("ObDrInst -i image=" + image + " cwd=" + Utf16ToUtf8(U(system.folder))), std::string::npos)
      << calls;
  std::vector<uint8_t> carried;
  uint32_t error = 0;
  // The last entry of the driver set for this OS carries the installer's bytes; the file on disk
  // must equal them, so the planted copy was overwritten.
  ASSERT_TRUE(files.ResourceBytes(DriverSetFor(m.OsIndex()).back().resourceId, &carried, &error));
  EXPECT_EQ(ReadFile(system.folder + L"\\ObDrInst.exe"), std::string(carried.begin(), carried.end()));
  DWORD state = 0;
  ASSERT_TRUE(ServiceState(L"obdlpflt", &state));
  EXPECT_EQ(state, DWORD(SERVICE_RUNNING)) << "sc start obdlpflt";
  EXPECT_EQ(ui.events, (std::vector<std::string>{"begin $IDS_INSTALL_IN_PROGRESS", "end"}));

  // A second open finds the set current: the filter is already running.
  ui.events.clear();
  // A second Install on a set already in place still succeeds and shows the same progress events.
  EXPECT_EQ(m.Install(kModeAll), SUCCESS);
  EXPECT_EQ(ui.events, (std::vector<std::string>{"begin $IDS_INSTALL_IN_PROGRESS", "end"}));

  // Uninstall removes the services and the folder.
  EXPECT_EQ(m.Uninstall(kModeAll), SUCCESS);
  EXPECT_NE(Calls().find("ObDrInst -u"), std::string::npos);
  EXPECT_FALSE(ServiceState(L"obdlpflt", &state));
  EXPECT_FALSE(ServiceState(L"obvdbus", &state));
  // The extraction folder is gone after uninstall; if it remains, its listing is printed.
  EXPECT_EQ(GetFileAttributesW(system.folder.c_str()), INVALID_FILE_ATTRIBUTES) << Listing(system.folder);
}

TEST_F(NtfsWin, FailuresOfTheInstallerAreNotSuccess) {
  InstallerManager m(seams());
  ASSERT_EQ(m.Init(), SUCCESS);
  // Every run of the installer now exits with 3 before doing anything.
  SetEnvironmentVariableW(L"QVF_STANDIN_OBDRINST_EXIT", L"3");
  EXPECT_EQ(m.Install(kModeAll), OBDRINST_INSTALLATION_FAILED);
  EXPECT_EQ(ui.events.back(), "box $IDS_INSTALL_FOR_NTFS_FAILED 16");
  // The forced exit applies to "-u" as well, so uninstall also fails.
  EXPECT_EQ(m.Uninstall(kModeAll), OBDRINST_UNINSTALL_FAILED);
  DWORD state = 0;
  // The forced exit skipped the real install, so no filter service was registered.
  EXPECT_FALSE(ServiceState(L"obdlpflt", &state));
}

TEST_F(NtfsWin, RegistryValuesGiveTheirRefusals) {
  struct Case {
    const char* what;
    bool client;
    bool restartThisBoot;
    bool restartEarlierBoot;
    bool elevated;
    int result;
    const char* box;
  } cases[] = {
      {"not elevated", false, false, false, false, NON_SATISIFIED_PRIVILAGE,
       "box $IDS_OPEN_NTFS_REQUIRE_TO_RUN_AS_ADMIN 16"},
      {"full client", true, false, false, true, CLIENT_ALREADY_INSTALLED, "box $IDS_INSTALL_FOR_NTFS_FAILED 16"},
      {"restart pending", false, true, false, true, RESTART_IS_REQUIRED,
       "box $IDS_RESTART_IS_REQUIRED_AFTER_UPGRADE 48"},
      {"restarted since", false, false, true, true, SUCCESS, "begin $IDS_INSTALL_IN_PROGRESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteQvfValues();
    ui.events.clear();
    // Elevation, the client mode and the restart marks are set per case after DeleteQvfValues
    // cleared the previous case's values.
    system.elevated = c.elevated;
    if (c.client) {
      ASSERT_TRUE(registry.WriteDword(kArdentisKey, kInstalledModeValue, 1));
    }
    if (c.restartThisBoot) {
      ASSERT_TRUE(MarkRestartIsRequired(registry, system.BootTime()));
    }
    if (c.restartEarlierBoot) {
      // A restart mark stamped before this boot, which must not refuse the install.
      ASSERT_TRUE(MarkRestartIsRequired(registry, system.BootTime() - 3600ull * 10000000ull));
    }
    InstallerManager m(seams());
    ASSERT_EQ(m.Init(), SUCCESS);
    EXPECT_EQ(m.Install(kModeAll), c.result);
    ASSERT_FALSE(ui.events.empty());
    EXPECT_EQ(ui.events[0], c.box);
    // A mark from an earlier boot is removed by the install.
    if (c.restartEarlierBoot) {
      EXPECT_EQ(registry.ValueExists(kQvfExplorerKey, kRestartIsRequiredValue), IInstallerRegistry::kMissing);
    }
    // Elevation is restored so the uninstall that cleans up after this case can run.
    system.elevated = true;
    m.Uninstall(kModeAll);
  }
}

TEST_F(NtfsWin, DlpLibraryCallsInOrderWithItsImportFromBesideIt) {
  // A tvload.dll beside this program: the ordinary search would take it.
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring decoy = exe;
  // A copy of tvload.dll beside this test program, where the ordinary library search would look
  // first.
  decoy = decoy.substr(0, decoy.rfind(L'\\')) + L"\\tvload.dll";
  InstallerManager m(seams());
  ASSERT_EQ(m.Init(), SUCCESS);
  ASSERT_EQ(m.Install(kModeAll), SUCCESS);
  // Copied from the folder's installed tvload.dll, so it exists only after the install.
  ASSERT_TRUE(CopyFileW((system.folder + L"\\tvload.dll").c_str(), decoy.c_str(), FALSE));
  // The log is deleted so that only the library's calls are compared.
  DeleteFileW(log.c_str());

  {
    // This scope ends the library object before the copy beside the program is deleted.
    CDlpFilterLibrary dlp;
    ASSERT_EQ(dlp.Load(m), SUCCESS);
    wchar_t tv[MAX_PATH] = {};
    ASSERT_TRUE(GetModuleFileNameW(GetModuleHandleW(L"tvload.dll"), tv, MAX_PATH));
    // The tvload.dll in memory is the extraction folder's, not the copy beside the program.
    EXPECT_EQ(_wcsicmp(tv, (system.folder + L"\\tvload.dll").c_str()), 0) << Utf16ToUtf8(AsU16(tv));
    ASSERT_EQ(dlp.CreateEngine(), SUCCESS);
    EXPECT_EQ(dlp.AddProcessAsExempt(GetCurrentProcessId()), SUCCESS);
    EXPECT_EQ(dlp.SetInspectionStatus(1), SUCCESS);
    EXPECT_EQ(dlp.SetVolumeAccess(u'F', 1), SUCCESS);
    dlp.DestroyEngine();
  }
  DeleteFileW(decoy.c_str());
  std::string calls = Calls();
  const std::string tvPath = Utf16ToUtf8(U(system.folder)) + "\\tvload.dll";
  // The exempt list is made, given this process with flag 1, handed to the engine and released,
  // before inspection is set and the F rule is applied.
  const std::string expected = "Initialize tvload=0x7410 from " + tvPath + "\n" +
                               "CreateDriverEngine 4\n"
                               "engine.CreateExemptList\n"
                               "list.add pid=" + std::to_string(GetCurrentProcessId()) + " flag=1\n"
                               "engine.AddExemptProcesses count=1\n"
                               "engine.ReleaseExemptList\n"
                               "engine.SetInspectionStatus 1\n"
                               "engine.SetVolumesInspectionRules count=1 letter=F access=1 reserved=000\n"
                               "DestroyDriverEngine\n";
  // Compare case-insensitively for the path's case.
  EXPECT_EQ(_stricmp(calls.c_str(), expected.c_str()), 0) << calls << "---\n" << expected;
  // obdlpflt.dll is still loaded here and is freed, so later checks in this process start without
  // it.
  FreeLibrary(GetModuleHandleW(L"obdlpflt.dll"));
}

TEST_F(NtfsWin, DlpLibraryThatDiffersFromItsResourceIsNotLoaded) {
  InstallerManager m(seams());
  ASSERT_EQ(m.Init(), SUCCESS);
  ASSERT_EQ(m.Install(kModeAll), SUCCESS);
  // Another library in its place after the install.
  ASSERT_TRUE(CopyFileW((system.folder + L"\\tvload.dll").c_str(), (system.folder + L"\\obdlpflt.dll").c_str(), FALSE));
  CDlpFilterLibrary dlp;
  // The mismatch is refused: Load fails, dlp holds no module, and the process never loads
  // obdlpflt.dll.
  EXPECT_EQ(dlp.Load(m), FAIL);
  EXPECT_EQ(dlp.Module(), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"obdlpflt.dll"), nullptr);
}

}  // namespace
