// Formats a FAT12, FAT16 or FAT32 volume on a sector device, with the
// geometry mkfs.fat chooses by default for the size: FAT type and cluster
// size from the volume size, reserved sectors, FATs and the root directory
// aligned to the cluster size (above 4 MiB), two FATs, for FAT32 the FSInfo
// sector and the backup boot sector at 6. Sector size 512.
#pragma once

#include <cstdint>
#include <string>

class ISectorDevice;

struct FatFormatOptions {
  uint32_t fatType = 0;       // 0 = by size; 12, 16 or 32 to force one
  uint32_t clusterBytes = 0;  // 0 = by size; else 512 .. 65536, a power of two
  std::string label;          // up to 11 characters; empty = "NO NAME"
  bool haveSerial = false;
  uint32_t serial = 0;        // taken when haveSerial, else from the clock
  uint32_t rootEntries = 512; // FAT12/16 root directory entries
};

struct FatGeometry {
  uint32_t fatType = 0;  // 12, 16, 32
  uint32_t totalSectors = 0;
  uint32_t sectsPerClust = 0;
  uint32_t reservedSects = 0;
  uint32_t sectsPerFat = 0;
  uint32_t rootEntries = 0;
  uint32_t clusterCount = 0;
  uint32_t sectsPerTrack = 0;
  uint32_t heads = 0;
};

// Geometry for a volume of 'sectors' 512-byte sectors; false when no FAT
// type fits.
bool FatChooseGeometry(uint64_t sectors, const FatFormatOptions& options, FatGeometry* out);

// Writes a new, empty file system over the first 'bytes' bytes of the device
// (0 = the whole device). False when the size suits no FAT type or a write fails.
bool FatFormat(ISectorDevice* device, uint64_t bytes, const FatFormatOptions& options, FatGeometry* used = nullptr);
