// File handles and data I/O of the FAT engine: the cursor over a cluster
// chain, reading and writing in whole sectors and contiguous cluster runs,
// truncation and the write-back of a handle's directory entry.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fat/DirEntry.h"
#include "fat/FATFileSystem.h"
#include "fat/FatResult.h"
#include "media/SectorDevice.h"
#include "platform/Clock.h"
#include "platform/Endian.h"

namespace {
const uint8_t kZeros[65536] = {};
// A walk of at least this many clusters leaves a mark; at most this many
// marks are kept.
constexpr uint32_t kChainMarkSteps = 16;
constexpr size_t kChainMarkLimit = 256;
// A write that ends in a fresh cluster goes out with that cluster's zeros in
// one device write when the data before that cluster is at most this long.
constexpr uint32_t kOneWriteBytes = 256u << 10;
// A read of whole sectors and part of one more reads them in one device read
// (not the last through the cache) when the whole ones are fewer than this.
constexpr uint32_t kTailWithRunSectors = 128;
}

uint32_t CFATFileSystem::FirstCluster(const CFatHandle* h) const {
  if (h->m_bFixedRoot) return 0;
  uint32_t c = FatEntryCluster(h->m_aEntry);
  // The high half of the cluster number exists on FAT32 only.
  if (!m_pVolume->IsFat32()) c &= 0xFFFF;
  return c;
}

void CFATFileSystem::InvalidateCursors(const CFatHandle* h) {
  for (auto& g : m_aHandles)
    if (g->m_nOpenCount && g->m_nParentCluster == h->m_nParentCluster && g->m_nEntryPos == h->m_nEntryPos)
      g->m_bCursorValid = false;
}

int CFATFileSystem::WriteEntryBack(CFatHandle* h) {
  for (auto& g : m_aHandles) {
    if (g.get() == h || !g->m_nOpenCount || g->m_bRoot || g->m_nEntrySector == 0) continue;
    if (g->m_nParentCluster == h->m_nParentCluster && g->m_nEntryPos == h->m_nEntryPos) {
      std::memcpy(g->m_aEntry, h->m_aEntry, 32);
      g->m_bChanged = 0;
    }
  }
  h->m_bChanged = 0;
  if (h->m_bRoot || h->m_nEntrySector == 0) return 0;
  int slot = m_pVolume->GetSector(h->m_nEntrySector);
  if (slot < 0) {
    h->m_bChanged = 1;
    return slot;
  }
  IndexNoteEntryWrite(h->m_nParentCluster, h->m_nEntrySector, m_pVolume->SlotData(slot) + h->m_nEntryOffset,
                      h->m_aEntry);
  std::memcpy(m_pVolume->SlotData(slot) + h->m_nEntryOffset, h->m_aEntry, 32);
  m_pVolume->MarkDirty(slot, CFATVolume::kKindDir);
  return 0;
}

