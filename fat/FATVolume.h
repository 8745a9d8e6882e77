// A mounted FAT volume: the parsed boot sector, a 128-slot write-back sector
// cache through which metadata and partial data sectors pass, and the
// volume-wide counters (free clusters, next-free hint, cache statistics).
//
// Whole data sectors may bypass the cache through ReadRun/WriteRun, which
// keep cached copies coherent: a run read takes cached sectors from the
// cache, a run write refreshes cached copies and marks them clean.
//
// Write order (docs/formats.md, "Write order"): each dirty sector has a kind
// (file data, FAT, directory, boot area). A directory sector never reaches
// the device, by eviction or flush, before every dirty data and FAT sector
// has been written and the device flushed after them; so no directory entry
// on the medium names a cluster or a size that the FAT there does not hold.
// FSInfo and the boot area go last. A link that extends a chain into
// another FAT sector reaches the medium only after the new cluster's own
// entry (HoldLink). A directory entry may be held back too (HoldWindow):
// its 32 bytes go out showing what the slot held before until the hold is
// let go.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "fat/BootSector.h"

class ISectorDevice;

class CFATVolume {
 public:
  enum : int { kOpRead = 257, kOpWrite = 256 };
  static constexpr uint32_t kSlotCount = 128;
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;

  explicit CFATVolume(ISectorDevice* device);
  virtual ~CFATVolume();
  CFATVolume(const CFATVolume&) = delete;
  CFATVolume& operator=(const CFATVolume&) = delete;

  // Reads and checks the boot sector and allocates the cache.
  bool Mount();

  const FatBootRecord& Boot() const { return m_boot; }
  uint32_t bytes_per_sect() const { return m_boot.bytes_per_sect; }
  uint32_t sects_per_clust() const { return m_boot.sects_per_clust; }
  uint32_t reserved_sects() const { return m_boot.reserved_sects; }
  uint32_t fat_copies() const { return m_boot.fat_copies; }
  uint32_t max_rdir_entries() const { return m_boot.max_rdir_entries; }
  uint32_t sects_per_fat() const { return m_boot.sects_per_fat; }
  uint32_t root_clust() const { return m_boot.root_clust; }
  uint32_t fsinfo_sect() const { return m_boot.fsinfo_sect; }
  uint32_t first_data_sect() const { return m_boot.first_data_sect; }
  uint32_t first_root_sect() const { return m_boot.first_root_sect; }
  uint32_t cluster_count() const { return m_boot.cluster_count; }
  uint32_t fat_type() const { return m_boot.fat_type; }
  bool IsFat32() const { return m_boot.fat_type == FAT_TYPE_32; }
  // The FAT12/16 layout: a fixed root directory area before the clusters. The
  // FAT32 layout (no fixed root) keeps its root in a chain and has FSInfo.
  bool HasFixedRoot() const { return m_boot.max_rdir_entries != 0; }
  uint32_t ClusterBytes() const { return uint32_t(m_boot.sects_per_clust) * m_boot.bytes_per_sect; }
  uint64_t VolumeBytes() const;
  uint64_t FreeBytes() const;

  // Sector I/O straight to the device (no cache); 0 or -1.
  int RawTransfer(int op, uint32_t sector, void* buffer, uint32_t count);

  // Cache: slot index of the sector (read on a miss, or taken from 'known',
  // its bytes as the device holds them), or a negative code.
  int GetSector(uint32_t sector, const uint8_t* known = nullptr);
  uint8_t* SlotData(int slot) { return m_slots[slot].data.data(); }
  // Kinds of dirty sectors, in the order they are written.
  enum Kind : uint8_t { kKindData = 0, kKindFat = 1, kKindDir = 2, kKindBoot = 3 };
  // Marks a cached sector changed; its kind follows from where it lies
  // unless a caller names it (a directory in the data area).
  void MarkDirty(int slot);
  void MarkDirty(int slot, Kind kind);
  int FlushSlot(int slot);
  // Everything cached, in kind order (see above).
  int FlushAll();
  // Dirty data and FAT sectors only (directory entries stay cached).
  int FlushContents();
  // Writes the cached sector now if it is dirty (in kind order).
  int FlushSector(uint32_t sector);
  // The device's own flush: what was written is on the medium (skipped when
  // nothing was written since the last one).
  int DeviceFlush();

  // Links held back (see "Write order"): a chain's link from cluster 'from'
  // to a new cluster 'to' whose entry lies in another FAT sector (or, on
  // FAT12, in two) is not put into the cached FAT until 'to's entry is on
  // the medium; until then the table reads it from here. A FAT flush writes
  // the FAT, flushes the device, puts these links in and writes again, so a
  // chain already named on the medium never leads into a free entry or a
  // half-written one.
  void HoldLink(uint32_t from, uint32_t to) { m_mapHeldLinks[from] = to; }
  bool HeldLink(uint32_t from, uint32_t* to) const {
    auto it = m_mapHeldLinks.find(from);
    if (it == m_mapHeldLinks.end()) return false;
    *to = it->second;
    return true;
  }
  void DropHeldLink(uint32_t from) {
    if (!m_mapHeldLinks.empty()) m_mapHeldLinks.erase(from);
  }

