// Replacing a file by another on a FAT volume, for the copy engine: the new
// data was written to a temporary file beside the old one and now takes the
// old one's place. FAT has no rename over an existing entry, and deleting
// the old file before renaming the new one would leave neither under the
// name at a power cut; instead the old entry is pointed at the new chain.
//
// Steps, each ended by a barrier (cache and device flushed):
//   1. the temporary entry (long-name parts and short entry) is marked
//      deleted; its chain stays allocated and is now owned by no entry;
//   2. the old entry (one 32-byte record: one sector) takes the new first
//      cluster, size, times and attributes, keeping its name and case;
//   3. the old chain is freed.
// A cut after 1 leaves the old file and the new chain as lost clusters;
// after 2 the new file and the old chain as lost clusters; during 3 part of
// the old chain as lost clusters. No state has a cluster in two chains.
// When every entry of the temporary file lies in the sector of the old
// entry, steps 1 and 2 meet in one sector write (the deletion is made first
// in the cached sector, so an early eviction still writes a safe state).
#include <cstring>

#include "fat/DirEntry.h"
#include "fat/FATFileSystem.h"
#include "fat/FatDirGuard.h"
#include "fat/FatNames.h"
#include "fat/FatResult.h"
#include "media/SectorDevice.h"
#include "platform/LastError.h"

using namespace FatDir;

namespace {
constexpr uint32_t kLookupMask = 0x37;

int ToUtf8(const char16_t* path, std::string* out) {
  size_t n = 0;
  while (path[n]) ++n;
  return FatUtf16ToUtf8(path, n, out);
}
}  // namespace

int CFATFileSystem::Barrier() {
  int rc = m_pVolume->FlushAll();
  return rc < 0 ? rc : m_pVolume->DeviceFlush();
}

int CFATFileSystem::Replace(const std::string& replacedPath, const std::string& replacementPath) {
  std::vector<std::string> rp = FatSplitPath(replacedPath), np = FatSplitPath(replacementPath);
  if (rp.empty() || np.empty()) return -FAT_EINVAL;
  const std::string rLast = rp.back(), nLast = np.back();
  rp.pop_back();
  np.pop_back();
  CFatDirGuard rd(this), nd(this);
  int rc = OpenDirByPath(rp, rd.Out());
  if (rc < 0) return rc;
  rc = OpenDirByPath(np, nd.Out());
  if (rc < 0) return rc;
  FatEntryRecord oldRec, newRec;
  rc = FindEntry(rd.Get(), rLast, kLookupMask, &oldRec);
  if (rc < 0) return rc;
  rc = FindEntry(nd.Get(), nLast, kLookupMask, &newRec);
  if (rc < 0) return rc;
  const uint32_t rDir = FirstCluster(rd.Get()), nDir = FirstCluster(nd.Get());
  if (rDir == nDir && oldRec.pos == newRec.pos) return -FAT_EINVAL;
  if ((oldRec.entry[kAttr] | newRec.entry[kAttr]) & (kAttrDirectory | kAttrVolume)) return -FAT_EISDIR;
  if (oldRec.entry[kAttr] & kAttrReadOnly) return -FAT_EACCES;
  if (IsBusy(rDir, oldRec.pos) || IsBusy(nDir, newRec.pos)) return -FAT_EBUSY;
  uint32_t oldChain = FatEntryCluster(oldRec.entry), newChain = FatEntryCluster(newRec.entry);
  if (!m_pVolume->IsFat32()) {
    oldChain &= 0xFFFF;
    newChain &= 0xFFFF;
  }
  if ((newChain != 0 && !m_pFat->IsDataCluster(newChain)) || (oldChain != 0 && oldChain == newChain))
    return -FAT_ENXIO;

  // The replacement's data, chain and entry are on the medium before any
  // entry changes.
  rc = Barrier();
  if (rc < 0) return rc;

  // Does every entry of the replacement lie in the old entry's sector?
  bool oneSector = rDir == nDir && newRec.sector == oldRec.sector;
  if (oneSector && newRec.lfnCount > 0) {
    uint8_t e[32];
    uint32_t sector = 0;
    const uint32_t firstPos = newRec.pos - newRec.lfnCount * 32;
    rc = DirEntryAt(nd.Get(), firstPos, e, &sector, nullptr);
    oneSector = rc == 0 && sector == oldRec.sector;
  }

  uint8_t updated[32];
  std::memcpy(updated, newRec.entry, 32);
  std::memcpy(updated + kName, oldRec.entry + kName, 11);
  updated[kCaseFlags] = oldRec.entry[kCaseFlags];
  updated[kAttr] = uint8_t(newRec.entry[kAttr] & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));

  // 1. The replacement's entry goes; its chain is kept.
  rc = MarkDeleted(nd.Get(), newRec.pos, newRec.lfnCount);
  if (rc == 0 && !oneSector) rc = Barrier();
  if (rc < 0) return rc;
  // 2. The old entry takes the new chain.
  rc = DirWriteEntry(rd.Get(), oldRec.pos, updated);
  if (rc < 0) {
    // The old entry still holds the old chain: the new one is let go.
    if (newChain != 0) m_pFat->FreeChain(newChain);
    Barrier();
    return rc;
  }
  rc = Barrier();
  if (rc < 0) return rc;
  // 3. The old chain is freed. The file is replaced whatever happens here; a
  // damaged old chain stays as lost clusters.
  if (oldChain != 0) m_pFat->FreeChain(oldChain);
  Barrier();
  return 0;
}

bool CFATFileSystem::ReplaceFile(const char16_t* replaced, const char16_t* replacement) {
  if (!m_pVolume || !replaced || !replacement) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string a, b;
  int rc = ToUtf8(replaced, &a);
  if (rc == 0) rc = ToUtf8(replacement, &b);
  if (rc == 0) rc = Replace(a, b);
  if (rc < 0) return Fail(rc);
  SetLastError(NO_ERROR);
  return true;
}
