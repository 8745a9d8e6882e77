// The file-system factory: the host back end, a medium mounted by the
// virtual-disk driver, or the program's own FAT engine over a container.
#pragma once

#include <cstdint>
#include <vector>

#include "media/IFilesystem.h"

// Type selectors.
enum : int {
  FS_SELECT_CONTAINER = 0,  // open and unlock a container, mount the FAT engine
  FS_SELECT_HOST = 1,
  FS_SELECT_HOST_ENCRYPTED = 2,
};

// Data size of the opened container (total of its files minus 65536).
struct FS_DATA_SIZE {
  uint32_t dwLow;
  uint32_t dwHigh;
};

// out: the new file system (free with FS_DestroyInstance). path: the medium's
// drive string or a container path (selector 0), the drive for selector 2,
// unused for 1. selector: null or not 1/2 opens a container; on success it
// gets the new object's type. keyOut gets a copy of the data key (the caller
// overwrites it with zeros). readOnlyPassword tells whether the read-only
// password unlocked the medium, also when the volume is not FAT (status
// 0x8009). Returns a file-system status code.
uint32_t FS_CreateInstance(IFilesystem** out, const char16_t* path, bool readOnly, int* selector,
                           PFN_PASSWORD_CALLBACK callback, bool* readOnlyPassword, uint32_t sectorSize,
                           std::vector<uint8_t>* keyOut, FS_DATA_SIZE* dataSize);
void FS_DestroyInstance(IFilesystem* fs);
