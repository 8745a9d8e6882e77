// The real explorer window inside the test process (Wine and Xvfb): the
// frame is created over a medium, the password dialog is answered from a
// helper thread, and the window is driven with messages and read back from
// its controls.
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "EnglishTexts.h"
#include "FakeFs.h"
#include "platform/Utf.h"
#include "ui/MainFrame.h"
#include "ui/MediumFactory.h"
#include "ui/res/ui_resource.h"

namespace {

// --- the medium the factory hands out --------------------------------------

std::u16string g_password = u"secret";
int g_callbackCalls = 0;
bool g_roPasswordValue = false;
uint32_t g_forcedStatus = 0;
int g_manySubfolders = 0;  // "\Many" with this many subfolders, every odd one with a subfolder of its own

uint32_t FakeCreate(IFilesystem** out, const char16_t* path, bool readOnly, int* selector,
                    const QxPasswordPrompt& callback, bool* readOnlyPassword, uint32_t sectorSize,
                    std::vector<uint8_t>* keyOut) {
  if (selector && *selector == 1) {
    auto* host = new CFakeFs;
    host->type = 1;
    *out = host;
    return 0x8000;
  }
  if (g_forcedStatus) return g_forcedStatus;
  bool incorrect = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    char16_t buf[256] = {0};
    ++g_callbackCalls;
    if (!callback(buf, false, incorrect, nullptr)) return 0x8001;
    if (std::u16string(buf) == g_password) {
      auto* fs = new CFakeFs;
      fs->Add(u"\\Reports", true);
      fs->Add(u"\\Reports\\q3.xls", false, 40000, 0x01D0000000000000ull);
      fs->Add(u"\\Reports\\a1.txt", false, 100, 0x01D0000000000001ull);
      fs->Add(u"\\Reports\\Zeta.doc", false, 0, 0x01D0000000000002ull);
      fs->Add(u"\\Reports\\Archive", true);
      fs->Add(u"\\Photos", true);
      fs->Add(u"\\readme.txt", false, 2048, 0x01D0000000000000ull);
      fs->Add(u"\\qxsectormap.hidden", false, 4096);
      for (int i = 0; i < g_manySubfolders; ++i) {
        char16_t sub[32];
        for (int k = 0, n = i; k < 4; ++k, n /= 10) sub[3 - k] = char16_t(u'0' + n % 10);
        const std::u16string path = u"\\Many\\S" + std::u16string(sub, 4);
        fs->Add(i % 2 ? path + u"\\Inner" : path, true);
      }
      if (g_roPasswordValue) fs->values[u"ROPassword"] = {1};
      if (readOnlyPassword) *readOnlyPassword = false;
      *out = fs;
      return 0x8000;
    }
    incorrect = true;
  }
  return 0x8005;
}

void FakeDestroy(IFilesystem* fs) { delete fs; }

// The window shows the texts of the English language file.
const bool kEnglishLoaded = LoadEnglishTexts();

// --- answering dialogs from another thread ---------------------------------

struct DialogAnswerer {
  std::thread worker;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<bool> sawIncorrect{false};
  std::vector<std::u16string> answers;

