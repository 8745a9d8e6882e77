// Directories and names of the FAT engine: path resolution, reading entries
// with their long names, lookup, entry creation with short-name tails,
// deletion, directory creation and removal, rename and move, listings.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "fat/DirEntry.h"
#include "fat/FATFileSystem.h"
#include "fat/FatDirIndex.h"
#include "fat/FatDirGuard.h"
#include "fat/FatNames.h"
#include "media/PartialCopyName.h"
#include "fat/FatResult.h"
#include "platform/Endian.h"

using namespace FatDir;

namespace {
constexpr uint32_t kMaxDirBytes = 65536u * 32u;
constexpr uint32_t kLookupMask = 0x37;
// Attribute mask: a candidate's attributes lie within the low byte and hold
// every bit of the high byte.
bool PassesMask(uint8_t attr, uint32_t mask) {
  const uint8_t allowed = uint8_t(mask), required = uint8_t(mask >> 8);
  return (attr & ~allowed) == 0 && (attr & required) == required;
}
}  // namespace


std::vector<std::string> FatSplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  return parts;
}

void CFATFileSystem::InitRootHandle(CFatHandle* h) {
  std::memset(h->m_aEntry, 0, 32);
  h->m_aEntry[kAttr] = kAttrDirectory;
  h->m_bFixedRoot = m_pVolume->HasFixedRoot();
  if (!h->m_bFixedRoot) FatEntrySetCluster(h->m_aEntry, m_pVolume->root_clust());
  h->m_bRoot = true;
  h->m_nParentCluster = 0;
  h->m_nEntryPos = 0xFFFFFFFFu;
  h->m_nEntrySector = 0;
  h->m_nEntryOffset = 0;
  h->m_nPosition = 0;
  h->m_bCursorValid = false;
  h->m_bChanged = 0;
  h->m_aPath.clear();
}

void CFATFileSystem::FillFromRecord(CFatHandle* h, CFatHandle* dir, const FatEntryRecord& rec) {
  // dir may be h itself (a walk re-points its handle): take its values first.
  const uint32_t parent = FirstCluster(dir);
  std::vector<uint32_t> path = dir->m_aPath;
  path.push_back(parent);
  std::memcpy(h->m_aEntry, rec.entry, 32);
  h->m_nParentCluster = parent;
  h->m_nEntryPos = rec.pos;
  h->m_nEntrySector = rec.sector;
  h->m_nEntryOffset = rec.offset;
  h->m_nPosition = 0;
  h->m_bCursorValid = false;
  h->m_bFixedRoot = false;
  h->m_bRoot = false;
  h->m_bChanged = 0;
  h->m_aPath.swap(path);
}

// A directory entry that leads back to a directory on its own path (or, with
// first cluster 0, to the root) would make the tree loop; it is not entered.
static bool LoopsBack(const CFatHandle* parent, uint32_t parentCluster, uint32_t cluster, uint32_t rootId) {
  const uint32_t id = cluster == 0 ? rootId : cluster;
  if (id == parentCluster || id == rootId) return true;
  return std::find(parent->m_aPath.begin(), parent->m_aPath.end(), id) != parent->m_aPath.end();
}

int CFATFileSystem::OpenDirByCluster(uint32_t cluster, int* index) {
  int rc = TakeHandle();
  if (rc < 0) return rc;
  *index = rc;
  CFatHandle* h = m_aHandles[rc].get();
  InitRootHandle(h);
  const bool fixedRoot = m_pVolume->HasFixedRoot();
  if (!(cluster == 0 && fixedRoot) && !(cluster == m_pVolume->root_clust() && !fixedRoot)) {
    // A directory reached by its cluster; its entry is not needed for walking.
    h->m_bRoot = false;
    h->m_bFixedRoot = false;
    FatEntrySetCluster(h->m_aEntry, cluster);
    h->m_nEntryPos = 0xFFFFFFFEu;
  }
  h->m_nFlags = FAT_O_READ | FAT_O_DIRECTORY;
  return 0;
}

int CFATFileSystem::OpenDirByPath(const std::vector<std::string>& parts, int* index) {
  int rc = OpenDirByCluster(m_pVolume->HasFixedRoot() ? 0 : m_pVolume->root_clust(), index);
  if (rc < 0) return rc;
  CFatHandle* h = m_aHandles[*index].get();
  h->m_nFlags = FAT_O_RDWR | FAT_O_DIRECTORY;
  const uint32_t rootId = m_pVolume->HasFixedRoot() ? 0 : m_pVolume->root_clust();
  for (const std::string& part : parts) {
    FatEntryRecord rec;
    rc = FindEntry(h, part, kLookupMask, &rec);
    if (rc == -FAT_ENOENT) rc = -FAT_ENOTDIR;
    if (rc == 0 && !(rec.entry[kAttr] & kAttrDirectory)) rc = -FAT_ENOTDIR;
    if (rc == 0) {
      uint32_t c = FatEntryCluster(rec.entry);
      if (!m_pVolume->IsFat32()) c &= 0xFFFF;
      if (LoopsBack(h, FirstCluster(h), c, rootId)) rc = -FAT_ENOTDIR;
    }
    if (rc < 0) {
      Release(*index);
      *index = -1;
      return rc;
    }
    FillFromRecord(h, h, rec);
  }
  return 0;
}

