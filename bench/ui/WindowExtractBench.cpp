// Extract speed of the explorer window: opens the frame over a medium,
// answers the password dialog from a helper thread, selects one file of the
// root in the list and copies it to a host folder through the frame's own
// worker. Prints the wall time of the extract (start to worker end) and of
// the open. With --direct it then copies the file once more through the same
// file system objects with no window callback, which shows what the worker's
// per-block messages cost.
//
// Usage: window_extract_bench MEDIUM FILE DESTFOLDER PASSWORDFILE [--direct]
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "media/IUICallback.h"
#include "ui/FrameMessages.h"
#include "ui/MainFrame.h"
#include "ui/res/ui_resource.h"

namespace {

using Clock = std::chrono::steady_clock;

void PumpOnce(CMainFrame* frame) {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    if (frame && frame->PreTranslateMessage(&msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void Pump(int ms, CMainFrame* frame) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    PumpOnce(frame);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

std::string Cell(HWND list, int row) {
  wchar_t buf[260] = {0};
  LVITEMW it{};
  it.iSubItem = 0;
  it.pszText = buf;
  it.cchTextMax = 260;
  ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&it));
  return Utf16ToUtf8(AsU16(buf));
}

// The first line of a file, without its line end.
std::wstring FirstLine(const std::wstring& path) {
  std::wstring line;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return line;
  int c;
  while ((c = fgetc(f)) != EOF && c != '\n' && c != '\r') line += wchar_t(static_cast<unsigned char>(c));
  fclose(f);
  return line;
}

// Types the password into this process's password dialog; any other dialog
// (an error, a confirmation) is reported and counts as a failure.
struct Answerer {
  std::wstring password;
  std::atomic<bool> stop{false};
  std::atomic<int> others{0};
  std::thread t;
  explicit Answerer(std::wstring pw) : password(std::move(pw)) {
    t = std::thread([this] {
      while (!stop) {
        HWND dlg = nullptr;
        while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
          DWORD pid = 0;
          ::GetWindowThreadProcessId(dlg, &pid);
          if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(dlg)) continue;
          HWND edit = ::GetDlgItem(dlg, IDC_PW_EDIT);
          if (edit) {
            ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(password.c_str()));
            ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
          } else {
            wchar_t text[1024] = L"";
            ::GetDlgItemTextW(dlg, 0xFFFF, text, 1024);
            fprintf(stderr, "unexpected dialog: %s\n", Utf16ToUtf8(AsU16(text)).c_str());
            ++others;
            ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
          }
          for (int k = 0; k < 200 && ::IsWindow(dlg); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Answerer() {
    stop = true;
    t.join();
    QxSecureZero(password);
  }
};

// A callback that sends only one of the worker's per-block messages to the
// frame: the stop query (sent) or the progress position (posted).
class CProbeCallback : public IUICallback {
 public:
  CProbeCallback(HWND frame, bool queryStop) : m_hFrame(frame), m_bQueryStop(queryStop) {}
  void AddProgress(uint64_t amount) override {
    m_qwDone += amount;
    if (!m_bQueryStop) ::PostMessageW(m_hFrame, UM_PROGRESS_POS, WPARAM(m_qwDone >> 16), 0);
  }
  void SetStatus(const std::u16string&) override {}
  bool ItemStarting(const char16_t*, const char16_t*) override { return true; }
  void ItemDone(const char16_t*, const char16_t*) override {}
  void RegisterExtractedFolder(const char16_t*) override {}
  bool IsCancelled() override { return m_bQueryStop && ::SendMessageW(m_hFrame, UM_QUERY_STOP, 0, 0) != 0; }
  int ConfirmOverwrite(IFilesystem*, const char16_t*, IFilesystem*, const char16_t*) override { return 2; }
  int ConfirmSpecialWipe(IFilesystem*, const char16_t*) override { return 0; }
  int ConfirmSpecialDelete(IFilesystem*, const char16_t*) override { return 0; }
  std::u16string OperationText(int) override { return u"%s"; }

 private:
  HWND m_hFrame;
  bool m_bQueryStop;
  uint64_t m_qwDone = 0;
};

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool direct = argc == 6 && std::wstring(argv[5]) == L"--direct";
  if (argc != 5 && !direct) {
    fprintf(stderr, "usage: window_extract_bench MEDIUM FILE DESTFOLDER PASSWORDFILE [--direct]\n");
    return 2;
  }
  const std::wstring medium = argv[1], dest = argv[3];
  const std::string name = Utf16ToUtf8(AsU16(argv[2]));
  std::wstring password = FirstLine(argv[4]);
  if (password.empty()) {
    fprintf(stderr, "no password in %ls\n", argv[4]);
    return 2;
  }
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);
  ::CreateDirectoryW(dest.c_str(), nullptr);

  int rc = 0;
  CMainFrame::s_strMediumOverride = AsU16(medium.c_str());
  {
    Answerer answerer(password);
    QxSecureZero(password);
    CNtfsSupportMainFrame frame;
    auto openStart = Clock::now();
    HWND wnd = frame.Create();
    if (!wnd) {
      fprintf(stderr, "the window was not created\n");
      return 1;
    }
    ::ShowWindow(wnd, SW_SHOW);
    for (int i = 0; i < 600 && !frame.FileSystem(); ++i) Pump(50, &frame);
    auto openEnd = Clock::now();
    if (!frame.FileSystem()) {
      fprintf(stderr, "the medium did not open\n");
      return 1;
    }
    Pump(200, &frame);
    HWND list = frame.ListWindow();
    int row = -1;
    for (int i = 0; i < ListView_GetItemCount(list); ++i)
      if (Cell(list, i) == name) row = i;
    if (row < 0) {
      fprintf(stderr, "%s is not in the root\n", name.c_str());
      ::SendMessageW(wnd, WM_CLOSE, 0, 0);
      return 1;
    }
    ::SetFocus(list);
    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    Pump(100, &frame);

    auto start = Clock::now();
    if (!frame.ExtractSelection(AsU16(dest.c_str()))) {
      fprintf(stderr, "the extract did not start\n");
      ::SendMessageW(wnd, WM_CLOSE, 0, 0);
      return 1;
    }
    // The program's own kind of loop (GetMessage) until the worker has
    // ended; a thread timer makes GetMessage return now and then, because
    // the worker's last message is sent, not posted.
    UINT_PTR timer = ::SetTimer(nullptr, 0, 10, nullptr);
    MSG msg;
    while (frame.IsWorkerRunning() && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (frame.PreTranslateMessage(&msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::KillTimer(nullptr, timer);
    auto end = Clock::now();
    if (frame.ExtractedFiles().size() != 1 || answerer.others.load() != 0) {
      fprintf(stderr, "the extract failed (%u files done)\n", unsigned(frame.ExtractedFiles().size()));
      rc = 1;
    }
    printf("window open: %.3f s\n", Seconds(openStart, openEnd));
    printf("window extract: %.3f s\n", Seconds(start, end));
    fflush(stdout);
    if (direct && rc == 0) {
      std::u16string out = AsU16(dest.c_str());
      if (out.back() != u'\\') out += u'\\';
      out += AsU16(argv[2]);
      frame.HostFileSystem()->DeleteFile(out.c_str());
      std::u16string src = u"\\" + std::u16string(AsU16(argv[2]));
      auto t0 = Clock::now();
      uint64_t got = frame.FileSystem()->CopyFileTo(frame.HostFileSystem(), src.c_str(), out.c_str(), nullptr, false);
      auto t1 = Clock::now();
      if (got == uint64_t(-1)) {
        fprintf(stderr, "the direct copy failed (%lu)\n", ::GetLastError());
        rc = 1;
      }
      printf("engine copy without callback: %.3f s\n", Seconds(t0, t1));
      fflush(stdout);
      // The same copy on a worker thread with one kind of message each,
      // the frame's thread in a GetMessage loop meanwhile.
      for (int mode = 0; mode < 2 && rc == 0; ++mode) {
        frame.HostFileSystem()->DeleteFile(out.c_str());
        CProbeCallback probe(wnd, mode == 0);
        std::atomic<bool> done{false};
        std::atomic<uint64_t> copied{0};
        auto p0 = Clock::now();
        std::thread worker([&] {
          copied = frame.FileSystem()->CopyFileTo(frame.HostFileSystem(), src.c_str(), out.c_str(), &probe, false);
          done = true;
          ::PostMessageW(wnd, WM_NULL, 0, 0);
        });
        MSG m;
        while (!done && ::GetMessageW(&m, nullptr, 0, 0) > 0) {
          ::TranslateMessage(&m);
          ::DispatchMessageW(&m);
        }
        worker.join();
        auto p1 = Clock::now();
        if (copied == uint64_t(-1)) rc = 1;
        printf("engine copy with %s per block: %.3f s\n", mode == 0 ? "stop query sent" : "progress posted",
               Seconds(p0, p1));
        fflush(stdout);
      }
    }
    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    Pump(50, nullptr);
  }
  return rc;
}
