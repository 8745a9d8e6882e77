// The file allocation table: entries of FAT12, FAT16 and FAT32, cluster
// chains, free-cluster search and counting. Copy 0 is read; every change is
// written into all copies. Every walk is bounded by the cluster count, and a
// chain that reaches 0, 1, a bad-cluster mark or any value beyond the last
// data cluster ends with FAT_ENXIO.
#pragma once

#include <cstdint>
#include <functional>

class CFATVolume;

class CFATTable {
 public:
  // Normalised end-of-chain value returned by Next().
  static constexpr uint32_t kEnd = 0xFFFFFFFFu;

  explicit CFATTable(CFATVolume& volume);

  uint32_t EndOfChainMark() const;  // value written
  uint32_t EndThreshold() const;    // values at or above it end a chain
  bool IsEnd(uint32_t value) const { return value >= EndThreshold(); }
  bool IsDataCluster(uint32_t c) const;

  // Sector and byte of cluster c's entry in copy k.
  int Locate(uint32_t c, uint32_t copy, uint32_t* sector, uint32_t* byte) const;
  int GetEntry(uint32_t c, uint32_t* value, uint32_t copy = 0);
  int SetEntry(uint32_t c, uint32_t copy, uint32_t value);
  int SetAllCopies(uint32_t c, uint32_t value);

  // Next cluster of a chain: a data cluster, or kEnd; FAT_ENXIO for anything else.
  int Next(uint32_t c, uint32_t* next);

  int FindFree(uint32_t* c);
  // Takes a free cluster, marks it end-of-chain and links it after 'last'
  // (0 when it starts a new chain). On FAT12 a cluster whose entry is split
  // across two FAT sectors is taken only when no other is free. A link into
  // another FAT sector is held back until the next FAT flush (CFATVolume).
  int Allocate(uint32_t last, uint32_t* c);
  int FreeChain(uint32_t first);
  // Makes c the last cluster of its chain, freeing what followed it.
  int CutAfter(uint32_t c);
  // Counts free entries by reading copy 0 in bulk.
  int CountFree(uint32_t* count);

  uint64_t ClusterToSector(uint32_t c) const;

  // Told of every cluster whose entry a change here gives a new meaning
  // (set, freed, linked, held link) and its new value, before the change.
  std::function<void(uint32_t cluster, uint32_t value)> m_onChange;

 private:
  int ScanFree(uint32_t from, uint32_t to, uint32_t* found);
  CFATVolume& m_vol;
  bool m_bAvoidSplit = false;  // FAT12: skip entries split across FAT sectors
};