int CFATFileSystem::DirEntryAt(CFatHandle* d, uint32_t pos, uint8_t* entry, uint32_t* sector, uint32_t* offset) {
  if (pos >= kMaxDirBytes) return 1;
  const uint32_t bps = m_pVolume->bytes_per_sect();
  uint64_t s;
  if (d->m_bFixedRoot) {
    if (pos >= m_pVolume->max_rdir_entries() * 32) return 1;
    s = m_pVolume->first_root_sect() + pos / bps;
  } else {
    const uint32_t cb = m_pVolume->ClusterBytes();
    // An indexed directory's clusters are known: no walk along the chain.
    const CFatDirIndex* ix = nullptr;
    uint32_t key;
    if (!m_aDirIndexes.empty() && DirIndexKey(d, &key)) ix = CachedDirIndex(key);
    if (ix && pos / cb < ix->m_aClusters.size()) {
      s = m_pFat->ClusterToSector(ix->m_aClusters[pos / cb]) + (pos % cb) / bps;
    } else if (ix && !ix->m_aClusters.empty()) {
      // The index holds the whole chain: it ends before this position.
      return 1;
    } else {
      int rc = SeekCluster(d, pos / cb);
      if (rc != 0) return rc;
      s = m_pFat->ClusterToSector(d->m_nCurCluster) + (pos % cb) / bps;
    }
  }
  int slot = m_pVolume->GetSector(uint32_t(s));
  if (slot < 0) return slot;
  std::memcpy(entry, m_pVolume->SlotData(slot) + pos % bps, 32);
  if (sector) *sector = uint32_t(s);
  if (offset) *offset = pos % bps;
  return 0;
}

int CFATFileSystem::DirWriteEntry(CFatHandle* d, uint32_t pos, const uint8_t* entry) {
  uint8_t old[32];
  uint32_t sector = 0, offset = 0;
  int rc = DirEntryAt(d, pos, old, &sector, &offset);
  if (rc == 1) return -FAT_EFBIG;
  if (rc < 0) return rc;
  int slot = m_pVolume->GetSector(sector);
  if (slot < 0) return slot;
  uint32_t owner = 0;
  if (m_pVolume->IsHeld(slot, offset, &owner)) {
    if (entry[0] == kDeleted) {
      // A held entry taken back: the medium never showed it, and the slot
      // stays free there.
      m_pVolume->DropHold(slot, offset);
    } else if (owner == 0) {
      // A window held in order is written again: what it waits for goes out first.
      rc = m_pVolume->FlushSector(sector);
      if (rc < 0) return rc;
      slot = m_pVolume->GetSector(sector);
      if (slot < 0) return slot;
    }
  }
  uint32_t key;
  IndexNoteEntryWrite(DirIndexKey(d, &key) ? key : 0xFFFFFFFFu, sector, old, entry);
  std::memcpy(m_pVolume->SlotData(slot) + offset, entry, 32);
  m_pVolume->MarkDirty(slot, CFATVolume::kKindDir);
  return 0;
}

int CFATFileSystem::NextEntry(CFatHandle* d, uint32_t* pos, FatEntryRecord* rec) {
  if (!d->IsDirectory()) return -FAT_EBADF;
  std::vector<std::array<uint8_t, 32>> lfn;
  for (;;) {
    uint8_t e[32];
    uint32_t sector, offset;
    int rc = DirEntryAt(d, *pos, e, &sector, &offset);
    if (rc == 1) return -FAT_ENOENT;
    if (rc < 0) return rc;
    if (e[0] == kEndMarker) return -FAT_ENOENT;
    const uint32_t at = *pos;
    *pos += 32;
    if (e[0] == kDeleted) {
      lfn.clear();
      continue;
    }
    if (e[kAttr] == kAttrLongName) {
      std::array<uint8_t, 32> copy;
      std::memcpy(copy.data(), e, 32);
      lfn.push_back(copy);
      if (lfn.size() > 20) lfn.erase(lfn.begin());
      continue;
    }
    std::memcpy(rec->entry, e, 32);
    rec->pos = at;
    rec->sector = sector;
    rec->offset = offset;
    rec->lfnCount = 0;
    rec->shortName = FatShortNameText(e, 0, false);
    rec->longName.clear();
    // Long name: the entries just before, sequence 1, 2, ... walking back,
    // each with this short name's checksum, the last one marked 0x40.
    const uint8_t sum = FatShortNameChecksum(e);
    std::u16string units;
    uint32_t expected = 1;
    bool ok = false;
    for (size_t k = lfn.size(); k-- > 0;) {
      const uint8_t* l = lfn[k].data();
      if ((l[kLfnSeq] & 0x1F) != expected || l[kLfnChecksum] != sum) break;
      char16_t part[13];
      FatLfnUnits(l, part);
      units.append(part, 13);
      if (l[kLfnSeq] & kLfnLast) {
        ok = true;
        break;
      }
      ++expected;
    }
    if (ok) {
      size_t len = units.find(u'\0');
      if (len == std::u16string::npos) len = units.size();
      while (len > 0 && units[len - 1] == 0xFFFF) --len;
      // A long name that does not decode is ignored and the short name shown.
      if (len > 0 && FatUtf16ToUtf8(units.data(), len, &rec->longName) == 0) rec->lfnCount = expected;
      else rec->longName.clear();
    }
    if (rec->lfnCount == 0) rec->longName = FatShortNameText(e, e[kCaseFlags], true);
    return 0;
  }
}

