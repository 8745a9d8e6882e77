// Read-only consistency check of a FAT12/16/32 volume read through a sector
// device: boot sector, agreement of the FAT copies, cluster chains (bad
// pointers, loops, chains into free clusters), cross-links between entries,
// file sizes against chain lengths, directory structure ("." / ".."), long
// name checksums, lost clusters and the stored free count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/SectorDevice.h"

struct CFatCheckReport {
  bool readable = false;        // the boot sector described a FAT volume
  int fatType = 0;              // 12, 16 or 32
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t clusterCount = 0;
  uint32_t freeClusters = 0;    // counted in the FAT
  int64_t storedFreeCount = -1; // FAT32 FSInfo value, -1 when none / unknown
  uint32_t files = 0;
  uint32_t directories = 0;
  uint64_t fileBytes = 0;
  std::vector<std::string> problems;  // empty when the volume is consistent
};

// Checks the volume; never writes.
CFatCheckReport CheckFatVolume(ISectorDevice* device);
