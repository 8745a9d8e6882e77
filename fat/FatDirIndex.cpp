/*
 * Keeps a directory's index up to date as entries come and go. Entries are keyed by the byte
 * position of their short entry, and a folded-name hash multimap narrows lookups. Short names in
 * use are counted, and per-base runs record tails already found taken. Free 32-byte slots are kept
 * as maximal runs, with first-fit hints for short requests. AddEntry and RemoveEntry update names,
 * counts and tail records together, and ChooseTail's records are dropped by ReleaseName once the
 * name that took them is gone.
 */
#include "fat/FatDirIndex.h"

#include <algorithm>
#include <cstring>

#include "fat/FatNames.h"

namespace {
// The key is all 11 stored bytes, padding spaces included, so it differs from the dotted text used
// for hashing.
std::string Name11(const uint8_t* name) { return std::string(reinterpret_cast<const char*>(name), 11); }
}  // namespace

// ---- entries and names ------------------------------------------------

void CFatDirIndex::IndexName(const std::string& name, uint32_t pos, bool add) {
  uint64_t h;
  // A name that does not decode as UTF-8 is never put in the hash map, and removal likewise does
  // nothing for it.
  if (!FatNameFoldHash(name, &h)) return;
  if (add) {
    // A long and a short name that fold to the same hash give one pair for this position, so the
    // single erase in removal stays correct.
    auto range = m_mapNames.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == pos) return;  // long and short name alike
    m_mapNames.emplace(h, pos);
    return;
  }
  auto range = m_mapNames.equal_range(h);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == pos) {
      m_mapNames.erase(it);
      return;
    }
  }
}

void CFatDirIndex::AddEntry(uint32_t pos, Entry entry) {
  // Re-adding at an occupied position first undoes the old entry's hashes and use count, so counts
  // stay at one per entry.
  RemoveEntry(pos);
  IndexName(entry.longName, pos, true);
  // The short name is hashed as its dotted text without case flags applied, the same text Matches
  // compares against.
  IndexName(FatShortNameText(entry.name, 0, false), pos, true);
  UseName(Name11(entry.name));
  m_mapEntries.emplace(pos, std::move(entry));
}

bool CFatDirIndex::RemoveEntry(uint32_t pos) {
  auto it = m_mapEntries.find(pos);
  if (it == m_mapEntries.end()) return false;
  const Entry& e = it->second;
  IndexName(e.longName, pos, false);
  IndexName(FatShortNameText(e.name, 0, false), pos, false);
  ReleaseName(Name11(e.name));
  m_mapEntries.erase(it);
  return true;
}

const CFatDirIndex::Entry* CFatDirIndex::At(uint32_t pos) const {
  auto it = m_mapEntries.find(pos);
  return it == m_mapEntries.end() ? nullptr : &it->second;
}

