/*
 * Builds an empty FAT12, FAT16 or FAT32 volume on a sector device. FatChooseGeometry picks a head
 * and track layout, then a FAT type and cluster size, and searches for a FAT length and cluster
 * count that agree. If no count reads back as the wanted type, it doubles the cluster size and
 * tries again. FatFormat turns that geometry into a boot sector, an FSInfo sector and its backups
 * for FAT32, the first sector of each FAT and an optional volume-label entry. It zeroes the whole
 * metadata area before writing any of them.
 */
#include "fat/Formatter.h"

#include <cstring>
#include <vector>

#include "fat/BootSector.h"
#include "fat/DirEntry.h"
#include "fat/FSInfo.h"
#include "media/SectorDevice.h"
#include "platform/Clock.h"
#include "platform/Endian.h"

namespace {
constexpr uint32_t kSector = 512;
constexpr uint32_t kMaxClust12 = 4084;
constexpr uint32_t kMaxClust16 = 65524;
constexpr uint32_t kMinClust32 = 65529;
constexpr uint32_t kMaxClust32 = 0x0FFFFFF5;

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
uint64_t AlignUp(uint64_t v, uint64_t a) { return CeilDiv(v, a) * a; }

// Picks sectors per track and heads from the first row whose size limit covers the volume; above
// 4032 MiB it uses 63 and 255. For example, 2,097,152 sectors gives 1024 MiB, which falls in the
// 2016 row: 63 sectors per track and 64 heads.
void ChooseChs(uint64_t sectors, uint32_t* spt, uint32_t* heads) {
  const uint64_t mb = sectors * kSector >> 20;
  struct Row {
    uint64_t maxMb;
    uint32_t spt, heads;
  };
  static const Row kRows[] = {{2, 16, 2},     {16, 32, 2},    {32, 32, 4},     {128, 32, 8},  {256, 32, 16},
                              {504, 63, 16},  {1008, 63, 32}, {2016, 63, 64},  {4032, 63, 128}};
  for (const Row& r : kRows)
    if (mb <= r.maxMb) {
      *spt = r.spt;
      *heads = r.heads;
      return;
    }
  *spt = 63;
  *heads = 255;
}
}  // namespace