  explicit DialogAnswerer(std::vector<std::u16string> a) : answers(std::move(a)) {
    worker = std::thread([this] { Run(); });
  }
  ~DialogAnswerer() {
    stop = true;
    worker.join();
  }
  void Run() {
    DWORD pid = ::GetCurrentProcessId();
    while (!stop) {
      HWND dlg = nullptr;
      while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(dlg, &owner);
        if (owner != pid || !::IsWindowVisible(dlg)) continue;
        HWND edit = ::GetDlgItem(dlg, IDC_PW_EDIT);
        if (!edit) continue;
        size_t i = size_t(answered.load());
        if (i >= answers.size()) {
          ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        } else {
          if (::IsWindowVisible(::GetDlgItem(dlg, IDC_PW_INCORRECT))) sawIncorrect = true;
          ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(AsWide(answers[i].c_str())));
          ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
        }
        ++answered;
        // Wait for this dialog to go before looking again.
        for (int k = 0; k < 200 && ::IsWindow(dlg); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

void Pump(int ms, CMainFrame* frame = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MSG msg;
  while (std::chrono::steady_clock::now() < end) {
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) continue;
      if (frame && frame->PreTranslateMessage(&msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::u16string TreeText(HWND tree, HTREEITEM item) {
  wchar_t buf[260] = {0};
  TVITEMW tv{};
  tv.mask = TVIF_TEXT;
  tv.hItem = item;
  tv.pszText = buf;
  tv.cchTextMax = 260;
  ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
  return AsU16(buf);
}

HTREEITEM FindChild(HWND tree, HTREEITEM parent, const std::u16string& name) {
  for (HTREEITEM c = TreeView_GetChild(tree, parent); c; c = TreeView_GetNextSibling(tree, c))
    if (TreeText(tree, c) == name) return c;
  return nullptr;
}

std::u16string Cell(HWND list, int row, int col) {
  wchar_t buf[260] = {0};
  LVITEMW it{};
  it.iSubItem = col;
  it.pszText = buf;
  it.cchTextMax = 260;
  ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&it));
  return AsU16(buf);
}

std::u16string StatusText(HWND status, int pane) {
  wchar_t buf[512] = {0};
  ::SendMessageW(status, SB_GETTEXTW, pane, reinterpret_cast<LPARAM>(buf));
  return AsU16(buf);
}

std::string N(const std::u16string& s) { return Utf16ToUtf8(s); }

struct NoPolicies : IPolicyReader {
  uint32_t value = 0;
  uint32_t ReadDword(bool, const std::u16string& key, const std::u16string& v) override {
    return v == u"WriteProtect" ? value : 0;
  }
  std::vector<std::u16string> SubKeys(bool, const std::u16string&) override { return {}; }
};

class FrameTest : public ::testing::Test {
 protected:
  NoPolicies policies;
  wchar_t dir[MAX_PATH];
  void SetUp() override {
    CMediumFactory::s_pfnCreate = &FakeCreate;
    CMediumFactory::s_pfnDestroy = &FakeDestroy;
    CMainFrame::s_pPolicyReader = &policies;
    g_callbackCalls = 0;
    g_roPasswordValue = false;
    g_forcedStatus = 0;
    g_manySubfolders = 0;
    // A folder standing in for the medium's root with an (empty) container.
    wchar_t tmp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, tmp);
    swprintf(dir, MAX_PATH, L"%lsqvf-ui-test-%lu", tmp, ::GetCurrentProcessId());
    ::CreateDirectoryW(dir, nullptr);
    std::wstring container = std::wstring(dir) + L"\\DVRem.qvf";
    HANDLE h = ::CreateFileW(container.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ::CloseHandle(h);
    CMainFrame::s_strMediumOverride = AsU16(dir);
  }
  void TearDown() override {
    Pump(50);  // also takes the WM_QUIT that the closed frame posted
    ::DeleteFileW((std::wstring(dir) + L"\\DVRem.qvf").c_str());
    ::RemoveDirectoryW(dir);
    CMainFrame::s_pPolicyReader = nullptr;
  }
};

TEST_F(FrameTest, OpensBrowsesSortsAndRefreshes) {
  DialogAnswerer answerer({u"wrong", u"secret"});
  CMainFrame frame;
  EXPECT_FALSE(frame.m_bStartHidden);
  EXPECT_FALSE(frame.m_bNtfsMounted);
  HWND wnd = frame.Create();
  ASSERT_NE(wnd, nullptr);
  ::ShowWindow(wnd, SW_SHOW);
  Pump(300, &frame);
  // One wrong password, then the right one; the second dialog showed the
  // red "Incorrect Password!" line.
  EXPECT_EQ(g_callbackCalls, 2);
  EXPECT_TRUE(answerer.sawIncorrect.load());
  ASSERT_NE(frame.FileSystem(), nullptr);
  ASSERT_NE(frame.HostFileSystem(), nullptr);

  HWND tree = frame.TreeWindow(), list = frame.ListWindow(), status = frame.StatusWindow();
  EXPECT_EQ(::GetDlgCtrlID(tree), IDC_TREE);
  EXPECT_EQ(::GetDlgCtrlID(list), IDC_LIST);
  HTREEITEM root = TreeView_GetRoot(tree);
  EXPECT_EQ(N(TreeText(tree, root)), "[Encrypted Device]");
  EXPECT_EQ(TreeView_GetSelection(tree), root);
  // The root's folders and files; the audit log is not listed.
  ASSERT_EQ(ListView_GetItemCount(list), 3);
  EXPECT_EQ(N(Cell(list, 0, 0)), "Reports");
  EXPECT_EQ(N(Cell(list, 1, 0)), "Photos");
  EXPECT_EQ(N(Cell(list, 2, 0)), "readme.txt");
  EXPECT_EQ(N(Cell(list, 2, 2)), "2 KB");
  EXPECT_EQ(N(Cell(list, 0, 2)), "");
  EXPECT_FALSE(Cell(list, 2, 3).empty());
  HWND header = ListView_GetHeader(list);
  EXPECT_EQ(Header_GetItemCount(header), 4);
  // Status bar: five panes, ready text, full access.
  EXPECT_EQ(::SendMessageW(status, SB_GETPARTS, 0, 0), 5);
  EXPECT_EQ(N(StatusText(status, 0)), "Ready");
  EXPECT_EQ(N(StatusText(status, 4)), "Full Access");
  // No read-only password: no such toolbar button and menu item.
  EXPECT_EQ(::SendMessageW(frame.ToolbarWindow(), TB_COMMANDTOINDEX, ID_CHANGE_RO_PASSWORD, 0), -1);
  EXPECT_GE(::SendMessageW(frame.ToolbarWindow(), TB_COMMANDTOINDEX, ID_CHANGE_PASSWORD, 0), 0);
  EXPECT_EQ(::SendMessageW(frame.ToolbarWindow(), TB_COMMANDTOINDEX, ID_VIEWS, 0), -1);
  EXPECT_EQ(::GetMenuState(::GetMenu(wnd), ID_CHANGE_RO_PASSWORD, MF_BYCOMMAND), UINT(-1));
  // Writable medium, tree focus on the root: add enabled, delete and up not.
  EXPECT_TRUE(frame.IsCommandEnabled(ID_ADD_FILES));
  EXPECT_FALSE(frame.IsCommandEnabled(ID_DELETE));
  EXPECT_FALSE(frame.IsCommandEnabled(ID_UP));

  // Optional pause to look at the window (screenshots while it is up).
  if (const char* hold = getenv("QVF_UI_HOLD_MS")) Pump(atoi(hold), &frame);

  // Select the Reports folder in the tree: it is read and listed.
  HTREEITEM reports = FindChild(tree, root, u"Reports");
  ASSERT_NE(reports, nullptr);
  TreeView_SelectItem(tree, reports);
  Pump(100, &frame);
  ASSERT_EQ(ListView_GetItemCount(list), 4);
  EXPECT_EQ(N(Cell(list, 0, 0)), "Archive");
  EXPECT_EQ(N(Cell(list, 1, 0)), "q3.xls");
  EXPECT_EQ(N(Cell(list, 3, 2)), "1 KB");  // empty file
  EXPECT_TRUE(frame.IsCommandEnabled(ID_UP));
  EXPECT_TRUE(frame.IsCommandEnabled(ID_DELETE));  // tree focus, not the root

  // A click on the name header sorts Z to A, folders stay on top.
  NMLISTVIEW click{};
  click.hdr.hwndFrom = list;
  click.hdr.idFrom = IDC_LIST;
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = 0;
  ::SendMessageW(wnd, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&click));
  EXPECT_EQ(N(Cell(list, 0, 0)), "Archive");
  EXPECT_EQ(N(Cell(list, 1, 0)), "Zeta.doc");
  EXPECT_EQ(N(Cell(list, 2, 0)), "q3.xls");
  EXPECT_EQ(N(Cell(list, 3, 0)), "a1.txt");

  // Selecting rows updates the status panes.
  ::SetFocus(list);
  Pump(50, &frame);
  ListView_SetItemState(list, -1, LVIS_SELECTED, LVIS_SELECTED);
  Pump(50, &frame);
  EXPECT_EQ(N(StatusText(status, 0)), "4 item(s) selected");
  EXPECT_EQ(N(StatusText(status, 1)), "39 KB");
  EXPECT_TRUE(frame.IsCommandEnabled(ID_EXTRACT));
  EXPECT_FALSE(frame.IsCommandEnabled(ID_RENAME));  // several rows
  if (const char* hold = getenv("QVF_UI_HOLD_MS")) Pump(atoi(hold), &frame);
  EXPECT_TRUE(frame.IsCommandEnabled(ID_NEW_FOLDER));

  // F5 through the accelerators: the tree is rebuilt and Reports selected again.
  CFakeFs* medium = static_cast<CFakeFs*>(frame.FileSystem());
  medium->Add(u"\\Reports\\new.txt", false, 1);
  ::SetFocus(tree);
  ::PostMessageW(tree, WM_KEYDOWN, VK_F5, 0);
  Pump(200, &frame);
  HTREEITEM sel = TreeView_GetSelection(tree);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(N(TreeText(tree, sel)), "Reports");
  EXPECT_EQ(ListView_GetItemCount(list), 5);

  // Up goes to the root.
  ::SendMessageW(wnd, WM_COMMAND, ID_UP, 0);
  Pump(50, &frame);
  EXPECT_EQ(TreeView_GetSelection(tree), TreeView_GetRoot(tree));
  ASSERT_EQ(ListView_GetItemCount(list), 3);

  // Workers report added and deleted entries.
  QX_FIND_DATAW fd{};
  fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  std::u16string name = u"Added";
  std::copy(name.begin(), name.end(), fd.cFileName);
  ::SendMessageW(wnd, WM_USER + 22, reinterpret_cast<WPARAM>(&fd), reinterpret_cast<LPARAM>(&frame.Model().Root()));
  EXPECT_EQ(ListView_GetItemCount(list), 4);
  EXPECT_NE(FindChild(tree, TreeView_GetRoot(tree), u"Added"), nullptr);
  // Deleting a folder shown in the tree while it is the current one
  // selects its parent.
  TreeView_SelectItem(tree, FindChild(tree, TreeView_GetRoot(tree), u"Reports"));
  Pump(50, &frame);
  ::SendMessageW(wnd, WM_USER + 21, reinterpret_cast<WPARAM>(u"\\Reports"), 0);
  Pump(50, &frame);
  EXPECT_EQ(FindChild(tree, TreeView_GetRoot(tree), u"Reports"), nullptr);
  EXPECT_EQ(TreeView_GetSelection(tree), TreeView_GetRoot(tree));
  EXPECT_EQ(ListView_GetItemCount(list), 3);
  ::SendMessageW(wnd, WM_USER + 21, reinterpret_cast<WPARAM>(u"\\readme.txt"), 0);
  EXPECT_EQ(ListView_GetItemCount(list), 2);

  // Closing destroys the window and both file systems.
  ::SendMessageW(wnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindow(wnd));
  EXPECT_EQ(frame.FileSystem(), nullptr);
  EXPECT_EQ(frame.HostFileSystem(), nullptr);
}

// The two selection panes follow every change of the selection, of the
// folder and of the focus: nothing is kept from an earlier selection.
TEST_F(FrameTest, SelectionPanesAreRecomputedOnEveryChange) {
  DialogAnswerer answerer({u"secret"});
  CMainFrame frame;
  HWND wnd = frame.Create();
  ASSERT_NE(wnd, nullptr);
  ::ShowWindow(wnd, SW_SHOW);
  ::SetForegroundWindow(wnd);
  Pump(300, &frame);
  ASSERT_NE(frame.FileSystem(), nullptr);
  HWND tree = frame.TreeWindow(), list = frame.ListWindow(), status = frame.StatusWindow();
  TreeView_SelectItem(tree, FindChild(tree, TreeView_GetRoot(tree), u"Reports"));
  ::SetFocus(list);
  Pump(100, &frame);
  // Reports lists Archive, q3.xls (40,000 bytes), a1.txt (100), Zeta.doc (0).
  ASSERT_EQ(N(Cell(list, 0, 0)), "Archive");
  ASSERT_EQ(N(Cell(list, 1, 0)), "q3.xls");
  ASSERT_EQ(N(Cell(list, 2, 0)), "a1.txt");
  auto selectOnly = [&](int row) {
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    if (row >= 0) ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    Pump(50, &frame);
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* items;
    const char* size;
  } steps[] = {
      {"a file", [&] { selectOnly(1); }, "1 item(s) selected", "39 KB"},
      {"then a folder", [&] { selectOnly(0); }, "1 item(s) selected", ""},
      {"a small file", [&] { selectOnly(2); }, "1 item(s) selected", "1 KB"},
      {"then nothing", [&] { selectOnly(-1); }, "0 item(s) selected", ""},
      {"the folder row, opened",
       [&] {
         selectOnly(0);
         ::SendMessageW(wnd, WM_COMMAND, ID_FILE_OPEN, 0);
         Pump(100, &frame);
       },
       "0 item(s) selected", ""},
      {"back up, a file, then the tree",
       [&] {
         ::SendMessageW(wnd, WM_COMMAND, ID_UP, 0);
         ::SetFocus(list);
         Pump(50, &frame);
         selectOnly(1);
         ::SetFocus(tree);
         Pump(50, &frame);
       },
       "Ready", ""},
      {"the list again, its selection kept",
       [&] {
         TreeView_SelectItem(tree, FindChild(tree, TreeView_GetRoot(tree), u"Reports"));
         ::SetFocus(list);
         Pump(50, &frame);
         selectOnly(1);
       },
       "1 item(s) selected", "39 KB"},
  };
  for (const Step& st : steps) {
    st.act();
    EXPECT_EQ(N(StatusText(status, 0)), st.items) << st.what;
    EXPECT_EQ(N(StatusText(status, 1)), st.size) << st.what;
  }
  EXPECT_EQ(TreeView_GetSelection(tree), FindChild(tree, TreeView_GetRoot(tree), u"Reports"));
  ::SendMessageW(wnd, WM_CLOSE, 0, 0);
}

TEST_F(FrameTest, WriteProtectedHostOpensReadOnly) {
  policies.value = 1;
  g_roPasswordValue = true;
  DialogAnswerer answerer({u"secret"});
  CMainFrame frame;
  HWND wnd = frame.Create();
  ASSERT_NE(wnd, nullptr);
  Pump(200, &frame);
  ASSERT_NE(frame.FileSystem(), nullptr) << g_callbackCalls << " " << answerer.answered.load();
  EXPECT_TRUE(frame.IsReadOnly());
  EXPECT_EQ(N(StatusText(frame.StatusWindow(), 4)), "Read Only");
  // A read-only password exists: its command is present but, like every
  // writing command, disabled.
  EXPECT_GE(::SendMessageW(frame.ToolbarWindow(), TB_COMMANDTOINDEX, ID_CHANGE_RO_PASSWORD, 0), 0);
  for (UINT id : {ID_ADD_FILES, ID_ADD_FOLDER, ID_NEW_FOLDER, ID_NEW_FILE, ID_RENAME, ID_DELETE, ID_CHANGE_PASSWORD,
                  ID_CHANGE_RO_PASSWORD, ID_RESTORE_WARNINGS})
    EXPECT_FALSE(frame.IsCommandEnabled(id)) << id;
  EXPECT_TRUE(frame.IsCommandEnabled(ID_EXTRACT));
  EXPECT_TRUE(frame.IsCommandEnabled(ID_VIEW_REFRESH));
  ::SendMessageW(wnd, WM_CLOSE, 0, 0);
}

TEST_F(FrameTest, CancelledPasswordClosesTheWindow) {
  // Cancel brings 0x8001: the access-denied dialog, then the window closes.
  std::atomic<bool> sawAccessDenied{false};
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    while (!stop) {
      HWND dlg = nullptr;
      while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(dlg, &owner);
        if (owner != ::GetCurrentProcessId() || !::IsWindowVisible(dlg)) continue;
        if (::GetDlgItem(dlg, IDC_AD_RECOVERY)) {
          // No key recovery on this medium: the button is hidden.
          if (!::IsWindowVisible(::GetDlgItem(dlg, IDC_AD_RECOVERY))) sawAccessDenied = true;
        }
        ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  CMainFrame frame;
  HWND wnd = frame.Create();
  Pump(400, &frame);
  stop = true;
  closer.join();
  EXPECT_TRUE(sawAccessDenied.load());
  EXPECT_EQ(frame.FileSystem(), nullptr);
  EXPECT_FALSE(wnd && ::IsWindow(wnd));
}

// Opening a folder of many subfolders looks into those the tree shows, not
// into every one of them; the expand buttons still tell the folders with
// subfolders from those without, also far down where nothing was shown.
TEST_F(FrameTest, TreeLooksIntoSubfoldersOnlyAsItShowsThem) {
  g_manySubfolders = 2000;
  DialogAnswerer answerer({u"secret"});
  CMainFrame frame;
  HWND wnd = frame.Create();
  ASSERT_NE(wnd, nullptr);
  ::ShowWindow(wnd, SW_SHOW);
  Pump(300, &frame);
  ASSERT_NE(frame.FileSystem(), nullptr);
  CFakeFs* medium = static_cast<CFakeFs*>(frame.FileSystem());
  HWND tree = frame.TreeWindow();
  HTREEITEM many = FindChild(tree, TreeView_GetRoot(tree), u"Many");
  ASSERT_NE(many, nullptr);
  const int before = medium->findCount;
  TreeView_SelectItem(tree, many);
  Pump(300, &frame);
  int shown = 0;
  for (HTREEITEM c = TreeView_GetChild(tree, many); c; c = TreeView_GetNextSibling(tree, c)) ++shown;
  EXPECT_EQ(shown, 2000);
  EXPECT_EQ(ListView_GetItemCount(frame.ListWindow()), 2000);
  // The folder's own listing and one look per item in view.
  EXPECT_LT(medium->findCount - before, 200) << "subfolders scanned";
  // Far down, never shown: one with a subfolder expands, one without does not.
  HTREEITEM with = FindChild(tree, many, u"S1999"), without = FindChild(tree, many, u"S1998");
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  EXPECT_TRUE(TreeView_Expand(tree, with, TVE_EXPAND));
  EXPECT_NE(FindChild(tree, with, u"Inner"), nullptr);
  TreeView_Expand(tree, without, TVE_EXPAND);
  EXPECT_EQ(TreeView_GetChild(tree, without), nullptr);
  // A folder made in one not read yet gives it its button.
  HTREEITEM s0 = FindChild(tree, many, u"S0000");
  ASSERT_NE(s0, nullptr);
  medium->Add(u"\\Many\\S0000\\Made", true);
  QX_FIND_DATAW fd{};
  fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  const std::u16string made = u"Made";
  std::copy(made.begin(), made.end(), fd.cFileName);
  TDirectory* s0dir = frame.Model().Root().FindSubdir(u"Many")->FindSubdir(u"S0000");
  ASSERT_NE(s0dir, nullptr);
  ::SendMessageW(wnd, WM_USER + 22, reinterpret_cast<WPARAM>(&fd), reinterpret_cast<LPARAM>(s0dir));
  EXPECT_TRUE(TreeView_Expand(tree, s0, TVE_EXPAND));
  EXPECT_NE(FindChild(tree, s0, u"Made"), nullptr);
  ::SendMessageW(wnd, WM_CLOSE, 0, 0);
}

TEST_F(FrameTest, DeviceRemovalClosesOnlyForTheProgramsDrive) {
  DialogAnswerer answerer({u"secret"});
  CMainFrame::s_strMediumOverride = AsU16(dir);
  CMainFrame frame;
  HWND wnd = frame.Create();
  ASSERT_NE(wnd, nullptr);
  Pump(200, &frame);
  // The stand-in medium lives on the temp folder's drive.
  char16_t own = CMainFrame::s_strMediumOverride[0];
  if (own >= u'a' && own <= u'z') own = char16_t(own - 32);
  DEV_BROADCAST_VOLUME other{};
  other.dbcv_size = sizeof other;
  other.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  other.dbcv_unitmask = 1u << ((own - u'A' + 1) % 26);
  ::SendMessageW(wnd, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&other));
  Pump(100, &frame);
  EXPECT_TRUE(::IsWindow(wnd));
  DEV_BROADCAST_VOLUME mine = other;
  mine.dbcv_unitmask = (1u << (own - u'A')) | (1u << 25);  // lowest letter counts
  ::SendMessageW(wnd, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&mine));
  Pump(200, &frame);
  EXPECT_FALSE(::IsWindow(wnd));
}

}  // namespace