int CFATFileSystem::FindEntry(CFatHandle* d, const std::string& name, uint32_t mask, FatEntryRecord* rec,
                              uint32_t from) {
  if (FatNameEquals(name, name) < 0) return -FAT_EILSEQ;
  if (from == 0) {
    int rc = IndexedFind(d, name, mask, rec);
    if (rc <= 0) return rc;
  }
  uint32_t pos = from;
  for (;;) {
    int rc = NextEntry(d, &pos, rec);
    if (rc < 0) return rc;
    if (!PassesMask(rec->entry[kAttr], mask)) continue;
    if (FatNameEquals(name, rec->longName) == 1 || FatNameEquals(name, rec->shortName) == 1) return 0;
  }
}

// 1: no index to look in (or it was found stale and dropped); else as
// FindEntry.
int CFATFileSystem::IndexedFind(CFatHandle* d, const std::string& name, uint32_t mask, FatEntryRecord* rec) {
  CFatDirIndex* ix = DirIndexFor(d);
  if (!ix) return 1;
  for (uint32_t pos : ix->Matches(name)) {
    if (LoadIndexedRecord(d, ix, pos, rec) != 0) return 1;
    if (PassesMask(rec->entry[kAttr], mask)) return 0;
  }
  return -FAT_ENOENT;
}

int CFATFileSystem::FindFreeRun(CFatHandle* d, uint32_t count, uint32_t* out) {
  {
    int rc = IndexedFreeRun(d, count, out);
    if (rc <= 0) return rc;
  }
  uint32_t run = 0, start = 0, pos = 0;
  for (;;) {
    uint8_t e[32] = {};
    int rc = DirEntryAt(d, pos, e, nullptr, nullptr);
    if (rc < 0) return rc;
    if (rc == 1) break;
    if (e[0] == kEndMarker || e[0] == kDeleted) {
      if (run == 0) start = pos;
      if (++run == count) {
        *out = start;
        return 0;
      }
    } else {
      run = 0;
    }
    pos += 32;
  }
  if (d->m_bFixedRoot || pos >= kMaxDirBytes) return -FAT_EFBIG;
  if (run == 0) start = pos;
  // Grow by zero-filled clusters until the run fits.
  const uint32_t cb = m_pVolume->ClusterBytes();
  while (run < count) {
    if (pos >= kMaxDirBytes) return -FAT_EFBIG;
    const uint64_t saved = d->m_nPosition;
    d->m_nPosition = pos;
    uint32_t written;
    int rc = WriteData(d, nullptr, cb, &written);
    d->m_nPosition = saved;
    if (rc < 0) return rc;
    rc = CacheGrownCluster(d, pos);
    if (rc < 0) return rc;
    pos += cb;
    run += cb / 32;
  }
  *out = start;
  return 0;
}

int CFATFileSystem::CacheGrownCluster(CFatHandle* d, uint32_t pos) {
  // The new cluster's zeros go to the cache as they went to the device: the
  // entries about to be made there need no read of them.
  const uint32_t cb = m_pVolume->ClusterBytes();
  int rc = SeekCluster(d, pos / cb);
  if (rc != 0) return rc < 0 ? rc : 0;
  static const uint8_t kZeroSector[4096] = {};
  const uint32_t bps = m_pVolume->bytes_per_sect();
  const uint64_t first = m_pFat->ClusterToSector(d->m_nCurCluster);
  for (uint32_t k = 0; bps <= sizeof kZeroSector && k < cb / bps; ++k) {
    rc = m_pVolume->GetSector(uint32_t(first + k), kZeroSector);
    if (rc < 0) return rc;
  }
  return 0;
}

