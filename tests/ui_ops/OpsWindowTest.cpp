// The Windows side in a real, hidden frame window under Wine: the worker
// thread reporting through window messages, the confirmation dialogs
// answered by a timer, and the Stop control.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <vector>

#include "OpsTestSupport.h"
#include "platform/Utf.h"
#include "ui/FrameMessages.h"
#include "ui/ops/OpsWindows.h"
#include "ui/ops/res/ops_resource.h"

namespace {

// State shared between FrameProc and the tests, global because a window procedure has no context
// pointer; each test resets it by assigning a fresh FrameState before starting work.
struct FrameState {
  CUIThread* thread = nullptr;
  COperationContext* second = nullptr;
  bool secondStartRefused = false;
  bool runningDuringBegin = false;
  bool done = false;
  bool stopRequested = false;
  // Returned as the answer to UM_QUERY_STOP; zero lets the operation go on.
  LONG stop = 0;
  int itemsDone = 0;
  int positions = 0;
  std::vector<std::u16string> status;
} g_frame;

// The worker's messages land here; at UM_PROGRESS_BEGIN the first operation is still running, so a
// second Start on the same CUIThread is tried and its refusal recorded.
LRESULT CALLBACK FrameProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case UM_PROGRESS_BEGIN:
      if (g_frame.thread) {
        g_frame.runningDuringBegin = g_frame.thread->IsRunning();
        g_frame.secondStartRefused = !g_frame.thread->Start(OP_EXTRACT, g_frame.second);
      }
      return 0;
    case UM_PROGRESS_POS:
      ++g_frame.positions;
      return 0;
    case UM_STATUS_TEXT:
      // wParam carries a char16_t text pointer; push_back copies it into a u16string before the
      // handler returns.
      g_frame.status.push_back(reinterpret_cast<const char16_t*>(wParam));
      return 0;
    case UM_ITEM_DONE:
      ++g_frame.itemsDone;
      return 0;
    case UM_QUERY_STOP:
      return g_frame.stop;
    case UM_REQUEST_STOP:
      g_frame.stopRequested = true;
      return 0;
    case UM_OPERATION_DONE:
      g_frame.done = true;
      return 0;
  }
  return ::DefWindowProcW(hWnd, msg, wParam, lParam);
}

HWND MakeFrame() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = FrameProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvfOpsTestFrame";
  ::RegisterClassW(&wc);
  return ::CreateWindowExW(0, L"QvfOpsTestFrame", L"ops", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

// The flag is taken by reference so writes made by FrameProc during DispatchMessageW end the loop;
// the unsigned tick difference stays correct across a GetTickCount wrap, and ms bounds the wait if
// the flag is never set.
void PumpUntil(const bool& flag, DWORD ms) {
  DWORD start = ::GetTickCount();
  MSG m;
  while (!flag && ::GetTickCount() - start < ms) {
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    ::Sleep(5);
  }
}

TEST(OpsWindowTest, WorkerThreadReportsThroughTheFrameAndRunsOneAtATime) {
  InstallEnglishTexts();
  HWND frame = MakeFrame();
  ASSERT_TRUE(frame);
  auto medium = NewMedium();
  ASSERT_TRUE(medium);
  ASSERT_TRUE(medium->CreateDirectory(u"\\Docs", nullptr));
  ASSERT_TRUE(PutFile(medium.get(), u"\\Docs\\a.bin", Pattern(150000, 1)));
  ASSERT_TRUE(PutFile(medium.get(), u"\\b.bin", Pattern(10, 2)));
  CWin32FileSystem host;
  std::u16string dir = FreshHostFolder("thread");

  CUIThread thread;
  COperationContext ctx, other;
  ctx.m_hFrame = frame;
  ctx.m_pSrcFs = medium.get();
  ctx.m_pDstFs = &host;
  ctx.m_lstFolders = {u"\\Docs"};
  ctx.m_lstFiles = {u"\\b.bin"};
  ctx.m_strDestFolder = dir;
  ctx.m_strStatus = u"Extracting";
  // Without this reset, flags left by an earlier run would satisfy the checks below.
  g_frame = FrameState();
  g_frame.thread = &thread;
  g_frame.second = &other;
  EXPECT_FALSE(thread.IsRunning());
  ASSERT_TRUE(thread.Start(OP_EXTRACT, &ctx));
  EXPECT_EQ(ctx.m_nKind, OP_EXTRACT);
  EXPECT_EQ(thread.Kind(), OP_EXTRACT);
  // Messages are dispatched on the thread that owns the frame, so FrameProc sees them; Wait then
  // joins the worker once the done message has arrived.
  PumpUntil(g_frame.done, 20000);
  thread.Wait();
  EXPECT_TRUE(g_frame.done);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(g_frame.runningDuringBegin);
  EXPECT_TRUE(g_frame.secondStartRefused);
  // One item per top-level entry: the folder \Docs and the file \b.bin give 2, even though \Docs
  // holds a file of its own.
  EXPECT_EQ(g_frame.itemsDone, 2);
  EXPECT_GE(g_frame.positions, 1);
  std::vector<uint8_t> got;
  ASSERT_TRUE(GetFile(&host, dir + u"Docs\\a.bin", &got));
  EXPECT_EQ(got, Pattern(150000, 1));
  ASSERT_TRUE(GetFile(&host, dir + u"b.bin", &got));
  EXPECT_EQ(got.size(), 10u);
  ASSERT_FALSE(g_frame.status.empty());
  EXPECT_EQ(g_frame.status.front(), u"Extracting");

  // The Stop control tells the frame.
  CStopDlg stop(frame);
  HWND hStop = stop.Create(frame);
  ASSERT_TRUE(hStop);
  wchar_t text[64] = {0};
  ::GetDlgItemTextW(hStop, 1001, text, 64);
  EXPECT_EQ(std::u16string(AsU16(text)), u"Stop");
  ::SendMessageW(hStop, WM_COMMAND, MAKEWPARAM(1001, STN_CLICKED), LPARAM(::GetDlgItem(hStop, 1001)));
  EXPECT_TRUE(g_frame.stopRequested);
  ::DestroyWindow(frame);
}

// Timer answers: finds this thread's open dialog, keeps its texts and
// presses a button.
struct DialogAnswer {
  // Control ID posted as the WM_COMMAND that closes the dialog.
  int button = 0;
  std::u16string caption;
  std::vector<std::u16string> texts;
} g_answer;

// "#32770" is the system dialog class; returning FALSE ends the enumeration at the first visible
// dialog.
BOOL CALLBACK FindDialog(HWND hWnd, LPARAM out) {
  wchar_t cls[32];
  ::GetClassNameW(hWnd, cls, 32);
  if (lstrcmpW(cls, L"#32770") == 0 && ::IsWindowVisible(hWnd)) {
    *reinterpret_cast<HWND*>(out) = hWnd;
    return FALSE;
  }
  return TRUE;
}

// A thread timer with no window fires from whatever message loop runs on this thread, including a
// modal dialog's; ticks before the dialog is visible return early and wait for the next one.
void CALLBACK AnswerTimer(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dlg = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindDialog, LPARAM(&dlg));
  if (!dlg) return;
  ::KillTimer(nullptr, id);
  wchar_t buf[512];
  ::GetWindowTextW(dlg, buf, 512);
  g_answer.caption = AsU16(buf);
  for (int ctl : {IDC_OPS_TEXT1, IDC_OPS_NAME1, IDC_OPS_DETAILS1, IDC_OPS_NAME2, IDC_CONFIRM_YES_ALL}) {
    // Cleared each time so a control the dialog lacks yields an empty text instead of the previous
    // control's.
    buf[0] = 0;
    ::GetDlgItemTextW(dlg, ctl, buf, 512);
    g_answer.texts.push_back(AsU16(buf));
  }
  ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(g_answer.button, BN_CLICKED), 0);
}

