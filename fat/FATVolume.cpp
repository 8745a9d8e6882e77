/*
 * CFATVolume reads the boot sector at mount and then serves every sector of the volume through a
 * fixed set of cache slots, found by sector number through m_mapSectors and a one-entry memo.
 * Callers get a slot from GetSector, change SlotData and call MarkDirty; the Flush calls then
 * write dirty slots in a set order: data, then the FAT (with held links put in after a device
 * flush), then directory sectors, then the boot region. Directory slots can carry holds: 32-byte
 * windows whose earlier content is what the medium shows until their owner releases them or the
 * sectors they wait for are out. The shutdown flag lives in the boot sector and in FAT[1] of each
 * copy.
 */
#include "fat/FATVolume.h"

#include <algorithm>
#include <cstring>

#include "fat/FSInfo.h"
#include "fat/FatTable.h"
#include "fat/FatResult.h"
#include "platform/Endian.h"
#include "media/SectorDevice.h"

// Slot buffers stay empty here; Mount sizes them once the sector size is known.
CFATVolume::CFATVolume(ISectorDevice* device) : m_pDevice(device), m_slots(kSlotCount) {}

CFATVolume::~CFATVolume() = default;

// Returns false if the first 512 bytes cannot be read or do not parse as a FAT boot sector;
// otherwise the cache is reset and the dirty-at-mount state recorded.
bool CFATVolume::Mount() {
  uint8_t sector[512];
  const uint64_t offset = 0;
  if (!m_pDevice || !m_pDevice->ReadSectors(&offset, sizeof sector, sector)) return false;
  if (!ParseFatBootSector(sector, &m_boot)) return false;
  const uint32_t flags = m_boot.fat_type == FAT_TYPE_32 ? FatBoot::kStateFlags32 : FatBoot::kStateFlags16;
  m_bDirtyAtMount = (sector[flags] & 1) != 0;
  m_bMarkedDirty = false;
  if (m_boot.fat_type != FAT_TYPE_12) {
    // FAT[1] of copy 0: its clean-shutdown bit clear means not closed cleanly.
    uint8_t fat[512];
    // Copy 0 of the FAT starts right after the reserved sectors: 32 reserved sectors of 512 bytes
    // put it at byte 16384.
    const uint64_t at = uint64_t(m_boot.reserved_sects) * m_boot.bytes_per_sect;
    if (!m_pDevice->ReadSectors(&at, sizeof fat, fat)) return false;
    // FAT[1] is bytes 2-3 on FAT16 (clean bit 0x8000) and bytes 4-7 on FAT32 (clean bit
    // 0x08000000). FAT12 has no such bit, so only the boot flag counts there.
    if (m_boot.fat_type == FAT_TYPE_16 ? !(LoadLE16(fat + 2) & 0x8000u) : !(LoadLE32(fat + 4) & 0x08000000u))
      m_bDirtyAtMount = true;
  }
  // Every slot starts empty with a buffer of one sector; the map never holds more sectors than
  // there are slots.
  m_slots.assign(kSlotCount, Slot());
  for (Slot& s : m_slots) s.data.assign(m_boot.bytes_per_sect, 0);
  m_mapSectors.clear();
  m_mapSectors.reserve(kSlotCount * 2);
  m_nMemoSector = kUnknown;
  m_nClock = 0;
  return true;
}

// The 16-bit count is used unless it is zero or the volume is FAT32: total_sects_s 0 with
// total_sects_l 1048576 at 512 bytes gives 536870912.
uint64_t CFATVolume::VolumeBytes() const {
  if (m_boot.fat_type != FAT_TYPE_32 && m_boot.total_sects_s != 0)
    return uint64_t(m_boot.total_sects_s) * m_boot.bytes_per_sect;
  return uint64_t(m_boot.total_sects_l) * m_boot.bytes_per_sect;
}

// An unknown free count reads as 0 bytes; 1000 free clusters of 8 sectors of 512 bytes give
// 4096000.
uint64_t CFATVolume::FreeBytes() const {
  if (m_nFreeClusters == kUnknown) return 0;
  return uint64_t(m_nFreeClusters) * m_boot.sects_per_clust * m_boot.bytes_per_sect;
}

