// The window's NTFS road under Wine: the frame the program creates opens a
// real NTFS medium through the container open (status 0x8009 with the key),
// installs the stand-in components, loads the stand-in DLP library and
// mounts the volume on the simulated bus; failures at each step show their
// message and leave no disk plugged in. Wine has no virtual-disk bus, so
// the bus and the drive queries are simulated behind the device-I/O seam.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "FakeSeams.h"
#include "NtfsTestMedium.h"
#include "SimulatedBus.h"
#include "app/DiagLog.h"
#include "app/StringTable.h"
#include "audit/AuditLogReader.h"
#include "ntfs/DeviceIoVolumeControl.h"
#include "ntfs/InstallerHost.h"
#include "ntfs/NtfsResult.h"
#include "ntfs/NtfsSupportMainFrame.h"
#include "ui/MediumFactory.h"
#include "volume/FsFactory.h"

using namespace Obrisk::AccessToProtectedData;
using ntfstest::SimulatedBus;

namespace {

std::wstring TempPath(const wchar_t* name) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  return std::wstring(tmp) + name;
}

std::string ReadText(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string t = s.str();
  t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());  // the log ends lines with CR LF
  return t;
}

void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring n = fd.cFileName;
      if (n == L"." || n == L"..") continue;
      const std::wstring p = dir + L"\\" + n;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(p);
      } else {
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(p.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

// The program keeps the DLP library loaded for the rest of its run; a test
// that makes one frame after another lets it go, so that the next
// installation can replace the extracted files.
void UnloadDlpLibrary() {
  for (const wchar_t* name : {L"obdlpflt.dll", L"tvload.dll"})
    for (int i = 0; i < 16; ++i) {
      HMODULE m = GetModuleHandleW(name);
      if (!m || !FreeLibrary(m)) break;
    }
}

// Dispatches the thread's messages for at least ms milliseconds.
void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  } while (GetTickCount() < end);
}

// The stand-ins read their switches with getenv: the C runtime's copy of
// the environment is set along with the process's.
void SetSwitch(const char* name, const char* value) {
  _putenv((std::string(name) + "=" + (value ? value : "")).c_str());
  SetEnvironmentVariableA(name, value);
}

class TestSystem : public CWin32InstallerSystem {
 public:
  std::wstring folder;
  std::u16string ExtractionFolder() override { return AsU16(folder.c_str()); }
  bool IsElevated() override { return true; }
};

// The frame with its messages recorded instead of shown.
class TestFrame : public CNtfsSupportMainFrame {
 public:
  using CNtfsSupportMainFrame::CNtfsSupportMainFrame;
  std::vector<std::string> messages;
  int serviceWaits = 0;
  // The end of a label edit in the list (a rename of row).
  bool RenameRow(int row, const wchar_t* name) {
    return OnEndLabelEdit(false, reinterpret_cast<void*>(intptr_t(row)), name);
  }

 protected:
  void ShowNtfsMessage(const char16_t* key) override { messages.push_back(Utf16ToUtf8(key)); }
  bool WaitForDiskService() override {
    ++serviceWaits;
    return CNtfsSupportMainFrame::WaitForDiskService();
  }
};

// The container open with the test's password (no dialog).
uint32_t CreateWithPassword(IFilesystem** out, const char16_t* path, bool readOnly, int* selector,
                            const QxPasswordPrompt&, bool* readOnlyPassword, uint32_t sectorSize,
                            std::vector<uint8_t>* keyOut) {
  return FS_CreateInstance(out, path, readOnly, selector, &ntfstest::PasswordPrompt, readOnlyPassword, sectorSize,
                           keyOut, nullptr);
}

class NtfsFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    medium = ntfstest::MediumFolder();
    if (medium.empty()) GTEST_SKIP() << "QVF_NTFS_MEDIUM not set (ntfs_road_test.sh makes the medium)";
    root = TempPath(L"qvf-ntfs-frame");
    RemoveTree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    system.folder = root + L"\\Tarnwell{C4FDC4C8-6DAE-4396-A8AB-680E7E0B0FE2}";
    calls = root + L"\\calls.log";
    diag = root + L"\\diag.log";
    SetEnvironmentVariableW(L"QVF_STANDIN_LOG", calls.c_str());
    QxLog().Open(nullptr, AsU16(diag.c_str()), nullptr);
    CMainFrame::s_strMediumOverride = medium;
    CMediumFactory::s_pfnCreate = &CreateWithPassword;
  }
  void TearDown() override {
    if (medium.empty()) return;
    if (HasFailure()) std::cout << "--- diagnostic log\n" << ReadText(diag) << "--- calls\n" << ReadText(calls);
    CMediumFactory::s_pfnCreate = nullptr;
    CMainFrame::s_strMediumOverride.clear();
    SetSwitch("QVF_STANDIN_DLP_FAIL", nullptr);
    SetSwitch("QVF_STANDIN_OBDRINST_EXIT", nullptr);
    UnloadDlpLibrary();
    InstallerManager m(seams());
    if (m.Init() == SUCCESS) m.Uninstall(kModeAll);
    QxLog().Open(nullptr, nullptr, nullptr);
    RemoveTree(root);
  }
  InstallerSeams seams() { return InstallerSeams{&system, &registry, &files, &ui}; }

  // The medium's drive and the free letters as the simulated bus shows
  // them: C: and the medium's Z:, so the disk gets D:. Returns the bus
  // connector over it (polls: how often it looks for the disk's drive).
  std::shared_ptr<BusConnector> Prepare(SimulatedBus& bus, int polls = 5) {
    bus.drives = (1u << 2) | (1u << 25);
    bus.mediumLetter = u'Z';
    bus.letter = u'D';
    bus.mediumDeviceNumber = 0;
    bus.onPlugIn = [&bus, this](const uint8_t* record, uint32_t size) {
      signature = ntfstest::DecryptFirstSector(record, size, &bus.diskHeader);
      // What the DLP library had been told when the disk was plugged in.
      rulesAtPlugIn = Count(ReadText(calls), "engine.SetVolumesInspectionRules");
    };
    auto connector = std::make_shared<BusConnector>(&bus);
    connector->SetPollLimits(polls, 3);
    return connector;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::u16string medium;
  std::wstring root, calls, diag;
  TestSystem system;
  CWin32InstallerRegistry registry;
  CWin32InstallerFiles files;
  ntfstest::FakeUi ui;
  std::string signature;
  int rulesAtPlugIn = -1;
};

TEST_F(NtfsFrame, OpensAnNtfsMediumOnTheSimulatedBusAndClosesIt) {
  SimulatedBus bus;
  auto connector = Prepare(bus);
  InstallerSeams s = seams();
  {
    TestFrame frame(&bus, &s, connector);
    std::u16string drive;
    ASSERT_TRUE(frame.OpenFilesystem(&drive));
    EXPECT_TRUE(frame.m_bNtfsMounted);
    EXPECT_TRUE(frame.messages.empty());
    EXPECT_EQ(signature, "NTFS    ");
    EXPECT_EQ(rulesAtPlugIn, 1) << "the disk's rule is set before the disk is plugged in";
    ASSERT_NE(frame.FileSystem(), nullptr);
    EXPECT_EQ(frame.FileSystem()->GetType(), 2);
    EXPECT_NE(frame.HostFileSystem(), nullptr);
    EXPECT_EQ(frame.Road().DiskLetter(), u'D');
    EXPECT_TRUE(bus.Plugged(0));
    const std::string log = ReadText(diag);
    EXPECT_NE(log.find("[CNtfsSupportMainFrame::OpenFilesystem] FS_CreateInstance on unmanaged machine return 32777 "
                       "assuming FAT \n"),
              std::string::npos);
    EXPECT_NE(log.find("[CNtfsSupportMainFrame::OpenNtfsEncryptedFileSystem] SetupDLPFilter succeeded.\n"),
              std::string::npos);
    // The stand-in library saw its calls in order.
    const std::string dlp = ReadText(calls);
    size_t at = 0;
    for (const char* c : {"Initialize", "CreateDriverEngine 4", "engine.SetVolumesInspectionRules count=1 letter=D",
                          "engine.CreateExemptList", "list.add pid=", "engine.AddExemptProcesses count=1",
                          "engine.ReleaseExemptList", "engine.SetInspectionStatus 1",
                          "engine.SetVolumesInspectionRules count=1 letter=D access=1"}) {
      const size_t p = dlp.find(c, at);
      ASSERT_NE(p, std::string::npos) << "missing after offset " << at << ": " << c << "\n" << dlp;
      at = p + 1;
    }

    frame.CloseFilesystem();
    EXPECT_FALSE(bus.Plugged(0));
    EXPECT_EQ(frame.serviceWaits, 1);
    EXPECT_EQ(frame.FileSystem(), nullptr);
    EXPECT_NE(ReadText(calls).find("DestroyDriverEngine"), std::string::npos);
  }
  UnloadDlpLibrary();
}