// Arms a 50 ms timer, then calls show, which blocks in the dialog's modal loop until AnswerTimer
// presses the button; the dialog's result is returned.
int AnswerWith(int button, const std::function<int()>& show) {
  g_answer = DialogAnswer();
  g_answer.button = button;
  ::SetTimer(nullptr, 0, 50, AnswerTimer);
  return show();
}

TEST(OpsWindowTest, ConfirmationDialogsShowTheirTextsAndReturnTheButton) {
  InstallEnglishTexts();
  auto medium = NewMedium();
  ASSERT_TRUE(medium);
  ASSERT_TRUE(PutFile(medium.get(), u"\\report.txt", Pattern(3000, 1)));
  CWin32FileSystem host;
  std::u16string dir = FreshHostFolder("dialogs");
  ASSERT_TRUE(PutFile(&host, dir + u"report.txt", Pattern(10, 1)));

  CDialogPrompter prompter(nullptr);
  int r = AnswerWith(IDC_CONFIRM_YES_ALL, [&] {
    return prompter.AskOverwrite(&host, (dir + u"report.txt").c_str(), medium.get(), u"\\report.txt");
  });
  EXPECT_EQ(r, IDC_CONFIRM_YES_ALL);
  EXPECT_EQ(g_answer.caption, u"QVF Explorer - Confirm File Replace");
  ASSERT_EQ(g_answer.texts.size(), 5u);
  EXPECT_EQ(g_answer.texts[0], u"This folder already contains a file with the same name.");
  EXPECT_EQ(g_answer.texts[1], u"report.txt");
  // Only the size prefix before the tab is checked, not the text after it.
  EXPECT_EQ(g_answer.texts[2].substr(0, 5), u"1 KB\t");
  EXPECT_EQ(g_answer.texts[3], u"report.txt");
  EXPECT_EQ(g_answer.texts[4], u"Yes to &All");

  r = AnswerWith(IDCANCEL, [&] { return prompter.AskSpecial(CONFIRM_DELETE, medium.get(), u"\\report.txt"); });
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(g_answer.caption, u"QVF Explorer - Confirm Delete of a Protected File");
  EXPECT_EQ(g_answer.texts[0],
            u"The file shown above is a read only, system or hidden file.\nAre you sure you want to delete it?");
  r = AnswerWith(IDC_CONFIRM_NO, [&] { return prompter.AskSpecial(CONFIRM_WIPE, &host, (dir + u"report.txt").c_str()); });
  EXPECT_EQ(r, IDC_CONFIRM_NO);
  EXPECT_EQ(g_answer.caption, u"QVF Explorer - Confirm Erase of a Protected File");

  // A count of 9 selects the plural wording; Ask returns true only for Yes.
  CConfirmDeleteDlg yes(DeleteConfirmText(9, u"x"));
  EXPECT_TRUE(AnswerWith(IDC_CONFIRM_YES, [&] { return int(yes.Ask(nullptr)); }));
  EXPECT_EQ(g_answer.texts[0], u"Are you sure you want to delete 9 items?");
  CConfirmDeleteDlg no(DeleteConfirmText(1, u"x"));
  EXPECT_FALSE(AnswerWith(IDC_CONFIRM_NO, [&] { return int(no.Ask(nullptr)); }));
  CConfirmDeleteDlg closed(DeleteConfirmText(1, u"x"));
  // Closing with Cancel counts as a refusal, the same as No.
  EXPECT_FALSE(AnswerWith(IDCANCEL, [&] { return int(closed.Ask(nullptr)); }));
}

}  // namespace
