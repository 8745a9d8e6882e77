// Message dialogs, modeless messages and window translation, driven by a
// helper thread that inspects and presses the real dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>

#include "app/AppModule.h"
#include "app/MessageDialog.h"
#include "app/MessageDialogRes.h"
#include "app/StringTable.h"
#include "platform/Utf.h"

namespace {

// What the helper thread read off the dialog before pressing: caption, message text, and for each
// of the three buttons its label and whether it is visible, with buttons[0] the leftmost.
struct SeenDialog {
  std::u16string caption, text, buttons[3];
  bool visible[3] = {false, false, false};
  // Handle the dialog's icon control returns for STM_GETICON, compared by value with the shared
  // icons LoadIconW returns.
  HICON icon = nullptr;
};

// Reads at most 2047 characters, so longer text comes back cut off.
std::u16string TextOf(HWND h) {
  wchar_t buf[2048] = {};
  GetWindowTextW(h, buf, 2048);
  return AsU16(buf);
}

// EnumThreadWindows callback. "#32770" is the class name of standard dialog boxes, so the first
// visible dialog of the thread is written through p, and returning FALSE stops the enumeration.
BOOL CALLBACK FindDialogProc(HWND h, LPARAM p) {
  wchar_t cls[32] = {};
  GetClassNameW(h, cls, 32);
  if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(h)) {
    *reinterpret_cast<HWND*>(p) = h;
    return FALSE;
  }
  return TRUE;
}

// Returns null while the thread has no visible dialog yet.
HWND FindDialogOfThread(DWORD tid) {
  HWND found = nullptr;
  EnumThreadWindows(tid, FindDialogProc, LPARAM(&found));
  return found;
}

// Runs show() on this thread while a helper waits for the dialog, records
// it and presses button id (or sends Escape first when escapeFirst).
int ShowAndPress(const std::function<int()>& show, int pressId, SeenDialog* seen, bool escapeFirst = false) {
  // The id is taken here, on the thread that will run show(), because the dialog belongs to that
  // thread.
  const DWORD tid = GetCurrentThreadId();
  std::thread helper([&] {
    HWND dlg = nullptr;
    // Polls every 20 ms for up to 500 tries, about 10 seconds; if no dialog appears, the helper
    // gives up and presses nothing.
    for (int i = 0; i < 500 && !dlg; ++i) {
      Sleep(20);
      dlg = FindDialogOfThread(tid);
    }
    if (!dlg) return;
    // These cross-thread reads get answered because this thread is inside the dialog's message
    // loop while show() runs.
    seen->caption = TextOf(dlg);
    seen->text = TextOf(GetDlgItem(dlg, IDC_MESSAGE_TEXT));
    for (int i = 0; i < 3; ++i) {
      HWND b = GetDlgItem(dlg, IDC_MESSAGE_BUTTON1 + i);
      seen->buttons[i] = TextOf(b);
      seen->visible[i] = IsWindowVisible(b) != 0;
    }
    seen->icon = HICON(SendMessageW(GetDlgItem(dlg, IDC_MESSAGE_ICON), STM_GETICON, 0, 0));
    // IDCANCEL is sent synchronously; if the dialog is gone 200 ms later, the cancel ended it and
    // no button is pressed.
    if (escapeFirst) {
      SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
      Sleep(200);
      if (!IsWindow(dlg)) return;
    }
    // The click is posted as a BN_CLICKED notification carrying the button's own handle, as a real
    // button press does.
    PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(pressId, BN_CLICKED), LPARAM(GetDlgItem(dlg, pressId)));
  });
  // show() blocks in the dialog until the helper's click or cancel ends it; joining afterwards
  // makes seen complete before the caller reads it.
  const int r = show();
  helper.join();
  return r;
}

class MessageDialogs : public ::testing::Test {
 protected:
  // Every test starts from a cleared table loaded with language 234 from this test program's
  // resources.
  void SetUp() override {
    QxStrings().Clear();
    ASSERT_TRUE(QxStrings().Load(GetModuleHandleW(nullptr), 234));
  }
};

}  // namespace

