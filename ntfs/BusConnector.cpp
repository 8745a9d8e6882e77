/*
 * Drives the virtual-disk bus through the IDeviceIo seam, with one process-wide connector kept
 * behind a static lock. Each public method takes m_lock and calls a Locked twin, so the twins can
 * call each other without locking again: AddLocked uses ScanLocked, FindLocked and RemoveLocked. A
 * scan refills m_devices from the bus's hardware list, and FindLocked returns pointers into that
 * list, which the next scan invalidates. An add builds a plug-in record, removes any stale disk
 * with the same ids, plugs in, then polls until the disk is started with a letter, unplugging it
 * on each failure after the plug-in.
 */
#include "ntfs/BusConnector.h"

#include <cstring>
#include <string>

#include "app/DiagLog.h"
#include "ntfs/BusPlugRecords.h"
#include "ntfs/CryptoDataRecord.h"
#include "platform/Endian.h"
#include "platform/SecureZero.h"
#include "platform/Win32Compat.h"

namespace Obrisk::AccessToProtectedData {

namespace {

#define BC "[Obrisk::AccessToProtectedData::BusConnector::"

// AddLocked writes this to *win32Status when a bus scan fails.
constexpr uint32_t kScanFailedStatus = 0xFFFFFFFFu;

std::mutex& InstanceLock() {
  static std::mutex m;
  return m;
}
// Stays null until the first GetInstance call with a non-null seam; guarded by InstanceLock.
std::shared_ptr<BusConnector>& Instance() {
  static std::shared_ptr<BusConnector> p;
  return p;
}

// Upper-cases an ASCII letter and maps every other unit to 0, so 'e' gives 'E', and a record with
// no letter or a non-letter unit gives 0.
char16_t NormalLetter(char16_t c) {
  if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return (c >= u'A' && c <= u'Z') ? c : 0;
}

// Zeroes the plug-in record's copy of the key, then the whole record.
struct CPlugInWipe {
  std::vector<uint8_t>* record;
  // The wipe length comes from the record's own length field, clamped to the key field, so a
  // stored 40 wipes only 34 bytes. The size check also covers the key field, which ends where the
  // length begins. A record too short for it, such as an empty one, goes straight to the
  // whole-buffer wipe.
  ~CPlugInWipe() {
    std::vector<uint8_t>& r = *record;
    if (r.size() >= kPlugHeaderSize + kCdrOffKeyLength + 4) {
      uint32_t n = LoadLE32(&r[kPlugHeaderSize + kCdrOffKeyLength]);
      if (n > kCdrKeyFieldSize) n = kCdrKeyFieldSize;
      QxSecureZero(&r[kPlugHeaderSize + kCdrOffKey], n);
    }
    QxSecureZero(r);
    r.clear();
  }
};

}  // namespace

// The connect may fail; m_hBus then stays kNoDevice and every later ConnectLocked tries again.
BusConnector::BusConnector(IDeviceIo* io) : m_pIo(io) {
  std::lock_guard<std::mutex> g(m_lock);
  ConnectLocked();
}

BusConnector::~BusConnector() {
  // Closes the bus handle only when a connection was made.
  if (m_pIo && m_hBus != kNoDevice) m_pIo->Close(m_hBus);
}

std::shared_ptr<BusConnector> BusConnector::GetInstance() { return GetInstance(QxHostDeviceIo()); }

// Only the first call with a non-null io creates the connector; later calls return it whatever io
// they pass, and a call with null io before that returns null.
std::shared_ptr<BusConnector> BusConnector::GetInstance(IDeviceIo* io) {
  std::lock_guard<std::mutex> g(InstanceLock());
  std::shared_ptr<BusConnector>& p = Instance();
  if (!p && io) p = std::make_shared<BusConnector>(io);
  return p;
}

bool BusConnector::ConnectToBus() {
  std::lock_guard<std::mutex> g(m_lock);
  return ConnectLocked();
}

// An open handle is reused, so every path can call this first at no cost.
bool BusConnector::ConnectLocked() {
  if (m_hBus != kNoDevice) return true;
  if (!m_pIo) return false;
  uint32_t err = 0;
  m_hBus = m_pIo->Open(u"\\\\.\\VDisk_BUS", GENERIC_READ, 0, &err);
  if (m_hBus == kNoDevice) QxLogWrite(BC "ConnectToBus] Error,  Create file failed, err=0x%x \n", err);
  return m_hBus != kNoDevice;
}

bool BusConnector::ScanDevices() {
  std::lock_guard<std::mutex> g(m_lock);
  return ScanLocked();
}

std::vector<BusHardwareRecord> BusConnector::Devices() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_devices;
}

bool BusConnector::IsDevicePlugged() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_bPlugged;
}

uint32_t BusConnector::PluggedSerial() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_dwSerial;
}

void BusConnector::SetPollLimits(uint32_t addPolls, uint32_t removePolls) {
  std::lock_guard<std::mutex> g(m_lock);
  m_nAddPolls = addPolls;
  m_nRemovePolls = removePolls;
}

