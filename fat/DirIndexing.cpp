// Directory indexes of the FAT engine: building one with the engine's own
// scan, the bounded cache of indexed directories, reading an indexed entry,
// and the rules that keep an index equal to what a scan would find
// (docs/formats.md, "Directory index").
//
// Coherence. Every change the engine makes to a directory's entries goes
// through CreateEntry and MarkDeleted (which report it), DirWriteEntry or
// WriteEntryBack (which drop the index when a name, the case byte or the
// long-name mark of an entry changes behind it). A change to the chain of an
// indexed directory drops its index, except the growth the index itself
// asked for; so does a file or another directory writing into its clusters
// (a cross-linked, damaged volume). Whatever the index yields is checked
// against the entry on the medium before use; a mismatch drops the index
// and the operation falls back to the scan. A directory that cannot be
// scanned whole (read error, broken or looping chain) is not indexed.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "fat/DirEntry.h"
#include "fat/FATFileSystem.h"
#include "fat/FatDirIndex.h"
#include "fat/FatNames.h"
#include "fat/FatResult.h"

using namespace FatDir;

namespace {
constexpr uint32_t kMaxDirBytes = 65536u * 32u;
// Bounds of the cache: directories, and slots over all of them (a slot
// costs some 100-200 bytes in the index at most).
constexpr size_t kMaxIndexedDirs = 16;
constexpr uint64_t kMaxIndexedSlots = 131072;
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

bool IsFreeSlot(const uint8_t* e) { return e[0] == kEndMarker || e[0] == kDeleted; }

// Takes an entry as a scan read it (its long name decoded) into the index.
void AddRecord(CFatDirIndex* ix, FatEntryRecord* rec) {
  CFatDirIndex::Entry e;
  e.lfnCount = rec->lfnCount;
  std::memcpy(e.name, rec->entry, 11);
  e.caseFlags = rec->entry[kCaseFlags];
  e.longName = std::move(rec->longName);
  ix->AddEntry(rec->pos, std::move(e));
}
}  // namespace

void CFATFileSystem::SetDirIndexEnabled(bool enabled) {
  m_bDirIndexEnabled = enabled;
  if (!enabled) DropAllDirIndexes();
}

bool CFATFileSystem::DirIndexKey(const CFatHandle* d, uint32_t* key) const {
  if (d->m_bFixedRoot) {
    *key = 0;
    return true;
  }
  const uint32_t c = FirstCluster(d);
  if (c < 2) return false;
  *key = c;
  return true;
}

CFatDirIndex* CFATFileSystem::CachedDirIndex(uint32_t key) {
  for (auto& ix : m_aDirIndexes)
    if (ix->Key() == key) return ix.get();
  return nullptr;
}

void CFATFileSystem::DropDirIndex(uint32_t key) {
  for (size_t i = 0; i < m_aDirIndexes.size(); ++i) {
    if (m_aDirIndexes[i]->Key() != key) continue;
    for (uint32_t c : m_aDirIndexes[i]->m_aClusters) {
      auto it = m_mapIndexedClusters.find(c);
      if (it != m_mapIndexedClusters.end() && it->second == key) m_mapIndexedClusters.erase(it);
    }
    m_aDirIndexes.erase(m_aDirIndexes.begin() + long(i));
    return;
  }
}

void CFATFileSystem::DropAllDirIndexes() {
  m_aDirIndexes.clear();
  m_mapIndexedClusters.clear();
}

int CFATFileSystem::BuildDirIndex(CFatHandle* d, uint32_t key, std::unique_ptr<CFatDirIndex>* out) {
  auto ix = std::make_unique<CFatDirIndex>(key);
  if (!d->m_bFixedRoot) {
    // The clusters a scan passes through; one met twice is a loop, whose
    // entries would show at two places at once.
    const uint32_t cb = m_pVolume->ClusterBytes();
    std::unordered_set<uint32_t> seen;
    for (uint32_t idx = 0; uint64_t(idx) * cb < kMaxDirBytes; ++idx) {
      int rc = SeekCluster(d, idx);
      if (rc == 1) break;
      if (rc < 0) return rc;
      if (!seen.insert(d->m_nCurCluster).second) return -FAT_ENXIO;
      ix->m_aClusters.push_back(d->m_nCurCluster);
    }
  }
  uint32_t pos = 0;
  for (;;) {
    FatEntryRecord rec;
    int rc = NextEntry(d, &pos, &rec);
    if (rc == -FAT_ENOENT) break;
    if (rc < 0) return rc;
    AddRecord(ix.get(), &rec);
  }
  ix->m_nEndPos = pos;
  uint32_t p = 0, runStart = 0, run = 0;
  for (;; p += 32) {
    uint8_t e[32];
    int rc = DirEntryAt(d, p, e, nullptr, nullptr);
    if (rc < 0) return rc;
    if (rc == 1) break;
    if (IsFreeSlot(e)) {
      if (run++ == 0) runStart = p / 32;
    } else if (run) {
      ix->MarkFree(runStart, run);
      run = 0;
    }
  }
  if (run) ix->MarkFree(runStart, run);
  ix->m_nExtent = p;
  *out = std::move(ix);
  return 0;
}