bool FatChooseGeometry(uint64_t sectors, const FatFormatOptions& o, FatGeometry* g) {
  *g = FatGeometry();
  ChooseChs(sectors, &g->sectsPerTrack, &g->heads);
  // Type and cluster size follow the size given; the volume ends on a whole track.
  const uint64_t bytes = sectors * kSector;
  // Rounds the volume down to whole tracks. For example, 1000 sectors gives 0 MiB, hence 16
  // sectors per track, and the volume becomes 992 sectors.
  sectors = sectors / g->sectsPerTrack * g->sectsPerTrack;
  if (sectors > 0xFFFFFFFFull || sectors < 64) return false;
  uint32_t fatType = o.fatType;
  // With no forced type, FAT32 is taken from 512 MiB upward. Below that, fatType stays 0 and the
  // choice between FAT12 and FAT16 is made after the fit.
  if (fatType == 0 && bytes >= 512ull << 20) fatType = 32;
  uint32_t spc;
  if (o.clusterBytes) {
    if (o.clusterBytes < kSector || o.clusterBytes > 65536 || (o.clusterBytes & (o.clusterBytes - 1))) return false;
    spc = o.clusterBytes / kSector;
  } else if (fatType == 32) {
    const uint64_t mb = bytes >> 20;
    // For 1 GiB, mb is 1024, which is above 260, so clusters are 8 sectors (4 KiB).
    spc = mb > 32768 ? 64 : mb > 16384 ? 32 : mb > 8192 ? 16 : mb > 260 ? 8 : 1;
  } else {
    spc = 4;
  }
  // Alignment applies only above 8192 sectors (4 MiB).
  const bool align = sectors > 8192;
  const uint32_t nFats = 2;
  for (;;) {
    uint64_t reserved = fatType == 32 ? 32 : 1;
    uint64_t rootEntries = fatType == 32 ? 0 : o.rootEntries;
    if (align) {
      reserved = AlignUp(reserved, spc);
      // Rounds the root area up to whole clusters and converts it back to entries. 512 entries
      // take 32 sectors; with 64-sector clusters this grows to 1024 entries.
      if (rootEntries) rootEntries = AlignUp(CeilDiv(rootEntries * 32, kSector), spc) * kSector / 32;
    }
    const uint64_t rootSects = CeilDiv(rootEntries * 32, kSector);
    // FAT32 is sized without a root directory area.
    const uint64_t rootSects1216 = CeilDiv(uint64_t(o.rootEntries) * 32, kSector);
    const uint64_t rootAligned = align ? AlignUp(rootSects1216, spc) : rootSects1216;
    if (reserved + rootAligned >= sectors) return false;
    const uint64_t fatdata1216 = sectors - reserved - rootAligned;
    const uint64_t reserved32 = align ? AlignUp(32, spc) : 32;
    const uint64_t fatdata32 = sectors > reserved32 ? sectors - reserved32 : 0;
    // width2 is twice the entry size in bytes: 3, 4 or 8. A FAT16 fit for 1000 clusters needs 1002
    // entries, which is (1002*4+1)/2 = 2004 bytes, or 4 sectors. The cluster count is whatever
    // data space remains after two FATs of that length.
    auto fit = [&](uint64_t fatdata, uint64_t clust, uint32_t width2, uint64_t* fatLen, uint64_t* clusters) {
      // width2: entry width in half-bytes*... expressed as bytes*2 (3 for FAT12)
      uint64_t len = CeilDiv(((clust + 2) * width2 + 1) / 2, kSector);
      if (align) len = AlignUp(len, spc);
      *fatLen = len;
      *clusters = fatdata > nFats * len ? (fatdata - nFats * len) / spc : 0;
    };
    uint64_t len12 = 0, clust12 = 0, len16 = 0, clust16 = 0, len32 = 0, clust32 = 0;
    {
      // Estimates the cluster count by treating each cluster as costing its data bytes plus two
      // 1.5-byte FAT entries. Both sides are doubled so the arithmetic stays in integers.
      uint64_t c = 2 * (fatdata1216 * kSector + nFats * 3) / (2 * uint64_t(spc) * kSector + nFats * 3);
      fit(fatdata1216, c, 3, &len12, &clust12);
      uint64_t max = len12 * 2 * kSector / 3;
      if (max > kMaxClust12) max = kMaxClust12;
      // Zero marks FAT12 as not fitting when the FAT cannot address that many clusters or the
      // count exceeds 4084.
      if (clust12 > max) clust12 = 0;
    }
    {
      uint64_t c = (fatdata1216 * kSector + nFats * 4) / (uint64_t(spc) * kSector + nFats * 2);
      fit(fatdata1216, c, 4, &len16, &clust16);
      uint64_t max = len16 * kSector / 2;
      if (max > kMaxClust16) max = kMaxClust16;
      if (clust16 > max) clust16 = 0;
      // A FAT16 count small enough to be FAT12 is dropped unless FAT16 was forced.
      if (clust16 <= kMaxClust12 && fatType != 16) clust16 = 0;
    }
    {
      uint64_t c = (fatdata32 * kSector + nFats * 8) / (uint64_t(spc) * kSector + nFats * 4);
      fit(fatdata32, c, 8, &len32, &clust32);
      uint64_t max = len32 * kSector / 4;
      if (max > kMaxClust32) max = kMaxClust32;
      // A FAT32 count below 65529 is dropped unless FAT32 was forced.
      if (clust32 && clust32 < kMinClust32 && fatType != 32) clust32 = 0;
      if (clust32 > max) clust32 = 0;
    }
    // In automatic mode, FAT12 or FAT16 is chosen by whichever fits more clusters; a zeroed count
    // always loses.
    uint32_t type = fatType ? fatType : (clust16 > clust12 ? 16 : 12);
    uint64_t clusters = type == 12 ? clust12 : type == 16 ? clust16 : clust32;
    uint64_t fatLen = type == 12 ? len12 : type == 16 ? len16 : len32;
    // The count must also give this type when read back.
    const uint32_t readBack = FatTypeForClusterCount(uint32_t(clusters));
    const bool consistent = (type == 12 && readBack == FAT_TYPE_12) || (type == 16 && readBack == FAT_TYPE_16) ||
                            (type == 32 && readBack == FAT_TYPE_32);
    if (clusters && consistent) {
      g->fatType = type;
      g->totalSectors = uint32_t(sectors);
      g->sectsPerClust = spc;
      g->reservedSects = uint32_t(type == 32 ? reserved32 : reserved);
      g->sectsPerFat = uint32_t(fatLen);
      g->rootEntries = uint32_t(type == 32 ? 0 : rootEntries);
      g->clusterCount = uint32_t(clusters);
      (void)rootSects;
      return true;
    }
    // A cluster size given by the caller is never changed. Otherwise the cluster size doubles up
    // to 128 sectors (64 KiB) before the search gives up.
    if (o.clusterBytes || spc >= 128) return false;
    spc <<= 1;
  }
}

