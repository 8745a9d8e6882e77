// The crypto data record byte for byte, the new disk's letter and geometry,
// the key's wipe on every path, and the container file list it is built
// from (number order, the medium's sector size for a series).
#include <gtest/gtest.h>

#include <cstring>

#include "TempFolder.h"
#include "ntfs/CryptoDataRecord.h"
#include "platform/Endian.h"
#include "platform/Utf.h"

using namespace Obrisk::AccessToProtectedData;
using ntfstest::TempFolder;

namespace {

// Checks CCryptoDataRecord::Build against a record rebuilt field by field in Expected, then walks
// the letter choice, the geometry and the refusals, and finally ListContainerFiles over real files
// in a TempFolder. Build takes the container file list, medium sector size, medium geometry,
// hot-plug info and logical drive mask from CryptoDataInput, together with the key. Every Build
// test checks that the caller's key is zero afterwards, whether the build succeeded or was
// refused. The record's length, its first entry's skip and its cylinder count depend on how many
// files there are, whether they form a series, and the medium's sector size.
const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Input for a USB stick with C, D and E taken; each test overrides single fields.
CryptoDataInput UsbInput(const ContainerFiles* files) {
  CryptoDataInput in;
  in.files = files;
  in.mediumSectorSize = 512;
  in.mediumGeometry = {1000, 12, 255, 63, 512};
  // Matches what Expected writes: 8 at 0x58 and 1 in each of 0x5C and 0x5D.
  in.hotplug = {8, 1, 1, 0, 0};
  in.logicalDrives = 0x1C;  // C, D, E
  return in;
}

// The expected record, written field by field with plain byte pokes.
std::vector<uint8_t> Expected(const ContainerFiles& f, uint32_t prefix, const DiskGeometry& g, char16_t letter) {
  // A record is 0x278 bytes for one file and 0x210 more for each further file: three files give
  // 0x278 + 2 * 0x210 = 0x698.
  const size_t n = f.files.size();
  std::vector<uint8_t> e(0x278 + (n - 1) * 0x210, 0);
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) e[at + i] = uint8_t(v >> (8 * i)); };
  auto put64 = [&](size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) e[at + i] = uint8_t(v >> (8 * i)); };
  put32(0x00, uint32_t(e.size()));
  // Field 0x04 is 0 for a series and 1 for a single file.
  put32(0x04, f.series ? 0 : 1);
  // The letter is a UTF-16 unit at 0x08 with ':' at 0x0A; their high bytes stay zero.
  e[0x08] = uint8_t(letter);
  e[0x0A] = ':';
  // The key goes at 0x0E and its length at 0x30, which leaves 34 bytes for the key; the refusal
  // test below expects 34 to fit and 35 not.
  memcpy(&e[0x0E], kKey, 32);
  put32(0x30, 32);
  // The geometry block at 0x40 holds the derived cylinders, medium type 11 in every record, then
  // tracks, sectors and bytes per sector taken from the medium.
  put64(0x40, g.cylinders);
  put32(0x48, 11);
  put32(0x4C, g.tracksPerCylinder);
  put32(0x50, g.sectorsPerTrack);
  put32(0x54, g.bytesPerSector);
  put32(0x58, 8);
  e[0x5C] = 1;
  e[0x5D] = 1;
  put32(0x60, uint32_t(n));
  for (size_t i = 0; i < n; ++i) {
    const size_t at = 0x68 + i * 0x210;
    // Only the first entry skips anything: 0x10000 for a single file, plus the medium sector size
    // for a series. Its length is the file size minus that skip; its offset field holds the skip
    // only for a series.
    const uint64_t skip = i == 0 ? 0x10000 + (f.series ? prefix : 0) : 0;
    put64(at, f.files[i].size - skip);
    put64(at + 8, f.series ? skip : 0);
    const std::u16string p = u"\\??\\" + f.files[i].path;
    for (size_t u = 0; u < p.size(); ++u) {
      e[at + 16 + 2 * u] = uint8_t(p[u]);
      e[at + 17 + 2 * u] = uint8_t(p[u] >> 8);
    }
  }
  return e;
}