TEST_F(MessageDialogs, ButtonsIconsAndResultsPerType) {
  const HICON hand = LoadIconW(nullptr, MAKEINTRESOURCEW(32513));
  const HICON question = LoadIconW(nullptr, MAKEINTRESOURCEW(32514));
  const HICON info = LoadIconW(nullptr, MAKEINTRESOURCEW(32516));
  struct Case {
    UINT flags;
    int press;
    int result;
    HICON icon;
    const char16_t* b1;  // left, middle, right ("" = hidden)
    const char16_t* b2;
    const char16_t* b3;
  } cases[] = {
      {0x10, IDC_MESSAGE_BUTTON3, IDOK, hand, u"", u"", u"&OK"},
      {0x40, IDC_MESSAGE_BUTTON3, IDOK, info, u"", u"", u"&OK"},
      {0x34, IDC_MESSAGE_BUTTON2, IDYES, LoadIconW(nullptr, MAKEINTRESOURCEW(32515)), u"", u"&Yes", u"&No"},
      {0x23, IDC_MESSAGE_BUTTON3, IDCANCEL, question, u"&Yes", u"&No", u"&Cancel"},
      {0x12, IDC_MESSAGE_BUTTON1, IDABORT, hand, u"&Abort", u"&Retry", u"&Ignore"},
      {0x16, IDC_MESSAGE_BUTTON2, IDTRYAGAIN, hand, u"&Cancel", u"&Retry", u"C&ontinue"},
  };
  // Each case checks the returned id, the icon, and per button both visibility and label; the
  // flags are streamed into failures to tell the cases apart.
  for (const auto& c : cases) {
    SeenDialog seen;
    CMessageDialog dlg(u"Body text", u"Caption", c.flags);
    EXPECT_EQ(ShowAndPress([&] { return dlg.Show(nullptr); }, c.press, &seen), c.result) << c.flags;
    EXPECT_EQ(seen.caption, u"Caption");
    EXPECT_EQ(seen.text, u"Body text");
    EXPECT_EQ(seen.icon, c.icon) << c.flags;
    const char16_t* want[3] = {c.b1, c.b2, c.b3};
    for (int i = 0; i < 3; ++i) {
      // An empty expected label means the button must be hidden, and its text is then not
      // compared.
      EXPECT_EQ(seen.visible[i], want[i][0] != 0) << c.flags << " button " << i;
      if (want[i][0]) {
        EXPECT_EQ(seen.buttons[i], want[i]) << c.flags << " button " << i;
      }
    }
  }
  // Escape answers Cancel where there is one and is ignored on Yes/No.
  SeenDialog seen;
  CMessageDialog yesNo(u"?", u"C", 0x24);
  // Trace: on the yes/no dialog IDCANCEL does nothing, the dialog still exists after 200 ms, and
  // the right button gives IDNO; on OK/Cancel the cancel closes it and the helper returns before
  // pressing.
  EXPECT_EQ(ShowAndPress([&] { return yesNo.Show(nullptr); }, IDC_MESSAGE_BUTTON3, &seen, true), IDNO);
  CMessageDialog okCancel(u"?", u"C", 0x21);
  EXPECT_EQ(ShowAndPress([&] { return okCancel.Show(nullptr); }, IDC_MESSAGE_BUTTON3, &seen, true), IDCANCEL);
}

