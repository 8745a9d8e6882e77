// A virtual-disk bus of our own behind the device-I/O seam: it keeps the
// disks plugged in, answers the list control with hardware records, and
// plays one scripted plug-and-play sequence per disk. Every wait of the
// connector is one step of the script; nothing sleeps.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ntfs/BusHardwareRecord.h"
#include "ntfs/BusPlugRecords.h"
#include "ntfs/DeviceIo.h"
#include "ntfs/DriveQueries.h"
#include "media/VolumeDeviceControl.h"
#include "platform/Endian.h"

namespace ntfstest {

using namespace Obrisk::AccessToProtectedData;

class SimulatedBus : public IDeviceIo {
 public:
  enum class Script {
    LetterAtOnce,         // started with a letter at the first scan
    LetterAfterControls,  // started without one; a new volume appears that
                          // takes the letter once it is sent its mount name
    Failed,               // PnP state 0x115
    NeverAppears,         // never listed
    NeverStarts,          // listed, never started
  };
  Script script = Script::LetterAtOnce;
  char16_t letter = u'F';
  uint32_t drives = 0x1C;  // C, D, E
  bool busPresent = true, convertPresent = true;
  bool plugInFails = false, unplugIgnored = false;
  int scanFailsAt = -1;  // index of the scan that fails
  uint32_t stepsToStart = 1;
  // The medium's drive. Under Wine every drive reports device number 0 and
  // the hot-plug query fails; a real stick answers all three.
  char16_t mediumLetter = u'E';
  uint32_t mediumDeviceNumber = 2;
  DiskGeometry mediumGeometry{7, 11, 255, 63, 512};
  HotplugInfo mediumHotplug{8, 1, 1, 0, 0};
  bool deviceNumberAnswers = true, geometryAnswers = true, hotplugAnswers = true;
  uint32_t shortAnswer = 0;  // bytes to cut from the drive's answers

  struct Disk {
    uint32_t serial = 0, secondId = 0;
    uint32_t steps = 0;
    char16_t letter = 0;
    bool volumeShown = false;
    bool leaving = false;
    bool stale = false;  // left behind by an earlier run
  };
  std::vector<Disk> disks;
  // What the connector did, in order: "open <path>", "plug", "unplug", "header X",
  // "write header X", "scan", "query X", "name X", "wait".
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> plugRecords;
  int scans = 0;
  // Called with the crypto data record of each plug-in (the driver's view
  // of it, before the connector wipes its copy of the key).
  std::function<void(const uint8_t* record, uint32_t size)> onPlugIn;
  // The container header a started disk answers IOCTL_DVREM_READ_EXTRA_DATA
  // with (the type-2 file system reads it); empty: the control fails.
  // IOCTL_DVREM_WRITE_EXTRA_DATA of a whole header replaces it.
  std::vector<uint8_t> diskHeader;

  void AddStale(uint32_t serial) {
    Disk d;
    d.serial = serial;
    d.letter = u'M';
    d.stale = true;
    disks.push_back(d);
  }
  bool Plugged(uint32_t serial) const {
    for (const auto& d : disks)
      if (d.serial == serial) return true;
    return false;
  }

