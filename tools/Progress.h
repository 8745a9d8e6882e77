// Progress bar of long copies on stderr: percentage, rate and time left, drawn
// only when stderr is a terminal; otherwise it prints nothing at all.
#pragma once

#include <cstdint>
#include <string>

class CProgress {
 public:
  // enabled false (or stderr not a terminal) makes every call a no-op.
  CProgress(uint64_t total, bool enabled);
  ~CProgress();
  void SetLabel(const std::string& label);
  void Add(uint64_t bytes);
  // Removes the bar from the screen.
  void Finish();

  // The bar text for the given state (also used by tests).
  static std::string Render(const std::string& label, uint64_t done, uint64_t total, double elapsedSec, int width);

 private:
  void Draw(bool force);

  bool m_bEnabled;
  bool m_bDrawn = false;
  uint64_t m_nTotal;
  uint64_t m_nDone = 0;
  uint64_t m_nStartMs;
  uint64_t m_nLastDrawMs = 0;
  std::string m_sLabel;
};
