// The change watcher of files opened in place: it keeps one entry per
// temporary copy (medium path, temporary path, last-write time as last seen,
// active flag) and polls the copies on the host. A copy counts as changed
// only once the editing program has let go of it: the copy is opened
// without sharing, its time read, and read once more after the interval.
//
// Portable: the host is an IFilesystem, waiting goes through a clock seam
// (which also carries the stop request) and changes go out through a
// reporter; the Windows thread, its stop call and the frame's message live
// in FileChangeWatcher_win32.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/IFilesystem.h"

// Waiting between reads and passes.
class IWatchClock {
 public:
  virtual ~IWatchClock() = default;
  // Waits ms milliseconds; false when a stop was requested (before or
  // during the wait), which also ends the wait early.
  virtual bool Wait(uint32_t ms) = 0;
};

// Where a change goes (the frame's UM_FILE_CHANGED on Windows).
class IChangeReporter {
 public:
  virtual ~IChangeReporter() = default;
  virtual void FileChanged(const std::u16string& mediumPath, const std::u16string& tempPath) = 0;
};

struct SWatchEntry {
  std::u16string strMedium;
  std::u16string strTemp;
  uint64_t qwTime = 0;  // last-write time (FILETIME) as last seen
  bool bActive = true;
};

class CFileChangeWatcher {
 public:
  static constexpr uint32_t kIntervalMs = 500;

  explicit CFileChangeWatcher(IFilesystem* host);

  // Adds the pair, or (when both paths are known, compared without case)
  // updates its time and makes it active.
  void AddOrUpdate(const std::u16string& mediumPath, const std::u16string& tempPath, uint64_t time);
  // While a write-back of the copy runs it is not watched; afterwards it is
  // watched again from the time last seen. False when no entry has the path.
  bool Deactivate(const std::u16string& tempPath);
  bool Reactivate(const std::u16string& tempPath);
  // A medium file or folder was renamed: entries at or below the old path
  // take the new one.
  void RenameMedium(const std::u16string& oldPath, const std::u16string& newPath);
  // A medium file or folder was deleted: entries at or below it are dropped.
  void DropMedium(const std::u16string& path);
  // The medium path watched for a temporary copy.
  bool MediumPathOf(const std::u16string& tempPath, std::u16string* mediumPath) const;
  std::vector<SWatchEntry> Entries() const;

  // One pass over the active entries. A normal pass reads each copy twice,
  // the interval apart, without sharing, and skips a copy that cannot be
  // opened; the final pass reads each once with full sharing. The reads run
  // outside the entry lock: an entry changed, deactivated or dropped
  // meanwhile is left alone. False when a stop request cut the pass short.
  bool Pass(IWatchClock* clock, IChangeReporter* reporter, bool final);
  // The thread's body: a wait, then a pass, until the clock reports a stop;
  // then one final pass.
  void Run(IWatchClock* clock, IChangeReporter* reporter);

 private:
  struct Entry : SWatchEntry {
    uint64_t qwGeneration = 0;  // bumped by every change made from outside the passes
  };
  // The copy's last-write time; false when it cannot be read (in a normal
  // pass: the editor still holds it), or *stopped when a stop came.
  bool ReadTime(IWatchClock* clock, const std::u16string& tempPath, bool final, uint64_t* time, bool* stopped);
  bool ReadOnce(const std::u16string& tempPath, bool exclusive, uint64_t* time);

  IFilesystem* m_pHost;
  mutable std::mutex m_lock;
  std::vector<Entry> m_entries;
  uint64_t m_qwGeneration = 0;
};

// True when path is base or lies below it ("\A" holds "\A\b", not "\AB").
bool QxPathAtOrBelow(const std::u16string& path, const std::u16string& base);
