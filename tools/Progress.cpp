/*
 * Draws a single-line progress bar on stderr, rewritten in place after a leading CR. Add and
 * SetLabel update the state and redraw at most every 200 ms. Render builds the text from the
 * passed state alone. Finish, also run by the destructor, blanks the line once something was
 * drawn.
 */
#include "tools/Progress.h"

#include <cstdio>

#include "platform/Clock.h"
#include "tools/Console.h"
#include "tools/SizeParser.h"

// Disabled when stderr is not a terminal, which turns Draw and Finish into no-ops.
CProgress::CProgress(uint64_t total, bool enabled)
    : m_bEnabled(enabled && QxIsTerminal(EStream::Err)), m_nTotal(total), m_nStartMs(QxTickMs()) {}

CProgress::~CProgress() { Finish(); }

void CProgress::SetLabel(const std::string& label) {
  m_sLabel = label;
  Draw(false);
}

void CProgress::Add(uint64_t bytes) {
  m_nDone += bytes;
  Draw(false);
}

void CProgress::Finish() {
  if (m_bEnabled && m_bDrawn) {
    // Overwrites the bar with spaces one column short of the terminal width, then returns the
    // cursor to column 0.
    QxWriteErr("\r" + std::string(size_t(QxTerminalWidth() - 1), ' ') + "\r");
    m_bDrawn = false;
  }
}

// Rounds to whole seconds: 3725.4 gives "1:02:05" and 70 gives "1:10".
static std::string Clock(double sec) {
  if (sec < 0) sec = 0;
  unsigned long s = static_cast<unsigned long>(sec + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lu:%02lu:%02lu", s / 3600, (s / 60) % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lu:%02lu", s / 60, s % 60);
  return buf;
}

// Example: width 80 at 50%, 1 MiB/s and 10 s left. The tail is " 50% 1.0 MiB/s 0:10 left" (24
// chars), leaving room 55. That gives a 27-wide bar with 13 '#' and 25 columns for the label.
std::string CProgress::Render(const std::string& label, uint64_t done, uint64_t total, double elapsedSec,
                              int width) {
  if (done > total) done = total;
  int pct = total ? int(done * 100 / total) : 100;
  // Within the first 50 ms there is no rate, so the tail shows "--/s" and "--:-- left".
  double rate = elapsedSec > 0.05 ? double(done) / elapsedSec : 0.0;
  std::string tail = " " + std::to_string(pct) + "% ";
  tail += rate > 0 ? FormatSize(uint64_t(rate)) + "/s" : std::string("--/s");
  tail += rate > 0 ? " " + Clock(double(total - done) / rate) + " left" : std::string(" --:-- left");
  int room = width - 1 - int(tail.size());
  int barWidth = room / 2 > 40 ? 40 : room / 2;
  // A bar narrower than 10 is dropped. A label longer than its room keeps its end behind "...",
  // and below 4 columns the label is dropped.
  if (barWidth < 10) barWidth = 0;
  std::string bar;
  if (barWidth) {
    int fill = total ? int(double(barWidth) * double(done) / double(total)) : barWidth;
    bar = "[" + std::string(size_t(fill), '#') + std::string(size_t(barWidth - fill), ' ') + "]";
  }
  int labelRoom = room - int(bar.size()) - 1;
  std::string l = label;
  if (labelRoom < 4) {
    l.clear();
  } else if (int(l.size()) > labelRoom) {
    l = "..." + l.substr(l.size() - size_t(labelRoom - 3));
  }
  std::string line = l;
  if (!line.empty()) line += " ";
  return line + bar + tail;
}

void CProgress::Draw(bool force) {
  if (!m_bEnabled) return;
  uint64_t now = QxTickMs();
  // Throttles redraws to one per 200 ms unless force is set; the first draw is never throttled.
  if (!force && m_bDrawn && now - m_nLastDrawMs < 200) return;
  m_nLastDrawMs = now;
  int width = QxTerminalWidth();
  std::string line = Render(m_sLabel, m_nDone, m_nTotal, double(now - m_nStartMs) / 1000.0, width);
  if (int(line.size()) < width - 1) line += std::string(size_t(width - 1 - int(line.size())), ' ');
  QxWriteErr("\r" + line);
  m_bDrawn = true;
}
