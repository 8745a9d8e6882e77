// The FAT32 FSInfo sector: free-cluster count and next-free hint.
#pragma once

#include <cstdint>

namespace FatFsInfo {
constexpr uint32_t kLeadSig = 0;  // u32 0x41615252
constexpr uint32_t kStructSig = 484;  // u32 0x61417272
constexpr uint32_t kFreeCount = 488;
constexpr uint32_t kNextFree = 492;
constexpr uint32_t kTrailSig = 508;  // u32 0xAA550000
constexpr uint32_t kLeadSigValue = 0x41615252;
constexpr uint32_t kStructSigValue = 0x61417272;
constexpr uint32_t kTrailSigValue = 0xAA550000;
}  // namespace FatFsInfo

// True when all three signatures are in place.
bool FatFsInfoValid(const uint8_t* sector);
// Writes a complete FSInfo sector (the buffer is bytesPerSect long).
void FatFsInfoBuild(uint8_t* sector, uint32_t bytesPerSect, uint32_t freeCount, uint32_t nextFree);
