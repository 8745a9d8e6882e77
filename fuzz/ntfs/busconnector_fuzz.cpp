// The bus connector against a bus whose every answer comes from the input:
// list records, failed scans, new drive letters, volume answers. Whatever
// the driver says, the waits stay bounded, a success names a drive letter,
// and a failure after an accepted plug-in has sent the unplug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ntfs/BusConnector.h"
#include "ntfs/BusPlugRecords.h"

using namespace Obrisk::AccessToProtectedData;

namespace {

// The final check allows at most kAddPolls + 2 * kRemovePolls waits, here 5 + 2 * 3 = 11 calls of
// Wait.
constexpr uint32_t kAddPolls = 5, kRemovePolls = 3;

// Fake device layer driven by the input: handle 1 is the bus, handle 2 any other opened path, and
// each answer takes its bytes in call order.
class FuzzBus : public IDeviceIo {
 public:
  FuzzBus(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  // waits counts Wait calls; unplugsAfterPlug counts unplug requests made while plugged is true;
  // plugged holds the answer of the latest plug-in request.
  uint32_t waits = 0, unplugsAfterPlug = 0;
  bool plugged = false;

  DeviceHandle Open(const std::u16string& path, uint32_t, uint32_t, uint32_t* error) override {
    if (path == u"\\\\.\\VDisk_BUS") return 1;
    // Other paths open when the next byte is odd, else fail with error 2.
    if (Byte() & 1) return 2;
    *error = 2;
    return kNoDevice;
  }
  bool Control(DeviceHandle h, uint32_t code, const void*, uint32_t, void* out, uint32_t outLength,
               uint32_t* returned, uint32_t* error) override {
    *returned = 0;
    *error = 1;
    if (h == 1 && code == kIoctlBusPlugIn) {
      // A byte of 0x55 fails plug-in, unplug and iterate alike; an exhausted input reads 0 and so
      // succeeds.
      plugged = Byte() != 0x55;
      return plugged;
    }
    if (h == 1 && code == kIoctlBusUnplug) {
      if (plugged) ++unplugsAfterPlug;
      return Byte() != 0x55;
    }
    if (h == 1 && code == kIoctlBusIterate) {
      const uint8_t flags = Byte();
      if (flags == 0x55) return false;
      // The claimed length may exceed what the buffer holds.
      uint32_t claim = uint32_t(Byte()) << 8 | Byte();
      // Copies the least of the claim, the buffer and the remaining input; for example, claim 700,
      // buffer 512 and 100 bytes left gives 100.
      uint32_t copy = claim < outLength ? claim : outLength;
      if (copy > n_) copy = uint32_t(n_);
      memcpy(out, p_, copy);
      p_ += copy;
      n_ -= copy;
      *returned = (flags & 1) ? claim : copy;
      return true;
    }
    if (h == 2 && code == kIoctlVdiskQuery) {
      if (!(Byte() & 1)) return false;
      *returned = outLength;
      return true;
    }
    if (h == 2 && code == kIoctlVdiskMountName) return Byte() & 1;
    return false;
  }
  void Close(DeviceHandle) override {}
  uint32_t LogicalDrives() override {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return v;
  }
  bool NtStatusToDosError(uint32_t status, uint32_t* win32) override {
    *win32 = status & 0xFFFF;
    return true;
  }
  void Wait(uint32_t) override { ++waits; }

 private:
  // Returns 0 once the input is used up, so later answers take their zero-byte paths.
  uint8_t Byte() {
    if (!n_) return 0;
    --n_;
    return *p_++;
  }
  const uint8_t* p_;
  size_t n_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t serial = 0;
  memcpy(&serial, data, 4);
  FuzzBus bus(data + 4, size - 4);
  BusConnector bc(&bus);
  bc.SetPollLimits(kAddPolls, kRemovePolls);
  std::vector<uint8_t> record(0x278, 0);
  char16_t letter = 0;
  uint32_t status = 0;
  const bool ok = bc.AddDevice(record.data(), uint32_t(record.size()), serial, 0, &letter, &status);
  if (bus.waits > kAddPolls + 2 * kRemovePolls) abort();
  if (ok && (letter < u'A' || letter > u'Z' || !bc.IsDevicePlugged())) abort();
  if (!ok && letter) abort();
  // A failure after an accepted plug-in must have sent at least one unplug.
  if (!ok && bus.plugged && bus.unplugsAfterPlug == 0) abort();
  if (!bus.plugged && bc.IsDevicePlugged()) abort();
  return 0;
}