// Writes in 128-sector (64 KiB) chunks; 300 sectors become 128, 128 and 44. It stops at the first
// failed write, so earlier chunks stay written.
static bool WriteZeros(ISectorDevice* dev, uint64_t firstSector, uint64_t count) {
  std::vector<uint8_t> zeros(64 * 1024, 0);
  while (count > 0) {
    const uint64_t n = count < zeros.size() / kSector ? count : zeros.size() / kSector;
    const uint64_t offset = firstSector * kSector;
    if (!dev->WriteSectors(&offset, uint32_t(n * kSector), zeros.data())) return false;
    firstSector += n;
    count -= n;
  }
  return true;
}

static bool WriteSector(ISectorDevice* dev, uint64_t sector, const uint8_t* data) {
  const uint64_t offset = sector * kSector;
  return dev->WriteSectors(&offset, kSector, data);
}

bool FatFormat(ISectorDevice* dev, uint64_t bytes, const FatFormatOptions& o, FatGeometry* used) {
  if (!dev) return false;
  if (bytes == 0) bytes = dev->GetDataSize();
  FatGeometry g;
  if (!FatChooseGeometry(bytes / kSector, o, &g)) return false;
  if (used) *used = g;
  const bool fat32 = g.fatType == 32;
  const uint32_t rootSects = g.rootEntries * 32 / kSector;
  // For FAT32, rootEntries is 0, so firstData is the first sector of cluster 2.
  const uint64_t firstData = g.reservedSects + 2ull * g.sectsPerFat + rootSects;

  uint32_t serial = o.serial;
  if (!o.haveSerial) {
    const uint64_t t = FileTimeToU64(QxNowFileTime());
    // Folds the 64-bit clock value into 32 bits by XORing its halves.
    serial = uint32_t(t ^ (t >> 32));
  }
  char label[11];
  std::memset(label, ' ', 11);
  // The label is space-padded to 11 bytes, cut after 11 characters, and only ASCII a to z are
  // upper-cased.
  const std::string text = o.label.empty() ? std::string("NO NAME") : o.label;
  for (size_t i = 0; i < 11 && i < text.size(); ++i) {
    char c = text[i];
    label[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
  }

  // Boot sector.
  using namespace FatBoot;
  uint8_t boot[kSector] = {};
  boot[0] = 0xEB;
  // A short jump whose target, 2 + 0x58 = 90 or 2 + 0x3C = 62, must match codeAt below.
  boot[1] = fat32 ? 0x58 : 0x3C;
  boot[2] = 0x90;
  std::memcpy(boot + kOemName, "mkfs.fat", 8);
  StoreLE16(boot + kBytesPerSect, kSector);
  boot[kSectsPerClust] = uint8_t(g.sectsPerClust);
  StoreLE16(boot + kReservedSects, uint16_t(g.reservedSects));
  boot[kFatCopies] = 2;
  StoreLE16(boot + kMaxRootEntries, uint16_t(g.rootEntries));
  // The 16-bit total field is used only for FAT12/16 volumes below 65536 sectors.
  if (!fat32 && g.totalSectors < 65536) StoreLE16(boot + kTotalSectsShort, uint16_t(g.totalSectors));
  else StoreLE32(boot + kTotalSectsLong, g.totalSectors);
  boot[kMediaDescriptor] = 0xF8;
  if (!fat32) StoreLE16(boot + kSectsPerFat16, uint16_t(g.sectsPerFat));
  StoreLE16(boot + kSectsPerTrack, uint16_t(g.sectsPerTrack));
  StoreLE16(boot + kNumHeads, uint16_t(g.heads));
  uint32_t codeAt;
  if (fat32) {
    StoreLE32(boot + kSectsPerFat32, g.sectsPerFat);
    StoreLE32(boot + kRootClust32, 2);
    StoreLE16(boot + kFsInfoSect32, 1);
    StoreLE16(boot + kBackupBootSect32, 6);
    boot[kDriveNumber32] = 0x80;
    boot[kBootSig32] = 0x29;
    StoreLE32(boot + kSerial32, serial);
    std::memcpy(boot + kLabel32, label, 11);
    std::memcpy(boot + kFsId32, "FAT32   ", 8);
    codeAt = 90;
  } else {
    boot[kDriveNumber16] = 0x80;
    boot[kBootSig16] = 0x29;
    StoreLE32(boot + kSerial16, serial);
    std::memcpy(boot + kLabel16, label, 11);
    std::memcpy(boot + kFsId16, g.fatType == 12 ? "FAT12   " : "FAT16   ", 8);
    codeAt = 62;
  }
  // A boot program that only says the disk is not bootable and waits for a key.
  static const char kMessage[] = "This is not a bootable disk.  Please insert a bootable floppy and\r\n"
                                 "press any key to try again ... \r\n";
  // The address the message will have once the sector sits at 0x7C00; it is stored into bytes 3
  // and 4 of the code.
  const uint16_t msgAddr = uint16_t(0x7C00 + codeAt + 20);
  const uint8_t code[20] = {0x0E, 0x1F, 0xBE, uint8_t(msgAddr), uint8_t(msgAddr >> 8), 0xAC, 0x22, 0xC0, 0x74, 0x0B,
                            0x56, 0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0x5E, 0xEB};
  std::memcpy(boot + codeAt, code, sizeof code);
  // The message is copied only if it ends before the signature at offset 510.
  if (codeAt + 20 + sizeof kMessage < 510) std::memcpy(boot + codeAt + 20, kMessage, sizeof kMessage);
  StoreLE16(boot + kSignature, kSignatureValue);

  // Clear the metadata area (and the FAT32 root cluster).
  uint64_t clear = firstData + (fat32 ? g.sectsPerClust : 0);
  // The zeroing runs first because sector 0 and the other metadata are then written over it. The
  // rest of each FAT and of the root area must stay zero.
  if (!WriteZeros(dev, 0, clear)) return false;
  if (!WriteSector(dev, 0, boot)) return false;
  if (fat32) {
    uint8_t info[kSector];
    // One cluster is already held by the FAT32 root directory, so the free count passed is
    // clusterCount - 1.
    FatFsInfoBuild(info, kSector, g.clusterCount - 1, 2);
    // Sectors 6 and 7 take the backups, matching kBackupBootSect32 = 6 and FSInfo at 1.
    if (!WriteSector(dev, 1, info) || !WriteSector(dev, 6, boot) || !WriteSector(dev, 7, info)) return false;
  }
  // FAT copies: media byte in entry 0, end-of-chain in entry 1 (and the root in 2).
  uint8_t fat[kSector] = {};
  switch (g.fatType) {
    // Packs entries 0 and 1 into three bytes: entry 0 reads 0xFF8 and entry 1 reads 0xFFF.
    case 12: fat[0] = 0xF8, fat[1] = 0xFF, fat[2] = 0xFF; break;
    case 16: StoreLE16(fat, 0xFFF8), StoreLE16(fat + 2, 0xFFFF); break;
    default:
      StoreLE32(fat, 0x0FFFFFF8);
      StoreLE32(fat + 4, 0x0FFFFFFF);
      // Entry 2 ends the chain of the one-cluster FAT32 root directory.
      StoreLE32(fat + 8, 0x0FFFFFF8);
      break;
  }
  // FAT copy k starts at reservedSects + k*sectsPerFat; only its first sector needs data.
  for (uint32_t k = 0; k < 2; ++k)
    if (!WriteSector(dev, g.reservedSects + uint64_t(k) * g.sectsPerFat, fat)) return false;
  // The label also stands as the first entry of the root directory.
  if (!o.label.empty()) {
    uint8_t root[kSector] = {};
    std::memcpy(root, label, 11);
    root[FatDir::kAttr] = FatDir::kAttrVolume;
    uint8_t stamp[32] = {};
    FatEntryStampNew(stamp);
    // Only the four bytes at kWriteTime are taken from the stamp.
    std::memcpy(root + FatDir::kWriteTime, stamp + FatDir::kWriteTime, 4);
    const uint64_t rootSector = fat32 ? firstData : g.reservedSects + 2ull * g.sectsPerFat;
    if (!WriteSector(dev, rootSector, root)) return false;
  }
  // The result of the final flush is the result of the format.
  return dev->Flush();
}
