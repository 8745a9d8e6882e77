// The NTFS road over the simulated bus with a recording host: the whole
// sequence on a real NTFS medium (the driver's view of the record decrypts
// its first sector to "NTFS    "), the order of the DLP calls around the
// plug-in, the close, and a table of failures at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "NtfsTestMedium.h"
#include "SimulatedBus.h"
#include "TempFolder.h"
#include "app/DiagLog.h"
#include "media/Win32EncryptedFileSystem.h"
#include "ntfs/DeviceIoVolumeControl.h"
#include "ntfs/NtfsOpenSequence.h"
#include "ntfs/NtfsResult.h"

using namespace Obrisk::AccessToProtectedData;
using ntfstest::SimulatedBus;
using ntfstest::TempFolder;

namespace {

// Records every call into the bus's own call list, so that host and bus
// calls read in one order. Each step can be made to fail.
class RecordingHost : public INtfsRoadHost {
 public:
  // The bus is borrowed and never deleted here, so it must outlive the host; every recorded step
  // lands in its call list.
  explicit RecordingHost(SimulatedBus* bus) : m_bus(bus) {}
  // Every result starts at SUCCESS, so a failure case changes only the one field for the step it
  // wants to fail.
  int initResult = SUCCESS, installResult = SUCCESS, loadResult = SUCCESS, engineResult = SUCCESS;
  int exemptResult = SUCCESS, inspectResult = SUCCESS, ruleResult = SUCCESS;
  // These steps answer with a bool, so each flag becomes SUCCESS or FAIL through Call; the step's
  // name is recorded either way.
  bool hostFsOk = true, auditOk = true, serviceStops = true;
  // The keys given to ShowError, converted to UTF-8 and kept in the order shown; the failure table
  // compares this list with its one expected message or with nothing.
  std::vector<std::string> messages;
  // Set by CreateDlpEngine only when it succeeds and cleared by DestroyDlpEngine; the failure
  // table expects it false after every case.
  bool engine = false;
  // Made by CreateDiskFileSystem and dropped again when its Open fails or when CloseFileSystems
  // runs; HasDiskFileSystem reports whether it is present.
  std::unique_ptr<CWin32EncryptedFileSystem> diskFs;

  int InitInstaller() override { return Call("install.init", initResult); }
  int InstallComponents() override { return Call("install", installResult); }
  int LoadDlpLibrary() override { return Call("dlp.load", loadResult); }
  int CreateDlpEngine() override {
    // The engine counts as made only on success, but the call is recorded either way under a name
    // with a fixed 4, the name the open test expects.
    engine = engineResult == SUCCESS;
    return Call("dlp.create 4", engineResult);
  }
  bool HasDlpEngine() override { return engine; }
  int AddProcessAsExempt() override { return Call("dlp.exempt", exemptResult); }
  // The status is part of the recorded name, so the open test can see inspection set to 1.
  int SetInspectionStatus(int status) override { return Call("dlp.inspect " + std::to_string(status), inspectResult); }
  int SetVolumeAccess(char16_t letter, uint32_t access) override {
    // The letter is narrowed to one char, which keeps ASCII drive letters intact, so a rule for F
    // with access 1 is recorded as "dlp.rule F 1".
    return Call("dlp.rule " + std::string(1, char(letter)) + " " + std::to_string(access), ruleResult);
  }
  void DestroyDlpEngine() override {
    Call("dlp.destroy", SUCCESS);
    engine = false;
  }
  // The product's type-2 file system over the disk's letter, its header
  // controls answered by the simulated disk.
  bool CreateDiskFileSystem(char16_t letter, uint32_t* status) override {
    // The call is recorded before the file system is built, so "fs F" appears even when its Open
    // fails.
    Call("fs " + std::string(1, char(letter)), SUCCESS);
    // The file system's volume controls go to the simulated bus, so the header it reads is the
    // bus's diskHeader; the failure table's NoHeader case clears that header.
    diskFs.reset(new CWin32EncryptedFileSystem(letter, MakeDeviceIoVolumeControl(m_bus)));
    if (!diskFs->Open()) {
      // Nothing is kept after a failed Open, so HasDiskFileSystem is false and the caller sees the
      // status written next.
      diskFs.reset();
      *status = 0x8009;
      return false;
    }
    return true;
  }
  bool HasDiskFileSystem() override { return diskFs != nullptr; }
  // Recorded under "audit" in both outcomes; the answer is true only when auditOk is set.
  bool BindAuditLog() override { return Call("audit", auditOk ? SUCCESS : FAIL) == SUCCESS; }
  bool CreateHostFileSystem() override { return Call("hostfs", hostFsOk ? SUCCESS : FAIL) == SUCCESS; }
  void CloseFileSystems() override {
    // Recorded before the reset, so the close test sees "close.fs" ahead of the bus's "unplug".
    Call("close.fs", SUCCESS);
    diskFs.reset();
  }
  void ShowError(const char16_t* key) override { messages.push_back(Utf16ToUtf8(key)); }
  // Returns false when serviceStops is cleared; the failure table uses this in a case where Open
  // succeeds and only Close meets the failure.
  bool WaitForDiskService() override { return Call("service.wait", serviceStops ? SUCCESS : FAIL) == SUCCESS; }