int CFATFileSystem::CreateEntry(CFatHandle* d, const uint8_t* image, const std::string& longName, uint32_t firstTail,
                                FatEntryRecord* rec, bool ordered, uint32_t owner) {
  std::u16string units;
  if (FatUtf8ToUtf16(longName, &units) < 0) return -FAT_EILSEQ;
  if (units.size() > kMaxLongUnits) return -FAT_ENAMETOOLONG;
  uint8_t sn[11];
  int flags = 0;
  int rc = FatMakeShortName(longName, false, sn, &flags);
  if (rc < 0) return rc;
  uint8_t entry[32];
  std::memcpy(entry, image, 32);
  uint32_t k = 0;
  if (flags == 0) {
    uint8_t pattern[11];
    bool wild;
    if (FatMakePattern(longName, pattern, &wild) < 0 || wild) return -FAT_EINVAL;
    // Shown as stored: no lower-case flags on a name that is upper case 8.3.
    entry[kCaseFlags] = 0;
  } else {
    CFatDirIndex* ix = (flags & FAT_SN_LOSSY) ? DirIndexFor(d) : nullptr;
    if (ix) {
      const uint32_t n = ix->ChooseTail(sn, firstTail);
      if (n > 65535) return -FAT_EEXIST;
      FatApplyTail(sn, n);
    } else if (flags & FAT_SN_LOSSY) {
      // Every short name in use, up to the end marker.
      std::set<std::string> used;
      for (uint32_t pos = 0;; pos += 32) {
        uint8_t e[32];
        rc = DirEntryAt(d, pos, e, nullptr, nullptr);
        if (rc < 0) return rc;
        if (rc == 1 || e[0] == kEndMarker) break;
        if (e[0] != kDeleted && e[kAttr] != kAttrLongName) used.insert(std::string(reinterpret_cast<char*>(e), 11));
      }
      uint32_t n = firstTail;
      uint8_t candidate[11];
      for (; n <= 65535; ++n) {
        std::memcpy(candidate, sn, 11);
        FatApplyTail(candidate, n);
        if (!used.count(std::string(reinterpret_cast<char*>(candidate), 11))) break;
      }
      if (n > 65535) return -FAT_EEXIST;
      std::memcpy(sn, candidate, 11);
    }
    k = uint32_t((units.size() + kLfnUnits - 1) / kLfnUnits);
  }
  std::memcpy(entry, sn, 11);
  uint32_t pos;
  rc = FindFreeRun(d, k + 1, &pos);
  if (rc < 0) return rc;
  const uint8_t sum = FatShortNameChecksum(sn);
  // The index learns of the new entry below, once it is whole; a failure
  // part-way drops it.
  const uint32_t shortPos = pos + k * 32;
  // The slots as they were, for entries held back.
  struct Window {
    uint32_t sector, offset;
    uint8_t prior[32];
  };
  std::vector<Window> windows(k + 1);
  for (uint32_t i = 0; i <= k && rc == 0; ++i) {
    rc = DirEntryAt(d, pos + i * 32, windows[i].prior, &windows[i].sector, &windows[i].offset);
    if (rc > 0) rc = -FAT_EIO;
  }
  m_bManagedDirWrite = true;
  for (uint32_t i = k; i >= 1 && rc == 0; --i) {
    uint8_t l[32];
    FatLfnBuild(l, units, i - 1, i == k, sum);
    rc = DirWriteEntry(d, pos + (k - i) * 32, l);
  }
  if (rc == 0) rc = DirWriteEntry(d, shortPos, entry);
  m_bManagedDirWrite = false;
  // Long-name parts in another sector are on the medium before the short
  // entry that claims them: it is held back until the next write of the
  // directory sectors puts them out first.
  std::vector<uint32_t> lfnSectors;
  for (uint32_t i = 0; i < k; ++i)
    if (windows[i].sector != windows[k].sector &&
        std::find(lfnSectors.begin(), lfnSectors.end(), windows[i].sector) == lfnSectors.end())
      lfnSectors.push_back(windows[i].sector);
  const bool spans = !lfnSectors.empty();
  for (uint32_t i = 0; rc == 0 && i <= k && (owner || (ordered && spans)); ++i) {
    if (!owner && i < k) continue;
    const int slot = m_pVolume->GetSector(windows[i].sector);
    if (slot < 0) {
      rc = slot;
      break;
    }
    m_pVolume->HoldWindow(slot, windows[i].offset, windows[i].prior, owner, i == k && ordered && spans,
                          lfnSectors.data(), uint32_t(lfnSectors.size()));
  }
  uint32_t key;
  if (rc < 0) {
    if (DirIndexKey(d, &key)) DropDirIndex(key);
    return rc;
  }
  IndexNoteCreated(d, pos, k);
  uint8_t check[32];
  rc = DirEntryAt(d, shortPos, check, &rec->sector, &rec->offset);
  if (rc != 0) return rc < 0 ? rc : -FAT_EIO;
  std::memcpy(rec->entry, entry, 32);
  rec->pos = shortPos;
  rec->lfnCount = k;
  rec->longName = longName;
  rec->shortName = FatShortNameText(sn, 0, false);
  return 0;
}