// The device takes a 32-bit byte count, so larger runs are refused. Any write attempt, even a
// failed one, makes the next DeviceFlush really flush.
int CFATVolume::RawTransfer(int op, uint32_t sector, void* buffer, uint32_t count) {
  // Nothing is read or written outside the volume the boot sector describes.
  if (count == 0 || uint64_t(sector) + count > m_boot.total_sects) return -1;
  const uint64_t offset = uint64_t(sector) * m_boot.bytes_per_sect;
  const uint64_t bytes = uint64_t(count) * m_boot.bytes_per_sect;
  if (bytes > 0xFFFFFFFFu) return -1;
  bool ok = op == kOpRead ? m_pDevice->ReadSectors(&offset, uint32_t(bytes), buffer)
                          : m_pDevice->WriteSectors(&offset, uint32_t(bytes), buffer);
  if (op == kOpWrite) m_bUnflushedWrites = true;
  return ok ? 0 : -1;
}

// Least recently stamped slot, skipping slots with pending holds. While fewer than half the slots
// are modified (say 5 of 16), the oldest clean slot is taken so nothing needs writing; at 8 of 16
// or more, the oldest of all.
int CFATVolume::ChooseVictim() const {
  uint64_t bestAll = m_nClock, bestClean = m_nClock;
  int slotAll = -1, slotClean = -1;
  uint32_t modified = 0;
  for (uint32_t i = 0; i < m_slots.size(); ++i) {
    const Slot& s = m_slots[i];
    if (s.modified) ++modified;
    // A sector holding an entry still being written stays.
    if (!s.holds.empty() && HasPending(s)) continue;
    if (slotAll < 0 || s.stamp < bestAll) {
      bestAll = s.stamp;
      slotAll = int(i);
    }
    if (!s.modified && (slotClean < 0 || s.stamp < bestClean)) {
      bestClean = s.stamp;
      slotClean = int(i);
    }
  }
  // Every slot pending: slot 0 is used anyway.
  if (slotAll < 0) slotAll = 0;
  return modified < m_slots.size() / 2 && slotClean >= 0 ? slotClean : slotAll;
}

// Returns a slot index or a negative error. With 'known', the caller's sector image fills the slot
// instead of a device read.
int CFATVolume::GetSector(uint32_t sector, const uint8_t* known) {
  int slot = -1;
  if (m_nMemoSector == sector && (m_slots[m_nMemoSlot].flags & kValid) && m_slots[m_nMemoSlot].sector == sector) {
    slot = m_nMemoSlot;
  } else {
    auto it = m_mapSectors.find(sector);
    if (it != m_mapSectors.end()) {
      slot = it->second;
      m_nMemoSector = sector;
      m_nMemoSlot = slot;
    }
  }
  if (slot >= 0) {
    ++m_nCacheHits;
  } else {
    ++m_nCacheMisses;
    slot = ChooseVictim();
    // FlushDirs changes which slots are modified, so the victim is chosen again after it.
    if ((m_slots[slot].flags & kDirty) && m_slots[slot].kind == kKindDir) {
      // A directory sector must go: all of them go together, in the order
      // of a flush of the whole cache, with one wait for the device rather
      // than one for each sector evicted.
      int rc = FlushDirs();
      if (rc < 0) return rc;
      slot = ChooseVictim();
    }
    Slot& v = m_slots[slot];
    int rc = FlushSlot(slot);
    if (rc < 0) return rc;
    // The old mapping goes before the read, so a failed read leaves the slot unmapped and invalid,
    // never pointing at the wrong sector.
    if (v.flags & kValid) {
      m_mapSectors.erase(v.sector);
      v.flags &= ~kValid;
    }
    if (known)
      std::memcpy(v.data.data(), known, v.data.size());
    else if (RawTransfer(kOpRead, sector, v.data.data(), 1) != 0)
      return -FAT_EIO;
    m_mapSectors[sector] = slot;
    v.sector = sector;
    v.flags = kValid;
    v.modified = 0;
    m_nMemoSector = sector;
    m_nMemoSlot = slot;
  }
  // Hits and misses both refresh the stamp, which keeps ChooseVictim least recently used.
  m_slots[slot].stamp = ++m_nClock;
  return slot;
}