bool BusConnector::ScanLocked() {
  // Cleared before anything can fail, so after a failed scan FindLocked finds nothing.
  m_devices.clear();
  if (!ConnectLocked()) return false;
  // Room for exactly 26 hardware records: 26 × 0x1A8 = 0x2B10.
  std::vector<uint8_t> buf(kHwListBufferSize, 0);
  uint32_t got = 0, err = 0;
  if (!m_pIo->Control(m_hBus, kIoctlBusIterate, nullptr, 0, buf.data(), kHwListBufferSize, &got, &err)) {
    QxLogWrite(BC "ScanDevices] Error,  IOCTL_BUSENUM_ITERATE_HARDWARE FAILED, err=0x%x \n", err);
    return false;
  }
  // A driver that claims more than the buffer held gets no more than it.
  ParseBusHardwareRecords(buf.data(), got < kHwListBufferSize ? got : kHwListBufferSize, &m_devices);
  return true;
}

// The pointer is into m_devices and stays valid only until the next ScanLocked clears the list.
const BusHardwareRecord* BusConnector::FindLocked(uint32_t serial, uint32_t secondId) const {
  for (const auto& d : m_devices)
    if (d.serial == serial && d.secondId == secondId) return &d;
  return nullptr;
}

bool BusConnector::RemoveDeviceUsingSerialNumber(uint32_t serial, uint32_t secondId) {
  std::lock_guard<std::mutex> g(m_lock);
  return RemoveLocked(serial, secondId);
}

// Sends the unplug record, then scans up to m_nRemovePolls times, one kPollInterval apart, until
// the ids are gone. With the defaults, 30 polls of 1000, that is about 30 seconds at most. With a
// limit of 0 it reports failure right after the request.
bool BusConnector::RemoveLocked(uint32_t serial, uint32_t secondId) {
  if (!ConnectLocked()) return false;
  std::vector<uint8_t> rec = BuildUnplugRecord(serial, secondId);
  uint32_t got = 0, err = 0;
  if (!m_pIo->Control(m_hBus, kIoctlBusUnplug, rec.data(), uint32_t(rec.size()), nullptr, 0, &got, &err)) {
    QxLogWrite(BC "RemoveDeviceUsingSerialNumber] Error,  IOCTL_BUSENUM_UNPLUG_HARDWARE FAILED, err=0x%x \n", err);
    return false;
  }
  for (uint32_t poll = 0; poll < m_nRemovePolls; ++poll) {
    m_pIo->Wait(kPollInterval);
    if (!ScanLocked()) {
      QxLogWrite(BC "RemoveDeviceUsingSerialNumber] Error,  ScanDevices FAILED \n");
      return false;
    }
    if (!FindLocked(serial, secondId)) {
      // Only the disk this connector plugged in clears the flag; removing other ids leaves it set.
      if (m_bPlugged && m_dwSerial == serial && m_dwSecondId == secondId) m_bPlugged = false;
      return true;
    }
  }
  QxLogWrite(BC "RemoveDeviceUsingSerialNumber] Error,  device still listed after %u polls \n", m_nRemovePolls);
  return false;
}

// Sends a mount name to each drive letter that appeared since before and has not been named yet.
// Bit i is letter 'A' + i: with bit 4 clear in before and set now, volume E: is tried. named
// collects the bits that succeeded, so later polls skip them.
void BusConnector::NameNewVolumes(uint32_t before, uint32_t* named) {
  const uint32_t now = m_pIo->LogicalDrives();
  for (uint32_t i = 0; i < 26; ++i) {
    const uint32_t bit = 1u << i;
    if (!(now & bit) || (before & bit) || (*named & bit)) continue;
    std::u16string path = u"\\\\.\\ :";
    path[4] = char16_t(u'A' + i);
    uint32_t err = 0, got = 0;
    DeviceHandle h = m_pIo->Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &err);
    if (h == kNoDevice) continue;
    uint8_t answer[kVdiskQueryOutSize] = {};
    // A volume that answers this query is taken as a bus disk; any other is closed and skipped.
    const bool ours = m_pIo->Control(h, kIoctlVdiskQuery, nullptr, 0, answer, sizeof answer, &got, &err);
    m_pIo->Close(h);
    if (!ours) continue;
    h = m_pIo->Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &err);
    if (h == kNoDevice) continue;
    std::vector<uint8_t> name = BuildMountName(char16_t(u'A' + i));
    // A failed request leaves the bit clear, so the volume is tried again on the next call.
    if (m_pIo->Control(h, kIoctlVdiskMountName, name.data(), uint32_t(name.size()), nullptr, 0, &got, &err))
      *named |= bit;
    m_pIo->Close(h);
  }
}

bool BusConnector::AddDevice(const uint8_t* cryptoData, uint32_t cryptoDataSize, uint32_t serial, uint32_t secondId,
                             char16_t* letter, uint32_t* win32Status) {
  std::lock_guard<std::mutex> g(m_lock);
  return AddLocked(cryptoData, cryptoDataSize, serial, secondId, letter, win32Status);
}