int CFATFileSystem::MarkDeleted(CFatHandle* d, uint32_t pos, uint32_t lfnCount, bool ordered) {
  m_bManagedDirWrite = true;
  // The short entry goes first: long-name parts left behind by a cut claim
  // nothing, while a short entry whose parts went first would show a name
  // made of whatever precedes it.
  uint8_t e[32];
  uint32_t shortSector = 0;
  int rc = DirEntryAt(d, pos, e, &shortSector, nullptr);
  if (rc != 0) rc = rc < 0 ? rc : -FAT_EIO;
  e[0] = kDeleted;
  if (rc == 0) rc = DirWriteEntry(d, pos, e);
  const uint32_t lfnSlots = pos / 32 < lfnCount ? pos / 32 : lfnCount;
  if (rc == 0 && ordered && lfnSlots > 0) {
    uint8_t first[32];
    uint32_t firstSector = 0;
    rc = DirEntryAt(d, pos - lfnSlots * 32, first, &firstSector, nullptr);
    if (rc != 0) {
      rc = rc < 0 ? rc : -FAT_EIO;
    } else if (firstSector != shortSector) {
      rc = m_pVolume->FlushSector(shortSector);
      if (rc == 0) rc = m_pVolume->DeviceFlush();
    }
  }
  for (uint32_t i = lfnSlots; i >= 1 && rc == 0; --i) {
    rc = DirEntryAt(d, pos - i * 32, e, nullptr, nullptr);
    if (rc != 0) rc = rc < 0 ? rc : -FAT_EIO;
    e[0] = kDeleted;
    if (rc == 0) rc = DirWriteEntry(d, pos - i * 32, e);
  }
  m_bManagedDirWrite = false;
  uint32_t key;
  if (rc < 0) {
    if (DirIndexKey(d, &key)) DropDirIndex(key);
    return rc;
  }
  IndexNoteDeleted(d, pos, lfnCount);
  return 0;
}

bool CFATFileSystem::IsBusy(uint32_t parentCluster, uint32_t entryPos) const {
  for (const auto& g : m_aHandles)
    if (g->m_nOpenCount && !g->m_bRoot && g->m_nParentCluster == parentCluster && g->m_nEntryPos == entryPos)
      return true;
  return false;
}

// True when every entry other than "." and ".." is deleted (strict: the
// first two must be "." and "..").
bool CFATFileSystem::DirIsEmpty(CFatHandle* d, int* rcOut, bool strict) {
  *rcOut = 0;
  for (uint32_t pos = 0;; pos += 32) {
    uint8_t e[32];
    int rc = DirEntryAt(d, pos, e, nullptr, nullptr);
    if (rc < 0) {
      *rcOut = rc;
      return false;
    }
    if (rc == 1 || e[0] == kEndMarker) return !(strict && pos < 64);
    if (strict && pos == 0) {
      if (std::memcmp(e, kDotName, 11) != 0) return false;
      continue;
    }
    if (strict && pos == 32) {
      if (std::memcmp(e, kDotDotName, 11) != 0) return false;
      continue;
    }
    if (e[0] == kDeleted || e[kAttr] == kAttrLongName) {
      // Long-name entries without a live short entry are leftovers.
      continue;
    }
    if (!strict && FatEntryIsDotName(e)) continue;
    return false;
  }
}

int CFATFileSystem::Delete(const std::string& path, uint32_t mask) {
  std::vector<std::string> parts = FatSplitPath(path);
  if (parts.empty()) return -FAT_EBUSY;
  const std::string last = parts.back();
  parts.pop_back();
  CFatDirGuard d(this);
  int rc = OpenDirByPath(parts, d.Out());
  if (rc < 0) return rc;
  const bool wild = FatHasWildcards(last);
  uint8_t pattern[11];
  bool patternWild = false;
  const bool havePattern = wild && FatMakePattern(last, pattern, &patternWild) == 0;
  const uint32_t rootId = m_pVolume->HasFixedRoot() ? 0 : m_pVolume->root_clust();
  const uint32_t dirCluster = FirstCluster(d.Get());
  int deleted = 0;
  uint32_t pos = 0;
  // A plain name is looked up in the directory's index; should the index go
  // on the way, the scan takes over after the last entry handled.
  uint32_t key = 0;
  std::vector<uint32_t> matches;
  size_t nextMatch = 0;
  bool indexed = !wild && FatNameEquals(last, last) >= 0 && DirIndexFor(d.Get()) != nullptr;
  if (indexed) {
    DirIndexKey(d.Get(), &key);
    matches = CachedDirIndex(key)->Matches(last);
  }
  for (;;) {
    FatEntryRecord rec;
    CFatDirIndex* ix = indexed ? CachedDirIndex(key) : nullptr;
    if (ix && nextMatch < matches.size() && LoadIndexedRecord(d.Get(), ix, matches[nextMatch], &rec) != 0) ix = nullptr;
    if (ix) {
      if (nextMatch == matches.size()) break;
      pos = matches[nextMatch++] + 32;
      rc = 0;
    } else {
      indexed = false;
      rc = NextEntry(d.Get(), &pos, &rec);
    }
    if (rc == -FAT_ENOENT) break;
    if (rc < 0) return rc;
    if (!PassesMask(rec.entry[kAttr], mask) || FatEntryIsDotName(rec.entry)) continue;
    bool match;
    if (wild) {
      int m = FatMatchLongPattern(last, rec.longName);
      if (m < 0) return m;
      match = m == 1 || (havePattern && FatMatchShortPattern(pattern, rec.entry));
    } else {
      int a = FatNameEquals(last, rec.longName), b = FatNameEquals(last, rec.shortName);
      if (a < 0) return a;
      match = a == 1 || b == 1;
    }
    if (!match) continue;
    if (rec.entry[kAttr] & kAttrReadOnly) return -FAT_EACCES;
    if (IsBusy(dirCluster, rec.pos)) return -FAT_EBUSY;
    uint32_t cluster = FatEntryCluster(rec.entry);
    if (!m_pVolume->IsFat32()) cluster &= 0xFFFF;
    bool freeChain = cluster != 0;
    if (rec.entry[kAttr] & kAttrDirectory) {
      if (LoopsBack(d.Get(), dirCluster, cluster, rootId)) {
        // An entry that leads back up the tree: drop the entry, keep the clusters.
        freeChain = false;
      } else {
        // Removing a directory that still holds entries would strand them.
        CFatDirGuard sub(this);
        rc = OpenDirByCluster(cluster, sub.Out());
        if (rc < 0) return rc;
        int erc;
        bool empty = DirIsEmpty(sub.Get(), &erc, false);
        if (erc < 0) return erc;
        if (!empty) return -FAT_ENOTEMPTY;
      }
    }
    // The entry goes first and reaches the medium before its clusters are
    // freed: a cut in between leaves lost clusters, never an entry that
    // names free (or reused) ones.
    rc = MarkDeleted(d.Get(), rec.pos, rec.lfnCount);
    if (rc < 0) return rc;
    if (freeChain) {
      rc = Barrier();
      if (rc == 0) rc = m_pFat->FreeChain(cluster);
      if (rc < 0) return rc;
    }
    ++deleted;
  }
  return deleted ? 0 : -FAT_ENOENT;
}