TEST_F(NtfsFrame, FailuresShowTheirMessageAndLeaveNoDisk) {
  enum Fault { InstallFails, NoDeviceNumber, DiskFails, NoHeader, RuleRefused, ExemptFails };
  struct Case {
    const char* what;
    Fault fault;
    int result;
    const char* line;
    const char* message;
  } cases[] = {
      {"driver installation", InstallFails, OBDRINST_INSTALLATION_FAILED,
       "[CNtfsSupportMainFrame::OpenFilesystem] Error, Install FAILED \n", ""},
      {"device number", NoDeviceNumber, ASSIGN_DEVICE_NUMBER_FAILED,
       "internal error=IOCTL_STORAGE_GET_DEVICE_NUMBER_FAILED", "$IDS_ERR_NTFS_OPEN"},
      {"disk failed 0x115", DiskFails, MOUNT_ENCRYPTED_DRIVE_FAILED, "add device FAILED, PnPState=0x115",
       "$IDS_ERR_NTFS_OPEN"},
      {"no container header", NoHeader, CREATE_NTFS_FS_INSTANCE_FAILED, "FS_CreateInstance1 return",
       "$IDS_ERR_NTFS_OPEN"},
      {"disk's rule refused", RuleRefused, MOUNT_ENCRYPTED_DRIVE_FAILED, "SetVolumesInspectionRules FAILED",
       "$IDS_ERR_NTFS_OPEN"},
      {"exempt process", ExemptFails, SETUP_DLP_FILTER_FAILED, "internal error=Add_PROCESS_AS_EXEMPT_FAILED",
       "$IDS_ERR_NTFS_OPEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileW(calls.c_str());
    SimulatedBus bus;
    auto connector = Prepare(bus, 4);
    bus.deviceNumberAnswers = c.fault != NoDeviceNumber;
    if (c.fault == DiskFails) bus.script = SimulatedBus::Script::Failed;
    if (c.fault == NoHeader) bus.onPlugIn = nullptr;
    SetSwitch("QVF_STANDIN_OBDRINST_EXIT", c.fault == InstallFails ? "1" : nullptr);
    SetSwitch("QVF_STANDIN_DLP_FAIL", c.fault == RuleRefused ? "10" : c.fault == ExemptFails ? "9" : nullptr);
    InstallerSeams s = seams();
    TestFrame frame(&bus, &s, connector);
    std::u16string drive;
    EXPECT_FALSE(frame.OpenFilesystem(&drive));
    EXPECT_FALSE(frame.m_bNtfsMounted);
    EXPECT_EQ(frame.Road().LastResult(), c.result) << NtfsResultName(frame.Road().LastResult());
    EXPECT_NE(ReadText(diag).find(c.line), std::string::npos) << c.line;
    EXPECT_EQ(frame.messages, *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    if (c.fault == InstallFails) {
      ASSERT_FALSE(ui.events.empty());
      EXPECT_EQ(ui.events.back().rfind("box $IDS_INSTALL_FOR_NTFS_FAILED", 0), 0u) << ui.events.back();
    }
    EXPECT_FALSE(bus.Plugged(0)) << "no disk is left on the bus";
    EXPECT_FALSE(connector->IsDevicePlugged());
    EXPECT_EQ(frame.FileSystem(), nullptr);
    frame.CloseFilesystem();
    const std::string dlp = ReadText(calls);
    EXPECT_EQ(Count(dlp, "CreateDriverEngine"), Count(dlp, "DestroyDriverEngine")) << dlp;
    UnloadDlpLibrary();
  }
}

// What the window does on the virtual disk goes to the medium's audit log
// there, the one the frame binds on the disk: a copy in (recorded as each
// item arrives and written when the copy ends) and a rename (recorded at
// once, written with the next operation's end). ntfs_road_test.sh shows a
// host folder as the disk's drive D: in a private Wine prefix.
TEST_F(NtfsFrame, OperationsRecordToTheMediumsAuditLog) {
  if (!getenv("QVF_NTFS_DISK_SHOWN")) GTEST_SKIP() << "run by ntfs_road_test.sh with the disk's drive shown";
  ASSERT_NE(GetFileAttributesW(L"D:\\"), INVALID_FILE_ATTRIBUTES);
  const std::wstring report = root + L"\\report.txt", photo = root + L"\\photo.jpg";
  for (const std::wstring& f : {report, photo}) std::ofstream(f.c_str(), std::ios::binary) << "contents\n";
  SimulatedBus bus;
  auto connector = Prepare(bus);
  InstallerSeams s = seams();
  {
    TestFrame frame(&bus, &s, connector);
    HWND wnd = frame.Create();
    ASSERT_NE(wnd, nullptr);
    auto copyIn = [&](const std::wstring& file) {
      ASSERT_TRUE(frame.CopyIn({AsU16(file.c_str())}, {}, &frame.Model().Root()));
      for (int i = 0; i < 600 && frame.IsWorkerRunning(); ++i) Pump(50);
      ASSERT_FALSE(frame.IsWorkerRunning());
      Pump(200);
    };
    Pump(500);
    ASSERT_TRUE(frame.m_bNtfsMounted) << "messages: " << frame.messages.size();
    copyIn(report);
    ASSERT_EQ(GetFileAttributesW(L"D:\\report.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    const int row = CFolderModel::FindRow(&frame.Model().Root(), u"report.txt");
    ASSERT_GE(row, 0);
    EXPECT_TRUE(frame.RenameRow(row, L"q3.txt"));
    copyIn(photo);

    // Read back beside the frame: the key from the header the disk now
    // holds, the records from the log file on the disk's drive.
    CWin32EncryptedFileSystem disk(u'D', MakeDeviceIoVolumeControl(&bus));
    ASSERT_TRUE(disk.Open());
    SAuditLogReport log;
    EXPECT_TRUE(ReadAuditLog(&disk, &log)) << log.error;
    std::vector<std::string> records;
    for (const SAuditLogEntry& e : log.records)
      if (e.parsed && e.fields.action != AUDIT_ACTION_LOG_STARTED)
        records.push_back(std::to_string(e.fields.action) + " " + Utf16ToUtf8(e.fields.firstName) + " | " +
                          Utf16ToUtf8(e.fields.secondName));
    const std::string from = Utf16ToUtf8(AsU16(root.c_str()));
    EXPECT_EQ(records, (std::vector<std::string>{"8 " + from + "\\report.txt | \\report.txt",
                                                 "10 \\report.txt | \\q3.txt",
                                                 "8 " + from + "\\photo.jpg | \\photo.jpg"}));
    frame.CloseFilesystem();
    DestroyWindow(wnd);
    EXPECT_FALSE(bus.Plugged(0));
  }
  UnloadDlpLibrary();
}

// Unlocked with the read-only password, the window on the disk is read-only
// as on a FAT medium: nothing to change, and no audit log written.
TEST_F(NtfsFrame, ReadOnlyPasswordOpensTheDiskReadOnly) {
  const char* ro = getenv("QVF_NTFS_RO_PASSWORD");
  if (!ro || !*ro) GTEST_SKIP() << "QVF_NTFS_RO_PASSWORD not set";
  const std::string full = ntfstest::MediumPassword();
  InstallerSeams s = seams();
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only password" : "password");
    SimulatedBus bus;
    auto connector = Prepare(bus);
    SetSwitch("QVF_NTFS_PASSWORD", readOnly ? ro : full.c_str());
    TestFrame frame(&bus, &s, connector);
    std::u16string drive;
    const bool opened = frame.OpenFilesystem(&drive);
    SetSwitch("QVF_NTFS_PASSWORD", full.c_str());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(frame.m_bNtfsMounted);
    EXPECT_EQ(frame.IsReadOnly(), readOnly);
    EXPECT_EQ(frame.OpsAuditLog() == nullptr, readOnly);
    EXPECT_NE(ReadText(diag).find(readOnly ? "ReadOnlyPassword = TRUE" : "ReadOnlyPassword = FALSE"),
              std::string::npos);
    frame.CloseFilesystem();
    EXPECT_FALSE(bus.Plugged(0));
    UnloadDlpLibrary();
  }
}

// The window over the disk, for ntfs_window_shot.sh: runs only when the
// script names a host file to copy in (QVF_NTFS_SHOT_FILE). The disk's
// letter is a drive of the script's private Wine prefix that shows the
// volume through ntfs-3g. Once the file is copied in through the window the
// test writes QVF_NTFS_SHOT_READY and waits (bounded) for QVF_NTFS_SHOT_DONE.
TEST_F(NtfsFrame, WindowForTheScreenshot) {
  wchar_t file[MAX_PATH] = L"", ready[MAX_PATH] = L"", done[MAX_PATH] = L"";
  if (!GetEnvironmentVariableW(L"QVF_NTFS_SHOT_FILE", file, MAX_PATH) ||
      !GetEnvironmentVariableW(L"QVF_NTFS_SHOT_READY", ready, MAX_PATH) ||
      !GetEnvironmentVariableW(L"QVF_NTFS_SHOT_DONE", done, MAX_PATH))
    GTEST_SKIP() << "run by ntfs_window_shot.sh";
  // The texts users see: the English language file.
  std::ifstream lang(QVF_TEST_SOURCE_DIR "/resources/lang/en.txt", std::ios::binary);
  const std::string texts((std::istreambuf_iterator<char>(lang)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(QxStrings().Parse(texts.data(), texts.size()));
  SimulatedBus bus;
  auto connector = Prepare(bus);
  InstallerSeams s = seams();
  TestFrame frame(&bus, &s, connector);
  HWND wnd = frame.Create();
  ASSERT_NE(wnd, nullptr);
  ShowWindow(wnd, SW_SHOW);
  Pump(1500);
  ASSERT_TRUE(frame.m_bNtfsMounted) << "messages: " << frame.messages.size();
  ASSERT_TRUE(frame.CopyIn({AsU16(file)}, {}, &frame.Model().Root()));
  for (int i = 0; i < 600 && frame.IsWorkerRunning(); ++i) Pump(100);
  EXPECT_FALSE(frame.IsWorkerRunning());
  Pump(1500);
  HANDLE h = CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  for (int i = 0; i < 600 && GetFileAttributesW(done) == INVALID_FILE_ATTRIBUTES; ++i) Pump(100);
  frame.CloseFilesystem();
  DestroyWindow(wnd);
  EXPECT_FALSE(bus.Plugged(0));
}

}  // namespace