TEST_F(MessageDialogs, ModuleServiceCaptionKeyAndSystemErrorText) {
  struct Case {
    DWORD error;
    bool append;
    bool expectAppended;
  } cases[] = {{ERROR_ACCESS_DENIED, true, true}, {ERROR_ACCESS_DENIED, false, false}, {0, true, false},
               {ERROR_CANCELLED, true, false}};
  // Only ERROR_ACCESS_DENIED with appending asked for expects an appended part; code 0 and
  // ERROR_CANCELLED leave the base text alone even when asked.
  for (const auto& c : cases) {
    SeenDialog seen;
    const int r = ShowAndPress(
        [&] {
          // Set inside show() because the last error is per thread and MessageBox runs on this
          // thread.
          SetLastError(c.error);
          // "$IDS_ERR_TEMPDIR" is a key resolved through the loaded table; the third argument asks
          // for the system error text to be appended.
          return QxApp().MessageBox(u"$IDS_ERR_TEMPDIR", nullptr, c.append, MB_OK | MB_ICONERROR);
        },
        IDC_MESSAGE_BUTTON3, &seen);
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(seen.caption, u"Ardentis Obrisk QVF Explorer");
    const std::u16string base = u"Unable to create temporary directory";
    // Appended text must follow the base after one newline, with no trailing line break; when the
    // system has text for the code, its first five characters must come right after the newline.
    if (c.expectAppended) {
      const std::u16string sys = QxSystemErrorText(c.error);
      ASSERT_GT(seen.text.size(), base.size() + 1);
      EXPECT_EQ(seen.text.substr(0, base.size() + 1), base + u"\n");
      EXPECT_NE(seen.text.back(), u'\n');
      EXPECT_NE(seen.text.back(), u'\r');
      if (!sys.empty()) {
        EXPECT_EQ(seen.text.substr(base.size() + 1, 5), sys.substr(0, 5));
      }
    } else {
      EXPECT_EQ(seen.text, base) << c.error;
    }
  }
}

TEST_F(MessageDialogs, FrenchButtonCaptionsAndDialogTranslation) {
  // Replaces the fixture's table with language 237, so the dialog's buttons and the key caption
  // both come out in that language.
  QxStrings().Clear();
  ASSERT_TRUE(QxStrings().Load(GetModuleHandleW(nullptr), 237));
  SeenDialog seen;
  CMessageDialog dlg(u"Texte", QxStrings().Lookup(u"$IDR_MAINFRAME"), MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(ShowAndPress([&] { return dlg.Show(nullptr); }, IDC_MESSAGE_BUTTON3, &seen), IDNO);
  EXPECT_EQ(seen.buttons[1], u"&Oui");
  EXPECT_EQ(seen.buttons[2], u"&Non");
  // A window whose text is a key takes the translation; others keep theirs.
  HWND w = CreateWindowW(L"STATIC", L"$IDS_READY", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND plain = CreateWindowW(L"STATIC", L"plain", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Both windows are hidden static controls without a parent; only the one whose text is a key
  // changes.
  QxTranslateWindow(w);
  QxTranslateWindow(plain);
  EXPECT_EQ(TextOf(w), u"Prêt");
  EXPECT_EQ(TextOf(plain), u"plain");
  DestroyWindow(w);
  DestroyWindow(plain);
  // An unknown language id loads nothing.
  CQxStringTable none;
  // A separate table is used so the failed load leaves the global table untouched.
  EXPECT_FALSE(none.Load(GetModuleHandleW(nullptr), 999));
}

TEST_F(MessageDialogs, ModelessMessageRunsOnItsOwnThreadUntilClosed) {
  // Returns without waiting for the dialog to close; the dialog lives on a thread of its own,
  // which the thread-id check below confirms.
  HWND h = ModelessMessageDialogManager::ShowWindow(u"$IDS_SHUTTING_DOWN", MB_ICONINFORMATION);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(IsWindow(h));
  EXPECT_NE(GetWindowThreadProcessId(h, nullptr), GetCurrentThreadId());
  EXPECT_EQ(TextOf(GetDlgItem(h, IDC_MESSAGE_TEXT)), u"Application is shutting down...");
  EXPECT_EQ(HICON(SendMessageW(GetDlgItem(h, IDC_MESSAGE_ICON), STM_GETICON, 0, 0)),
            LoadIconW(nullptr, MAKEINTRESOURCEW(32516)));
  // The dialog keeps painting while this thread is busy.
  Sleep(300);
  EXPECT_TRUE(IsWindow(h));
  ModelessMessageDialogManager::CloseWindow(h);
  // Closing completes on the dialog's own thread, so this waits up to 250 tries of 20 ms for the
  // window to be destroyed.
  for (int i = 0; i < 250 && IsWindow(h); ++i) Sleep(20);
  EXPECT_FALSE(IsWindow(h));
}