int CFATFileSystem::MakeDirectory(const std::string& path) {
  std::vector<std::string> parts = FatSplitPath(path);
  if (parts.empty()) return -FAT_EEXIST;
  int index;
  int rc = OpenPath(path, FAT_O_CREAT | FAT_O_EXCL | FAT_O_DIRECTORY | FAT_O_SYNC | FAT_O_RDWR, kAttrDirectory, 0,
                    &index);
  if (rc < 0) return rc;
  CFatHandle* h = m_aHandles[index].get();
  uint32_t written;
  rc = WriteData(h, nullptr, m_pVolume->ClusterBytes(), &written);
  if (rc == 0) {
    uint8_t dot[32], dotdot[32];
    std::memcpy(dot, h->m_aEntry, 32);
    std::memcpy(dot, kDotName, 11);
    std::memcpy(dotdot, h->m_aEntry, 32);
    std::memcpy(dotdot, kDotDotName, 11);
    const uint32_t parent = h->m_nParentCluster;
    const bool parentIsRoot = parent == 0 || (!m_pVolume->HasFixedRoot() && parent == m_pVolume->root_clust());
    FatEntrySetCluster(dotdot, parentIsRoot ? 0 : parent);
    // The new cluster is written whole, "." and ".." included, as contents:
    // it reaches the medium before the entry that names it.
    const uint32_t first = FirstCluster(h);
    std::vector<uint8_t> head(m_pVolume->bytes_per_sect(), 0);
    std::memcpy(head.data(), dot, 32);
    std::memcpy(head.data() + 32, dotdot, 32);
    rc = m_pFat->IsDataCluster(first) ? m_pVolume->WriteRun(uint32_t(m_pFat->ClusterToSector(first)), 1, head.data())
                                      : -FAT_EIO;
  }
  int rr = Release(index);
  if (rc < 0) {
    // Leave no directory entry without a sound cluster behind.
    Delete(path, 0xFF);
    return rc;
  }
  return rr;
}

int CFATFileSystem::RemoveDir(const std::string& path) {
  std::vector<std::string> parts = FatSplitPath(path);
  if (parts.empty()) return -FAT_EBUSY;
  {
    CFatDirGuard h(this);
    int rc = OpenPath(path, FAT_O_READ | FAT_O_DIRECTORY, 0, 0, h.Out());
    if (rc < 0) return rc;
    if (h->m_bRoot) return -FAT_EBUSY;
    int erc;
    bool empty = DirIsEmpty(h.Get(), &erc, true);
    if (erc < 0) return erc;
    if (!empty) return -FAT_ENOTEMPTY;
  }
  return Delete(path, 0x1000 | kLookupMask);
}

