/*
 * The write-back list and the frame's decision helpers. Each queue method holds m_lock for its
 * whole body, and Pairs returns a copy, so callers never touch the vector unlocked. WriteBackStep
 * is a pure decision over the timer's current state, and StripCancelMark only rewrites a string.
 */
#include "ui/ops/WriteBackQueue.h"

#include "ui/FolderModel.h"
#include "ui/ops/FileChangeWatcher.h"

namespace {
bool SamePath(const std::u16string& a, const std::u16string& b) { return CFolderModel::EqualNoCase(a, b); }
}  // namespace

bool CWriteBackQueue::Add(const std::u16string& tempPath, const std::u16string& mediumPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (SWriteBackPair& p : m_pairs) {
    // Only a match on both paths is a duplicate. Re-adding a pair clears its hold, so the timer
    // picks it up again.
    if (SamePath(p.strTemp, tempPath) && SamePath(p.strMedium, mediumPath)) {
      p.bHeld = false;
      return false;
    }
  }
  m_pairs.push_back(SWriteBackPair{tempPath, mediumPath, false});
  return true;
}

bool CWriteBackQueue::Next(bool includeHeld, SWriteBackPair* out) const {
  std::lock_guard<std::mutex> lock(m_lock);
  // Pairs are taken in the order they were added.
  for (const SWriteBackPair& p : m_pairs) {
    if (p.bHeld && !includeHeld) continue;
    if (out) *out = p;
    return true;
  }
  return false;
}

void CWriteBackQueue::RemoveTemp(const std::u16string& tempPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The index runs backwards, so erasing an element does not skip the next one.
  for (size_t i = m_pairs.size(); i-- > 0;)
    if (SamePath(m_pairs[i].strTemp, tempPath)) m_pairs.erase(m_pairs.begin() + long(i));
}

void CWriteBackQueue::Hold(const std::u16string& tempPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (SWriteBackPair& p : m_pairs)
    if (SamePath(p.strTemp, tempPath)) p.bHeld = true;
}

void CWriteBackQueue::RenameMedium(const std::u16string& oldPath, const std::u16string& newPath) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (SWriteBackPair& p : m_pairs)
    if (QxPathAtOrBelow(p.strMedium, oldPath)) p.strMedium = newPath + p.strMedium.substr(oldPath.size());
}

void CWriteBackQueue::DropMedium(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (size_t i = m_pairs.size(); i-- > 0;)
    if (QxPathAtOrBelow(m_pairs[i].strMedium, path)) m_pairs.erase(m_pairs.begin() + long(i));
}

bool CWriteBackQueue::Empty() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pairs.empty();
}

std::vector<SWriteBackPair> CWriteBackQueue::Pairs() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pairs;
}

EWriteBackStep WriteBackStep(bool workerRunning, bool dialogOpen, bool havePair, bool remembered,
                             bool rememberedAnswer) {
  // Wait comes before Idle, so no decision is made while a worker or the dialog is busy, even with
  // pairs queued.
  if (workerRunning || dialogOpen) return EWriteBackStep::Wait;
  if (!havePair) return EWriteBackStep::Idle;
  if (!remembered) return EWriteBackStep::Ask;
  return rememberedAnswer ? EWriteBackStep::WriteBack : EWriteBackStep::Discard;
}

std::u16string StripCancelMark(const std::u16string& destination, bool* cancelled) {
  // Example: "\x\f.txt+" gives "\x\f.txt" with cancelled true. An empty string or one without '+'
  // comes back unchanged with false.
  const bool marked = !destination.empty() && destination.back() == u'+';
  if (cancelled) *cancelled = marked;
  return marked ? destination.substr(0, destination.size() - 1) : destination;
}
