/*
 * Holds one engine handle index for the length of a scope. Out() lets an opening call store the
 * index, and Reset or the destructor releases it. An index of -1 means nothing is held.
 */
#pragma once

#include "fat/FATFileSystem.h"

// Releases a handle of the engine's own when it leaves scope.
class CFatDirGuard {
 public:
  explicit CFatDirGuard(CFATFileSystem* fs) : m_pFs(fs) {}
  ~CFatDirGuard() {
    if (m_nIndex >= 0) m_pFs->Release(m_nIndex);
  }
  void Reset() {
    if (m_nIndex >= 0) m_pFs->Release(m_nIndex);
    m_nIndex = -1;
  }
  int* Out() { return &m_nIndex; }
  int Index() const { return m_nIndex; }
  CFatHandle* operator->() const { return m_pFs->HandleAt(m_nIndex); }
  CFatHandle* Get() const { return m_pFs->HandleAt(m_nIndex); }

 private:
  CFATFileSystem* m_pFs;
  int m_nIndex = -1;
};
