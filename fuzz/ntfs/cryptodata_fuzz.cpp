// The crypto data record from arbitrary container file lists, geometries,
// drive masks and key lengths: a record is built whole or not at all, its
// size and counts agree, the letter is a free one from D, and the caller's
// key is zeroed on every path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ntfs/CryptoDataRecord.h"
#include "platform/Endian.h"

using namespace Obrisk::AccessToProtectedData;

namespace {

// Little-endian reads that yield 0 for bytes past the end, so short inputs still build every
// field.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4 && n; ++i, ++p, --n) v |= uint32_t(*p) << (8 * i);
    return v;
  }
  uint64_t U64() { return U32() | (uint64_t(U32()) << 32); }
  uint8_t U8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  ContainerFiles files;
  const uint8_t flags = r.U8();
  files.series = flags & 1;
  // Bit 0 of flags picks series, and bits 1 to 3 give 0 to 7 files.
  const size_t count = (flags >> 1) & 7;
  for (size_t i = 0; i < count; ++i) {
    ContainerFile f;
    f.size = r.U64();
    // Path length is 0 to 511, taken from two bytes; a following byte of 0xFF puts a NUL at its
    // start.
    f.path = std::u16string(r.U8() + (r.U8() & 1) * 256, u'p');
    if (r.U8() == 0xFF && !f.path.empty()) f.path[0] = 0;
    files.files.push_back(f);
  }
  CryptoDataInput in;
  in.files = &files;
  in.mediumSectorSize = r.U32();
  in.mediumGeometry.cylinders = r.U64();
  in.mediumGeometry.mediaType = r.U32();
  in.mediumGeometry.tracksPerCylinder = r.U32();
  in.mediumGeometry.sectorsPerTrack = r.U32();
  in.mediumGeometry.bytesPerSector = r.U32();
  in.logicalDrives = r.U32();
  const uint32_t keyLength = r.U8() % 48;
  std::vector<uint8_t> key(keyLength);
  // Each key byte is made odd, so any byte left nonzero after Build shows it was not wiped, and
  // the copied key bytes can be checked by bit 0.
  for (auto& b : key) b = uint8_t(r.U8() | 1);

  CCryptoDataRecord rec;
  const CryptoDataError e = rec.Build(in, key.data(), keyLength);
  for (uint8_t b : key)
    if (b) abort();
  const std::vector<uint8_t>& out = rec.Bytes();
  // A failed build leaves no bytes and no drive letter.
  if (e != CryptoDataError::None) {
    if (!out.empty() || rec.DriveLetter()) abort();
    return 0;
  }
  const uint32_t n = uint32_t(files.files.size());
  if (n == 0 || keyLength == 0 || keyLength > kCdrKeyFieldSize) abort();
  if (out.size() != CryptoDataRecordSize(n) || LoadLE32(&out[kCdrOffTotalSize]) != out.size()) abort();
  if (LoadLE32(&out[kCdrOffFileCount]) != n || LoadLE32(&out[kCdrOffKeyLength]) != keyLength) abort();
  const char16_t letter = rec.DriveLetter();
  // The letter must lie in D to Z with its bit, counted from A, clear in the drive mask; for
  // example, mask 0x8 marks D taken.
  if (letter < u'D' || letter > u'Z' || (in.logicalDrives & (1u << (letter - u'A')))) abort();
  if (LoadLE16(&out[kCdrOffDriveLetter]) != letter) abort();
  for (uint32_t i = 0; i < keyLength; ++i)
    if (!(out[kCdrOffKey + i] & 1)) abort();
  for (uint32_t i = keyLength; i < kCdrKeyFieldSize; ++i)
    if (out[kCdrOffKey + i]) abort();
  // The media type is removable whatever geometry the input gave.
  if (LoadLE32(&out[kCdrOffGeometry + kGeoOffMediaType]) != kMediaTypeRemovable) abort();
  uint64_t sum = 0;
  // Entry lengths must add up to DecryptedVolumeSize of the same files and sector size.
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e0 = &out[kCdrOffEntries + i * kCdrEntrySize];
    sum += LoadLE64(e0 + kCdrEntOffLength);
    // Each path ends with a NUL inside its entry.
    if (LoadLE16(e0 + kCdrEntOffPath + 2 * (4 + files.files[i].path.size())) != 0) abort();
  }
  if (sum != DecryptedVolumeSize(files, in.mediumSectorSize)) abort();
  rec.Wipe();
  if (!rec.Bytes().empty()) abort();
  return 0;
}
