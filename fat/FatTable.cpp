#include "fat/FatTable.h"

#include <vector>

#include "fat/FATVolume.h"
#include "fat/FatResult.h"
#include "platform/Endian.h"

CFATTable::CFATTable(CFATVolume& volume) : m_vol(volume) {}

uint32_t CFATTable::EndOfChainMark() const {
  switch (m_vol.fat_type()) {
    case FAT_TYPE_12: return 0xFFF;
    case FAT_TYPE_16: return 0xFFFF;
    default: return 0x0FFFFFFF;
  }
}

uint32_t CFATTable::EndThreshold() const {
  switch (m_vol.fat_type()) {
    case FAT_TYPE_12: return 0xFF8;
    case FAT_TYPE_16: return 0xFFF8;
    default: return 0x0FFFFFF8;
  }
}

bool CFATTable::IsDataCluster(uint32_t c) const { return c >= 2 && c <= m_vol.cluster_count() + 1; }

int CFATTable::Locate(uint32_t c, uint32_t copy, uint32_t* sector, uint32_t* byte) const {
  if (c > m_vol.cluster_count() + 1) return -FAT_ENXIO;
  uint64_t offset;
  switch (m_vol.fat_type()) {
    case FAT_TYPE_12: offset = uint64_t(c) + c / 2; break;
    case FAT_TYPE_16: offset = uint64_t(c) * 2; break;
    default: offset = uint64_t(c) * 4; break;
  }
  const uint32_t bps = m_vol.bytes_per_sect();
  *sector = uint32_t(m_vol.reserved_sects() + uint64_t(copy) * m_vol.sects_per_fat() + offset / bps);
  *byte = uint32_t(offset % bps);
  return 0;
}

int CFATTable::GetEntry(uint32_t c, uint32_t* value, uint32_t copy) {
  uint32_t sector, byte;
  int rc = Locate(c, copy, &sector, &byte);
  if (rc < 0) return rc;
  if (m_vol.HeldLink(c, value)) return 0;
  const uint32_t bps = m_vol.bytes_per_sect();
  int slot = m_vol.GetSector(sector);
  if (slot < 0) return slot;
  switch (m_vol.fat_type()) {
    case FAT_TYPE_12: {
      uint32_t window;
      if (byte == bps - 1) {
        uint32_t lo = m_vol.SlotData(slot)[byte];
        int slot2 = m_vol.GetSector(sector + 1);
        if (slot2 < 0) return slot2;
        window = lo | (uint32_t(m_vol.SlotData(slot2)[0]) << 8);
      } else {
        window = LoadLE16(m_vol.SlotData(slot) + byte);
      }
      *value = (c & 1) ? window >> 4 : window & 0xFFF;
      return 0;
    }
    case FAT_TYPE_16: *value = LoadLE16(m_vol.SlotData(slot) + byte); return 0;
    default: *value = LoadLE32(m_vol.SlotData(slot) + byte) & 0x0FFFFFFF; return 0;
  }
}

int CFATTable::SetEntry(uint32_t c, uint32_t copy, uint32_t v) {
  uint32_t sector, byte;
  int rc = Locate(c, copy, &sector, &byte);
  if (rc < 0) return rc;
  // A value set now replaces a link still held back.
  m_vol.DropHeldLink(c);
  const uint32_t bps = m_vol.bytes_per_sect();
  int slot = m_vol.GetSector(sector);
  if (slot < 0) return slot;
  switch (m_vol.fat_type()) {
    case FAT_TYPE_12: {
      v &= 0xFFF;
      if (byte == bps - 1) {
        int slot2 = m_vol.GetSector(sector + 1);
        if (slot2 < 0) return slot2;
        // The first lookup may have been evicted by the second; look it up again.
        slot = m_vol.GetSector(sector);
        if (slot < 0) return slot;
        uint8_t* first = m_vol.SlotData(slot) + byte;
        uint8_t* second = m_vol.SlotData(slot2);
        if (c & 1) {
          *first = uint8_t((*first & 0x0F) | ((v << 4) & 0xF0));
          *second = uint8_t(v >> 4);
        } else {
          *first = uint8_t(v & 0xFF);
          *second = uint8_t((*second & 0xF0) | (v >> 8));
        }
        m_vol.MarkDirty(slot);
        m_vol.MarkDirty(slot2);
        return 0;
      }
      uint8_t* p = m_vol.SlotData(slot) + byte;
      uint32_t window = LoadLE16(p);
      window = (c & 1) ? (window & 0x000F) | (v << 4) : (window & 0xF000) | v;
      StoreLE16(p, uint16_t(window));
      break;
    }
    case FAT_TYPE_16: StoreLE16(m_vol.SlotData(slot) + byte, uint16_t(v)); break;
    default: {
      uint8_t* p = m_vol.SlotData(slot) + byte;
      StoreLE32(p, (LoadLE32(p) & 0xF0000000u) | (v & 0x0FFFFFFF));
      break;
    }
  }
  m_vol.MarkDirty(slot);
  return 0;
}