CFatDirIndex* CFATFileSystem::DirIndexFor(CFatHandle* d) {
  uint32_t key;
  if (!m_bDirIndexEnabled || !m_pVolume || !d->IsDirectory() || !DirIndexKey(d, &key)) return nullptr;
  if (CFatDirIndex* ix = CachedDirIndex(key)) {
    ix->m_nLastUse = ++m_nIndexClock;
    return ix;
  }
  std::unique_ptr<CFatDirIndex> ix;
  if (BuildDirIndex(d, key, &ix) < 0) return nullptr;
  // Room: the least recently used go first.
  const uint64_t slots = ix->m_nExtent / 32;
  for (;;) {
    uint64_t held = 0;
    for (const auto& other : m_aDirIndexes) held += other->m_nExtent / 32;
    if (m_aDirIndexes.empty() || (m_aDirIndexes.size() < kMaxIndexedDirs && held + slots <= kMaxIndexedSlots)) break;
    auto lru = std::min_element(m_aDirIndexes.begin(), m_aDirIndexes.end(),
                                [](const auto& a, const auto& b) { return a->m_nLastUse < b->m_nLastUse; });
    DropDirIndex((*lru)->Key());
  }
  // Directories that share clusters (a damaged volume) are not indexed side
  // by side: the newer one stands.
  for (uint32_t c : ix->m_aClusters) {
    auto it = m_mapIndexedClusters.find(c);
    if (it != m_mapIndexedClusters.end()) DropDirIndex(it->second);
  }
  for (uint32_t c : ix->m_aClusters) m_mapIndexedClusters[c] = key;
  ix->m_nLastUse = ++m_nIndexClock;
  m_aDirIndexes.push_back(std::move(ix));
  return m_aDirIndexes.back().get();
}

int CFATFileSystem::LoadIndexedRecord(CFatHandle* d, CFatDirIndex* ix, uint32_t pos, FatEntryRecord* rec) {
  const CFatDirIndex::Entry* e = ix->At(pos);
  uint8_t raw[32];
  uint32_t sector = 0, offset = 0;
  const bool same = e && DirEntryAt(d, pos, raw, &sector, &offset) == 0 && std::memcmp(raw, e->name, 11) == 0 &&
                    raw[kCaseFlags] == e->caseFlags && !IsFreeSlot(raw) && raw[kAttr] != kAttrLongName;
  if (!same) {
    DropDirIndex(ix->Key());
    return 1;
  }
  std::memcpy(rec->entry, raw, 32);
  rec->pos = pos;
  rec->sector = sector;
  rec->offset = offset;
  rec->lfnCount = e->lfnCount;
  rec->longName = e->longName;
  rec->shortName = FatShortNameText(raw, 0, false);
  return 0;
}

void CFATFileSystem::IndexNoteCreated(CFatHandle* d, uint32_t pos, uint32_t lfnCount) {
  uint32_t key;
  if (!DirIndexKey(d, &key)) return;
  CFatDirIndex* ix = CachedDirIndex(key);
  if (!ix) return;
  const uint32_t count = lfnCount + 1, end = pos + count * 32;
  ix->MarkUsed(pos / 32, count);
  // Past the end marker a scan does not see the entry.
  if (pos > ix->m_nEndPos) return;
  if (end > ix->m_nEndPos) {
    // The entry took the end marker's place: the next slot must end the
    // directory too, or entries beyond would come into view.
    uint8_t next[32];
    const int rc = DirEntryAt(d, end, next, nullptr, nullptr);
    if (rc < 0 || (rc == 0 && next[0] != kEndMarker)) return DropDirIndex(key);
    ix->m_nEndPos = end;
  }
  if (lfnCount == 0 && pos >= 32) {
    // A long-name entry left just before a short entry may claim it.
    uint8_t before[32];
    if (DirEntryAt(d, pos - 32, before, nullptr, nullptr) != 0 ||
        (!IsFreeSlot(before) && before[kAttr] == kAttrLongName))
      return DropDirIndex(key);
  }
  // The entry as a scan reads it (the long name decoded back).
  uint32_t p = pos;
  FatEntryRecord rec;
  if (NextEntry(d, &p, &rec) != 0 || rec.pos != pos + lfnCount * 32 || rec.lfnCount != lfnCount)
    return DropDirIndex(key);
  AddRecord(ix, &rec);
}

void CFATFileSystem::IndexNoteDeleted(CFatHandle* d, uint32_t pos, uint32_t lfnCount) {
  uint32_t key;
  if (!DirIndexKey(d, &key)) return;
  CFatDirIndex* ix = CachedDirIndex(key);
  if (!ix) return;
  const CFatDirIndex::Entry* e = ix->At(pos);
  if (!e || e->lfnCount != lfnCount || pos < lfnCount * 32) return DropDirIndex(key);
  ix->RemoveEntry(pos);
  ix->MarkFree(pos / 32 - lfnCount, lfnCount + 1);
}