 private:
  // Host steps go into the same list the bus writes its plug and unplug entries to, so one list
  // holds both in the order they happened; the given result is returned unchanged.
  int Call(const std::string& what, int result) {
    m_bus->calls.push_back(what);
    return result;
  }
  SimulatedBus* m_bus;
};

// The diagnostic log of one test, read back.
class LogFile {
 public:
  // m_folder is declared before m_path and so is built first, which lets m_path take its folder;
  // the diagnostic log is then sent to that file.
  LogFile() : m_path(m_folder.Folder() + u"diag.log") { QxLog().Open(nullptr, m_path.c_str(), nullptr); }
  ~LogFile() { QxLog().Open(nullptr, nullptr, nullptr); }  // closed before its folder goes
  // Reads the whole file in binary mode each time it is called, so it also shows lines written
  // since the last read.
  std::string Text() const {
    std::ifstream f(std::filesystem::path(Utf16ToUtf8(m_path)), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string t = s.str();
    t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());  // the log ends lines with CR LF
    return t;
  }
  // Whether the lines appear in this order (others may lie between).
  bool InOrder(const std::vector<std::string>& lines, std::string* missing) const {
    // Read once, so every line is looked for in the same text.
    const std::string t = Text();
    size_t at = 0;
    for (const std::string& l : lines) {
      // Each search starts just past the end of the previous match, so order counts: for {"a","b"}
      // in "b a b", "a" is found at 2, then "b" is searched from 3 and found at 4.
      const size_t p = t.find(l, at);
      if (p == std::string::npos) {
        *missing = l;
        return false;
      }
      at = p + l.size();
    }
    return true;
  }