// Brings the cursor to cluster 'index' of the object's chain. 0: the cursor
// holds that cluster; 1: the chain ends before it (the cursor stands past the
// last cluster, which is kept as the previous one).
int CFATFileSystem::SeekCluster(CFatHandle* h, uint32_t index) {
  const uint32_t first = FirstCluster(h);
  CFATTable& fat = *m_pFat;
  if (!h->m_bCursorValid || h->m_nCursorFirst != first || index < h->m_nCurIndex) {
    h->m_nCursorFirst = first;
    h->m_nCurIndex = 0;
    h->m_nPrevCluster = 0;
    if (first == 0) {
      h->m_nCurCluster = CFATTable::kEnd;
    } else {
      if (!fat.IsDataCluster(first)) return -FAT_ENXIO;
      h->m_nCurCluster = first;
    }
    h->m_bCursorValid = true;
  }
  if (index > h->m_nCurIndex && first != 0) {
    auto mark = m_mapChainMarks.find(first);
    if (mark != m_mapChainMarks.end() && mark->second.index > h->m_nCurIndex && mark->second.index <= index) {
      h->m_nCurIndex = mark->second.index;
      h->m_nCurCluster = mark->second.cluster;
      h->m_nPrevCluster = mark->second.prev;
    }
  }
  const uint32_t from = h->m_nCurIndex;
  if (h->m_nCurCluster == CFATTable::kEnd && h->m_nPrevCluster != 0) {
    // The chain may have grown since the cursor reached its end.
    uint32_t next;
    int rc = fat.Next(h->m_nPrevCluster, &next);
    if (rc < 0) {
      h->m_bCursorValid = false;
      return rc;
    }
    h->m_nCurCluster = next;
  }
  while (h->m_nCurIndex < index) {
    if (h->m_nCurCluster == CFATTable::kEnd) return 1;
    // No sound chain is longer than the volume has clusters: a loop.
    if (h->m_nCurIndex >= m_pVolume->cluster_count()) {
      h->m_bCursorValid = false;
      return -FAT_ENXIO;
    }
    uint32_t next;
    int rc = fat.Next(h->m_nCurCluster, &next);
    if (rc < 0) {
      h->m_bCursorValid = false;
      return rc;
    }
    h->m_nPrevCluster = h->m_nCurCluster;
    h->m_nCurCluster = next;
    ++h->m_nCurIndex;
  }
  if (h->m_nCurIndex - from >= kChainMarkSteps && h->m_nCurCluster != CFATTable::kEnd) {
    if (m_mapChainMarks.size() >= kChainMarkLimit) m_mapChainMarks.clear();
    m_mapChainMarks[first] = SChainMark{h->m_nCurIndex, h->m_nCurCluster, h->m_nPrevCluster};
  }
  return h->m_nCurCluster == CFATTable::kEnd ? 1 : 0;
}

void CFATFileSystem::ChainMarksNoteChange(uint32_t cluster, uint32_t value) {
  if (m_mapChainMarks.empty()) return;
  uint32_t old;
  if (m_pFat->GetEntry(cluster, &old) == 0 &&
      (old == 0 || (m_pFat->IsEnd(old) && m_pFat->IsDataCluster(value))))
    return;
  m_mapChainMarks.clear();
}

// With the cursor past the end of the chain, appends one cluster and makes it
// current. An object without clusters gets its first one, which is written
// into its directory entry at once.
int CFATFileSystem::ExtendChain(CFatHandle* h) {
  if (h->m_bFixedRoot) return -FAT_EACCES;
  uint32_t c;
  if (FirstCluster(h) == 0) {
    int rc = m_pFat->Allocate(0, &c);
    if (rc < 0) return rc;
    FatEntrySetCluster(h->m_aEntry, c);
    h->m_bChanged = 1;
    rc = WriteEntryBack(h);
    h->m_bCursorValid = true;
    h->m_nCursorFirst = c;
    h->m_nCurIndex = 0;
    h->m_nPrevCluster = 0;
    h->m_nCurCluster = c;
    return rc;
  }
  int rc = m_pFat->Allocate(h->m_nPrevCluster, &c);
  if (rc < 0) return rc;
  h->m_nCurCluster = c;
  return 0;
}

int CFATFileSystem::TransferRead(uint64_t sector, uint32_t offset, uint32_t count, uint8_t* out) {
  const uint32_t bps = m_pVolume->bytes_per_sect();
  uint64_t s = sector + offset / bps;
  uint32_t o = offset % bps;
  while (count > 0) {
    uint32_t n;
    if (o != 0 || count < bps) {
      int slot = m_pVolume->GetSector(uint32_t(s));
      if (slot < 0) return slot;
      n = std::min(bps - o, count);
      std::memcpy(out, m_pVolume->SlotData(slot) + o, n);
      ++s;
    } else if (count % bps != 0 && count / bps < kTailWithRunSectors) {
      // A short run and the sector its last bytes lie in: one device read.
      const uint32_t sectors = count / bps + 1;
      std::vector<uint8_t> run(size_t(sectors) * bps);
      int rc = m_pVolume->ReadRun(uint32_t(s), sectors, run.data());
      if (rc < 0) return rc;
      std::memcpy(out, run.data(), count);
      n = count;
      s += sectors;
    } else {
      const uint32_t whole = count / bps;
      int rc = m_pVolume->ReadRun(uint32_t(s), whole, out);
      if (rc < 0) return rc;
      n = whole * bps;
      s += whole;
    }
    out += n;
    count -= n;
    o = 0;
  }
  return 0;
}

