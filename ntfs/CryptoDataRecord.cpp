/*
 * Finds the medium's container files and turns them, the medium's geometry and a key into the
 * crypto data record. ListContainerFiles fills ContainerFiles, and DecryptedVolumeSize and
 * NewDiskGeometry derive the new disk's size and shape from it. CCryptoDataRecord::Build checks
 * every input before it writes a byte, writes the header fields and one entry per file, and copies
 * the key last. Build zeroes the caller's key buffer and Wipe zeroes the record's.
 */
#include "ntfs/CryptoDataRecord.h"

#include <cstring>

#include "media/DVRemIO.h"
#include "media/HostFile.h"
#include "ntfs/DriveQueries.h"
#include "platform/Endian.h"
#include "platform/SecureZero.h"
#include "platform/Win32Compat.h"

namespace Obrisk::AccessToProtectedData {

namespace {

// Appends only files that both open and report a size, so a file that cannot be sized ends a
// series just as a missing one does.
bool ProbeFile(const std::u16string& path, ContainerFiles* out) {
  CQxHostFile file;
  uint64_t size = 0;
  if (!file.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING) || !file.GetSize(&size))
    return false;
  out->files.push_back({path, size});
  return true;
}

// Most files one record can describe: its size must stay a 32-bit value.
constexpr uint32_t kMaxFiles = (0xFFFFFFFFu - 0x278) / kCdrEntrySize;

}  // namespace

bool ListContainerFiles(const std::u16string& driveOrFolder, bool driveForm, ContainerFiles* out) {
  // Reset first, so a false return never leaves files from an earlier call.
  out->files.clear();
  out->series = false;
  if (driveOrFolder.empty()) return false;
  if (DVRemIO::MultiFileExists(driveOrFolder, driveForm)) {
    out->series = true;
    // The same numbering and bound as the container open, so that the disk
    // the driver builds is the volume the FAT road would see.
    for (uint32_t n = 0; n < 0xFFFF; ++n)
      if (!ProbeFile(DVRemIO::SeriesFileName(driveOrFolder, driveForm, n), out)) break;
    return !out->files.empty();
  }
  const std::u16string folder = driveForm ? QxHostDriveRoot(driveOrFolder) : driveOrFolder;
  // Tries the two spellings in turn and stops at the first that opens.
  return ProbeFile(folder + u"DVRem.qvf", out) || ProbeFile(folder + u"dvrem.qvf", out);
}