int CFATFileSystem::Rename(const std::string& oldPath, const std::string& newPath) {
  std::vector<std::string> op = FatSplitPath(oldPath), np = FatSplitPath(newPath);
  if (op.empty() || np.empty()) return -FAT_EINVAL;
  const std::string oldLast = op.back(), newLast = np.back();
  op.pop_back();
  np.pop_back();
  CFatDirGuard od(this), nd(this);
  int rc = OpenDirByPath(op, od.Out());
  if (rc < 0) return rc;
  FatEntryRecord rec;
  rc = FindEntry(od.Get(), oldLast, kLookupMask, &rec);
  if (rc < 0) return rc;
  const uint32_t oldDir = FirstCluster(od.Get());
  if (IsBusy(oldDir, rec.pos)) return -FAT_EBUSY;
  rc = OpenDirByPath(np, nd.Out());
  if (rc < 0) return rc;
  const uint32_t newDir = FirstCluster(nd.Get());
  FatEntryRecord existing;
  rc = FindEntry(nd.Get(), newLast, kLookupMask, &existing);
  if (rc == 0 && !(newDir == oldDir && existing.pos == rec.pos)) return -FAT_EEXIST;
  if (rc < 0 && rc != -FAT_ENOENT) return rc;
  const bool isDir = (rec.entry[kAttr] & kAttrDirectory) != 0;
  uint32_t cluster = FatEntryCluster(rec.entry);
  if (!m_pVolume->IsFat32()) cluster &= 0xFFFF;
  if (isDir && newDir != oldDir) {
    // A directory cannot move into itself or below itself.
    const auto& path = nd->m_aPath;
    if (cluster == newDir || std::find(path.begin(), path.end(), cluster) != path.end()) return -FAT_EINVAL;
  }
  // The new entry is whole on the medium before the old one goes: a cut
  // leaves the old name, both names, or the new one; never neither. When the
  // old entry lies in one sector and the new one lands in that sector too,
  // one sector write does the whole rename. Otherwise, within one folder, the
  // new entry is made beside the live old one: it never rewrites the old
  // one's slots across a sector boundary (no order of two writes keeps a name
  // there) nor takes its short name.
  rc = Barrier();
  if (rc < 0) return rc;
  const uint32_t oldLfn = rec.pos / 32 < rec.lfnCount ? rec.pos / 32 : rec.lfnCount;
  const uint32_t oldFirst = rec.pos - oldLfn * 32;
  uint32_t oldSector = 0, oldFirstSector = 0;
  std::vector<uint8_t> oldSlots((oldLfn + 1) * 32);
  for (uint32_t i = 0; i <= oldLfn; ++i) {
    rc = DirEntryAt(od.Get(), oldFirst + i * 32, &oldSlots[i * 32], i == 0 ? &oldFirstSector : &oldSector, nullptr);
    if (rc != 0) return rc < 0 ? rc : -FAT_EIO;
  }
  if (oldLfn == 0) oldSector = oldFirstSector;
  // A copy under its temporary name is no file of the user's yet (its source
  // still holds the data), and the sweep that removes leftovers deletes a
  // temporary whose final name exists: were both names on the medium, it
  // would free the chain the final file holds. Its entry goes first.
  std::u16string oldUnits;
  QxPartialCopyOrigin origin;
  const bool fromTemporary =
      FatUtf8ToUtf16(rec.longName.empty() ? oldLast : rec.longName, &oldUnits) >= 0 &&
      QxIsPartialCopyName(oldUnits, &origin);
  bool deleteFirst = fromTemporary || oldFirstSector == oldSector;
  if (deleteFirst) {
    rc = MarkDeleted(od.Get(), rec.pos, rec.lfnCount);
    if (rc < 0) return rc;
    if (newDir == oldDir && !fromTemporary) {
      // Where the new entry will go: the same first fit CreateEntry makes.
      std::u16string units;
      uint8_t sn[11];
      int flags = 0;
      uint32_t k = 0;
      if (FatUtf8ToUtf16(newLast, &units) >= 0 && FatMakeShortName(newLast, false, sn, &flags) >= 0 && flags != 0)
        k = uint32_t((units.size() + kLfnUnits - 1) / kLfnUnits);
      uint32_t run = 0;
      rc = FindFreeRun(nd.Get(), k + 1, &run);
      bool touches = false, inside = true;
      for (uint32_t i = 0; rc == 0 && i <= k; ++i) {
        uint8_t e[32];
        uint32_t sector = 0;
        if (DirEntryAt(nd.Get(), run + i * 32, e, &sector, nullptr) != 0) break;
        if (sector == oldSector) touches = true;
        else inside = false;
      }
      if (rc == 0 && !(touches && inside)) {
        // Not one sector write: the old entry comes back and the new one goes
        // beside it, under a short name of its own (two live entries must not
        // share one, as they would had the new one taken the old one's tail).
        for (uint32_t i = 0; i <= oldLfn && rc == 0; ++i) rc = DirWriteEntry(od.Get(), oldFirst + i * 32, &oldSlots[i * 32]);
        if (rc < 0) return rc;
        deleteFirst = false;
      }
      rc = 0;
    }
  }
  FatEntryRecord created;
  rc = CreateEntry(nd.Get(), rec.entry, newLast, 1, &created);
  if (rc < 0 && deleteFirst) {
    FatEntryRecord back;
    CreateEntry(od.Get(), rec.entry, rec.longName, 1, &back, false);
    return rc;
  }
  if (rc == -FAT_EFBIG || rc == -FAT_ENOSPC) {
    // No room beside the old entry: the new one takes its slots.
    rc = MarkDeleted(od.Get(), rec.pos, rec.lfnCount, false);
    if (rc < 0) return rc;
    rc = CreateEntry(nd.Get(), rec.entry, newLast, 1, &created, false);
    if (rc < 0) {
      FatEntryRecord back;
      CreateEntry(od.Get(), rec.entry, rec.longName, 1, &back, false);
      return rc;
    }
    deleteFirst = true;
  }
  if (rc < 0) return rc;
  rc = m_pVolume->FlushSector(created.sector);
  if (rc == 0) rc = m_pVolume->DeviceFlush();
  if (rc == 0 && !deleteFirst) rc = MarkDeleted(od.Get(), rec.pos, rec.lfnCount);
  if (rc < 0) return rc;
  if (isDir && newDir != oldDir && cluster != 0) {
    // The moved directory's ".." follows it to its new parent.
    CFatDirGuard sub(this);
    rc = OpenDirByCluster(cluster, sub.Out());
    if (rc < 0) return rc;
    uint8_t e[32];
    if (DirEntryAt(sub.Get(), 32, e, nullptr, nullptr) == 0 && std::memcmp(e, kDotDotName, 11) == 0) {
      const bool toRoot = nd->m_bRoot;
      FatEntrySetCluster(e, toRoot ? 0 : newDir);
      rc = DirWriteEntry(sub.Get(), 32, e);
      if (rc < 0) return rc;
    }
  }
  return 0;
}