int CFATTable::SetAllCopies(uint32_t c, uint32_t value) {
  if (m_onChange) m_onChange(c, value);
  for (uint32_t k = 0; k < m_vol.fat_copies(); ++k) {
    int rc = SetEntry(c, k, value);
    if (rc < 0) return rc;
  }
  return 0;
}

int CFATTable::Next(uint32_t c, uint32_t* next) {
  if (!IsDataCluster(c)) return -FAT_ENXIO;
  uint32_t v;
  int rc = GetEntry(c, &v);
  if (rc < 0) return rc;
  if (IsEnd(v)) {
    *next = kEnd;
    return 0;
  }
  if (!IsDataCluster(v)) return -FAT_ENXIO;
  *next = v;
  return 0;
}

int CFATTable::ScanFree(uint32_t from, uint32_t to, uint32_t* found) {
  // Scans entries from..to (inclusive) of copy 0 a sector at a time.
  const uint32_t bps = m_vol.bytes_per_sect();
  uint32_t c = from;
  while (c <= to) {
    if (m_vol.fat_type() == FAT_TYPE_12) {
      uint32_t v;
      int rc = GetEntry(c, &v);
      if (rc < 0) return rc;
      // An entry split across two FAT sectors cannot change in one write:
      // such clusters are taken only when no other is free, so that a chain
      // is not linked onward from a torn entry.
      uint32_t sector, byte;
      if (v == 0 && m_bAvoidSplit && Locate(c, 0, &sector, &byte) == 0 && byte == m_vol.bytes_per_sect() - 1) v = 1;
      if (v == 0) {
        *found = c;
        return 1;
      }
      ++c;
      continue;
    }
    uint32_t sector, byte;
    int rc = Locate(c, 0, &sector, &byte);
    if (rc < 0) return rc;
    int slot = m_vol.GetSector(sector);
    if (slot < 0) return slot;
    const uint8_t* p = m_vol.SlotData(slot);
    const uint32_t width = m_vol.fat_type() == FAT_TYPE_16 ? 2 : 4;
    for (; byte < bps && c <= to; byte += width, ++c) {
      uint32_t v = width == 2 ? LoadLE16(p + byte) : (LoadLE32(p + byte) & 0x0FFFFFFF);
      if (v == 0) {
        *found = c;
        return 1;
      }
    }
  }
  return 0;
}

int CFATTable::FindFree(uint32_t* c) {
  const uint32_t last = m_vol.cluster_count() + 1;
  uint32_t hint = m_vol.m_nNextFree;
  int rc = 0;
  for (int pass = 0; pass < 2 && rc == 0; ++pass) {
    m_bAvoidSplit = pass == 0 && m_vol.fat_type() == FAT_TYPE_12;
    if (pass == 1 && m_vol.fat_type() != FAT_TYPE_12) break;
    if (hint >= 2 && hint <= last) {
      rc = ScanFree(hint, last, c);
      if (rc == 0 && hint > 2) rc = ScanFree(2, hint - 1, c);
    } else {
      rc = ScanFree(2, last, c);
    }
  }
  m_bAvoidSplit = false;
  if (rc < 0) return rc;
  if (rc == 0) {
    m_vol.m_nNextFree = CFATVolume::kUnknown;
    return -FAT_ENOSPC;
  }
  m_vol.m_nNextFree = *c;
  return 0;
}

int CFATTable::Allocate(uint32_t last, uint32_t* c) {
  uint32_t n;
  int rc = FindFree(&n);
  if (rc < 0) return rc;
  rc = SetAllCopies(n, EndOfChainMark());
  if (rc == 0 && last != 0) {
    // Within one FAT sector the link and the new end reach the medium in one
    // write; across sectors the link waits for the new end (see CFATVolume).
    uint32_t sl, bl, sn, bn;
    rc = Locate(last, 0, &sl, &bl);
    if (rc == 0) rc = Locate(n, 0, &sn, &bn);
    const uint32_t edge = m_vol.bytes_per_sect() - 1;
    const bool twelve = m_vol.fat_type() == FAT_TYPE_12;
    if (rc == 0 && (sl != sn || (twelve && (bl == edge || bn == edge)))) {
      if (m_onChange) m_onChange(last, n);
      m_vol.HoldLink(last, n);
    } else if (rc == 0)
      rc = SetAllCopies(last, n);
  }
  if (rc < 0) return rc;
  if (m_vol.m_nFreeClusters != CFATVolume::kUnknown && m_vol.m_nFreeClusters > 0) --m_vol.m_nFreeClusters;
  *c = n;
  return 0;
}

