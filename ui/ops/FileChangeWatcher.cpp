/*
 * Keeps the watched temporary copies under one mutex and polls their last-write times from a
 * worker. Callers on other threads add, rename, drop and (de)activate entries, and each such
 * change stamps the entry with a new generation number. A pass snapshots the active entries and
 * reads the times outside the lock. It then stores a new time only for an entry whose generation,
 * path and active flag still match the snapshot, and reports that entry. Run alternates waits and
 * passes until the clock signals a stop, then makes one final pass.
 */
#include "ui/ops/FileChangeWatcher.h"

#include "platform/Clock.h"
#include "ui/FolderModel.h"

#ifndef FILE_READ_ATTRIBUTES
#define FILE_READ_ATTRIBUTES 0x80u
#endif

namespace {

bool SamePath(const std::u16string& a, const std::u16string& b) { return CFolderModel::EqualNoCase(a, b); }

}  // namespace

bool QxPathAtOrBelow(const std::u16string& path, const std::u16string& base) {
  if (base.empty() || path.size() < base.size()) return false;
  if (!SamePath(path.substr(0, base.size()), base)) return false;
  // The prefix is compared without case, and the next character must start a new component. With
  // base \A, the path \AB fails and \A\b passes; a base ending in a backslash already marks the
  // boundary.
  return path.size() == base.size() || path[base.size()] == u'\\' || base.back() == u'\\';
}

CFileChangeWatcher::CFileChangeWatcher(IFilesystem* host) : m_pHost(host) {}

void CFileChangeWatcher::AddOrUpdate(const std::u16string& mediumPath, const std::u16string& tempPath,
                                     uint64_t time) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Entry& e : m_entries) {
    // Both paths must match; the same copy paired with another medium path gets its own entry.
    if (SamePath(e.strMedium, mediumPath) && SamePath(e.strTemp, tempPath)) {
      e.qwTime = time;
      e.bActive = true;
      e.qwGeneration = ++m_qwGeneration;
      return;
    }
  }
  Entry e;
  e.strMedium = mediumPath;
  e.strTemp = tempPath;
  e.qwTime = time;
  e.bActive = true;
  e.qwGeneration = ++m_qwGeneration;
  m_entries.push_back(e);
}

bool CFileChangeWatcher::Deactivate(const std::u16string& tempPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  bool found = false;
  for (Entry& e : m_entries) {
    if (!SamePath(e.strTemp, tempPath)) continue;
    e.bActive = false;
    // Every entry with the path is changed, and its generation is bumped, so a pass already in
    // flight leaves it alone.
    e.qwGeneration = ++m_qwGeneration;
    found = true;
  }
  return found;
}

bool CFileChangeWatcher::Reactivate(const std::u16string& tempPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  bool found = false;
  for (Entry& e : m_entries) {
    if (!SamePath(e.strTemp, tempPath)) continue;
    e.bActive = true;
    e.qwGeneration = ++m_qwGeneration;
    found = true;
  }
  return found;
}

void CFileChangeWatcher::RenameMedium(const std::u16string& oldPath, const std::u16string& newPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (Entry& e : m_entries) {
    if (!QxPathAtOrBelow(e.strMedium, oldPath)) continue;
    // The tail after the old prefix is kept: renaming \A to \C turns \A\b.txt into \C\b.txt.
    e.strMedium = newPath + e.strMedium.substr(oldPath.size());
    e.qwGeneration = ++m_qwGeneration;
  }
}

void CFileChangeWatcher::DropMedium(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The walk runs backwards, so an erase does not shift entries not yet visited.
  for (size_t i = m_entries.size(); i-- > 0;)
    if (QxPathAtOrBelow(m_entries[i].strMedium, path)) m_entries.erase(m_entries.begin() + long(i));
}

bool CFileChangeWatcher::MediumPathOf(const std::u16string& tempPath, std::u16string* mediumPath) const {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const Entry& e : m_entries) {
    if (SamePath(e.strTemp, tempPath)) {
      if (mediumPath) *mediumPath = e.strMedium;
      return true;
    }
  }
  return false;
}

std::vector<SWatchEntry> CFileChangeWatcher::Entries() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Copies out the public part of each entry; the generation is sliced off.
  return std::vector<SWatchEntry>(m_entries.begin(), m_entries.end());
}

bool CFileChangeWatcher::ReadOnce(const std::u16string& tempPath, bool exclusive, uint64_t* time) {
  // With no sharing the open fails while another program still has the copy open. The final read
  // needs only attribute access and shares everything.
  const DWORD access = exclusive ? GENERIC_READ : FILE_READ_ATTRIBUTES;
  const DWORD share = exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  QXHANDLE h = m_pHost->CreateFile(tempPath.c_str(), access, share, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return false;
  FILETIME write{};
  const bool ok = m_pHost->GetFileTime(h, nullptr, nullptr, &write);
  m_pHost->CloseHandle(h);
  if (ok) *time = FileTimeToU64(write);
  return ok;
}

bool CFileChangeWatcher::ReadTime(IWatchClock* clock, const std::u16string& tempPath, bool final, uint64_t* time,
                                  bool* stopped) {
  *stopped = false;
  if (final) return ReadOnce(tempPath, false, time);
  uint64_t first = 0;
  if (!ReadOnce(tempPath, true, &first)) return false;
  // A program that saves in several steps may still be writing: the
  // reading taken after the interval is the one that counts.
  if (!clock->Wait(kIntervalMs)) {
    *stopped = true;
    return false;
  }
  return ReadOnce(tempPath, true, time);
}

bool CFileChangeWatcher::Pass(IWatchClock* clock, IChangeReporter* reporter, bool final) {
  struct Probe {
    std::u16string medium, temp;
    uint64_t generation;
  };
  std::vector<Probe> probes;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Entry& e : m_entries)
      if (e.bActive) probes.push_back({e.strMedium, e.strTemp, e.qwGeneration});
  }
  for (const Probe& p : probes) {
    uint64_t time = 0;
    bool stopped = false;
    // The reads can take an interval each; holding the lock here would stall every caller of the
    // other methods.
    const bool read = ReadTime(clock, p.temp, final, &time, &stopped);
    if (stopped) return false;
    if (!read) continue;
    bool changed = false;
    std::u16string medium;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (Entry& e : m_entries) {
        // A generation bumped since the snapshot means an outside change came first; this reading
        // is dropped and not reported.
        if (e.qwGeneration != p.generation || !SamePath(e.strTemp, p.temp) || !e.bActive) continue;
        if (e.qwTime != time) {
          e.qwTime = time;
          changed = true;
          medium = e.strMedium;
        }
        break;
      }
    }
    if (changed) reporter->FileChanged(medium, p.temp);
  }
  return true;
}

void CFileChangeWatcher::Run(IWatchClock* clock, IChangeReporter* reporter) {
  // A stop during the wait or inside a pass ends the loop. The final pass still runs, reading with
  // full sharing, so a last save is reported even while the editor holds the copy.
  while (clock->Wait(kIntervalMs) && Pass(clock, reporter, false)) {
  }
  Pass(clock, reporter, true);
}