int CFATFileSystem::OpenPath(const std::string& path, uint32_t flags, uint8_t attributes, uint32_t firstTail,
                             int* index) {
  *index = -1;
  if ((flags & FAT_O_ACCMODE) == 3) return -FAT_EINVAL;
  std::vector<std::string> parts = FatSplitPath(path);
  // created: the entry was made by this call; a file created read-only is
  // still written through the handle that made it (as on Windows).
  auto checks = [&](CFatHandle* h, bool created) -> int {
    if (h->IsDirectory() && !(flags & FAT_O_DIRECTORY)) return -FAT_EISDIR;
    if (!h->IsDirectory() && (flags & FAT_O_DIRECTORY)) return -FAT_ENOTDIR;
    if (!created && (flags & FAT_O_ACCMODE) != FAT_O_READ && !h->IsDirectory() &&
        (h->m_aEntry[kAttr] & kAttrReadOnly))
      return -FAT_EACCES;
    return 0;
  };
  if (parts.empty()) {
    int rc = OpenDirByCluster(m_pVolume->HasFixedRoot() ? 0 : m_pVolume->root_clust(), index);
    if (rc < 0) return rc;
    m_aHandles[*index]->m_nFlags = flags;
    rc = checks(m_aHandles[*index].get(), false);
    if (rc < 0) {
      Release(*index);
      *index = -1;
      return rc;
    }
    return 1;
  }
  const std::string last = parts.back();
  parts.pop_back();
  CFatDirGuard d(this);
  int rc = OpenDirByPath(parts, d.Out());
  if (rc < 0) return rc;
  FatEntryRecord rec;
  rc = FindEntry(d.Get(), last, kLookupMask, &rec);
  int result = 1;
  uint32_t owner = 0;
  if (rc == -FAT_ENOENT) {
    if (!(flags & FAT_O_CREAT)) return (flags & FAT_O_DIRECTORY) ? -FAT_ENOTDIR : -FAT_ENOENT;
    uint8_t image[32] = {};
    image[kAttr] = attributes;
    FatEntryStampNew(image);
    // A file made whole before its name shows: the entry is held back until
    // a flush through the handle.
    owner = (flags & FAT_O_WHOLE) && !(flags & FAT_O_DIRECTORY) ? m_pVolume->NewHoldOwner() : 0;
    rc = CreateEntry(d.Get(), image, last, firstTail, &rec, true, owner);
    if (rc < 0) {
      m_pVolume->ReleasePending(owner);
      return rc;
    }
    result = 2;
  } else if (rc < 0) {
    return rc;
  } else {
    if ((flags & FAT_O_CREAT) && (flags & FAT_O_EXCL)) return -FAT_EEXIST;
    if (rec.entry[kAttr] & kAttrDirectory) {
      uint32_t c = FatEntryCluster(rec.entry);
      if (!m_pVolume->IsFat32()) c &= 0xFFFF;
      if (LoopsBack(d.Get(), FirstCluster(d.Get()), c, m_pVolume->HasFixedRoot() ? 0 : m_pVolume->root_clust()))
        return -FAT_ENOTDIR;
    }
  }
  rc = TakeHandle();
  if (rc < 0) {
    m_pVolume->ReleasePending(owner);
    return rc;
  }
  *index = rc;
  CFatHandle* h = m_aHandles[rc].get();
  FillFromRecord(h, d.Get(), rec);
  h->m_nFlags = flags;
  h->m_bCreated = result == 2;
  h->m_nHoldOwner = owner;
  rc = checks(h, result == 2);
  if (rc == 0 && result == 1 && (flags & FAT_O_TRUNC) && !h->IsDirectory()) {
    // Truncation is a write: a handle without write access may not do it.
    rc = (flags & FAT_O_ACCMODE) == FAT_O_READ ? -FAT_EACCES : Truncate(h, 0);
    result = 3;
  }
  if (rc < 0) {
    Release(*index);
    *index = -1;
    return rc;
  }
  return result;
}
