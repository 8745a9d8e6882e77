/*
 * Checks and builds FAT32 FSInfo sectors. A sector counts as valid on its three signature words
 * alone. A built sector is zeroed first, so every byte outside the five stored fields reads 0.
 */
#include "fat/FSInfo.h"

#include <cstring>

#include "platform/Endian.h"

bool FatFsInfoValid(const uint8_t* s) {
  using namespace FatFsInfo;
  return LoadLE32(s + kLeadSig) == kLeadSigValue && LoadLE32(s + kStructSig) == kStructSigValue &&
         LoadLE32(s + kTrailSig) == kTrailSigValue;
}

void FatFsInfoBuild(uint8_t* s, uint32_t bytesPerSect, uint32_t freeCount, uint32_t nextFree) {
  using namespace FatFsInfo;
  std::memset(s, 0, bytesPerSect);
  StoreLE32(s + kLeadSig, kLeadSigValue);
  StoreLE32(s + kStructSig, kStructSigValue);
  // The free count and next-free hint are stored exactly as passed, with no range check.
  StoreLE32(s + kFreeCount, freeCount);
  StoreLE32(s + kNextFree, nextFree);
  StoreLE32(s + kTrailSig, kTrailSigValue);
}