  DeviceHandle Open(const std::u16string& path, uint32_t, uint32_t, uint32_t* error) override {
    calls.push_back("open " + std::string(path.begin(), path.end()));
    if (path == u"\\\\.\\VDisk_BUS") {
      if (!busPresent) {
        *error = 2;
        return kNoDevice;
      }
      return 1;
    }
    if (path.size() == 6 && path.compare(0, 4, u"\\\\.\\") == 0 && path[5] == u':') {
      char16_t l = path[4];
      if (!(drives & (1u << (l - u'A')))) {
        *error = 2;
        return kNoDevice;
      }
      return 0x100 + (l - u'A');
    }
    *error = 2;
    return kNoDevice;
  }
  bool Control(DeviceHandle h, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
               uint32_t* returned, uint32_t* error) override {
    *returned = 0;
    const uint8_t* b = static_cast<const uint8_t*>(in);
    if (h == 1 && code == kIoctlBusPlugIn) {
      calls.push_back("plug");
      plugRecords.emplace_back(b, b + inLength);
      if (plugInFails || inLength < kPlugHeaderSize || LoadLE32(b) != inLength) {
        *error = 31;
        return false;
      }
      Disk d;
      d.serial = LoadLE32(b + kPlugOffSerial);
      d.secondId = LoadLE32(b + kPlugOffSecondId);
      disks.push_back(d);
      if (onPlugIn) onPlugIn(b + kPlugHeaderSize, inLength - kPlugHeaderSize);
      return true;
    }
    if (h == 1 && code == kIoctlBusUnplug) {
      calls.push_back("unplug");
      if (inLength != kUnplugSize || LoadLE32(b) != kUnplugSize) {
        *error = 87;
        return false;
      }
      for (auto& d : disks)
        if (d.serial == LoadLE32(b + 8) && d.secondId == LoadLE32(b + 12) && !unplugIgnored) d.leaving = true;
      return true;
    }
    if (h == 1 && code == kIoctlBusIterate) {
      calls.push_back("scan");
      if (scans++ == scanFailsAt) {
        *error = 1167;
        return false;
      }
      // A disk being unplugged leaves at the scan after the unplug.
      for (size_t i = 0; i < disks.size();) {
        if (disks[i].leaving) {
          if (disks[i].volumeShown) drives &= ~(1u << (disks[i].letter - u'A'));
          disks.erase(disks.begin() + i);
        } else {
          ++i;
        }
      }
      uint8_t* o = static_cast<uint8_t*>(out);
      uint32_t at = 0;
      for (const auto& d : disks) {
        if (IsOurs(d) && script == Script::NeverAppears) continue;
        if (at + kHwRecordSize > outLength) break;
        BusHardwareRecord r;
        r.serial = d.serial;
        r.secondId = d.secondId;
        r.statusText = u"sim";
        if (!IsOurs(d)) {
          r.pnpState = kPnpStarted;
          r.driveLetter = d.letter;
        } else if (script == Script::Failed) {
          r.pnpState = kPnpFailed;
          r.ntStatus = 0xC0000001;
        } else if (script != Script::NeverStarts && d.steps >= stepsToStart) {
          r.pnpState = kPnpStarted;
          r.driveLetter = d.letter;
        }
        StoreBusHardwareRecord(r, o + at);
        at += kHwRecordSize;
      }
      *returned = at;
      return true;
    }
    if (h == 0x100u + (mediumLetter - u'A') &&
        (code == kIoctlStorageGetDeviceNumber || code == kIoctlDiskGetDriveGeometry ||
         code == kIoctlStorageGetHotplugInfo)) {
      uint8_t* o = static_cast<uint8_t*>(out);
      uint32_t size = 0;
      if (code == kIoctlStorageGetDeviceNumber && deviceNumberAnswers && outLength >= kDeviceNumberSize) {
        memset(o, 0, kDeviceNumberSize);
        StoreLE32(o, 7);  // FILE_DEVICE_DISK
        StoreLE32(o + kDevNumOffDeviceNumber, mediumDeviceNumber);
        size = kDeviceNumberSize;
      } else if (code == kIoctlDiskGetDriveGeometry && geometryAnswers && outLength >= kGeoSize) {
        StoreDiskGeometry(mediumGeometry, o);
        size = kGeoSize;
      } else if (code == kIoctlStorageGetHotplugInfo && hotplugAnswers && outLength >= kHotSize) {
        StoreHotplugInfo(mediumHotplug, o);
        size = kHotSize;
      } else {
        *error = 1;
        return false;
      }
      *returned = size - shortAnswer;
      return true;
    }
    if (h >= 0x100 && code == IOCTL_DVREM_READ_EXTRA_DATA) {
      char16_t l = char16_t(u'A' + (h - 0x100));
      calls.push_back("header " + std::string(1, char(l)));
      for (auto& d : disks)
        if (IsOurs(d) && d.letter == l && !diskHeader.empty() && outLength >= diskHeader.size()) {
          memcpy(out, diskHeader.data(), diskHeader.size());
          *returned = uint32_t(diskHeader.size());
          return true;
        }
      *error = 1;
      return false;
    }
    if (h >= 0x100 && code == IOCTL_DVREM_WRITE_EXTRA_DATA) {
      char16_t l = char16_t(u'A' + (h - 0x100));
      calls.push_back("write header " + std::string(1, char(l)));
      for (auto& d : disks)
        if (IsOurs(d) && d.letter == l && !diskHeader.empty() && inLength == diskHeader.size()) {
          diskHeader.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLength);
          *returned = inLength;
          return true;
        }
      *error = 1;
      return false;
    }
    if (h >= 0x100 && code == kIoctlVdiskQuery) {
      char16_t l = char16_t(u'A' + (h - 0x100));
      calls.push_back("query " + std::string(1, char(l)));
      for (auto& d : disks)
        if (d.volumeShown && d.letter == 0 && l == letter && outLength >= kVdiskQueryOutSize) {
          *returned = kVdiskQueryOutSize;
          return true;
        }
      *error = 1;
      return false;
    }
    if (h >= 0x100 && code == kIoctlVdiskMountName) {
      char16_t l = char16_t(u'A' + (h - 0x100));
      calls.push_back("name " + std::string(1, char(l)));
      std::vector<uint8_t> want = BuildMountName(l);
      if (inLength != want.size() || memcmp(in, want.data(), want.size()) != 0) {
        *error = 87;
        return false;
      }
      for (auto& d : disks)
        if (d.volumeShown && l == letter) d.letter = l;
      return true;
    }
    *error = 1;
    return false;
  }
  void Close(DeviceHandle) override {}
  uint32_t LogicalDrives() override { return drives; }
  bool NtStatusToDosError(uint32_t status, uint32_t* win32) override {
    if (!convertPresent) return false;
    *win32 = status == 0 ? 0 : 31;
    return true;
  }
  void Wait(uint32_t) override {
    calls.push_back("wait");
    for (auto& d : disks) {
      if (!IsOurs(d)) continue;
      ++d.steps;
      if (d.steps < stepsToStart) continue;
      if (script == Script::LetterAtOnce && !d.letter) {
        d.letter = letter;
        d.volumeShown = true;
        drives |= 1u << (letter - u'A');
      } else if (script == Script::LetterAfterControls && !d.volumeShown) {
        d.volumeShown = true;
        drives |= 1u << (letter - u'A');
      }
    }
  }

 private:
  static bool IsOurs(const Disk& d) { return !d.stale; }
};

}  // namespace ntfstest