  // Directory entries held back (see "Write order"). A window is 32 bytes at
  // 'offset' of a cached directory sector; while held, every write of that
  // sector shows 'prior' there (a free slot: its first byte is written as a
  // deleted mark) instead of what the cache holds.
  //  - An ordered hold (owner 0) waits for the sectors 'after' names (up to
  //    kMaxAfter): the held sector goes out whole only once they are on the
  //    medium and the device flushed. A flush of all directory sectors puts
  //    them all out with held windows shown as before, flushes the device,
  //    then puts the held ones out whole; a single held sector (eviction,
  //    FlushSector) first puts out the ones it waits for. A short entry so
  //    held never reaches the medium before its long-name parts.
  //  - A pending hold (owner != 0) stays until its owner lets go: an entry
  //    whose file is still being written does not reach the medium at all,
  //    so a cut leaves no empty or short file under its name. A sector with
  //    a pending hold is never evicted. ReleasePending turns the owner's
  //    holds with 'thenOrdered' into ordered ones and drops the others.
  // A write of the cache into a window that is held (other than the entry
  // updates of an open file) first puts the sector out (FlushSector).
  static constexpr uint32_t kMaxAfter = 3;
  void HoldWindow(int slot, uint32_t offset, const uint8_t* prior, uint32_t owner, bool thenOrdered,
                  const uint32_t* after = nullptr, uint32_t afterCount = 0);
  void ReleasePending(uint32_t owner);
  // The held window at (slot, offset), if any: its owner (0: ordered).
  bool IsHeld(int slot, uint32_t offset, uint32_t* owner) const;
  // Drops the pending hold at (slot, offset) (the entry is being removed).
  void DropHold(int slot, uint32_t offset);
  uint32_t NewHoldOwner() { return ++m_nHoldOwners; }

  // Whole-sector runs that bypass the cache but stay coherent with it.
  int ReadRun(uint32_t sector, uint32_t count, uint8_t* out);
  int WriteRun(uint32_t sector, uint32_t count, const uint8_t* in);

  // The clean-shutdown state: the boot sector's dirty bit and, on FAT16 and
  // FAT32, the clean-shutdown bit of FAT[1] (every copy). MarkDirtyOnMedium
  // sets the dirty state and puts it on the medium (device flushed) before
  // a write session changes anything; MarkCleanOnMedium clears it after
  // everything else is on the medium. WasDirtyAtMount: the medium carried
  // the dirty state when it was mounted (a session that did not end).
  int MarkDirtyOnMedium();
  int MarkCleanOnMedium();
  bool WasDirtyAtMount() const { return m_bDirtyAtMount; }
  bool MarkedDirty() const { return m_bMarkedDirty; }

  // Counters.
  uint32_t m_nFreeClusters = kUnknown;
  uint32_t m_nNextFree = kUnknown;
  uint64_t m_nCacheHits = 0;
  uint64_t m_nCacheMisses = 0;

  // Inspection (tests and diagnosis).
  bool SlotValid(uint32_t i) const { return (m_slots[i].flags & kValid) != 0; }
  bool SlotDirty(uint32_t i) const { return (m_slots[i].flags & kDirty) != 0; }
  uint32_t SlotSector(uint32_t i) const { return m_slots[i].sector; }

 private:
  enum : uint32_t { kValid = 1, kDirty = 2 };
  struct Hold {
    uint32_t offset;
    uint32_t owner;
    bool thenOrdered;
    uint8_t prior[32];
    uint32_t after[kMaxAfter];
    uint32_t afterCount;
  };
  struct Slot {
    uint32_t sector = 0;
    uint64_t stamp = 0;
    uint32_t flags = 0;
    uint8_t modified = 0;
    uint8_t kind = kKindData;
    std::vector<uint8_t> data;
    std::vector<Hold> holds;
    // The sector as shown (held windows as before) is on the device and
    // nothing changed since: only letting go of a hold needs another write.
    bool shownOut = false;
  };
  int ChooseVictim() const;
  // Every dirty directory sector (a flush of everything), in an order a cut
  // cannot tear (held windows above); what they name first.
  int FlushDirs();
  int WriteSlot(int slot);
  int WriteShown(int slot);
  static bool HasPending(const Slot& s);
  uint32_t m_nHoldOwners = 0;
  Kind RegionKind(uint32_t sector) const;
  int FlushKind(Kind kind);
  // FAT sectors, then the held links after a device flush.
  int FlushFat();
  std::map<uint32_t, uint32_t> m_mapHeldLinks;
  // Longest request handed to the device in one call.
  static constexpr uint32_t kMaxRunBytes = 4u << 20;

  ISectorDevice* m_pDevice;
  FatBootRecord m_boot{};
  std::vector<Slot> m_slots;
  std::unordered_map<uint32_t, int> m_mapSectors;  // sector -> slot
  uint32_t m_nMemoSector = kUnknown;
  int m_nMemoSlot = 0;
  uint64_t m_nClock = 0;
  int SetShutdownState(bool dirty);
  bool m_bDirtyAtMount = false;
  bool m_bMarkedDirty = false;
  // Data or FAT sectors written since the last device flush.
  bool m_bUnflushedContents = false;
  // Anything written since the last device flush.
  bool m_bUnflushedWrites = false;
};
