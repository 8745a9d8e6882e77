// The FAT boot sector (BIOS parameter block) and the geometry derived from it.
#pragma once

#include <cstdint>

// Byte offsets of the boot-sector fields.
namespace FatBoot {
constexpr uint32_t kOemName = 3;
constexpr uint32_t kBytesPerSect = 11;
constexpr uint32_t kSectsPerClust = 13;
constexpr uint32_t kReservedSects = 14;
constexpr uint32_t kFatCopies = 16;
constexpr uint32_t kMaxRootEntries = 17;
constexpr uint32_t kTotalSectsShort = 19;
constexpr uint32_t kMediaDescriptor = 21;
constexpr uint32_t kSectsPerFat16 = 22;
constexpr uint32_t kSectsPerTrack = 24;
constexpr uint32_t kNumHeads = 26;
constexpr uint32_t kHiddenSects = 28;
constexpr uint32_t kTotalSectsLong = 32;
// FAT12/16 layout
constexpr uint32_t kDriveNumber16 = 36;
constexpr uint32_t kStateFlags16 = 37;  // bit 0: volume dirty (a write session did not end)
constexpr uint32_t kBootSig16 = 38;
constexpr uint32_t kSerial16 = 39;
constexpr uint32_t kLabel16 = 43;
constexpr uint32_t kFsId16 = 54;
// FAT32 layout
constexpr uint32_t kSectsPerFat32 = 36;
constexpr uint32_t kExtFlags32 = 40;
constexpr uint32_t kFsVersion32 = 42;
constexpr uint32_t kRootClust32 = 44;
constexpr uint32_t kFsInfoSect32 = 48;
constexpr uint32_t kBackupBootSect32 = 50;
constexpr uint32_t kDriveNumber32 = 64;
constexpr uint32_t kStateFlags32 = 65;  // bit 0: volume dirty
constexpr uint32_t kBootSig32 = 66;
constexpr uint32_t kSerial32 = 67;
constexpr uint32_t kLabel32 = 71;
constexpr uint32_t kFsId32 = 82;
constexpr uint32_t kSignature = 510;  // u16 0xAA55
constexpr uint16_t kSignatureValue = 0xAA55;
}  // namespace FatBoot

enum : uint32_t { FAT_TYPE_12 = 1, FAT_TYPE_16 = 2, FAT_TYPE_32 = 3 };

struct FatBootRecord {
  char oem_name[9];
  uint16_t bytes_per_sect;
  uint16_t sects_per_clust;
  uint16_t reserved_sects;
  uint16_t fat_copies;
  uint16_t max_rdir_entries;
  uint16_t total_sects_s;
  uint16_t media_descriptor;
  uint32_t sects_per_fat;
  uint16_t sects_per_track;
  uint16_t num_heads;
  uint32_t hidden_sects;
  uint32_t total_sects_l;
  uint32_t root_clust;
  uint16_t fsinfo_sect;
  char volume_label[12];
  uint32_t serial_num;
  char fs_id[9];
  uint32_t root_dir_sects;
  uint32_t first_data_sect;
  uint32_t first_root_sect;
  uint32_t cluster_count;
  uint32_t fat_type;
  uint32_t total_sects;  // the count that applies to the layout
};

// FAT type for a cluster count: below 4085 FAT12, below 65525 FAT16, else FAT32.
uint32_t FatTypeForClusterCount(uint32_t clusterCount);

// Parses and checks the first 512 bytes of a volume. False when the sector is
// not a FAT boot sector this engine can mount safely.
bool ParseFatBootSector(const uint8_t* sector, FatBootRecord* out);
