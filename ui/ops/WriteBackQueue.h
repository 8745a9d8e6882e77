// The write-back queue of files opened in place, and the decisions of the
// frame's write-back timer. Portable; the frame drives them from its
// UM_FILE_CHANGED and timer messages.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

struct SWriteBackPair {
  std::u16string strTemp;    // the temporary copy on the host
  std::u16string strMedium;  // the medium file it is written back to
  // A write-back of this pair failed: it stays queued, but the timer leaves
  // it until the copy is saved again or the frame closes.
  bool bHeld = false;
};

// Pairs (temporary path, medium path), each at most once (compared without
// case); guarded by its own lock.
class CWriteBackQueue {
 public:
  // Queues the pair; a held pair becomes ready again. False when the pair
  // was queued already.
  bool Add(const std::u16string& tempPath, const std::u16string& mediumPath);
  // The first pair the timer may take; held pairs count only when
  // includeHeld (the drain at close).
  bool Next(bool includeHeld, SWriteBackPair* out) const;
  // Removes every pair of the temporary copy.
  void RemoveTemp(const std::u16string& tempPath);
  // Keeps the pairs of the temporary copy for a later try.
  void Hold(const std::u16string& tempPath);
  // A medium file or folder was renamed or deleted: its pairs follow the new
  // name, or are dropped.
  void RenameMedium(const std::u16string& oldPath, const std::u16string& newPath);
  void DropMedium(const std::u16string& path);
  bool Empty() const;
  std::vector<SWriteBackPair> Pairs() const;

 private:
  mutable std::mutex m_lock;
  std::vector<SWriteBackPair> m_pairs;
};

// What one tick of the write-back timer does with the next pair.
enum class EWriteBackStep {
  Wait,       // a worker runs or the update dialog is open: not now
  Idle,       // nothing to do
  Ask,        // show the update dialog
  WriteBack,  // the remembered answer is yes: write it back
  Discard,    // the remembered answer is no: forget the pair
};
EWriteBackStep WriteBackStep(bool workerRunning, bool dialogOpen, bool havePair, bool remembered,
                             bool rememberedAnswer);

// The write-back's destination as its completion reports it: a copy that
// failed and was cancelled carries a "+" after the name, which is removed.
std::u16string StripCancelMark(const std::u16string& destination, bool* cancelled);
