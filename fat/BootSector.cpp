#include "fat/BootSector.h"

#include <cstring>

#include "platform/Endian.h"

uint32_t FatTypeForClusterCount(uint32_t clusterCount) {
  if (clusterCount < 4085) return FAT_TYPE_12;
  if (clusterCount < 65525) return FAT_TYPE_16;
  return FAT_TYPE_32;
}

static void CopyText(char* dst, const uint8_t* src, size_t n) {
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

bool ParseFatBootSector(const uint8_t* s, FatBootRecord* r) {
  using namespace FatBoot;
  std::memset(r, 0, sizeof *r);
  CopyText(r->oem_name, s + kOemName, 8);
  r->bytes_per_sect = LoadLE16(s + kBytesPerSect);
  r->sects_per_clust = s[kSectsPerClust];
  r->reserved_sects = LoadLE16(s + kReservedSects);
  r->fat_copies = s[kFatCopies];
  r->max_rdir_entries = LoadLE16(s + kMaxRootEntries);
  r->total_sects_s = LoadLE16(s + kTotalSectsShort);
  r->media_descriptor = s[kMediaDescriptor];
  r->sects_per_track = LoadLE16(s + kSectsPerTrack);
  r->num_heads = s[kNumHeads];
  r->hidden_sects = LoadLE32(s + kHiddenSects);
  r->total_sects_l = LoadLE32(s + kTotalSectsLong);
  const bool fat32Layout = r->max_rdir_entries == 0;
  uint32_t fsIdAt;
  if (fat32Layout) {
    r->sects_per_fat = LoadLE32(s + kSectsPerFat32);
    r->root_clust = LoadLE32(s + kRootClust32);
    r->fsinfo_sect = LoadLE16(s + kFsInfoSect32);
    r->serial_num = LoadLE32(s + kSerial32);
    fsIdAt = kFsId32;
  } else {
    r->sects_per_fat = LoadLE16(s + kSectsPerFat16);
    CopyText(r->volume_label, s + kLabel16, 11);
    r->serial_num = LoadLE32(s + kSerial16);
    fsIdAt = kFsId16;
  }
  bool ascii = true;
  for (int i = 0; i < 8; ++i)
    if (s[fsIdAt + i] >= 0x80) ascii = false;
  if (ascii) CopyText(r->fs_id, s + fsIdAt, 8);

  if (LoadLE16(s + kSignature) != kSignatureValue) return false;
  // Sector size: a power of two from 512 to 4096 (the cache, the FSInfo
  // offsets and the 512-byte device unit all rely on it).
  const uint32_t bps = r->bytes_per_sect;
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0) return false;
  const uint32_t spc = r->sects_per_clust;
  if (spc == 0 || (spc & (spc - 1)) != 0) return false;
  if (r->fat_copies == 0 || r->reserved_sects == 0) return false;
  if ((r->total_sects_s != 0) == (r->total_sects_l != 0)) return false;
  if (r->sects_per_fat == 0) return false;

  r->root_dir_sects = fat32Layout ? 0 : (uint32_t(r->max_rdir_entries) * 32 + bps - 1) / bps;
  const uint64_t fatArea = uint64_t(r->fat_copies) * r->sects_per_fat;
  const uint64_t firstData = r->reserved_sects + fatArea + r->root_dir_sects;
  r->first_root_sect = fat32Layout ? r->reserved_sects : uint32_t(r->reserved_sects + fatArea);
  r->total_sects = fat32Layout ? r->total_sects_l : (r->total_sects_s ? r->total_sects_s : r->total_sects_l);
  // The metadata must leave room for at least one data cluster; otherwise the
  // unsigned cluster count would wrap to a huge value.
  if (firstData >= r->total_sects) return false;
  r->first_data_sect = uint32_t(firstData);
  r->cluster_count = (r->total_sects - r->first_data_sect) / spc;
  if (r->cluster_count == 0) return false;
  r->fat_type = FatTypeForClusterCount(r->cluster_count);
  // Every cluster needs an entry inside one FAT copy, or entries would be
  // read from (and written into) the next copy or the data area.
  const uint64_t fatBytes = uint64_t(r->sects_per_fat) * bps;
  const uint64_t entries = r->fat_type == FAT_TYPE_12 ? fatBytes * 2 / 3 : fatBytes / (r->fat_type == FAT_TYPE_16 ? 2 : 4);
  if (entries < uint64_t(r->cluster_count) + 2) return false;
  if (fat32Layout) {
    if (r->root_clust < 2 || r->root_clust > r->cluster_count + 1) return false;
    if (r->fsinfo_sect == 0 || r->fsinfo_sect >= r->reserved_sects) return false;
  }
  return true;
}