int CFATFileSystem::TransferWrite(uint64_t sector, uint32_t offset, uint32_t count, const uint8_t* in) {
  const uint32_t bps = m_pVolume->bytes_per_sect();
  uint64_t s = sector + offset / bps;
  uint32_t o = offset % bps;
  while (count > 0) {
    uint32_t n;
    if (o != 0 || count < bps) {
      int slot = m_pVolume->GetSector(uint32_t(s));
      if (slot < 0) return slot;
      n = std::min(bps - o, count);
      std::memcpy(m_pVolume->SlotData(slot) + o, in ? in : kZeros, n);
      m_pVolume->MarkDirty(slot);
      ++s;
    } else {
      uint32_t whole = count / bps;
      if (!in) whole = std::min<uint32_t>(whole, sizeof kZeros / bps);
      int rc = m_pVolume->WriteRun(uint32_t(s), whole, in ? in : kZeros);
      if (rc < 0) return rc;
      n = whole * bps;
      s += whole;
    }
    if (in) in += n;
    count -= n;
    o = 0;
  }
  return 0;
}

int CFATFileSystem::ReadData(CFatHandle* h, uint8_t* out, uint32_t count) {
  uint64_t pos = h->m_nPosition;
  if (h->m_bFixedRoot) {
    const uint64_t total = uint64_t(m_pVolume->max_rdir_entries()) * 32;
    if (pos >= total) return 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(count, total - pos));
    int rc = TransferRead(m_pVolume->first_root_sect(), uint32_t(pos), n, out);
    if (rc < 0) return rc;
    h->m_nPosition += n;
    return int(n);
  }
  const uint64_t limit = h->IsDirectory() ? ~0ull : FatEntrySize(h->m_aEntry);
  const uint32_t cb = m_pVolume->ClusterBytes();
  uint32_t done = 0;
  while (done < count && pos < limit) {
    const uint32_t idx = uint32_t(pos / cb);
    if (pos / cb > 0xFFFFFFFFull) break;
    int rc = SeekCluster(h, idx);
    if (rc < 0) return rc;
    if (rc == 1) break;  // the chain ends before the size says
    const uint32_t want = uint32_t(std::min<uint64_t>(count - done, limit - pos));
    const uint32_t off = uint32_t(pos - uint64_t(idx) * cb);
    const uint64_t need = (uint64_t(off) + want + cb - 1) / cb;
    const uint32_t start = h->m_nCurCluster;
    uint64_t run = 1;
    while (run < need) {
      uint32_t next;
      rc = m_pFat->Next(h->m_nCurCluster, &next);
      if (rc < 0) return rc;
      if (next != h->m_nCurCluster + 1) break;
      if (h->m_nCurIndex >= m_pVolume->cluster_count()) return -FAT_ENXIO;
      h->m_nPrevCluster = h->m_nCurCluster;
      h->m_nCurCluster = next;
      ++h->m_nCurIndex;
      ++run;
    }
    const uint32_t n = uint32_t(std::min<uint64_t>(want, run * cb - off));
    rc = TransferRead(m_pFat->ClusterToSector(start), off, n, out + done);
    if (rc < 0) return rc;
    done += n;
    pos += n;
    h->m_nPosition = pos;
  }
  return int(done);
}