bool BusConnector::AddLocked(const uint8_t* cryptoData, uint32_t cryptoDataSize, uint32_t serial, uint32_t secondId,
                             char16_t* letter, uint32_t* win32Status) {
  QxLogWrite(BC "AddDevice] Start ...\n");
  *letter = 0;
  if (!ConnectLocked()) {
    QxLogWrite(BC "AddDevice] Error,  Failed to connect to bus \n");
    return false;
  }
  uint32_t probe = 0;
  // A conversion of status 0 serves as a probe that the host offers NTSTATUS conversion, which
  // each polled record's status needs later.
  if (!m_pIo->NtStatusToDosError(0, &probe)) {
    QxLogWrite(BC "AddDevice] Error,  RtlNtStatusToDosError is NULL \n");
    return false;
  }
  // One disk at a time: the flag is set by a successful plug-in and cleared only when RemoveLocked
  // sees that disk leave the bus.
  if (m_bPlugged) {
    QxLogWrite(BC "AddDevice] Error,  a disk is already plugged in \n");
    return false;
  }
  // A null cryptoData is passed on with size 0 and rejected just below, once the wipe guard
  // exists.
  std::vector<uint8_t> plug = BuildPlugInRecord(serial, secondId, cryptoData, cryptoData ? cryptoDataSize : 0);
  // Declared before the first return that follows, so every exit zeroes the record, key included.
  CPlugInWipe wipe{&plug};
  if (plug.empty() || !cryptoData) {
    QxLogWrite(BC "AddDevice] Error,  Failed to allocate memory to hardware \n");
    return false;
  }

  // A disk left on the bus with our serial number (a crash of an earlier
  // run) would be taken for the new one: it goes first.
  if (!ScanLocked()) {
    *win32Status = kScanFailedStatus;
    return false;
  }
  if (FindLocked(serial, secondId)) {
    QxLogWrite(BC "AddDevice] stale device with serial 0x%x found, removing it \n", serial);
    // If the stale disk will not leave, the add stops before anything new is plugged in.
    if (!RemoveLocked(serial, secondId)) {
      QxLogWrite(BC "AddDevice] Error,  stale device could not be removed \n");
      return false;
    }
  }

  // Taken just before the plug-in, so NameNewVolumes never renames letters that were already in
  // use.
  const uint32_t before = m_pIo->LogicalDrives();
  uint32_t got = 0, err = 0;
  if (!m_pIo->Control(m_hBus, kIoctlBusPlugIn, plug.data(), uint32_t(plug.size()), nullptr, 0, &got, &err)) {
    QxLogWrite(BC "AddDevice] Error,  IOCTL_BUSENUM_PLUGIN_HARDWARE FAILED, err=0x%x \n", err);
    return false;
  }
  // Set once the driver has accepted the record; each failure below unplugs the disk again.
  m_bPlugged = true;
  m_dwSerial = serial;
  m_dwSecondId = secondId;

  uint32_t named = 0;
  // Each poll waits first, then rescans; a disk not yet listed just costs a poll. With the
  // defaults the wait lasts at most 60 polls of 1000.
  for (uint32_t poll = 0; poll < m_nAddPolls; ++poll) {
    m_pIo->Wait(kPollInterval);
    if (!ScanLocked()) {
      *win32Status = kScanFailedStatus;
      RemoveLocked(serial, secondId);
      return false;
    }
    const BusHardwareRecord* d = FindLocked(serial, secondId);
    if (!d) continue;
    uint32_t status = 0;
    m_pIo->NtStatusToDosError(d->ntStatus, &status);
    *win32Status = status;
    // d points into m_devices, so its fields are read here, before any RemoveLocked rescans the
    // list.
    const char16_t drive[2] = {NormalLetter(d->driveLetter), 0};
    QxLogWrite(BC "AddDevice] NTSTATUS: %X, Status Information: '%ws', pnpState: %X, drive: '%ws'\n", d->ntStatus,
               d->statusText.c_str(), d->pnpState, drive);
    // A failed PnP state ends the add at once instead of waiting out the polls.
    if (d->pnpState == kPnpFailed) {
      QxLogWrite(BC "AddDevice] Error,  add device FAILED, PnPState=0x115 \n");
      RemoveLocked(serial, secondId);
      return false;
    }
    // A disk not yet started, or with a nonzero converted status, is polled again; *win32Status
    // holds the last status seen.
    if (status != 0 || d->pnpState != kPnpStarted) continue;
    if (drive[0]) {
      *letter = drive[0];
      QxLogWrite(BC "AddDevice] encrypted drive %c :\\ is mounted \n", char(drive[0]));
      return true;
    }
    // The disk is started but has no letter yet: mount names go to the volumes that are new since
    // the plug-in, and polling goes on.
    NameNewVolumes(before, &named);
  }
  QxLogWrite(BC "AddDevice] Error,  no started disk with a drive letter after %u polls \n", m_nAddPolls);
  // Running out of polls counts as a failure and unplugs the disk.
  RemoveLocked(serial, secondId);
  return false;
}

}  // namespace Obrisk::AccessToProtectedData