const char* CryptoDataErrorName(CryptoDataError e) {
  switch (e) {
    case CryptoDataError::None: return "none";
    case CryptoDataError::NoFiles: return "no container files";
    case CryptoDataError::FileTooSmall: return "container file too small";
    case CryptoDataError::BadSectorSize: return "bad sector size";
    case CryptoDataError::BadGeometry: return "bad geometry";
    case CryptoDataError::KeyTooLong: return "key does not fit";
    case CryptoDataError::NoFreeLetter: return "no free drive letter";
    case CryptoDataError::PathTooLong: return "path too long";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// Starts at bit 3, which is D. With mask 0x1C, C, D and E are in use, so the result is F.
char16_t FirstFreeDriveLetter(uint32_t logicalDrives) {
  for (uint32_t i = 'D' - 'A'; i < 26; ++i)
    if (!(logicalDrives & (1u << i))) return char16_t(u'A' + i);
  return 0;
}

// Example: a series with medium sector size 2048 and files of 0x20000 and 0x10000 bytes totals
// 0x30000. The overhead is 0x10000 + 0x800 = 0x10800, which leaves 0x1F800.
uint64_t DecryptedVolumeSize(const ContainerFiles& files, uint32_t mediumSectorSize) {
  if (files.files.empty()) return 0;
  uint64_t total = 0;
  for (const auto& f : files.files) total += f.size;
  const uint64_t overhead = kContainerHeaderSize + (files.series ? mediumSectorSize : 0);
  // The header (and prefix) lie in the first file; a first file that cannot
  // hold them is no container.
  if (files.files[0].size < overhead) return 0;
  return total - overhead;
}

bool NewDiskGeometry(const DiskGeometry& medium, uint64_t volumeSize, DiskGeometry* out) {
  if (!medium.tracksPerCylinder || !medium.sectorsPerTrack || !medium.bytesPerSector) return false;
  *out = medium;
  out->mediaType = kMediaTypeRemovable;
  // Each integer division truncates: 1 GiB over 255 tracks, 63 sectors and 512 bytes gives 130
  // cylinders, a little less than the volume.
  out->cylinders = volumeSize / medium.tracksPerCylinder / medium.sectorsPerTrack / medium.bytesPerSector;
  return true;
}

CryptoDataError CCryptoDataRecord::Build(const CryptoDataInput& in, uint8_t* key, uint32_t keyLength) {
  // Emptied first, so any failure below leaves the record empty.
  Wipe();
  // Declared before any check, so the caller's key is zeroed on every return, success included.
  struct KeyWipe {
    uint8_t* p;
    uint32_t n;
    ~KeyWipe() {
      if (p && n) QxSecureZero(p, n);
    }
  } keyWipe{key, keyLength};

  const ContainerFiles* files = in.files;
  if (!files || files->files.empty() || files->files.size() > kMaxFiles) return CryptoDataError::NoFiles;
  // An empty key and a key longer than the 34-byte field get the same error.
  if (!key || keyLength == 0 || keyLength > kCdrKeyFieldSize) return CryptoDataError::KeyTooLong;
  if (in.mediumSectorSize == 0 || in.mediumSectorSize % 512 != 0) return CryptoDataError::BadSectorSize;
  // The first entry skips the header and, for a series, the prefix sector.
  const uint64_t skip = kContainerHeaderSize + (files->series ? in.mediumSectorSize : 0);
  if (files->files[0].size < skip) return CryptoDataError::FileTooSmall;
  DiskGeometry geometry;
  if (!NewDiskGeometry(in.mediumGeometry, DecryptedVolumeSize(*files, in.mediumSectorSize), &geometry))
    return CryptoDataError::BadGeometry;
  const char16_t letter = FirstFreeDriveLetter(in.logicalDrives);
  if (!letter) return CryptoDataError::NoFreeLetter;
  for (const auto& f : files->files)
    if (f.path.empty() || f.path.size() + 4 + 1 > kCdrPathUnits || f.path.find(u'\0') != std::u16string::npos)
      return CryptoDataError::PathTooLong;

  const uint32_t n = uint32_t(files->files.size());
  const uint32_t size = CryptoDataRecordSize(n);
  m_bytes.assign(size, 0);
  uint8_t* r = m_bytes.data();
  StoreLE32(r + kCdrOffTotalSize, size);
  // 1 marks a single file, 0 a series.
  StoreLE32(r + kCdrOffSingleFile, files->series ? 0 : 1);
  StoreLE16(r + kCdrOffDriveLetter, uint16_t(letter));
  StoreLE16(r + kCdrOffDriveLetter + 2, u':');
  StoreLE16(r + kCdrOffDriveLetter + 4, 0);
  StoreLE32(r + kCdrOffKeyLength, keyLength);
  StoreLE32(r + kCdrOffListField, 0);
  StoreLE32(r + kCdrOffZero, 0);
  StoreDiskGeometry(geometry, r + kCdrOffGeometry);
  StoreHotplugInfo(in.hotplug, r + kCdrOffHotplug);
  StoreLE32(r + kCdrOffFileCount, n);
  for (uint32_t i = 0; i < n; ++i) {
    const ContainerFile& f = files->files[i];
    uint8_t* e = r + kCdrOffEntries + i * kCdrEntrySize;
    // Example: a series whose first file has 0x20000 bytes, with sector size 2048, gets offset
    // 0x10800 and length 0xF800. Later files start at 0 and run their full size.
    const uint64_t offset = i == 0 && files->series ? skip : 0;
    // A single file's header is at its end: the data starts at 0.
    const uint64_t length = i == 0 ? f.size - skip : f.size;
    StoreLE64(e + kCdrEntOffLength, length);
    StoreLE64(e + kCdrEntOffOffset, offset);
    std::u16string nt = u"\\??\\" + f.path;
    // The NUL after the path comes from the zero-filled buffer; the 255-unit path area ends at
    // 0x20E, inside the 0x210-byte entry.
    for (size_t u = 0; u < nt.size(); ++u) StoreLE16(e + kCdrEntOffPath + 2 * u, uint16_t(nt[u]));
  }
  // The key last, once nothing can fail any more.
  memcpy(r + kCdrOffKey, key, keyLength);
  m_letter = letter;
  return CryptoDataError::None;
}

void CCryptoDataRecord::Wipe() {
  // The key field, 0x0E up to 0x30, is zeroed on its own before the whole buffer, and only when
  // the buffer is long enough to hold it.
  if (m_bytes.size() >= kCdrOffKey + kCdrKeyFieldSize) QxSecureZero(m_bytes.data() + kCdrOffKey, kCdrKeyFieldSize);
  QxSecureZero(m_bytes);
  m_bytes.clear();
  m_letter = 0;
}

}  // namespace Obrisk::AccessToProtectedData