// Writes count bytes (zeros when in is null) at the handle's position,
// growing the chain as needed. *written tells how far it got on failure.
int CFATFileSystem::WriteData(CFatHandle* h, const uint8_t* in, uint32_t count, uint32_t* written) {
  *written = 0;
  uint64_t pos = h->m_nPosition;
  if (h->m_bFixedRoot) {
    const uint64_t total = uint64_t(m_pVolume->max_rdir_entries()) * 32;
    if (pos + count > total) return -FAT_EACCES;
    int rc = TransferWrite(m_pVolume->first_root_sect(), uint32_t(pos), count, in);
    if (rc < 0) return rc;
    h->m_nPosition += count;
    *written = count;
    return 0;
  }
  const bool isFile = !h->IsDirectory();
  const uint32_t cb = m_pVolume->ClusterBytes();
  uint32_t firstFresh = 0xFFFFFFFFu;  // chain index of the first cluster taken by this call
  uint32_t done = 0;
  bool tailCleared = false;  // the rest of the last cluster is zeros already
  int rc = 0;
  while (done < count) {
    const uint32_t idx = uint32_t(pos / cb);
    const uint32_t off = uint32_t(pos - uint64_t(idx) * cb);
    rc = SeekCluster(h, idx);
    while (rc == 1) {
      rc = ExtendChain(h);
      if (rc < 0) break;
      firstFresh = std::min(firstFresh, h->m_nCurIndex);
      // A fresh cluster before the one written, or the part of it before the
      // position, holds zeros rather than what an earlier owner left there.
      const uint64_t sect = m_pFat->ClusterToSector(h->m_nCurCluster);
      if (h->m_nCurIndex < idx) rc = TransferWrite(sect, 0, cb, nullptr);
      else if (off > 0) rc = TransferWrite(sect, 0, off, nullptr);
      if (rc < 0) break;
      rc = h->m_nCurIndex < idx ? SeekCluster(h, idx) : 0;
    }
    if (rc < 0) break;
    const uint32_t want = count - done;
    const uint64_t need = (uint64_t(off) + want + cb - 1) / cb;
    const uint32_t start = h->m_nCurCluster;
    uint64_t run = 1;
    while (run < need) {
      uint32_t next;
      rc = m_pFat->Next(h->m_nCurCluster, &next);
      if (rc < 0) break;
      if (next == CFATTable::kEnd) {
        rc = m_pFat->Allocate(h->m_nCurCluster, &next);
        if (rc < 0) break;
        firstFresh = std::min(firstFresh, h->m_nCurIndex + 1);
      }
      if (next != h->m_nCurCluster + 1) break;
      if (h->m_nCurIndex >= m_pVolume->cluster_count()) {
        rc = -FAT_ENXIO;
        break;
      }
      h->m_nPrevCluster = h->m_nCurCluster;
      h->m_nCurCluster = next;
      ++h->m_nCurIndex;
      ++run;
    }
    // A failed allocation still lets the clusters already in the run be written.
    const int pending = rc;
    rc = 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(want, run * cb - off));
    // A file's chain that crosses into an indexed directory's (a damaged
    // volume) changes that directory behind its index.
    if (isFile) IndexNoteDataWrite(start, uint32_t(run));
    const uint64_t runSector = m_pFat->ClusterToSector(start);
    const uint32_t end = off + n;
    if (in && end % cb != 0 && h->m_nCurIndex >= firstFresh && done + n == count) {
      // The data ends in a cluster this call took: that cluster goes out
      // whole, the data and the zeros after it, with nothing read back.
      const uint32_t lastStart = (end - 1) / cb * cb;
      if (lastStart >= off && lastStart - off <= kOneWriteBytes) {
        // Small enough to go out in one write with the zeros after it.
        std::vector<uint8_t> out(lastStart + cb - off, 0);
        std::memcpy(out.data(), in + done, n);
        rc = TransferWrite(runSector, off, uint32_t(out.size()), out.data());
      } else {
        if (lastStart > off) rc = TransferWrite(runSector, off, lastStart - off, in + done);
        if (rc == 0) {
          // Before 'from' a fresh cluster holds zeros (cleared above).
          const uint32_t from = std::max(off, lastStart);
          std::vector<uint8_t> whole(cb, 0);
          std::memcpy(whole.data() + (from - lastStart), in + done + (from - off), end - from);
          rc = TransferWrite(runSector, lastStart, cb, whole.data());
        }
      }
      tailCleared = true;
    } else {
      rc = TransferWrite(runSector, off, n, in ? in + done : nullptr);
    }
    if (rc < 0) break;
    done += n;
    pos += n;
    h->m_nPosition = pos;
    if (isFile && pos > FatEntrySize(h->m_aEntry)) {
      FatEntrySetSize(h->m_aEntry, uint32_t(pos));
      h->m_bChanged = 1;
    }
    if (pending < 0 && done < count) {
      rc = pending;
      break;
    }
  }
  // The rest of the last cluster, when this call took it, is cleared too.
  if (done > 0 && !tailCleared && pos % cb != 0 && uint32_t((pos - 1) / cb) >= firstFresh) {
    const uint32_t idx = uint32_t((pos - 1) / cb);
    int rz = SeekCluster(h, idx);
    if (rz == 0) rz = TransferWrite(m_pFat->ClusterToSector(h->m_nCurCluster), uint32_t(pos % cb), cb - uint32_t(pos % cb), nullptr);
    if (rz < 0 && rc == 0) rc = rz;
  }
  *written = done;
  return rc;
}

