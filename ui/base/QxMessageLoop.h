// The message loop of a UI thread, with message filters (run before
// translation) and idle handlers. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <functional>
#include <vector>

class IQxMessageFilter {
 public:
  virtual ~IQxMessageFilter() = default;
  // True when the message was consumed.
  virtual bool PreTranslateMessage(MSG* msg) = 0;
};

class IQxIdleHandler {
 public:
  virtual ~IQxIdleHandler() = default;
  virtual void OnIdle() = 0;
};

class CQxMessageLoop {
 public:
  void AddMessageFilter(IQxMessageFilter* filter);
  void RemoveMessageFilter(IQxMessageFilter* filter);
  // A filter as a function (for windows that do not derive from the interface).
  void AddMessageFilter(std::function<bool(MSG*)> filter);
  void AddIdleHandler(IQxIdleHandler* handler);
  void RemoveIdleHandler(IQxIdleHandler* handler);

  // Runs until WM_QUIT; returns its wParam. A GetMessage failure (-1) is
  // ignored and the loop goes on.
  int Run();

 private:
  bool PreTranslate(MSG* msg);
  void Idle();
  static bool RearmsIdle(const MSG& msg);

  std::vector<IQxMessageFilter*> m_filters;
  std::vector<std::function<bool(MSG*)>> m_fnFilters;
  std::vector<IQxIdleHandler*> m_idle;
};

#endif  // _WIN32
