// The crypto data record: what the virtual-disk bus driver is given to build
// a decrypting disk over the medium's container files (little-endian,
// 0x278 + (n - 1) * 0x210 bytes for n files). The offsets below are the only
// place the layout is spelt; docs/ntfs-components.md says what the fields
// carry.
//
// The record carries the data-encryption key: the builder takes the caller's
// key and zeroes that buffer whatever the result, and the record zeroes its
// key field when it is wiped or destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Obrisk::AccessToProtectedData {

// Field offsets of the record.
constexpr uint32_t kCdrOffTotalSize = 0x00;
constexpr uint32_t kCdrOffSingleFile = 0x04;
constexpr uint32_t kCdrOffDriveLetter = 0x08;  // 3 UTF-16 units: letter, ':', 0
constexpr uint32_t kCdrOffKey = 0x0E;
constexpr uint32_t kCdrKeyFieldSize = 34;
constexpr uint32_t kCdrOffKeyLength = 0x30;
constexpr uint32_t kCdrOffListField = 0x34;  // the file list's 32-bit field, always 0
constexpr uint32_t kCdrOffZero = 0x38;
constexpr uint32_t kCdrOffReserved = 0x3C;
constexpr uint32_t kCdrOffGeometry = 0x40;  // DISK_GEOMETRY, 24 bytes
constexpr uint32_t kCdrOffHotplug = 0x58;   // STORAGE_HOTPLUG_INFO, 8 bytes
constexpr uint32_t kCdrOffFileCount = 0x60;
constexpr uint32_t kCdrOffReserved2 = 0x64;
constexpr uint32_t kCdrOffEntries = 0x68;
constexpr uint32_t kCdrEntrySize = 0x210;
// Inside one entry.
constexpr uint32_t kCdrEntOffLength = 0x00;
constexpr uint32_t kCdrEntOffOffset = 0x08;
constexpr uint32_t kCdrEntOffPath = 0x10;
constexpr uint32_t kCdrPathUnits = 255;  // "\??\" path with its NUL, at most
// Inside the geometry.
constexpr uint32_t kGeoOffCylinders = 0x00;
constexpr uint32_t kGeoOffMediaType = 0x08;
constexpr uint32_t kGeoOffTracksPerCylinder = 0x0C;
constexpr uint32_t kGeoOffSectorsPerTrack = 0x10;
constexpr uint32_t kGeoOffBytesPerSector = 0x14;
constexpr uint32_t kGeoSize = 24;
// Inside the hot-plug info.
constexpr uint32_t kHotOffSize = 0;
constexpr uint32_t kHotOffMediaRemovable = 4;
constexpr uint32_t kHotOffMediaHotplug = 5;
constexpr uint32_t kHotOffDeviceHotplug = 6;
constexpr uint32_t kHotOffWriteCacheOverride = 7;
constexpr uint32_t kHotSize = 8;

constexpr uint32_t kMediaTypeRemovable = 11;
constexpr uint64_t kContainerHeaderSize = 0x10000;

constexpr uint32_t CryptoDataRecordSize(uint32_t files) { return 0x278 + (files - 1) * kCdrEntrySize; }

struct DiskGeometry {
  uint64_t cylinders = 0;
  uint32_t mediaType = 0;
  uint32_t tracksPerCylinder = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
};

struct HotplugInfo {
  uint32_t size = 8;
  uint8_t mediaRemovable = 0;
  uint8_t mediaHotplug = 0;
  uint8_t deviceHotplug = 0;
  uint8_t writeCacheEnableOverride = 0;
};

struct ContainerFile {
  std::u16string path;
  uint64_t size = 0;
};

// The medium's container files in the order the volume runs through them.
struct ContainerFiles {
  std::vector<ContainerFile> files;
  // Numbered series: a prefix of one medium sector, the header, then the
  // volume. Otherwise one file with the header at its end.
  bool series = false;
};

// Lists the container files the way the container open finds them: the
// series "dvrem000.qvf", "DVREM001.QVF", ... probed in number order up to
// the first name that does not open, else the single "DVRem.qvf". Nothing
// else in the folder counts, whatever its name. driveOrFolder and driveForm
// as for DVRemIO::Open. False when no container file opens.
bool ListContainerFiles(const std::u16string& driveOrFolder, bool driveForm, ContainerFiles* out);

enum class CryptoDataError {
  None,
  NoFiles,          // no container file, or more than the record can count
  FileTooSmall,     // the first file cannot hold the prefix and the header
  BadSectorSize,    // the medium's sector size is not a multiple of 512
  BadGeometry,      // the medium reported a zero dimension
  KeyTooLong,       // the key does not fit its field (or is empty)
  NoFreeLetter,     // D: to Z: are all in use
  PathTooLong,      // a "\??\" path does not fit its entry
};
const char* CryptoDataErrorName(CryptoDataError e);

// First letter from D upwards whose bit is clear in a GetLogicalDrives mask;
// 0 when none is free.
char16_t FirstFreeDriveLetter(uint32_t logicalDrives);

// Bytes of decrypted volume: the files' total less the header and, for a
// series, the prefix of one medium sector. 0 when the files are too small.
uint64_t DecryptedVolumeSize(const ContainerFiles& files, uint32_t mediumSectorSize);

// Geometry of the new disk from the medium's: MediaType 11 and
// Cylinders = volume / TracksPerCylinder / SectorsPerTrack / BytesPerSector.
// False when the medium reports a zero dimension.
bool NewDiskGeometry(const DiskGeometry& medium, uint64_t volumeSize, DiskGeometry* out);

struct CryptoDataInput {
  const ContainerFiles* files = nullptr;
  // The sector size the container was opened with (DVRemIO::GetSectorSize):
  // 2048 for a series made on a CD drive, else 512.
  uint32_t mediumSectorSize = 512;
  DiskGeometry mediumGeometry;  // as IOCTL_DISK_GET_DRIVE_GEOMETRY reports it
  HotplugInfo hotplug;          // as IOCTL_STORAGE_GET_HOTPLUG_INFO reports it
  uint32_t logicalDrives = 0;   // GetLogicalDrives
};

class CCryptoDataRecord {
 public:
  CCryptoDataRecord() = default;
  ~CCryptoDataRecord() { Wipe(); }
  CCryptoDataRecord(const CCryptoDataRecord&) = delete;
  CCryptoDataRecord& operator=(const CCryptoDataRecord&) = delete;

  // Builds the record. The key buffer (keyLength bytes) is zeroed on return
  // whatever the result; on failure the record stays empty.
  CryptoDataError Build(const CryptoDataInput& in, uint8_t* key, uint32_t keyLength);
  // Zeroes the key field and forgets the record.
  void Wipe();

  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  char16_t DriveLetter() const { return m_letter; }

 private:
  std::vector<uint8_t> m_bytes;
  char16_t m_letter = 0;
};

}  // namespace Obrisk::AccessToProtectedData