void CFATFileSystem::StampWrite(CFatHandle* h) {
  SYSTEMTIME st = FatLocalNow();
  uint16_t date, time;
  if (FatEncodeDosTime(st, &date, &time)) {
    StoreLE16(h->m_aEntry + FatDir::kWriteTime, time);
    StoreLE16(h->m_aEntry + FatDir::kWriteDate, date);
    StoreLE16(h->m_aEntry + FatDir::kAccessDate, date);
  }
  h->m_aEntry[FatDir::kAttr] |= FatDir::kAttrArchive;
  h->m_bChanged = 1;
}

int CFATFileSystem::Truncate(CFatHandle* h, uint64_t p) {
  if (h->m_bFixedRoot) return -FAT_EACCES;
  const bool isFile = !h->IsDirectory();
  int rc = 0;
  if (isFile && p > FatEntrySize(h->m_aEntry)) {
    // Growing: the new bytes read as zeros.
    if (p > 0xFFFFFFFFull) return -FAT_EOVERFLOW;
    const uint64_t saved = h->m_nPosition;
    h->m_nPosition = FatEntrySize(h->m_aEntry);
    uint32_t written;
    rc = WriteData(h, nullptr, uint32_t(p - h->m_nPosition), &written);
    h->m_nPosition = saved;
  } else if (p > 0) {
    // Shrinking: the smaller size reaches the medium before the tail is
    // freed (a cut leaves a chain longer than the size, never shorter).
    const uint32_t cb = m_pVolume->ClusterBytes();
    rc = SeekCluster(h, uint32_t((p - 1) / cb));
    if (rc == 1) rc = -FAT_ENXIO;  // the chain is shorter than the size says
    if (rc == 0 && isFile && p < FatEntrySize(h->m_aEntry)) {
      FatEntrySetSize(h->m_aEntry, uint32_t(p));
      h->m_bChanged = 1;
      rc = WriteEntryBack(h);
      if (rc == 0) rc = Barrier();
    }
    if (rc == 0) rc = m_pFat->CutAfter(h->m_nCurCluster);
    if (rc == 0 && isFile) FatEntrySetSize(h->m_aEntry, uint32_t(p));
    h->m_bChanged = 1;
  } else if (FirstCluster(h) != 0) {
    // The entry lets go of its chain on the medium before the chain is
    // freed; even a damaged chain is let go.
    const uint32_t first = FirstCluster(h);
    FatEntrySetCluster(h->m_aEntry, 0);
    FatEntrySetSize(h->m_aEntry, 0);
    h->m_bChanged = 1;
    InvalidateCursors(h);
    rc = WriteEntryBack(h);
    if (rc == 0) rc = Barrier();
    if (rc == 0) rc = m_pFat->FreeChain(first);
    h->m_bChanged = 1;
  }
  if (isFile) StampWrite(h);
  InvalidateCursors(h);
  h->m_bCursorValid = false;
  int rw = WriteEntryBack(h);
  return rc < 0 ? rc : rw;
}