// With 1 reserved sector and 2 FATs of 9 sectors, sectors 1-18 are FAT and 19 up to
// first_data_sect are the fixed root; that last range is empty when the root lives in the data
// area.
CFATVolume::Kind CFATVolume::RegionKind(uint32_t sector) const {
  if (sector < m_boot.reserved_sects) return kKindBoot;
  if (sector < m_boot.reserved_sects + uint64_t(m_boot.fat_copies) * m_boot.sects_per_fat) return kKindFat;
  if (sector < m_boot.first_data_sect) return kKindDir;  // the fixed root
  return kKindData;
}

// The kind comes from the sector's place; the two-argument form lets callers tag a data-area
// directory sector as a directory.
void CFATVolume::MarkDirty(int slot) { MarkDirty(slot, RegionKind(m_slots[slot].sector)); }

void CFATVolume::MarkDirty(int slot, Kind kind) {
  Slot& s = m_slots[slot];
  // A slot already dirty keeps the greater of its kinds by the enum's order, so a sector dirtied
  // as two kinds is flushed as the greater one.
  if (!(s.flags & kDirty) || kind > s.kind) s.kind = kind;
  s.flags |= kDirty;
  s.stamp = ++m_nClock;
  s.modified = 1;
  // The slot changed, so WriteShown must write its image again.
  s.shownOut = false;
}

// Clears both flags: after a device flush no write, contents or otherwise, is outstanding.
int CFATVolume::DeviceFlush() {
  // Nothing written since the last flush: nothing to wait for.
  if (!m_bUnflushedWrites) return 0;
  if (!m_pDevice->Flush()) return -FAT_EIO;
  m_bUnflushedWrites = false;
  m_bUnflushedContents = false;
  return 0;
}

// Directory slots go through FlushDirs, which keeps their ordering.
int CFATVolume::FlushKind(Kind kind) {
  if (kind == kKindDir) return FlushDirs();
  for (uint32_t i = 0; i < m_slots.size(); ++i) {
    if (!(m_slots[i].flags & kDirty) || m_slots[i].kind != kind) continue;
    int rc = FlushSlot(int(i));
    if (rc < 0) return rc;
  }
  return 0;
}

// Held links are FAT entries put in only after what they lead to is on the medium. Putting them in
// dirties FAT sectors again, so the FAT is flushed again and the loop runs until no link is held.
int CFATVolume::FlushFat() {
  int rc = FlushKind(kKindFat);
  while (rc == 0 && !m_mapHeldLinks.empty()) {
    // The entries the links lead to are on the medium first.
    rc = DeviceFlush();
    if (rc < 0) return rc;
    std::map<uint32_t, uint32_t> links;
    links.swap(m_mapHeldLinks);
    CFATTable fat(*this);
    for (auto it = links.begin(); it != links.end();) {
      rc = fat.SetAllCopies(it->first, it->second);
      if (rc < 0) {
        // Kept for a later flush: the cache must not lose a link.
        m_mapHeldLinks.insert(it, links.end());
        return rc;
      }
      it = links.erase(it);
    }
    rc = FlushKind(kKindFat);
  }
  return rc;
}

// For a directory slot: data and FAT first, then a device flush if they left unflushed contents.
// Ordered holds (owner 0) list sectors that must be out first; after those and a device flush, a
// slot still with pending holds is written as shown and stays dirty, otherwise its real content
// goes out.
int CFATVolume::FlushSlot(int slot) {
  Slot& s = m_slots[slot];
  if (!(s.flags & kDirty)) return 0;
  if (s.kind == kKindDir) {
    // What the entry names is on the medium first.
    const uint32_t sector = s.sector;
    int rc = FlushKind(kKindData);
    if (rc == 0) rc = FlushFat();
    if (rc == 0 && m_bUnflushedContents) rc = DeviceFlush();
    if (rc < 0) return rc;
    // Putting held links in reads FAT sectors, which may have written this
    // one already (as an eviction) and reused its slot.
    if (!(s.flags & kValid) || s.sector != sector || !(s.flags & kDirty)) return 0;
    if (!s.holds.empty()) {
      // Entries held in order: the sectors they wait for go out first.
      std::vector<uint32_t> after;
      for (const Hold& h : s.holds)
        if (h.owner == 0) after.insert(after.end(), h.after, h.after + h.afterCount);
      for (uint32_t other : after) {
        // The slot's own sector is skipped so FlushSlot does not recurse into itself.
        rc = other == sector ? 0 : FlushSector(other);
        if (rc < 0) return rc;
      }
      rc = DeviceFlush();
      if (rc < 0) return rc;
      if (!(s.flags & kValid) || s.sector != sector || !(s.flags & kDirty)) return 0;
      if (HasPending(s)) {
        // Pending entries stay as they were shown; the slot stays dirty.
        s.holds.erase(std::remove_if(s.holds.begin(), s.holds.end(), [](const Hold& h) { return h.owner == 0; }),
                      s.holds.end());
        s.shownOut = false;
        return WriteShown(slot);
      }
    }
  }
  return WriteSlot(slot);
}