void CFATFileSystem::IndexNoteEntryWrite(uint32_t key, uint32_t sector, const uint8_t* before, const uint8_t* after) {
  if (m_aDirIndexes.empty()) return;
  // A sector of another indexed directory (clusters shared on a damaged volume).
  const uint32_t first = m_pVolume->first_data_sect();
  if (sector >= first) {
    const uint32_t c = (sector - first) / m_pVolume->sects_per_clust() + 2;
    auto it = m_mapIndexedClusters.find(c);
    if (it != m_mapIndexedClusters.end() && it->second != key) DropDirIndex(it->second);
  }
  if (m_bManagedDirWrite || key == kNoKey) return;
  const bool sameName = std::memcmp(before, after, 11) == 0 && before[kCaseFlags] == after[kCaseFlags] &&
                        (before[kAttr] == kAttrLongName) == (after[kAttr] == kAttrLongName);
  if (!sameName) DropDirIndex(key);
}

void CFATFileSystem::IndexNoteFatChange(uint32_t cluster) {
  ++m_nFatChanges;
  if (m_mapIndexedClusters.empty()) return;
  auto it = m_mapIndexedClusters.find(cluster);
  if (it != m_mapIndexedClusters.end() && it->second != m_nGrowingDir) DropDirIndex(it->second);
}

void CFATFileSystem::IndexNoteDataWrite(uint32_t first, uint32_t count) {
  if (m_mapIndexedClusters.empty()) return;
  for (uint32_t i = 0; i < count; ++i) {
    auto it = m_mapIndexedClusters.find(first + i);
    if (it != m_mapIndexedClusters.end()) DropDirIndex(it->second);
  }
}

// 1: no index (the caller scans); else as FindFreeRun.
int CFATFileSystem::IndexedFreeRun(CFatHandle* d, uint32_t count, uint32_t* out) {
  CFatDirIndex* ix = DirIndexFor(d);
  if (!ix) return 1;
  const uint32_t key = ix->Key();
  // The slots the index offers are checked on the medium before use.
  auto allFree = [&](uint32_t from, uint32_t to) {
    for (uint32_t p = from; p < to; p += 32) {
      uint8_t e[32];
      if (DirEntryAt(d, p, e, nullptr, nullptr) != 0 || !IsFreeSlot(e)) return false;
    }
    return true;
  };
  uint32_t slot;
  if (ix->FirstFit(count, &slot)) {
    if (!allFree(slot * 32, (slot + count) * 32)) {
      DropDirIndex(key);
      return 1;
    }
    *out = slot * 32;
    return 0;
  }
  uint32_t pos = ix->m_nExtent;
  if (d->m_bFixedRoot || pos >= kMaxDirBytes) return -FAT_EFBIG;
  uint32_t start = pos, run = 0;
  if (ix->TrailingRun(&slot, &run)) start = slot * 32;
  if (!allFree(start, pos)) {
    DropDirIndex(key);
    return 1;
  }
  // Grow by zero-filled clusters until the run fits (as the scan does).
  const uint32_t cb = m_pVolume->ClusterBytes();
  const uint32_t oldExtent = pos;
  int rc = 0;
  if (!ix->m_aClusters.empty()) {
    // The walk to the chain's end is known too.
    d->m_bCursorValid = true;
    d->m_nCursorFirst = FirstCluster(d);
    d->m_nCurIndex = uint32_t(ix->m_aClusters.size() - 1);
    d->m_nCurCluster = ix->m_aClusters.back();
    d->m_nPrevCluster = ix->m_aClusters.size() > 1 ? ix->m_aClusters[ix->m_aClusters.size() - 2] : 0;
  }
  m_nGrowingDir = key;
  while (run < count) {
    if (pos >= kMaxDirBytes) {
      rc = -FAT_EFBIG;
      break;
    }
    const uint64_t saved = d->m_nPosition;
    d->m_nPosition = pos;
    uint32_t written;
    rc = WriteData(d, nullptr, cb, &written);
    d->m_nPosition = saved;
    if (rc == 0) rc = CacheGrownCluster(d, pos);
    if (rc < 0) break;
    pos += cb;
    run += cb / 32;
  }
  m_nGrowingDir = kNoKey;
  ix = CachedDirIndex(key);
  if (rc < 0 || !ix) {
    DropDirIndex(key);
    return rc;
  }
  // The new clusters join the index as free slots.
  for (uint32_t idx = oldExtent / cb; idx < pos / cb; ++idx) {
    if (SeekCluster(d, idx) != 0 || m_mapIndexedClusters.count(d->m_nCurCluster)) {
      DropDirIndex(key);
      *out = start;
      return 0;
    }
    ix->m_aClusters.push_back(d->m_nCurCluster);
    m_mapIndexedClusters[d->m_nCurCluster] = key;
  }
  ix->m_nExtent = pos;
  ix->MarkFree(oldExtent / 32, (pos - oldExtent) / 32);
  // m_nEndPos stays: with no end marker before, the first new slot is one.
  *out = start;
  return 0;
}