std::vector<uint32_t> CFatDirIndex::Matches(const std::string& name) const {
  std::vector<uint32_t> out;
  uint64_t h;
  if (!FatNameFoldHash(name, &h)) return out;
  auto range = m_mapNames.equal_range(h);
  for (auto it = range.first; it != range.second; ++it) {
    const Entry* e = At(it->second);
    if (!e) continue;
    // The hash only narrows the search; the comparison is the scan's own.
    if (FatNameEquals(name, e->longName) == 1 || FatNameEquals(name, FatShortNameText(e->name, 0, false)) == 1)
      out.push_back(it->second);
  }
  // The multimap yields positions in no set order, and the result is promised ascending.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- short names in use and their tails -------------------------------

void CFatDirIndex::UseName(const std::string& name11) { ++m_mapUsed[name11]; }

void CFatDirIndex::ReleaseName(const std::string& name11) {
  auto it = m_mapUsed.find(name11);
  if (it == m_mapUsed.end()) return;
  // A name carried by several entries stays in use until its count reaches zero. Only then are the
  // tails recorded against it freed for ChooseTail to offer again.
  if (--it->second > 0) return;
  m_mapUsed.erase(it);
  // Tails recorded as taken by this name are free again.
  auto taken = m_mapTakenBy.find(name11);
  if (taken == m_mapTakenBy.end()) return;
  for (const auto& bt : taken->second) {
    auto runs = m_mapTails.find(bt.first);
    if (runs == m_mapTails.end()) continue;
    runs->second.Erase(bt.second);
    if (runs->second.Empty()) m_mapTails.erase(runs);
  }
  m_mapTakenBy.erase(taken);
}

// For example, if base FOO with first=1 finds FOO~1 in use, tail 1 is recorded as taken by FOO~1
// and 2 is returned. A later call then skips 1 without building that name again.
uint32_t CFatDirIndex::ChooseTail(const uint8_t base[11], uint32_t first) {
  const std::string key = Name11(base);
  TailRuns& runs = m_mapTails[key];
  uint32_t n = first;
  while (n <= 65535) {
    // Jumps past a whole known-taken range in one step.
    n = runs.Skip(n);
    if (n > 65535) break;
    uint8_t candidate[11];
    std::memcpy(candidate, base, 11);
    FatApplyTail(candidate, n);
    const std::string c = Name11(candidate);
    // A candidate is free exactly when no visible entry carries those 11 bytes.
    if (!m_mapUsed.count(c)) {
      // operator[] above may have created an empty run set. It is erased here so unused bases do
      // not linger.
      if (runs.Empty()) m_mapTails.erase(key);
      return n;
    }
    // Taken: remember it until that name goes.
    runs.Insert(n);
    m_mapTakenBy[c].emplace_back(key, n);
    ++n;
  }
  return 65536;
}

// Keeps runs maximal and disjoint. With runs {1-3, 5-7}, Insert(4) extends 1-3 to 4 and then
// absorbs 5-7, leaving {1-7}.
void CFatDirIndex::TailRuns::Insert(uint32_t n) {
  auto next = m_runs.upper_bound(n);
  if (next != m_runs.begin()) {
    auto prev = std::prev(next);
    if (prev->second >= n) return;  // already held
    if (prev->second + 1 == n) {
      prev->second = n;
      if (next != m_runs.end() && next->first == n + 1) {
        prev->second = next->second;
        m_runs.erase(next);
      }
      return;
    }
  }
  // Here n lies just before a run. The run is re-keyed to start at n, because map keys cannot be
  // changed in place.
  if (next != m_runs.end() && next->first == n + 1) {
    const uint32_t last = next->second;
    m_runs.erase(next);
    m_runs.emplace(n, last);
    return;
  }
  m_runs.emplace(n, n);
}

// Splits the run holding n: {1-7} with Erase(4) leaves {1-3, 5-7}. A value held in no run is
// ignored.
void CFatDirIndex::TailRuns::Erase(uint32_t n) {
  auto next = m_runs.upper_bound(n);
  if (next == m_runs.begin()) return;
  auto it = std::prev(next);
  const uint32_t first = it->first, last = it->second;
  if (last < n) return;
  m_runs.erase(it);
  if (first < n) m_runs.emplace(first, n - 1);
  if (n < last) m_runs.emplace(n + 1, last);
}

// With a run of 1-7, Skip(3) gives 8 and Skip(9) gives 9.
uint32_t CFatDirIndex::TailRuns::Skip(uint32_t n) const {
  auto next = m_runs.upper_bound(n);
  if (next == m_runs.begin()) return n;
  auto it = std::prev(next);
  return it->second >= n ? it->second + 1 : n;
}

// ---- free slots ---------------------------------------------------------

void CFatDirIndex::MarkUsed(uint32_t slot, uint32_t count) {
  if (count == 0) return;
  // With a free run at 10 of length 10, MarkUsed(12, 3) leaves runs 10 of length 2 and 15 of
  // length 5. The loop then stops at 15, since 15 is not below end.
  const uint32_t end = slot + count;
  auto it = m_mapFree.upper_bound(slot);
  // Steps back once so that a run starting before slot but reaching into it is also cut.
  if (it != m_mapFree.begin()) --it;
  while (it != m_mapFree.end() && it->first < end) {
    const uint32_t s = it->first, e = it->first + it->second;
    if (e <= slot) {
      ++it;
      continue;
    }
    it = m_mapFree.erase(it);
    // Shorter pieces keep every hint true.
    if (s < slot) m_mapFree.emplace(s, slot - s);
    if (end < e) it = m_mapFree.emplace(end, e - end).first;
  }
}

// Merges with runs that overlap or merely touch. Runs 0+4 and 6+2 with MarkFree(4, 2) become one
// run of 0+8.
void CFatDirIndex::MarkFree(uint32_t slot, uint32_t count) {
  if (count == 0) return;
  uint32_t s = slot, e = slot + count;
  auto it = m_mapFree.upper_bound(s);
  if (it != m_mapFree.begin()) --it;
  while (it != m_mapFree.end() && it->first <= e) {
    const uint32_t rs = it->first, re = it->first + it->second;
    if (re < s) {
      ++it;
      continue;
    }
    s = std::min(s, rs);
    e = std::max(e, re);
    it = m_mapFree.erase(it);
  }
  m_mapFree.emplace(s, e - s);
  // Hints drop to s only for lengths this run can hold, capped at kHintLengths.
  const uint32_t len = std::min(e - s, kHintLengths);
  for (uint32_t c = 1; c <= len; ++c) m_aFitHint[c] = std::min(m_aFitHint[c], s);
}

bool CFatDirIndex::FirstFit(uint32_t count, uint32_t* slot) {
  // A request for zero slots is treated as a request for one.
  if (count == 0) count = 1;
  const bool hinted = count <= kHintLengths;
  // Requests longer than kHintLengths have no hint and scan from the first run.
  auto it = hinted ? m_mapFree.lower_bound(m_aFitHint[count]) : m_mapFree.begin();
  for (; it != m_mapFree.end(); ++it) {
    if (it->second >= count) {
      // Every run before this one is shorter than count, so later searches of this length may
      // start here.
      if (hinted) m_aFitHint[count] = it->first;
      *slot = it->first;
      return true;
    }
  }
  // When nothing fits, the hint moves to the end of the extent. Searches of this length then find
  // nothing until MarkFree lowers the hint.
  if (hinted) m_aFitHint[count] = m_nExtent / 32;
  return false;
}

bool CFatDirIndex::TrailingRun(uint32_t* slot, uint32_t* count) const {
  if (m_mapFree.empty()) return false;
  auto last = std::prev(m_mapFree.end());
  // Only a run ending exactly at the last slot of the extent counts as trailing.
  if (last->first + last->second != m_nExtent / 32) return false;
  *slot = last->first;
  *count = last->second;
  return true;
}

bool CFatDirIndex::IsFreeRun(uint32_t slot, uint32_t count) const {
  auto it = m_mapFree.upper_bound(slot);
  if (it == m_mapFree.begin()) return false;
  --it;
  // Runs are maximal, so a range spanning two runs has a used slot between them and is rejected.
  return it->first <= slot && it->first + it->second >= slot + count;
}
