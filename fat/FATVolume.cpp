#include "fat/FATVolume.h"

#include <cstring>

#include "fat/FSInfo.h"
#include "fat/FatResult.h"
#include "platform/Endian.h"
#include "media/SectorDevice.h"

CFATVolume::CFATVolume(ISectorDevice* device) : m_pDevice(device), m_slots(kSlotCount) {}

CFATVolume::~CFATVolume() = default;

bool CFATVolume::Mount() {
  uint8_t sector[512];
  const uint64_t offset = 0;
  if (!m_pDevice || !m_pDevice->ReadSectors(&offset, sizeof sector, sector)) return false;
  if (!ParseFatBootSector(sector, &m_boot)) return false;
  m_slots.assign(kSlotCount, Slot());
  for (Slot& s : m_slots) s.data.assign(m_boot.bytes_per_sect, 0);
  m_mapSectors.clear();
  m_nMemoSector = kUnknown;
  m_nClock = 0;
  return true;
}

uint64_t CFATVolume::VolumeBytes() const {
  if (m_boot.fat_type != FAT_TYPE_32 && m_boot.total_sects_s != 0)
    return uint64_t(m_boot.total_sects_s) * m_boot.bytes_per_sect;
  return uint64_t(m_boot.total_sects_l) * m_boot.bytes_per_sect;
}

uint64_t CFATVolume::FreeBytes() const {
  if (m_nFreeClusters == kUnknown) return 0;
  return uint64_t(m_nFreeClusters) * m_boot.sects_per_clust * m_boot.bytes_per_sect;
}

int CFATVolume::RawTransfer(int op, uint32_t sector, void* buffer, uint32_t count) {
  // Nothing is read or written outside the volume the boot sector describes.
  if (count == 0 || uint64_t(sector) + count > m_boot.total_sects) return -1;
  const uint64_t offset = uint64_t(sector) * m_boot.bytes_per_sect;
  const uint64_t bytes = uint64_t(count) * m_boot.bytes_per_sect;
  if (bytes > 0xFFFFFFFFu) return -1;
  bool ok = op == kOpRead ? m_pDevice->ReadSectors(&offset, uint32_t(bytes), buffer)
                          : m_pDevice->WriteSectors(&offset, uint32_t(bytes), buffer);
  return ok ? 0 : -1;
}

int CFATVolume::ChooseVictim() const {
  uint64_t bestAll = m_nClock, bestClean = m_nClock;
  int slotAll = 0, slotClean = 0;
  uint32_t modified = 0;
  for (uint32_t i = 0; i < m_slots.size(); ++i) {
    const Slot& s = m_slots[i];
    if (s.stamp < bestAll) {
      bestAll = s.stamp;
      slotAll = int(i);
    }
    if (s.modified) {
      ++modified;
    } else if (s.stamp < bestClean) {
      bestClean = s.stamp;
      slotClean = int(i);
    }
  }
  return modified < m_slots.size() / 2 ? slotClean : slotAll;
}

int CFATVolume::GetSector(uint32_t sector) {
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
    Slot& v = m_slots[slot];
    int rc = FlushSlot(slot);
    if (rc < 0) return rc;
    if (v.flags & kValid) {
      m_mapSectors.erase(v.sector);
      v.flags &= ~kValid;
    }
    if (RawTransfer(kOpRead, sector, v.data.data(), 1) != 0) return -FAT_EIO;
    m_mapSectors[sector] = slot;
    v.sector = sector;
    v.flags = kValid;
    v.modified = 0;
    m_nMemoSector = sector;
    m_nMemoSlot = slot;
  }
  m_slots[slot].stamp = ++m_nClock;
  return slot;
}

void CFATVolume::MarkDirty(int slot) {
  Slot& s = m_slots[slot];
  s.flags |= kDirty;
  s.stamp = ++m_nClock;
  s.modified = 1;
}

int CFATVolume::FlushSlot(int slot) {
  Slot& s = m_slots[slot];
  if (!(s.flags & kDirty)) return 0;
  if (RawTransfer(kOpWrite, s.sector, s.data.data(), 1) != 0) return -FAT_EIO;
  s.flags &= ~kDirty;
  s.stamp = m_nClock;
  s.modified = 0;
  return 0;
}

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
  for (uint32_t i = 0; i < m_slots.size(); ++i) {
    int rc = FlushSlot(int(i));
    if (rc < 0) return rc;
  }
  return 0;
}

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
  for (auto it = m_mapSectors.lower_bound(sector); it != m_mapSectors.end() && it->first < sector + count; ++it)
    std::memcpy(out + uint64_t(it->first - sector) * bps, m_slots[it->second].data.data(), bps);
  return 0;
}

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
  // Cached copies now equal the device.
  for (auto it = m_mapSectors.lower_bound(sector); it != m_mapSectors.end() && it->first < sector + count; ++it) {
    Slot& s = m_slots[it->second];
    std::memcpy(s.data.data(), in + uint64_t(it->first - sector) * bps, bps);
    s.flags &= ~kDirty;
    s.modified = 0;
  }
  return 0;
}