int CFATTable::FreeChain(uint32_t c) {
  // Each step frees one cluster, so a sound chain ends within cluster_count
  // steps; a loop meets an entry it already freed (value 0) and stops there.
  for (uint32_t steps = 0; steps <= m_vol.cluster_count(); ++steps) {
    if (!IsDataCluster(c)) return -FAT_ENXIO;
    uint32_t next;
    int rc = GetEntry(c, &next);
    if (rc < 0) return rc;
    // A chain that runs into a free entry (or one it already freed) is broken.
    if (next == 0) return -FAT_ENXIO;
    rc = SetAllCopies(c, 0);
    if (rc < 0) return rc;
    if (m_vol.m_nFreeClusters != CFATVolume::kUnknown) ++m_vol.m_nFreeClusters;
    if (IsEnd(next)) return 0;
    c = next;
  }
  return -FAT_ENXIO;
}

int CFATTable::CutAfter(uint32_t c) {
  uint32_t next;
  int rc = GetEntry(c, &next);
  if (rc < 0) return rc;
  if (!IsEnd(next)) {
    // Mark the new end first, so a failure while freeing the tail leaves a
    // well-formed (if leaky) chain.
    rc = SetAllCopies(c, EndOfChainMark());
    if (rc < 0) return rc;
    // The new end is on the medium before the tail is freed when the two
    // lie in different FAT sectors (a chain never leads into a free entry).
    uint32_t sc, bc, sn, bn;
    rc = Locate(c, 0, &sc, &bc);
    if (rc == 0) rc = Locate(next, 0, &sn, &bn);
    if (rc == 0 && (sc != sn || (m_vol.fat_type() == FAT_TYPE_12 && bc == m_vol.bytes_per_sect() - 1))) {
      rc = m_vol.FlushContents();
      if (rc == 0) rc = m_vol.DeviceFlush();
    }
    if (rc < 0) return rc;
    return FreeChain(next);
  }
  return SetAllCopies(c, EndOfChainMark());
}

int CFATTable::CountFree(uint32_t* count) {
  const uint32_t last = m_vol.cluster_count() + 1;
  const uint32_t bps = m_vol.bytes_per_sect();
  const uint32_t type = m_vol.fat_type();
  // Bytes of FAT copy 0 that hold entries 0 .. last.
  uint64_t needed = type == FAT_TYPE_12 ? (uint64_t(last) + 1) * 3 / 2 + 1 : (uint64_t(last) + 1) * (type == FAT_TYPE_16 ? 2 : 4);
  uint32_t sectors = uint32_t((needed + bps - 1) / bps);
  if (sectors > m_vol.sects_per_fat()) sectors = m_vol.sects_per_fat();
  const uint32_t chunkSects = (1u << 20) / bps;
  std::vector<uint8_t> buf(uint64_t(chunkSects) * bps + 1);
  uint32_t free = 0;
  uint32_t c = 2;
  uint32_t carry = 0;  // FAT12: low byte of a window that straddles chunks
  for (uint32_t s = 0; s < sectors && c <= last; s += chunkSects) {
    const uint32_t n = sectors - s < chunkSects ? sectors - s : chunkSects;
    int rc = m_vol.ReadRun(m_vol.reserved_sects() + s, n, buf.data());
    if (rc < 0) return rc;
    const uint64_t base = uint64_t(s) * bps;
    const uint64_t end = base + uint64_t(n) * bps;
    for (; c <= last; ++c) {
      uint64_t off;
      uint32_t width;
      if (type == FAT_TYPE_12) {
        off = uint64_t(c) + c / 2;
        width = 2;
      } else {
        width = type == FAT_TYPE_16 ? 2 : 4;
        off = uint64_t(c) * width;
      }
      if (off + width > end) {
        if (type == FAT_TYPE_12 && off + 1 == end) carry = buf[off - base];
        break;
      }
      uint32_t v;
      if (off < base) {  // FAT12 straddle: first byte came from the previous chunk
        v = carry | (uint32_t(buf[0]) << 8);
      } else if (type == FAT_TYPE_32) {
        v = LoadLE32(&buf[off - base]) & 0x0FFFFFFF;
      } else {
        v = LoadLE16(&buf[off - base]);
      }
      if (type == FAT_TYPE_12) v = (c & 1) ? v >> 4 : v & 0xFFF;
      if (v == 0) ++free;
    }
  }
  *count = free;
  return 0;
}

uint64_t CFATTable::ClusterToSector(uint32_t c) const {
  return m_vol.first_data_sect() + uint64_t(c - 2) * m_vol.sects_per_clust();
}