TEST(CryptoDataRecord, OneFileRecordByteForByte) {
  ContainerFiles f;
  // Three cylinders of 255 x 63 x 512 bytes after the header, plus 77 bytes that do not fill a
  // fourth: cylinders comes out 3, though the medium said 1000.
  f.files = {{u"E:\\DVRem.qvf", 0x10000 + 255ull * 63 * 512 * 3 + 77}};
  uint8_t key[32];
  memcpy(key, kKey, 32);
  CCryptoDataRecord rec;
  ASSERT_EQ(rec.Build(UsbInput(&f), key, 32), CryptoDataError::None);
  EXPECT_EQ(rec.Bytes().size(), 0x278u);
  // C, D and E are taken in UsbInput's mask, so F.
  EXPECT_EQ(rec.DriveLetter(), u'F');
  EXPECT_EQ(rec.Bytes(), Expected(f, 512, {3, 11, 255, 63, 512}, u'F'));
  EXPECT_EQ(std::vector<uint8_t>(key, key + 32), std::vector<uint8_t>(32, 0)) << "the caller's key stays behind";
  // Wipe empties the record.
  rec.Wipe();
  EXPECT_TRUE(rec.Bytes().empty());
}

// A series made on a CD drive: prefix 2048, not 512; a series made on a
// stick: 512. Length and offset of the first entry and the cylinder count
// both follow the medium's sector size.
TEST(CryptoDataRecord, ThreeFileSeriesByteForByte) {
  for (uint32_t prefix : {512u, 2048u}) {
    ContainerFiles f;
    f.series = true;
    // One cylinder of 16 tracks of 2048 sectors of 2048 bytes.
    const uint64_t cyl = 2048ull * 16 * 2048;
    // After the skip the data is one cylinder, a second cylinder and 5 bytes, so 2 cylinders for
    // either prefix; each name keeps the case it was given.
    f.files = {{u"E:\\dvrem000.qvf", prefix + 0x10000 + cyl}, {u"E:\\DVREM001.QVF", cyl}, {u"E:\\DVREM002.QVF", 5}};
    CryptoDataInput in = UsbInput(&f);
    in.mediumSectorSize = prefix;
    in.mediumGeometry = {1, 12, 16, 2048, 2048};
    in.logicalDrives = 0x0C;  // C, D
    uint8_t key[32];
    memcpy(key, kKey, 32);
    CCryptoDataRecord rec;
    ASSERT_EQ(rec.Build(in, key, 32), CryptoDataError::None) << prefix;
    EXPECT_EQ(rec.Bytes().size(), 0x698u);
    // With only C and D taken the letter is E.
    EXPECT_EQ(rec.Bytes(), Expected(f, prefix, {2, 11, 16, 2048, 2048}, u'E')) << prefix;
    // The first entry's offset is the prefix plus 0x10000.
    EXPECT_EQ(LoadLE64(&rec.Bytes()[0x68 + 8]), prefix + 0x10000ull);
  }
}