// Writes the real content and clears every hold. For kinds up to kKindFat in enum order it marks
// contents unflushed, so a later directory write first flushes the device.
int CFATVolume::WriteSlot(int slot) {
  Slot& s = m_slots[slot];
  if (RawTransfer(kOpWrite, s.sector, s.data.data(), 1) != 0) return -FAT_EIO;
  if (s.kind <= kKindFat) m_bUnflushedContents = true;
  s.flags &= ~kDirty;
  // The stamp takes the current clock without advancing it.
  s.stamp = m_nClock;
  s.modified = 0;
  s.holds.clear();
  s.shownOut = false;
  return 0;
}

// Writes a copy with each held window put back to its prior bytes; the slot stays dirty. shownOut
// stops the same image being written twice.
int CFATVolume::WriteShown(int slot) {
  Slot& s = m_slots[slot];
  if (s.shownOut) return 0;
  std::vector<uint8_t> shown = s.data;
  for (const Hold& h : s.holds) std::memcpy(shown.data() + h.offset, h.prior, 32);
  if (RawTransfer(kOpWrite, s.sector, shown.data(), 1) != 0) return -FAT_EIO;
  s.shownOut = true;
  return 0;
}

bool CFATVolume::HasPending(const Slot& s) {
  for (const Hold& h : s.holds)
    if (h.owner != 0) return true;
  return false;
}

// Two passes. The first writes every dirty directory slot, in full without holds or as shown with
// them. If any hold was ordered, a device flush follows, then the second pass writes real content
// where nothing is pending and rewrites the shown image where only pending holds remain.
int CFATVolume::FlushDirs() {
  // What the entries name is on the medium first.
  int rc = FlushKind(kKindData);
  if (rc == 0) rc = FlushFat();
  if (rc == 0 && m_bUnflushedContents) rc = DeviceFlush();
  if (rc < 0) return rc;
  bool ordered = false;
  for (uint32_t i = 0; i < m_slots.size(); ++i) {
    Slot& s = m_slots[i];
    if (!(s.flags & kDirty) || s.kind != kKindDir) continue;
    if (s.holds.empty()) {
      rc = WriteSlot(int(i));
    } else {
      rc = WriteShown(int(i));
      for (const Hold& h : s.holds) ordered = ordered || h.owner == 0;
    }
    if (rc < 0) return rc;
  }
  if (!ordered) return 0;
  // Everything else is on the medium: now the entries held in order.
  rc = DeviceFlush();
  // The loop stops at the first error, which is returned.
  for (uint32_t i = 0; rc == 0 && i < m_slots.size(); ++i) {
    Slot& s = m_slots[i];
    if (!(s.flags & kDirty) || s.kind != kKindDir || s.holds.empty()) continue;
    if (!HasPending(s)) {
      rc = WriteSlot(int(i));
      continue;
    }
    const size_t before = s.holds.size();
    s.holds.erase(std::remove_if(s.holds.begin(), s.holds.end(), [](const Hold& h) { return h.owner == 0; }),
                  s.holds.end());
    if (s.holds.size() != before) {
      s.shownOut = false;
      rc = WriteShown(int(i));
    }
  }
  return rc;
}