int CFATFileSystem::Read(int index, void* buffer, uint32_t count) {
  CFatHandle* h = m_aHandles[index].get();
  if (!h->m_nOpenCount) return -FAT_EBADF;
  if (h->Access() != FAT_O_READ && h->Access() != FAT_O_RDWR) return -FAT_EACCES;
  int n = ReadData(h, static_cast<uint8_t*>(buffer), count);
  if (n < 0) return n;
  // The access date is kept only where the session may write.
  if (!h->IsDirectory() && !h->m_bRoot && !m_pDevice->IsReadOnly()) {
    SYSTEMTIME st = FatLocalNow();
    uint16_t date, time;
    if (FatEncodeDosTime(st, &date, &time) && LoadLE16(h->m_aEntry + FatDir::kAccessDate) != date) {
      StoreLE16(h->m_aEntry + FatDir::kAccessDate, date);
      h->m_bChanged = 1;
      int rc = WriteEntryBack(h);
      if (rc < 0) return rc;
    }
  }
  return n;
}

int CFATFileSystem::Write(int index, const void* buffer, uint32_t count, uint32_t* written) {
  *written = 0;
  CFatHandle* h = m_aHandles[index].get();
  if (!h->m_nOpenCount) return -FAT_EBADF;
  const bool isFile = !h->IsDirectory();
  if (h->Access() != FAT_O_WRITE && h->Access() != FAT_O_RDWR) return -FAT_EACCES;
  if (isFile && !h->m_bCreated && (h->m_aEntry[FatDir::kAttr] & FatDir::kAttrReadOnly)) return -FAT_EACCES;
  if (count == 0) return TruncateAtPosition(index);
  const uint64_t pos = h->m_nPosition;
  if (isFile) {
    // The size is 32 bits: refuse before anything is written.
    if (pos + count > 0xFFFFFFFFull) return -FAT_EOVERFLOW;
    const uint64_t cb = m_pVolume->ClusterBytes();
    const uint64_t need = (pos + count + cb - 1) / cb;
    const uint64_t held = (uint64_t(FatEntrySize(h->m_aEntry)) + cb - 1) / cb;
    if (need > held && m_pVolume->m_nFreeClusters != CFATVolume::kUnknown && need - held > m_pVolume->m_nFreeClusters)
      return -FAT_ENOSPC;
  }
  int rc = 0;
  if (isFile && pos > FatEntrySize(h->m_aEntry)) {
    // Bytes between the old end and the position read as zeros.
    h->m_nPosition = FatEntrySize(h->m_aEntry);
    uint32_t gap;
    rc = WriteData(h, nullptr, uint32_t(pos - h->m_nPosition), &gap);
    if (rc == 0) h->m_nPosition = pos;
  }
  if (rc == 0) rc = WriteData(h, static_cast<const uint8_t*>(buffer), count, written);
  if (isFile) StampWrite(h);
  if (h->m_bChanged) {
    int rw = WriteEntryBack(h);
    if (rc == 0) rc = rw;
  }
  if (h->m_nFlags & FAT_O_SYNC) {
    // The data and its chain; the entry follows at close or flush, in order.
    int rf = m_pVolume->FlushContents();
    if (rc == 0) rc = rf;
  }
  return rc < 0 ? rc : int(*written);
}

int CFATFileSystem::TruncateAtPosition(int index) {
  CFatHandle* h = m_aHandles[index].get();
  if (!h->m_nOpenCount) return -FAT_EBADF;
  if (h->Access() != FAT_O_WRITE && h->Access() != FAT_O_RDWR) return -FAT_EACCES;
  if (!h->IsDirectory() && !h->m_bCreated && (h->m_aEntry[FatDir::kAttr] & FatDir::kAttrReadOnly))
    return -FAT_EACCES;
  int rc = Truncate(h, h->m_nPosition);
  if (h->m_nFlags & FAT_O_SYNC) {
    int rf = m_pVolume->FlushAll();
    if (rc == 0) rc = rf;
  }
  return rc;
}