 private:
  TempFolder m_folder;
  std::u16string m_path;
};

// Keeps the calls that begin with any of the prefixes, in their own order, each at most once
// because of the break; with {"dlp.","plug"} the calls {"install","dlp.load","plug","unplug"} give
// {"dlp.load","plug"}, since "unplug" does not begin with "plug".
std::vector<std::string> Only(const std::vector<std::string>& calls, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    for (const std::string& p : prefixes)
      if (c.compare(0, p.size(), p) == 0) {
        out.push_back(c);
        break;
      }
  return out;
}

TEST(NtfsOpenSequence, OpensAnNtfsMediumAndClosesIt) {
  const std::u16string medium = ntfstest::MediumFolder();
  // MediumFolder is empty when no medium has been prepared, and the test is then skipped rather
  // than failed.
  if (medium.empty()) GTEST_SKIP() << "QVF_NTFS_MEDIUM not set (ntfs_road_test.sh makes the medium)";
  // The disk takes its letter at once, or only after the volume controls.
  for (SimulatedBus::Script script : {SimulatedBus::Script::LetterAtOnce, SimulatedBus::Script::LetterAfterControls}) {
    SCOPED_TRACE(script == SimulatedBus::Script::LetterAtOnce ? "letter at once" : "letter after the controls");
    // A fresh log for each script, so InOrder sees only this pass's lines.
    LogFile log;
    std::vector<uint8_t> key;
    // The medium must unlock with the not-FAT status and give a 32-byte key; Open takes that key,
    // and the test later expects it zeroed.
    ASSERT_EQ(ntfstest::UnlockNotFat(medium, &key), uint32_t(FS_STATUS_NOT_FAT));
    ASSERT_EQ(key.size(), 32u);

    SimulatedBus bus;
    bus.script = script;
    // As under Wine: every drive reports device number 0.
    bus.mediumDeviceNumber = 0;
    std::string signature;
    // Runs when the disk is plugged in; it decrypts the first sector of the record with the header
    // the bus holds, so signature stays empty if no plug-in happens.
    bus.onPlugIn = [&](const uint8_t* record, uint32_t size) {
      signature = ntfstest::DecryptFirstSector(record, size, &bus.diskHeader);
    };
    auto connector = std::make_shared<BusConnector>(&bus);
    connector->SetPollLimits(5, 3);
    RecordingHost host(&bus);
    // One sequence is built over the recording host, the bus and the shared connector; the test
    // later checks both the sequence and the connector after Close.
    CNtfsOpenSequence road(&host, &bus, connector);
    NtfsMedium m;
    m.place = medium + u"/";  // a folder, as the container open takes it
    m.driveForm = false;
    m.letter = u'E';
    // When Open fails, the whole diagnostic log is printed to show where the sequence stopped.
    ASSERT_TRUE(road.Open(m, &key)) << log.Text();
    EXPECT_EQ(signature, "NTFS    ");
    EXPECT_EQ(key, std::vector<uint8_t>(32, 0)) << "the caller's key is zeroed";
    EXPECT_TRUE(road.Mounted());
    // The medium was given E, but the disk comes up as F, the letter in the mount log line and the
    // DLP rules checked below.
    EXPECT_EQ(road.DiskLetter(), u'F');
    // Matches the bus's mediumDeviceNumber of 0 set above.
    EXPECT_EQ(road.DeviceNumber(), 0u);
    EXPECT_TRUE(bus.Plugged(0));
    EXPECT_TRUE(host.messages.empty());
    // The type-2 file system read the container header from the disk.
    ASSERT_TRUE(host.diskFs);
    // The header the type-2 file system read through the bus begins with "DVREM".
    EXPECT_EQ(memcmp(host.diskFs->Header(), "DVREM", 5), 0);

    std::string missing;
    // Other log lines may lie between these; only their relative order and presence are checked.
    EXPECT_TRUE(log.InOrder(
        {
            "[CNtfsSupportMainFrame::Install] start ... \n",
            "[CNtfsSupportMainFrame::OpenNtfsEncryptedFileSystem] starting...\n",
            "[CNtfsSupportMainFrame::AssignDeviceNumber] start ... \n",
            "[CNtfsSupportMainFrame::OpenNtfsEncryptedFileSystem] AssignDeviceNumber for E \n",
            "[CNtfsSupportMainFrame::MountEncryptedDrive] start ... \n",
            "[Obrisk::AccessToProtectedData::BusConnector::AddDevice] encrypted drive F :\\ is mounted \n",
            "[CNtfsSupportMainFrame::OpenNtfsEncryptedFileSystem] MountEncryptedDrive succeeded.\n",
            "[CNtfsSupportMainFrame::CreateNtfsEncryptedFSInstance] start ... \n",
            "[CNtfsSupportMainFrame::OpenNtfsEncryptedFileSystem] CreateNtfsEncryptedFSInstance succeeded.\n",
            "[CNtfsSupportMainFrame::SetupDLPFilter] start ... \n",
            "[CNtfsSupportMainFrame::OpenNtfsEncryptedFileSystem] SetupDLPFilter succeeded.\n",
        },
        &missing))
        << "missing or out of order: " << missing << "\n" << log.Text();

    // The DLP calls in their order, except that the disk's rule is in place
    // before the disk is plugged in (and set again with the others).
    EXPECT_EQ(Only(bus.calls, {"dlp.", "plug", "fs ", "audit", "hostfs"}),
              (std::vector<std::string>{"dlp.load", "dlp.create 4", "dlp.rule F 1", "plug", "fs F", "dlp.exempt",
                                        "dlp.inspect 1", "dlp.rule F 1", "hostfs", "audit"}));

    // Cleared so that only the calls made by Close are compared.
    bus.calls.clear();
    road.Close();
    EXPECT_FALSE(bus.Plugged(0));
    EXPECT_FALSE(connector->IsDevicePlugged());
    EXPECT_FALSE(road.Mounted());
    // Only other calls are filtered out; these four must appear in this order: file systems
    // closed, disk unplugged, service waited on, engine destroyed last.
    EXPECT_EQ(Only(bus.calls, {"close.fs", "unplug", "service.wait", "dlp.destroy"}),
              (std::vector<std::string>{"close.fs", "unplug", "service.wait", "dlp.destroy"}));
  }
}

TEST(NtfsOpenSequence, EveryFailureGivesItsResultAndLeavesNoDisk) {
  // One fault per step of the sequence, roughly in the order Open reaches them; each case turns on
  // exactly one.
  enum Fault {
    InitFails, InstallFails, LoadFails, NoDeviceNumber, NoHotplug, EngineFails, RuleRefused, NoBus, DiskFails,
    DiskNeverAppears, NoHeader, ExemptFails, InspectFails, HostFsFails, AuditFails, ServiceHangs
  };
  struct Case {
    const char* what;
    Fault fault;
    int result;           // LastResult
    const char* line;     // the log line that names the failure
    const char* message;  // the user's message ("" none)
  } cases[] = {
      {"installer init", InitFails, NON_SATISIFIED_PRIVILAGE,
       "Install] Error, installation initialization FAILED, internal error=NON_SATISIFIED_PRIVILAGE", ""},
      {"driver installation", InstallFails, OBDRINST_INSTALLATION_FAILED,
       "Install] Error, FAILED to install drivers, internal error=OBDRINST_INSTALLATION_FAILED", ""},
      {"DLP library", LoadFails, PROCESS_OBDLPFLT_FAILED, "ProcessObdlpfltDll FAILED, internal error=FAIL",
       "$IDS_ERR_NTFS_OPEN"},
      {"device number", NoDeviceNumber, ASSIGN_DEVICE_NUMBER_FAILED,
       "AssignDeviceNumber FAILED, internal error=IOCTL_STORAGE_GET_DEVICE_NUMBER_FAILED", "$IDS_ERR_NTFS_OPEN"},
      {"hot-plug query (Wine's drives)", NoHotplug, MOUNT_ENCRYPTED_DRIVE_FAILED,
       "MountEncryptedDrive FAILED, internal error=BUILD_CRYPTO_DATA_FAILED", "$IDS_ERR_NTFS_OPEN"},
      {"DLP engine", EngineFails, MOUNT_ENCRYPTED_DRIVE_FAILED, "MountEncryptedDrive FAILED, internal error=FAIL",
       "$IDS_ERR_NTFS_OPEN"},
      {"disk's rule refused", RuleRefused, MOUNT_ENCRYPTED_DRIVE_FAILED,
       "MountEncryptedDrive FAILED, internal error=FAIL", "$IDS_ERR_NTFS_OPEN"},
      {"no bus", NoBus, MOUNT_ENCRYPTED_DRIVE_FAILED, "MountEncryptedDrive FAILED, internal error=ADD_DEVICE_FAILED",
       "$IDS_ERR_NTFS_OPEN"},
      {"disk failed 0x115", DiskFails, MOUNT_ENCRYPTED_DRIVE_FAILED,
       "MountEncryptedDrive FAILED, internal error=ADD_DEVICE_FAILED", "$IDS_ERR_NTFS_OPEN"},
      {"disk never appears", DiskNeverAppears, MOUNT_ENCRYPTED_DRIVE_FAILED,
       "MountEncryptedDrive FAILED, internal error=ADD_DEVICE_FAILED", "$IDS_ERR_NTFS_OPEN"},
      {"no container header", NoHeader, CREATE_NTFS_FS_INSTANCE_FAILED,
       "CreateNtfsEncryptedFSInstance FAILED, internal error=CREATE_FS_INSTANCE_FAILED", "$IDS_ERR_NTFS_OPEN"},
      {"exempt process", ExemptFails, SETUP_DLP_FILTER_FAILED,
       "SetupDLPFilter FAILED, internal error=Add_PROCESS_AS_EXEMPT_FAILED", "$IDS_ERR_NTFS_OPEN"},
      {"inspection status", InspectFails, SETUP_DLP_FILTER_FAILED,
       "SetupDLPFilter FAILED, internal error=SET_INSPECTION_STATUS_FAILED", "$IDS_ERR_NTFS_OPEN"},
      {"host file system", HostFsFails, FAIL, "the host file system FAILED", "$IDS_ERR_WIN32FILESYSTEM"},
      {"audit log", AuditFails, INITILIZE_NTFS_LOGGING_FAILED,
       "InitializeNtfsLogging FAILED, internal error=INITILIZE_NTFS_LOGGING_FAILED", "$IDS_ERR_NTFS_INIT"},
      {"service never stops", ServiceHangs, SUCCESS, "the virtual disk service did not stop in time", ""},
  };
  // Each case builds its own log, folder, bus, connector and host, so no state from an earlier
  // case carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogFile log;
    TempFolder t;
    // A container file of 0x10000 + 3 × 255 × 63 × 512 = 24,741,376 bytes in the medium folder.
    t.File("DVRem.qvf", 0x10000 + 3ull * 255 * 63 * 512);
    SimulatedBus bus;
    bus.mediumDeviceNumber = 0;
    // The disk answers with kDvremHeaderSize bytes that begin with "DVREM", like the header read
    // in the open test.
    bus.diskHeader.assign(kDvremHeaderSize, 0);
    memcpy(bus.diskHeader.data(), "DVREM", 5);
    // Each bus answer stays on except in the case that names it.
    bus.deviceNumberAnswers = c.fault != NoDeviceNumber;
    bus.hotplugAnswers = c.fault != NoHotplug;
    bus.busPresent = c.fault != NoBus;
    if (c.fault == DiskFails) bus.script = SimulatedBus::Script::Failed;
    if (c.fault == DiskNeverAppears) bus.script = SimulatedBus::Script::NeverAppears;
    if (c.fault == NoHeader) bus.diskHeader.clear();
    auto connector = std::make_shared<BusConnector>(&bus);
    // These poll limits are smaller than the open test's (5, 3), so the cases where the disk never
    // appears end sooner.
    connector->SetPollLimits(4, 3);
    RecordingHost host(&bus);
    // Host steps that return an int fail with the code the table expects to see named in the log.
    if (c.fault == InitFails) host.initResult = NON_SATISIFIED_PRIVILAGE;
    if (c.fault == InstallFails) host.installResult = OBDRINST_INSTALLATION_FAILED;
    if (c.fault == LoadFails) host.loadResult = FAIL;
    if (c.fault == EngineFails) host.engineResult = FAIL;
    if (c.fault == RuleRefused) host.ruleResult = FAIL;
    if (c.fault == ExemptFails) host.exemptResult = Add_PROCESS_AS_EXEMPT_FAILED;
    if (c.fault == InspectFails) host.inspectResult = SET_INSPECTION_STATUS_FAILED;
    // The bool steps fail only in their own case.
    host.hostFsOk = c.fault != HostFsFails;
    host.auditOk = c.fault != AuditFails;
    host.serviceStops = c.fault != ServiceHangs;

    CNtfsOpenSequence road(&host, &bus, connector);
    NtfsMedium m;
    m.place = t.Folder();
    m.driveForm = false;
    m.letter = u'E';
    // A key that is not zero, so the zeroing check below can pass only if the sequence clears it.
    std::vector<uint8_t> key(32, 0x5A);
    const bool opened = road.Open(m, &key);
    // In this case Open succeeds and the hang appears only during Close, so Close must run before
    // the checks below.
    if (c.fault == ServiceHangs) {
      ASSERT_TRUE(opened) << log.Text();
      road.Close();
    } else {
      EXPECT_FALSE(opened);
    }
    // On a mismatch, the name of the actual result is printed beside the numbers.
    EXPECT_EQ(road.LastResult(), c.result) << NtfsResultName(road.LastResult());
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    // An empty message in the table means no box: the expected list is then empty, not a list
    // holding "".
    EXPECT_EQ(host.messages, *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    EXPECT_EQ(key, std::vector<uint8_t>(32, 0)) << "the key is zeroed on every path";
    EXPECT_FALSE(bus.Plugged(0)) << "no disk is left on the bus";
    EXPECT_FALSE(connector->IsDevicePlugged());
    EXPECT_FALSE(host.engine) << "the DLP engine is destroyed";
    EXPECT_FALSE(road.Mounted());
    // A disk never plugged in is never unplugged, and nothing is waited for.
    const bool plugged = std::find(bus.calls.begin(), bus.calls.end(), "plug") != bus.calls.end();
    // A wait is expected exactly once, only when a disk was plugged and the bus script was neither
    // Failed nor NeverAppears; otherwise no wait is recorded.
    EXPECT_EQ(std::count(bus.calls.begin(), bus.calls.end(), "service.wait"),
              plugged && c.fault != DiskFails && c.fault != DiskNeverAppears ? 1 : 0);
  }
}

}  // namespace