// Letter rows: A, B and C are never chosen even when free, bit 16 (Q) is the only free letter from
// D up in the gap row, bits above Z are ignored, and with D to Z taken Build refuses. Geometry
// rows: a zero track count or sector size is refused.
TEST(CryptoDataRecord, LetterAndGeometryCases) {
  struct Case {
    const char* what;
    uint32_t drives;
    DiskGeometry medium;
    CryptoDataError result;
    char16_t letter;
    uint64_t cylinders;
  } cases[] = {
      {"C D E in use", 0x1C, {0, 12, 255, 63, 512}, CryptoDataError::None, u'F', 2},
      {"nothing in use starts at D", 0, {0, 12, 255, 63, 512}, CryptoDataError::None, u'D', 2},
      {"A and B never chosen", 0x03FFFFF8u ^ 0x8, {0, 12, 255, 63, 512}, CryptoDataError::None, u'D', 2},
      {"gap at Q", 0x03FFFFFFu & ~(1u << 16), {0, 12, 255, 63, 512}, CryptoDataError::None, u'Q', 2},
      {"D to Z taken", 0x03FFFFF8u, {0, 12, 255, 63, 512}, CryptoDataError::NoFreeLetter, 0, 0},
      {"only A to C free", 0x03FFFFF8u, {0, 12, 255, 63, 512}, CryptoDataError::NoFreeLetter, 0, 0},
      {"bits past Z ignored", 0xFC000000u | 0x1C, {0, 12, 255, 63, 512}, CryptoDataError::None, u'F', 2},
      {"CD geometry", 0x1C, {0, 11, 64, 32, 2048}, CryptoDataError::None, u'F', 2ull * 255 * 63 * 512 / 64 / 32 / 2048},
      {"zero tracks refused", 0x1C, {0, 12, 0, 63, 512}, CryptoDataError::BadGeometry, 0, 0},
      {"zero sector size refused", 0x1C, {0, 12, 255, 63, 0}, CryptoDataError::BadGeometry, 0, 0},
  };
  for (const Case& c : cases) {
    ContainerFiles f;
    // The data after the header is two cylinders of 255 x 63 x 512 bytes plus 100 bytes, giving 2;
    // for the CD row a cylinder is 64 x 32 x 2048 bytes and the same data gives 3.
    f.files = {{u"E:\\DVRem.qvf", 0x10000 + 2ull * 255 * 63 * 512 + 100}};
    CryptoDataInput in = UsbInput(&f);
    in.logicalDrives = c.drives;
    in.mediumGeometry = c.medium;
    // A 16-byte key: a shorter key is accepted and zeroed the same way.
    uint8_t key[16];
    memcpy(key, kKey, 16);
    CCryptoDataRecord rec;
    EXPECT_EQ(rec.Build(in, key, 16), c.result) << c.what;
    // The key is zeroed on refusals too.
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), std::vector<uint8_t>(16, 0)) << c.what;
    // DriveLetter reads 0 whenever the build was refused.
    EXPECT_EQ(rec.DriveLetter(), c.letter) << c.what;
    if (c.result != CryptoDataError::None) {
      EXPECT_TRUE(rec.Bytes().empty()) << c.what;
      continue;
    }
    EXPECT_EQ(LoadLE64(&rec.Bytes()[kCdrOffGeometry]), c.cylinders) << c.what;
    // The media type is 11 for the stick's input of 12 as well as for the CD's input of 11.
    EXPECT_EQ(LoadLE32(&rec.Bytes()[kCdrOffGeometry + kGeoOffMediaType]), 11u) << c.what;
  }
}