// Owner 0 makes an ordered hold that waits for the 'after' sectors; another owner holds the window
// until ReleasePending(owner). thenOrdered turns a released hold into an ordered one instead of
// dropping it. Sectors past kMaxAfter are not kept.
void CFATVolume::HoldWindow(int slot, uint32_t offset, const uint8_t* prior, uint32_t owner, bool thenOrdered,
                            const uint32_t* after, uint32_t afterCount) {
  Slot& s = m_slots[slot];
  for (Hold& h : s.holds) {
    if (h.offset != offset) continue;
    // Held already: what the medium may show stays the older state.
    h.owner = owner;
    h.thenOrdered = thenOrdered;
    h.afterCount = 0;
    for (uint32_t i = 0; i < afterCount && h.afterCount < kMaxAfter; ++i) h.after[h.afterCount++] = after[i];
    return;
  }
  Hold h{offset, owner, thenOrdered, {}, {}, 0};
  std::memcpy(h.prior, prior, 32);
  for (uint32_t i = 0; i < afterCount && h.afterCount < kMaxAfter; ++i) h.after[h.afterCount++] = after[i];
  // A slot that was free shows as a deleted one: entries made after it in
  // the same sector stay visible past it.
  if (h.prior[0] == 0x00) h.prior[0] = 0xE5;
  s.holds.push_back(h);
  s.shownOut = false;
}

// Owner 0 is skipped because it marks ordered holds. The owner's holds with thenOrdered become
// ordered; the rest are dropped, and the slot is dirtied so the real sector goes out at the next
// flush.
void CFATVolume::ReleasePending(uint32_t owner) {
  if (owner == 0) return;
  for (Slot& s : m_slots) {
    bool changed = false;
    for (Hold& h : s.holds) {
      if (h.owner != owner) continue;
      changed = true;
      if (h.thenOrdered) h.owner = 0;
    }
    if (!changed) continue;
    s.holds.erase(
        std::remove_if(s.holds.begin(), s.holds.end(), [owner](const Hold& h) { return h.owner == owner; }),
        s.holds.end());
    // The windows let go were shown as before: the sector goes out again.
    s.shownOut = false;
    if (s.flags & kValid) {
      s.flags |= kDirty;
      s.modified = 1;
    }
  }
}

// Reports whether a window at that offset is held and, when asked, its owner.
bool CFATVolume::IsHeld(int slot, uint32_t offset, uint32_t* owner) const {
  for (const Hold& h : m_slots[slot].holds) {
    if (h.offset != offset) continue;
    if (owner) *owner = h.owner;
    return true;
  }
  return false;
}

// Drops the hold at that offset; the shown image is written anew only if one was dropped.
void CFATVolume::DropHold(int slot, uint32_t offset) {
  Slot& s = m_slots[slot];
  const size_t before = s.holds.size();
  s.holds.erase(std::remove_if(s.holds.begin(), s.holds.end(), [offset](const Hold& h) { return h.offset == offset; }),
                s.holds.end());
  if (s.holds.size() != before) s.shownOut = false;
}

// With no fixed root the volume has an FSInfo sector; its free count and next-free hint are
// rewritten only when they differ from the values in memory. Then kinds flush in the order data,
// FAT, directories, boot.
int CFATVolume::FlushAll() {
  if (!HasFixedRoot()) {
    int slot = GetSector(m_boot.fsinfo_sect);
    if (slot < 0) return slot;
    uint8_t* p = SlotData(slot);
    if (LoadLE32(p + FatFsInfo::kFreeCount) != m_nFreeClusters || LoadLE32(p + FatFsInfo::kNextFree) != m_nNextFree) {
      StoreLE32(p + FatFsInfo::kFreeCount, m_nFreeClusters);
      StoreLE32(p + FatFsInfo::kNextFree, m_nNextFree);
      MarkDirty(slot);
    }
  }
  for (Kind k : {kKindData, kKindFat, kKindDir, kKindBoot}) {
    int rc = k == kKindFat ? FlushFat() : FlushKind(k);
    if (rc < 0) return rc;
  }
  return 0;
}

// Data and FAT only; directory sectors stay cached.
int CFATVolume::FlushContents() {
  int rc = FlushKind(kKindData);
  return rc < 0 ? rc : FlushFat();
}

// A sector not in the cache has nothing to flush.
int CFATVolume::FlushSector(uint32_t sector) {
  auto it = m_mapSectors.find(sector);
  return it == m_mapSectors.end() ? 0 : FlushSlot(it->second);
}

