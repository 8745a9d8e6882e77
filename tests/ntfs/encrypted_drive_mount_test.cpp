// The mount of the virtual disk over the simulated bus: the record built from
// the medium's files and drive, the access hook before the plug-in, the
// result code of each failure, the key zeroed and no disk left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "SimulatedBus.h"
#include "TempFolder.h"
#include "ntfs/EncryptedDriveMount.h"
#include "ntfs/NtfsResult.h"

using namespace Obrisk::AccessToProtectedData;
using ntfstest::SimulatedBus;
using ntfstest::TempFolder;

namespace {

// Runs MountEncryptedDrive once per fault, each time on a fresh TempFolder and SimulatedBus, and
// checks the result code, that the caller's key is zeroed, the letter (F on success, 0 otherwise),
// and that the disk stays plugged only on success. The beforePlugIn hook records the letter it
// gets and logs "hook" in the bus's call log, so its place can be compared with "plug". When a
// plug-in happened, the hook ran once, for F, before it, and the plug record still carries the key
// at 0x88 + 0x0E.
TEST(EncryptedDriveMount, ResultsAndCleanUp) {
  enum Fault { None, NoFiles, NoHotplug, NoConnector, HookRefuses, DeviceFails, OtherLetter };
  struct Case {
    const char* what;
    Fault fault;
    int result;
  } cases[] = {
      {"mounted", None, SUCCESS},
      {"no container files", NoFiles, BUILD_CRYPTO_DATA_FAILED},
      {"no hot-plug info (Wine)", NoHotplug, BUILD_CRYPTO_DATA_FAILED},
      {"no bus connector", NoConnector, GET_BUS_CONNECTOR_INSTANCE_FAILED},
      {"access rule refused", HookRefuses, SET_NTFS_ENCRYPTED_DRIVE_ACCESS_RIGHTS_FAILED},
      {"disk failed 0x115", DeviceFails, ADD_DEVICE_FAILED},
      {"disk came up under another letter", OtherLetter, ADD_DEVICE_FAILED},
  };
  for (const Case& c : cases) {
    TempFolder t;
    // Three whole cylinders of data after the 0x10000-byte header; the NoFiles row leaves the
    // folder empty.
    if (c.fault != NoFiles) t.File("DVRem.qvf", 0x10000 + 3ull * 255 * 63 * 512);
    SimulatedBus bus;
    bus.mediumDeviceNumber = 0;
    bus.hotplugAnswers = c.fault != NoHotplug;
    if (c.fault == DeviceFails) bus.script = SimulatedBus::Script::Failed;
    // The record asks for F but the disk comes up as G, which counts as a failed add.
    if (c.fault == OtherLetter) bus.letter = u'G';
    auto bc = std::make_shared<BusConnector>(&bus);
    bc->SetPollLimits(4, 3);
    EncryptedDriveRequest req;
    req.io = &bus;
    req.containerPlace = t.Folder();
    req.driveForm = false;
    req.mediumLetter = u'E';
    req.deviceNumber = 0;
    std::vector<char16_t> hooked;
    req.beforePlugIn = [&](char16_t l) {
      hooked.push_back(l);
      bus.calls.push_back("hook");
      return c.fault == HookRefuses ? int(SET_NTFS_ENCRYPTED_DRIVE_ACCESS_RIGHTS_FAILED) : int(SUCCESS);
    };
    uint8_t key[32];
    memset(key, 0x3C, sizeof key);
    char16_t letter = u'?';
    // With a null connector the mount fails with its own code; bc is still checked below and must
    // show nothing plugged.
    EXPECT_EQ(MountEncryptedDrive(req, c.fault == NoConnector ? nullptr : bc, key, 32, &letter), c.result) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(key, key + 32), std::vector<uint8_t>(32, 0)) << c.what;
    EXPECT_EQ(letter, c.result == SUCCESS ? u'F' : 0) << c.what;
    EXPECT_EQ(bc->IsDevicePlugged(), c.result == SUCCESS) << c.what;
    EXPECT_EQ(bus.Plugged(0), c.result == SUCCESS) << c.what;
    const auto hook = std::find(bus.calls.begin(), bus.calls.end(), "hook");
    const auto plug = std::find(bus.calls.begin(), bus.calls.end(), "plug");
    if (plug != bus.calls.end()) {
      EXPECT_TRUE(hook < plug) << c.what << ": the access rule comes before the disk";
      ASSERT_EQ(hooked.size(), 1u);
      EXPECT_EQ(hooked[0], u'F') << c.what;
      // The driver got the key; the connector's copy is gone with the call.
      const std::vector<uint8_t>& p = bus.plugRecords[0];
      // A one-file record is 0x278 bytes behind the 0x88-byte header.
      ASSERT_GE(p.size(), 0x88u + 0x278);
      EXPECT_EQ(std::vector<uint8_t>(p.begin() + 0x88 + 0x0E, p.begin() + 0x88 + 0x0E + 32),
                std::vector<uint8_t>(32, 0x3C));
    }
  }
}

}  // namespace