TEST(CryptoDataRecord, RefusalsZeroTheKey) {
  ContainerFiles one;
  one.files = {{u"E:\\DVRem.qvf", 0x20000}};
  ContainerFiles tiny;
  tiny.series = true;
  tiny.files = {{u"E:\\dvrem000.qvf", 0x10000 + 511}};
  ContainerFiles longPath;
  longPath.files = {{u"E:\\" + std::u16string(249, u'x'), 0x20000}};  // 4 + 252 + NUL = 257
  ContainerFiles fitPath;
  fitPath.files = {{u"E:\\" + std::u16string(247, u'x'), 0x20000}};  // 4 + 250 + NUL = 255
  ContainerFiles none;
  // A series' first file must hold the 0x10000 header and the 512-byte prefix, and 0x10000 + 511
  // is one byte short; an empty key is refused under KeyTooLong.
  struct Case {
    const char* what;
    const ContainerFiles* files;
    uint32_t keyLength;
    uint32_t sector;
    CryptoDataError result;
  } cases[] = {
      {"key of 35 bytes", &one, 35, 512, CryptoDataError::KeyTooLong},
      {"key of 34 bytes fits", &one, 34, 512, CryptoDataError::None},
      {"empty key", &one, 0, 512, CryptoDataError::KeyTooLong},
      {"no files", &none, 32, 512, CryptoDataError::NoFiles},
      {"first file without room for prefix and header", &tiny, 32, 512, CryptoDataError::FileTooSmall},
      {"path past its field", &longPath, 32, 512, CryptoDataError::PathTooLong},
      {"path that just fits", &fitPath, 32, 512, CryptoDataError::None},
      {"sector size 0", &one, 32, 0, CryptoDataError::BadSectorSize},
  };
  for (const Case& c : cases) {
    // 40 bytes of 0xA5, at least as long as any key length tried; only the first keyLength bytes
    // are checked for zero.
    std::vector<uint8_t> key(40, 0xA5);
    CryptoDataInput in = UsbInput(c.files);
    in.mediumSectorSize = c.sector;
    CCryptoDataRecord rec;
    EXPECT_EQ(rec.Build(in, key.data(), c.keyLength), c.result) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + c.keyLength), std::vector<uint8_t>(c.keyLength, 0))
        << c.what;
    if (c.result == CryptoDataError::None) {
      EXPECT_EQ(LoadLE32(&rec.Bytes()[kCdrOffKeyLength]), c.keyLength);
      // The record holds the key as the caller passed it, before it was zeroed.
      EXPECT_EQ(rec.Bytes()[kCdrOffKey], 0xA5);
    }
  }
}

// Sizes belong to the names they came from, in number order; files that
// only share the prefix, or follow a gap, are not part of the container.
TEST(ContainerFileList, SeriesProbedInNumberOrder) {
  TempFolder t;
  t.File("DVREM002.QVF", 0x3000);
  t.File("dvrem000.qvf", 0x10800);
  t.File("DVREM001.QVF", 0x2000);
  t.File("DVREM004.QVF", 0x5000);  // after the gap at 3
  t.File("DVRem.qvf.bak", 0x7000);
  t.File("DVRemOld.qvf", 0x9000);
  ContainerFiles f;
  // Folder ends in a separator, so names are appended to it directly.
  ASSERT_TRUE(ListContainerFiles(t.Folder(), false, &f));
  EXPECT_TRUE(f.series);
  ASSERT_EQ(f.files.size(), 3u);
  const char16_t* names[] = {u"dvrem000.qvf", u"DVREM001.QVF", u"DVREM002.QVF"};
  const uint64_t sizes[] = {0x10800, 0x2000, 0x3000};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.files[i].path, t.Folder() + names[i]);
    EXPECT_EQ(f.files[i].size, sizes[i]);
  }
  // A series loses the header and the prefix, which is the sector size passed here.
  EXPECT_EQ(DecryptedVolumeSize(f, 2048), 0x10800u + 0x2000 + 0x3000 - 0x10000 - 2048);
  EXPECT_EQ(DecryptedVolumeSize(f, 512), 0x10800u + 0x2000 + 0x3000 - 0x10000 - 512);
}

TEST(ContainerFileList, SingleFileAndStrays) {
  TempFolder t;
  ContainerFiles f;
  // An empty folder is no container.
  EXPECT_FALSE(ListContainerFiles(t.Folder(), false, &f));
  t.File("DVRem_copy.qvf", 0x30000);
  EXPECT_FALSE(ListContainerFiles(t.Folder(), false, &f)) << "a stray alone is no container";
  t.File("DVRem.qvf", 0x20000);
  ASSERT_TRUE(ListContainerFiles(t.Folder(), false, &f));
  EXPECT_FALSE(f.series);
  ASSERT_EQ(f.files.size(), 1u);
  EXPECT_EQ(f.files[0].path, t.Folder() + u"DVRem.qvf");
  EXPECT_EQ(f.files[0].size, 0x20000u);
  // A single file loses only the 0x10000 header, whatever the sector size: 0x20000 - 0x10000.
  EXPECT_EQ(DecryptedVolumeSize(f, 2048), 0x10000u);
}

}  // namespace