// Reads straight from the device in chunks of at most kMaxRunBytes, then overlays every valid
// cached copy: a run of 8 from sector 100 with 103 cached takes that slot's bytes at offset 1536.
int CFATVolume::ReadRun(uint32_t sector, uint32_t count, uint8_t* out) {
  const uint32_t bps = m_boot.bytes_per_sect;
  const uint32_t maxSects = kMaxRunBytes / bps;
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = count - done < maxSects ? count - done : maxSects;
    if (RawTransfer(kOpRead, sector + done, out + uint64_t(done) * bps, n) != 0) return -FAT_EIO;
    done += n;
  }
  // The cache may hold newer copies of some of these sectors.
  for (const Slot& s : m_slots)
    if ((s.flags & kValid) && s.sector >= sector && s.sector - sector < count)
      std::memcpy(out + uint64_t(s.sector - sector) * bps, s.data.data(), bps);
  return 0;
}

// Writes straight to the device; cached copies in the range take the written bytes and become
// clean with their holds dropped, so the cache never writes older content over them.
int CFATVolume::WriteRun(uint32_t sector, uint32_t count, const uint8_t* in) {
  const uint32_t bps = m_boot.bytes_per_sect;
  const uint32_t maxSects = kMaxRunBytes / bps;
  uint32_t done = 0;
  while (done < count) {
    uint32_t n = count - done < maxSects ? count - done : maxSects;
    if (RawTransfer(kOpWrite, sector + done, const_cast<uint8_t*>(in) + uint64_t(done) * bps, n) != 0)
      return -FAT_EIO;
    done += n;
  }
  m_bUnflushedContents = true;
  // Cached copies now equal the device.
  for (Slot& s : m_slots) {
    if (!(s.flags & kValid) || s.sector < sector || s.sector - sector >= count) continue;
    std::memcpy(s.data.data(), in + uint64_t(s.sector - sector) * bps, bps);
    s.flags &= ~kDirty;
    s.modified = 0;
    s.holds.clear();
    s.shownOut = false;
  }
  return 0;
}

// The boot flag is set for dirty, while the FAT[1] bit is cleared for dirty (it means clean). Each
// sector is written at once and the device flushed at the end.
int CFATVolume::SetShutdownState(bool dirty) {
  int slot = GetSector(0);
  if (slot < 0) return slot;
  uint8_t* boot = SlotData(slot);
  const uint32_t flags = IsFat32() ? FatBoot::kStateFlags32 : FatBoot::kStateFlags16;
  boot[flags] = uint8_t(dirty ? (boot[flags] | 1) : (boot[flags] & ~1));
  MarkDirty(slot);
  int rc = FlushSlot(slot);
  // Copy k starts k*sects_per_fat sectors after the reserved area: 32 reserved and 1000 per FAT
  // put copy 1 at sector 1032.
  for (uint32_t k = 0; rc == 0 && m_boot.fat_type != FAT_TYPE_12 && k < m_boot.fat_copies; ++k) {
    slot = GetSector(m_boot.reserved_sects + k * m_boot.sects_per_fat);
    if (slot < 0) return slot;
    uint8_t* p = SlotData(slot);
    if (IsFat32()) {
      const uint32_t v = LoadLE32(p + 4);
      StoreLE32(p + 4, dirty ? (v & ~0x08000000u) : (v | 0x08000000u));
    } else {
      const uint16_t v = LoadLE16(p + 2);
      StoreLE16(p + 2, uint16_t(dirty ? (v & ~0x8000u) : (v | 0x8000u)));
    }
    MarkDirty(slot);
    rc = FlushSlot(slot);
  }
  return rc < 0 ? rc : DeviceFlush();
}

// Runs once per session; earlier writes are committed before the dirty mark goes out.
int CFATVolume::MarkDirtyOnMedium() {
  if (m_bMarkedDirty) return 0;
  int rc = DeviceFlush();
  if (rc == 0) rc = SetShutdownState(true);
  if (rc == 0) m_bMarkedDirty = true;
  return rc;
}

// Does nothing unless this session marked the medium dirty; on any failure the mark stays, so a
// later call tries again.
int CFATVolume::MarkCleanOnMedium() {
  if (!m_bMarkedDirty) return 0;
  // Everything else first: the clean state claims a consistent volume.
  int rc = FlushAll();
  if (rc == 0) rc = DeviceFlush();
  if (rc == 0) rc = SetShutdownState(false);
  if (rc == 0) m_bMarkedDirty = false;
  return rc;
}
