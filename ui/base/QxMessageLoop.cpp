/*
 * Runs a UI thread's message loop. Each message first passes the filters, interface filters before
 * function filters and newest first, and only unconsumed messages are translated and dispatched.
 * Idle handlers run once when the queue empties after a message that re-arms idle.
 */
#include "ui/base/QxMessageLoop.h"

#include <algorithm>

void CQxMessageLoop::AddMessageFilter(IQxMessageFilter* filter) { m_filters.push_back(filter); }
void CQxMessageLoop::RemoveMessageFilter(IQxMessageFilter* filter) {
  m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}
void CQxMessageLoop::AddMessageFilter(std::function<bool(MSG*)> filter) { m_fnFilters.push_back(std::move(filter)); }
void CQxMessageLoop::AddIdleHandler(IQxIdleHandler* handler) { m_idle.push_back(handler); }
void CQxMessageLoop::RemoveIdleHandler(IQxIdleHandler* handler) {
  m_idle.erase(std::remove(m_idle.begin(), m_idle.end(), handler), m_idle.end());
}

bool CQxMessageLoop::PreTranslate(MSG* msg) {
  // Latest first, like the frame classes this replaces.
  for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it)
    if ((*it)->PreTranslateMessage(msg)) return true;
  for (auto it = m_fnFilters.rbegin(); it != m_fnFilters.rend(); ++it)
    if ((*it)(msg)) return true;
  return false;
}

void CQxMessageLoop::Idle() {
  // Iterating a copy lets a handler add or remove handlers during OnIdle without invalidating the
  // loop.
  std::vector<IQxIdleHandler*> handlers = m_idle;
  for (IQxIdleHandler* h : handlers) h->OnIdle();
}

// Mouse moves, paints and timer ticks arrive often, so letting them re-arm idle would run the idle
// handlers over and over.
bool CQxMessageLoop::RearmsIdle(const MSG& msg) {
  switch (msg.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
    case WM_PAINT:
    case 0x0118:  // the system timer
      return false;
    default:
      return true;
  }
}

int CQxMessageLoop::Run() {
  bool doIdle = true;
  MSG msg = {};
  for (;;) {
    // Clearing doIdle after the first call means Idle runs at most once for each re-arming
    // message.
    while (doIdle && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      Idle();
      doIdle = false;
    }
    const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r == -1) continue;
    if (!r) break;
    if (!PreTranslate(&msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (RearmsIdle(msg)) doIdle = true;
  }
  return int(msg.wParam);
}
