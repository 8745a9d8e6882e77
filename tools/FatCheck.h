// Read-only consistency check of a FAT12/16/32 volume read through a sector
// device: boot sector, agreement of the FAT copies, cluster chains (bad
// pointers, loops, chains into free clusters), cross-links between entries,
// file sizes against chain lengths, directory structure ("." / ".." in the
// first two slots, pointing where they should), long name checksums, short
// names, the volume label (root entry against boot sector), the clean-shutdown
// marks, lost clusters and the stored free count.
//
// What counts as damage follows fsck.fat -n (dosfstools 4.2): a volume with
// problems is one it would change. Findings it passes (long names no host can
// use, short names in lower case or with characters only DOS refuses, a
// second label entry) are notes: worth telling, not damage.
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
  std::vector<std::string> notes;     // findings that are not damage
  bool closedCleanly = true;          // boot sector flag and FAT[1] bit clean
};

// Checks the volume; never writes.
CFatCheckReport CheckFatVolume(ISectorDevice* device);
