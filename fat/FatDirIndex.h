// The in-memory index of one directory, kept while the directory is in use
// so that lookup, creation, tail choice and free-slot search do not scan the
// whole directory for every file (docs/formats.md, "Directory index").
//
// It holds what a scan from the first entry finds: each visible short entry
// (those before the first end marker) with its long name as decoded, the
// short names in use, and the maximal runs of free slots (deleted or never
// used) over the whole extent of the directory. It does no I/O itself: the
// engine builds it with its own scan (fat/DirIndexing.cpp) and tells it of
// every change it makes. Entry attributes, times, clusters and sizes are
// not kept; they are read from the entry itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CFatDirIndex {
 public:
  struct Entry {
    uint32_t lfnCount = 0;
    uint8_t name[11] = {};  // the short name as stored
    uint8_t caseFlags = 0;
    std::string longName;   // as a scan gives it
  };

  explicit CFatDirIndex(uint32_t key) : m_nKey(key) {}
  uint32_t Key() const { return m_nKey; }

  // Visible entries by the byte position of their short entry.
  void AddEntry(uint32_t pos, Entry entry);
  bool RemoveEntry(uint32_t pos);
  const Entry* At(uint32_t pos) const;
  size_t EntryCount() const { return m_mapEntries.size(); }
  // Positions, ascending, of the entries whose long or short name equals
  // name case-insensitively (FatNameEquals). name must be well-formed UTF-8.
  std::vector<uint32_t> Matches(const std::string& name) const;

  // Free slots, in 32-byte slot numbers.
  void MarkFree(uint32_t slot, uint32_t count);
  void MarkUsed(uint32_t slot, uint32_t count);
  // Start of the first maximal free run of at least count slots.
  bool FirstFit(uint32_t count, uint32_t* slot);
  // The free run that reaches the end of the extent, if any.
  bool TrailingRun(uint32_t* slot, uint32_t* count) const;
  bool IsFreeRun(uint32_t slot, uint32_t count) const;
  size_t FreeRunCount() const { return m_mapFree.size(); }

  // The smallest tail n >= first (up to 65535) for which FatApplyTail(base,
  // n) is no visible short name; 65536 when every one is taken.
  uint32_t ChooseTail(const uint8_t base[11], uint32_t first);

  // Extent in bytes (where a scan of the directory ends) and the position
  // of the first end marker (the extent when there is none).
  uint32_t m_nExtent = 0;
  uint32_t m_nEndPos = 0;
  // The directory's clusters, in chain order (none for a fixed root).
  std::vector<uint32_t> m_aClusters;
  uint64_t m_nLastUse = 0;

 private:
  // Tails known to be taken for one short-name base: closed ranges.
  class TailRuns {
   public:
    void Insert(uint32_t n);
    void Erase(uint32_t n);
    uint32_t Skip(uint32_t n) const;  // n, or just past the range holding it
    bool Empty() const { return m_runs.empty(); }
   private:
    std::map<uint32_t, uint32_t> m_runs;  // first -> last
  };
  void UseName(const std::string& name11);
  void ReleaseName(const std::string& name11);
  void IndexName(const std::string& name, uint32_t pos, bool add);

  uint32_t m_nKey;
  std::map<uint32_t, Entry> m_mapEntries;
  // Folded-name hash -> short-entry position (long and short names).
  std::unordered_multimap<uint64_t, uint32_t> m_mapNames;
  // Visible short names and how many entries carry each.
  std::unordered_map<std::string, uint32_t> m_mapUsed;
  std::unordered_map<std::string, TailRuns> m_mapTails;
  // For each name in use, the (base, tail) pairs recorded as taken by it.
  std::unordered_map<std::string, std::vector<std::pair<std::string, uint32_t>>> m_mapTakenBy;
  // Maximal free runs: first slot -> length; and for each wanted length up
  // to kHintLengths, a slot before which no run is that long.
  static constexpr uint32_t kHintLengths = 32;
  std::map<uint32_t, uint32_t> m_mapFree;
  uint32_t m_aFitHint[kHintLengths + 1] = {};
};
