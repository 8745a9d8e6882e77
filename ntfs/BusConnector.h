// The program's client of the virtual-disk bus: plugs in a disk described by
// a crypto data record, waits until the host has started it and given it a
// drive letter, and unplugs it again. All device access goes through the
// IDeviceIo seam.
//
// A disk that decrypts the medium must never stay behind: every failure
// after the plug-in unplugs it again, a stale disk with our serial number is
// removed before a new one is plugged in, and every wait on the bus ends
// after a bounded number of polls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ntfs/BusHardwareRecord.h"
#include "ntfs/DeviceIo.h"

namespace Obrisk::AccessToProtectedData {

class BusConnector {
 public:
  // Polls, one a second: how long AddDevice waits for a started disk with a
  // letter, and how long an unplug waits for the disk to leave the bus.
  static constexpr uint32_t kPollInterval = 1000;
  static constexpr uint32_t kAddPolls = 60;
  static constexpr uint32_t kRemovePolls = 30;

  // Connects once (ConnectToBus) on construction.
  explicit BusConnector(IDeviceIo* io);
  ~BusConnector();
  BusConnector(const BusConnector&) = delete;
  BusConnector& operator=(const BusConnector&) = delete;

  // The process's connector over the host's device I/O, made on first use;
  // null where the host has none.
  static std::shared_ptr<BusConnector> GetInstance();
  // The same over the given seam; the first call decides which seam the
  // process's connector uses.
  static std::shared_ptr<BusConnector> GetInstance(IDeviceIo* io);

  bool ConnectToBus();
  // Plugs in a disk for the crypto data record and waits for its letter.
  // *win32Status gets the disk's converted NTSTATUS (0xFFFFFFFF when a scan
  // failed). The plug-in record's copy of the key is zeroed before return.
  bool AddDevice(const uint8_t* cryptoData, uint32_t cryptoDataSize, uint32_t serial, uint32_t secondId,
                 char16_t* letter, uint32_t* win32Status);
  // Unplugs the disk and waits until the bus no longer lists it.
  bool RemoveDeviceUsingSerialNumber(uint32_t serial, uint32_t secondId);
  bool ScanDevices();
  std::vector<BusHardwareRecord> Devices();

  // Whether a disk plugged in by AddDevice is still on the bus (device
  // number 0 is a valid serial, so this is a flag of its own).
  bool IsDevicePlugged();
  uint32_t PluggedSerial();

  // Tests shorten the waits.
  void SetPollLimits(uint32_t addPolls, uint32_t removePolls);

 private:
  bool ConnectLocked();
  bool ScanLocked();
  const BusHardwareRecord* FindLocked(uint32_t serial, uint32_t secondId) const;
  bool RemoveLocked(uint32_t serial, uint32_t secondId);
  bool AddLocked(const uint8_t* cryptoData, uint32_t cryptoDataSize, uint32_t serial, uint32_t secondId,
                 char16_t* letter, uint32_t* win32Status);
  void NameNewVolumes(uint32_t before, uint32_t* named);

  std::mutex m_lock;
  IDeviceIo* m_pIo;
  DeviceHandle m_hBus = kNoDevice;
  std::vector<BusHardwareRecord> m_devices;
  bool m_bPlugged = false;
  uint32_t m_dwSerial = 0;
  uint32_t m_dwSecondId = 0;
  uint32_t m_nAddPolls = kAddPolls;
  uint32_t m_nRemovePolls = kRemovePolls;
};

}  // namespace Obrisk::AccessToProtectedData
