// Drag and drop and the clipboard of the explorer window over a real medium
// made by the qvf tool, driven through OLE's interfaces directly (a drag
// under Wine cannot be steered to another program): the drag's
// QueryContinueDrag cases, the data object's blocks, the drop targets'
// effects, and drops of host folders and files onto the tree and the list,
// read back with `qvf ls -R` and `qvf audit`.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EnglishTexts.h"
#include "app/MessageDialogRes.h"
#include "platform/Utf.h"
#include "ui/FrameMessages.h"
#include "ui/MainFrame.h"
#include "ui/OpenStatus.h"
#include "ui/dnd/DataObject_win32.h"
#include "ui/dnd/DropFiles.h"
#include "ui/res/info_resource.h"
#include "ui/res/ui_resource.h"

namespace {

// This constant is written to the password file the tool reads, and Answerer types it into the
// frame's password dialog.
const char kPassword[] = "Medium-Pass7";
// This is set at namespace scope so the texts are loaded before any test builds a window.
const bool kEnglishLoaded = LoadEnglishTexts();

// Starts cmd with standard input read from in, and standard output and error both written to out.
// The handles are inheritable and CreateProcessW inherits them. It waits up to 180 s. A process
// still running then reports STILL_ACTIVE, so the call returns true only for a started process
// that exited with 0.
bool RunToolRedirected(const std::wstring& cmd, const std::wstring& in, const std::wstring& out) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE hin = ::CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
  HANDLE hout = ::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hin;
  si.hStdOutput = hout;
  si.hStdError = hout;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, so it gets a modifiable copy.
  std::wstring line = cmd;
  bool ok = ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
  DWORD code = 1;
  if (ok) {
    ::WaitForSingleObject(pi.hProcess, 180000);
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  ::CloseHandle(hin);
  ::CloseHandle(hout);
  return ok && code == 0;
}

// Reads the whole file in binary, in 64 KiB chunks. A file that cannot be opened gives an empty
// string.
std::string ReadFileText(const std::wstring& path) {
  std::string text;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

void WriteFile(const std::wstring& path, const std::string& text) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  // ASSERT_NE returns from this helper only. The calling test goes on, but the failure is
  // recorded.
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Deletes depth first, clearing attributes so read-only files can be deleted, and removes each
// folder after its contents. Failures are ignored, so a missing root is harmless.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(full.c_str());
      }
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(dir.c_str());
}

// Names in a host folder (no "." and "..").
std::vector<std::wstring> Names(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(n);
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  return names;
}

// Dispatches messages until ms have passed, sleeping 5 ms between passes. The frame's
// PreTranslateMessage sees each message first. WM_QUIT is dropped so that a closing window cannot
// end the pumping early.
void Pump(int ms, CMainFrame* frame) {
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

// Polls up to 1200 times 50 ms, that is 60 s, pumping all the while so that the worker's posted
// messages are handled. It returns false if the worker is still running at the end.
bool WaitForWorker(CMainFrame* frame) {
  for (int i = 0; i < 1200; ++i) {
    Pump(50, frame);
    if (!frame->IsWorkerRunning()) return true;
  }
  return false;
}

// Reads column 0 of the row into a 260-character buffer and returns it as UTF-8 for comparing with
// names.
std::string Cell(HWND list, int row) {
  wchar_t buf[260] = {0};
  LVITEMW it{};
  it.pszText = buf;
  it.cchTextMax = 260;
  ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&it));
  return Utf16ToUtf8(AsU16(buf));
}

int FindRow(HWND list, const std::string& name) {
  for (int i = 0; i < ListView_GetItemCount(list); ++i)
    if (Cell(list, i) == name) return i;
  return -1;
}

// Looks only at direct children of parent and needs an exact text match. It returns null when
// there is none.
HTREEITEM FindChild(HWND tree, HTREEITEM parent, const std::wstring& name) {
  for (HTREEITEM c = TreeView_GetChild(tree, parent); c; c = TreeView_GetNextSibling(tree, c)) {
    wchar_t buf[260] = L"";
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = c;
    tv.pszText = buf;
    tv.cchTextMax = 260;
    ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
    if (name == buf) return c;
  }
  return nullptr;
}

// Counts overlapping matches as well, because each search resumes one character after the last
// match.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Answers the password dialog and closes message boxes, keeping their texts.
struct Answerer {
  // Tests create the Answerer before the frame, so it is destroyed after the frame and still
  // answers dialogs shown while the window closes.
  std::atomic<bool> stop{false};
  std::mutex m;
  std::vector<std::string> messages;
  std::thread t;
  Answerer() {
    t = std::thread([this] {
      while (!stop) {
        HWND dlg = nullptr;
        while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
          DWORD pid = 0;
          ::GetWindowThreadProcessId(dlg, &pid);
          if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(dlg)) continue;
          if (HWND edit = ::GetDlgItem(dlg, IDC_PW_EDIT)) {
            // Widens the password byte by byte, leaving out the terminating zero.
            std::wstring pw(kPassword, kPassword + sizeof kPassword - 1);
            ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pw.c_str()));
            ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
          } else if (::GetDlgItem(dlg, IDC_WIPE_REMEMBER)) {
            ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
          } else {
            wchar_t text[1024] = L"";
            ::GetDlgItemTextW(dlg, IDC_MESSAGE_TEXT, text, 1024);
            {
              std::lock_guard<std::mutex> lock(m);
              messages.push_back(Utf16ToUtf8(AsU16(text)));
            }
            ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_MESSAGE_BUTTON3, BN_CLICKED), 0);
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
  }
};

// Reports 1 only for a value named WriteProtect, and no subkeys. Installed as the frame's policy
// reader, it makes the next frame read-only, as IsReadOnly confirms.
struct WriteProtect : IPolicyReader {
  uint32_t ReadDword(bool, const std::u16string&, const std::u16string& v) override {
    return v == u"WriteProtect" ? 1 : 0;
  }
  std::vector<std::u16string> SubKeys(bool, const std::u16string&) override { return {}; }
};

// The drag of the test in place of OLE's modal loop.
std::function<HRESULT(IDataObject*, IDropSource*, DWORD)> g_drag;
// Counts every scripted drag, so a test can tell whether DragOut started one at all.
int g_dragCalls = 0;
// Installed in place of DoDragDrop, this runs the current script, or cancels when there is none.
// It reports a copy effect only when the script answers DRAGDROP_S_DROP.
HRESULT STDAPICALLTYPE ScriptedDrag(IDataObject* data, IDropSource* source, DWORD allowed, DWORD* effect) {
  ++g_dragCalls;
  HRESULT r = g_drag ? g_drag(data, source, allowed) : DRAGDROP_S_CANCEL;
  *effect = r == DRAGDROP_S_DROP ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return r;
}

// Requests CF_HDROP through HDropFormat, parses the block and releases the medium. A refused
// request gives an empty list.
std::vector<std::wstring> PathsOf(IDataObject* data) {
  std::vector<std::wstring> out;
  FORMATETC fmt = HDropFormat();
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&fmt, &medium))) return out;
  std::vector<std::u16string> paths;
  PathsFromHDrop(medium.hGlobal, &paths);
  ::ReleaseStgMedium(&medium);
  for (const auto& p : paths) out.push_back(AsWide(p.c_str()));
  return out;
}

// Returns the centre of the given client-area rectangle in screen coordinates, the form the
// IDropTarget calls take.
POINTL ScreenPoint(HWND wnd, const RECT& client) {
  POINT p{(client.left + client.right) / 2, (client.top + client.bottom) / 2};
  ::ClientToScreen(wnd, &p);
  return POINTL{p.x, p.y};
}

// root is a temporary folder for this process. The qvf tool puts the src tree on medium. in holds
// the host items that get dropped. pw is the password file and qvf the tool's path.
class DragDropTest : public ::testing::Test {
 protected:
  std::wstring root, medium, src, in, pw, qvf;

  void SetUp() override {
    ::OleInitialize(nullptr);
    wchar_t tmp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, tmp);
    wchar_t base[MAX_PATH];
    // The process id in the name keeps simultaneous runs apart.
    swprintf(base, MAX_PATH, L"%lsqvf-ui-dnd-%lu", tmp, ::GetCurrentProcessId());
    root = base, medium = root + L"\\medium", src = root + L"\\src", in = root + L"\\in", pw = root + L"\\pw.txt";
    // Clears anything an earlier run left behind.
    RemoveTree(root);
    for (const std::wstring& d : {root, medium, src, src + L"\\Docs", src + L"\\Docs\\Inner", src + L"\\Target", in,
                                  in + L"\\F1", in + L"\\F2", in + L"\\F2\\Sub"})
      ::CreateDirectoryW(d.c_str(), nullptr);
    // 70000 bytes is more than one 64 KiB read.
    WriteFile(src + L"\\Docs\\d1.txt", std::string(70000, 'd'));
    WriteFile(src + L"\\Docs\\Inner\\i.txt", "inner");
    WriteFile(src + L"\\Target\\keep.txt", "keep");
    WriteFile(src + L"\\top.txt", "top of the medium");
    // The 24 MiB file gives the mid-copy stop case time to post its stop request while the copy is
    // still running.
    std::string big(24u << 20, 'b');
    WriteFile(src + L"\\big.bin", big);
    WriteFile(in + L"\\F1\\x.txt", "x from the host");
    WriteFile(in + L"\\F2\\Sub\\y.txt", std::string(5000, 'y'));
    WriteFile(in + L"\\h1.txt", "h1");
    WriteFile(in + L"\\h2.txt", "h2");
    WriteFile(in + L"\\h3.txt", "h3");
    WriteFile(pw, std::string(kPassword) + "\n");
    std::string toolPath = QVF_TOOL_EXE;
    // A tool path starting with '/' is turned into a Z: drive path, and every '/' becomes '\\'.
    qvf = toolPath[0] == '/' ? L"Z:" : L"";
    for (char c : toolPath) qvf += c == '/' ? L'\\' : wchar_t(c);
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring selfDir(self);
    selfDir.resize(selfDir.rfind(L'\\'));
    wchar_t path[8192] = L"";
    ::GetEnvironmentVariableW(L"PATH", path, 8192);
    // Puts the test's own folder first in PATH when it is missing, so programs started from here
    // search it too.
    if (std::wstring(path).find(selfDir) == std::wstring::npos)
      ::SetEnvironmentVariableW(L"PATH", (selfDir + L";" + path).c_str());
    ASSERT_TRUE(Tool(L"create \"" + medium + L"\" --size 64M"));
    ASSERT_TRUE(Tool(L"put -R \"" + src + L"\\Docs\" \"" + src + L"\\Target\" \"" + src + L"\\top.txt\" \"" + src +
                     L"\\big.bin\" \"" + medium + L":/\""));
    // The frame opens this medium, and its drags go through ScriptedDrag instead of OLE's loop.
    CMainFrame::s_strMediumOverride = AsU16(medium.c_str());
    CMainFrame::s_pfnDoDragDrop = &ScriptedDrag;
  }
  void TearDown() override {
    // Static hooks are reset so that the next test starts without this test's hooks.
    CMainFrame::s_pfnDoDragDrop = nullptr;
    CMainFrame::s_pPolicyReader = nullptr;
    g_drag = nullptr;
    // Pumps once more, with no frame, to drain messages left by closed windows before the files
    // are deleted.
    Pump(50, nullptr);
    RemoveTree(root);
    ::OleUninitialize();
  }
  // Puts --password-file right after the subcommand word. For example, "create X --size 64M" runs
  // as "qvf" create --password-file "pw" X --size 64M. Standard input also reads the password
  // file.
  bool Tool(const std::wstring& args, std::string* output = nullptr) {
    const std::wstring out = root + L"\\tool-out.txt";
    bool ok = RunToolRedirected(L"\"" + qvf + L"\" " + args.substr(0, args.find(L' ')) + L" --password-file \"" + pw +
                                    L"\"" + args.substr(args.find(L' ')),
                                pw, out);
    if (output) *output = ReadFileText(out);
    return ok;
  }
};

// Selects list rows by name (the list has the focus).
void SelectRows(CMainFrame* frame, const std::vector<std::string>& names) {
  HWND list = frame->ListWindow();
  ::SetFocus(list);
  Pump(50, frame);
  // Index -1 applies to every row, clearing selection and focus first so only the named rows end
  // up selected.
  ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  for (const auto& n : names) {
    int row = FindRow(list, n);
    ASSERT_GE(row, 0) << n;
    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  }
  Pump(50, frame);
}

// Each drag's QueryContinueDrag case, from the list and the tree: what
// reaches the extraction folder, what the drag answers, and that the
// folder is on the temporary-folders wipe list in every case.
TEST_F(DragDropTest, DragOutCases) {
  {
    Answerer answerer;
    CMainFrame frame;
    HWND wnd = frame.Create();
    ASSERT_NE(wnd, nullptr);
    ::ShowWindow(wnd, SW_SHOW);
    // The 300 ms pump lets the frame open the medium, with Answerer filling in the password.
    Pump(300, &frame);
    ASSERT_NE(frame.FileSystem(), nullptr);
    RECT outside{};
    ::GetWindowRect(wnd, &outside);
    // A point 40 px beyond the window's bottom-right corner keeps the cursor off the frame during
    // a drag, unless a case moves it.
    const POINT away{outside.right + 40, outside.bottom + 40};

    struct Case {
      const char* what;
      std::vector<std::string> rows;  // list rows dragged; empty: the tree's Docs item
      std::function<void(CMainFrame*)> before;  // inside the drag, before the button is released
      BOOL escape;
      HRESULT expected;
      std::vector<std::pair<std::wstring, std::string>> files;  // below the extraction folder
    };
    const std::string d1(70000, 'd');
    std::vector<Case> cases = {
        {"drop from the list", {"Docs", "top.txt"}, nullptr, FALSE, DRAGDROP_S_DROP,
         {{L"Docs\\d1.txt", d1}, {L"Docs\\Inner\\i.txt", "inner"}, {L"top.txt", "top of the medium"}}},
        {"drop from the tree", {}, nullptr, FALSE, DRAGDROP_S_DROP,
         {{L"Docs\\d1.txt", d1}, {L"Docs\\Inner\\i.txt", "inner"}}},
        {"escape", {"top.txt"}, nullptr, TRUE, DRAGDROP_S_CANCEL, {}},
        {"stop mid-copy", {"big.bin"},
         [](CMainFrame* f) { ::PostMessageW(f->m_hWnd, UM_REQUEST_STOP, 0, 0); }, FALSE, DRAGDROP_S_CANCEL, {}},
        {"back onto its own list",
         {"top.txt"},
         [](CMainFrame* f) {
           RECT r{};
           ::GetWindowRect(f->ListWindow(), &r);
           ::SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
         },
         FALSE, DRAGDROP_S_DROP, {}},
    };
    // These folders are kept to check that every drag gets a new folder and that the exit wipe
    // removes them all.
    std::vector<std::wstring> folders;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ::SetCursorPos(away.x, away.y);
      HTREEITEM dragItem = nullptr;
      if (c.rows.empty()) {
        ::SetFocus(frame.TreeWindow());
        dragItem = FindChild(frame.TreeWindow(), TreeView_GetRoot(frame.TreeWindow()), L"Docs");
        ASSERT_NE(dragItem, nullptr);
      } else {
        SelectRows(&frame, c.rows);
      }
      std::vector<std::wstring> offered;
      HRESULT answer = E_FAIL;
      // Starts true, so that the check passes when the frame has no list target.
      bool ownTargetSaidNone = true;
      int calls = g_dragCalls;
      // The script checks that only copy is allowed and reads what is offered before the drop.
      // While the button is still held, QueryContinueDrag must answer S_OK. It then runs the
      // case's step and finally lets the button go, or presses Escape.
      g_drag = [&](IDataObject* data, IDropSource* source, DWORD allowed) -> HRESULT {
        EXPECT_EQ(allowed, DWORD(DROPEFFECT_COPY));
        offered = PathsOf(data);
        EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
        if (c.before) c.before(&frame);
        if (IDropTarget* own = frame.ListDropTarget()) {
          // The window's own list refuses its own drag while over it.
          POINT cur{};
          ::GetCursorPos(&cur);
          DWORD effect = DROPEFFECT_COPY;
          own->DragEnter(data, MK_LBUTTON, POINTL{cur.x, cur.y}, &effect);
          own->DragLeave();
          const bool overList = ::WindowFromPoint(cur) == frame.ListWindow();
          // A failure counts only when the cursor is really over the list and the target still did
          // not answer none.
          ownTargetSaidNone = !overList || effect == DROPEFFECT_NONE;
        }
        // Escape with the button held must cancel. The button released (keys 0) must drop, unless
        // a stop was requested mid-copy.
        answer = source->QueryContinueDrag(c.escape, c.escape ? MK_LBUTTON : 0);
        return answer;
      };
      // The first argument says whether the drag starts from the tree, with the Docs item, or from
      // the list's selection.
      EXPECT_TRUE(frame.DragOut(!dragItem ? false : true, dragItem));
      EXPECT_EQ(g_dragCalls, calls + 1);
      EXPECT_EQ(answer, c.expected);
      EXPECT_TRUE(ownTargetSaidNone);
      // Paths are offered even in the cancelled cases, since the test expects them before the
      // button is released.
      ASSERT_FALSE(offered.empty());
      // Folders first, all in one new folder inside the run's temporary folder.
      const std::wstring folder = offered[0].substr(0, offered[0].rfind(L'\\'));
      for (const auto& o : offered) EXPECT_EQ(o.substr(0, folder.size()), folder);
      const std::wstring temp(AsWide(frame.TempRoot().c_str()));
      // The folder must sit right under the temporary root with a name starting QVF, for example
      // C:\\T\\QVF1.tmp when the root is C:\\T.
      EXPECT_EQ(folder.substr(0, temp.size() + 4), temp + L"\\QVF");
      // With two rows the Docs folder must come before top.txt.
      if (c.rows.size() == 2) EXPECT_EQ(offered[0], folder + L"\\Docs");
      bool listed = false;
      for (const auto& t : frame.TempFolders()) listed = listed || std::wstring(AsWide(t.c_str())) == folder;
      EXPECT_TRUE(listed) << "the extraction folder is on the wipe list";
      for (const auto& f : folders) EXPECT_NE(f, folder) << "a new folder per drag";
      folders.push_back(folder);
      // Escape, stop and the drop back onto its own list all expect the folder to stay empty.
      if (c.files.empty()) {
        EXPECT_TRUE(Names(folder).empty()) << "nothing extracted, no partial file";
      }
      for (const auto& f : c.files) EXPECT_EQ(ReadFileText(folder + L"\\" + f.first), f.second);
      EXPECT_TRUE(frame.DraggedOut());
      EXPECT_FALSE(frame.IsWorkerRunning());
    }

    // The root cannot be dragged.
    int calls = g_dragCalls;
    ::SetFocus(frame.TreeWindow());
    // Dragging the tree's root is refused before any drag starts, so the call count stays the
    // same.
    EXPECT_FALSE(frame.DragOut(true, TreeView_GetRoot(frame.TreeWindow())));
    EXPECT_EQ(g_dragCalls, calls);

    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    // Closing runs the exit wipe, and the Answerer chooses No on its remember box.
    Pump(100, nullptr);
    EXPECT_FALSE(::IsWindow(wnd));
    // The exit wipe took the temporary folders with the drags' copies.
    for (const auto& f : folders) EXPECT_EQ(::GetFileAttributesW(f.c_str()), INVALID_FILE_ATTRIBUTES) << f;
    std::lock_guard<std::mutex> lock(answerer.m);
    // Any message box shown during the test fails it, and its first text is printed.
    EXPECT_TRUE(answerer.messages.empty()) << answerer.messages[0];
  }
  // Dropped items are recorded as copied out (7): three from the list, two
  // from the tree; the stopped and the cancelled drags none.
  std::string log;
  // The audit runs after the frame is gone, on the closed medium.
  ASSERT_TRUE(Tool(L"audit --json \"" + medium + L"\"", &log));
  EXPECT_EQ(Count(log, "\"action\": 7,"), 5u) << log;
}

// The data object hands out a block of its own at every call, offers only
// CF_HDROP, and refuses other formats.
TEST_F(DragDropTest, DataObjectBlocksAreIndependent) {
  // The block holds one folder and one file, in that order.
  CIDataObject* data = CIDataObject::ForFiles(BuildDropFiles({u"C:\\t\\Docs"}, {u"C:\\t\\a.txt"}), nullptr);
  ASSERT_NE(data, nullptr);
  FORMATETC fmt = HDropFormat();
  STGMEDIUM first{}, second{};
  ASSERT_EQ(data->GetData(&fmt, &first), S_OK);
  ASSERT_EQ(data->GetData(&fmt, &second), S_OK);
  // The handles differ and pUnkForRelease is null, so each receiver owns its block and frees it
  // alone.
  EXPECT_NE(first.hGlobal, second.hGlobal);
  EXPECT_EQ(first.pUnkForRelease, nullptr);
  // The receiver of the first block scribbles on it and frees it.
  void* p = ::GlobalLock(first.hGlobal);
  // Overwriting and freeing the first block must leave the second readable.
  memset(p, 0xAB, ::GlobalSize(first.hGlobal));
  ::GlobalUnlock(first.hGlobal);
  ::ReleaseStgMedium(&first);
  std::vector<std::u16string> paths;
  ASSERT_TRUE(PathsFromHDrop(second.hGlobal, &paths));
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"C:\\t\\Docs", u"C:\\t\\a.txt"}));
  ::ReleaseStgMedium(&second);
  // A third call still gets the whole list.
  std::vector<std::wstring> again = PathsOf(data);
  EXPECT_EQ(again.size(), 2u);

  // A CF_UNICODETEXT request and a TYMED_ISTREAM request are both refused, even though each
  // differs from the accepted format in one field only.
  FORMATETC text = fmt;
  text.cfFormat = CF_UNICODETEXT;
  EXPECT_EQ(data->QueryGetData(&text), DV_E_FORMATETC);
  STGMEDIUM none{};
  EXPECT_EQ(data->GetData(&text, &none), DV_E_FORMATETC);
  FORMATETC stream = fmt;
  stream.tymed = TYMED_ISTREAM;
  EXPECT_EQ(data->QueryGetData(&stream), DV_E_FORMATETC);
  IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  FORMATETC got[4];
  ULONG n = 0;
  // Asking for up to four formats yields exactly one.
  formats->Next(4, got, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(got[0].cfFormat, CF_HDROP);
  EXPECT_EQ(got[0].tymed, DWORD(TYMED_HGLOBAL));
  formats->Release();
  data->Release();
}

// Two host folders and three host files dropped onto a folder row of the
// list and onto a tree item, after the effect checks; the medium holds
// them where they were dropped, the audit log records them, and a
// read-only frame offers no drop target and no Paste.
TEST_F(DragDropTest, DropsLandInTheRightFoldersAndReadOnlyTakesNone) {
  const std::u16string hostIn(AsU16(in.c_str()));
  // Two folders, then three files, all in the host in folder.
  const std::vector<uint8_t> block = BuildDropFiles({hostIn + u"\\F1", hostIn + u"\\F2"},
                                                    {hostIn + u"\\h1.txt", hostIn + u"\\h2.txt", hostIn + u"\\h3.txt"});
  {
    Answerer answerer;
    CMainFrame frame;
    HWND wnd = frame.Create();
    ASSERT_NE(wnd, nullptr);
    ::ShowWindow(wnd, SW_SHOW);
    Pump(300, &frame);
    ASSERT_NE(frame.FileSystem(), nullptr);
    // A writable frame has a drop target on both views.
    IDropTarget* listTarget = frame.ListDropTarget();
    IDropTarget* treeTarget = frame.TreeDropTarget();
    ASSERT_NE(listTarget, nullptr);
    ASSERT_NE(treeTarget, nullptr);
    CIDataObject* data = CIDataObject::ForFiles(block, nullptr);
    ASSERT_NE(data, nullptr);
    HWND list = frame.ListWindow(), tree = frame.TreeWindow();

    // The effect table through the list's target.
    struct EffectCase {
      DWORD keys, allowed, effect;
    } effects[] = {
        {MK_LBUTTON, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
        {MK_LBUTTON | MK_CONTROL, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
        {MK_LBUTTON | MK_SHIFT, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
        {MK_LBUTTON | MK_SHIFT, DROPEFFECT_MOVE, DROPEFFECT_NONE},
        {MK_LBUTTON | MK_CONTROL | MK_SHIFT, DROPEFFECT_COPY | DROPEFFECT_LINK, DROPEFFECT_NONE},
        {MK_LBUTTON, DROPEFFECT_LINK, DROPEFFECT_NONE},
    };
    RECT rc{};
    ::GetClientRect(list, &rc);
    const POINTL listMiddle = ScreenPoint(list, rc);
    for (const auto& e : effects) {
      // The effect is an in-out value, so it is reset to the allowed set before each call.
      DWORD effect = e.allowed;
      EXPECT_EQ(listTarget->DragEnter(data, e.keys, listMiddle, &effect), S_OK);
      EXPECT_EQ(effect, e.effect) << e.keys << "/" << e.allowed;
      effect = e.allowed;
      listTarget->DragOver(e.keys, listMiddle, &effect);
      EXPECT_EQ(effect, e.effect) << e.keys << "/" << e.allowed;
      listTarget->DragLeave();
    }
    // A data object without files is refused.
    {
      // A data object built with nullptr offers no files, and the target answers none.
      CIDataObject* empty = new CIDataObject(nullptr);
      DWORD effect = DROPEFFECT_COPY;
      listTarget->DragEnter(empty, MK_LBUTTON, listMiddle, &effect);
      EXPECT_EQ(effect, DWORD(DROPEFFECT_NONE));
      listTarget->DragLeave();
      empty->Release();
    }

    // Onto the list's "Docs" row, asked to move: a copy lands in Docs.
    int row = FindRow(list, "Docs");
    ASSERT_GE(row, 0);
    RECT rr{};
    // The centre of the label rectangle puts the point on the Docs row's text.
    ListView_GetItemRect(list, row, &rr, LVIR_LABEL);
    const POINTL onDocs = ScreenPoint(list, rr);
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    listTarget->DragEnter(data, MK_LBUTTON | MK_SHIFT, onDocs, &effect);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    listTarget->DragOver(MK_LBUTTON | MK_SHIFT, onDocs, &effect);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    // At Drop the button is up and only Shift is held, which is why the keys lack MK_LBUTTON.
    EXPECT_EQ(listTarget->Drop(data, MK_SHIFT, onDocs, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY)) << "never a move";
    // The drop copies on the worker, so the test waits for it before the next drop and before
    // reading the medium.
    ASSERT_TRUE(WaitForWorker(&frame));

    // Onto the tree's "Target" item.
    HTREEITEM target = FindChild(tree, TreeView_GetRoot(tree), L"Target");
    ASSERT_NE(target, nullptr);
    RECT ir{};
    // TRUE asks for the rectangle of the item's text only.
    TreeView_GetItemRect(tree, target, &ir, TRUE);
    const POINTL onTarget = ScreenPoint(tree, ir);
    effect = DROPEFFECT_COPY;
    treeTarget->DragEnter(data, MK_LBUTTON, onTarget, &effect);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    effect = DROPEFFECT_COPY;
    treeTarget->DragOver(MK_LBUTTON, onTarget, &effect);
    // DragOver marks the item under the point as the drop highlight.
    EXPECT_EQ(TreeView_GetDropHilight(tree), target);
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(treeTarget->Drop(data, 0, onTarget, &effect), S_OK);
    EXPECT_EQ(effect, DWORD(DROPEFFECT_COPY));
    ASSERT_TRUE(WaitForWorker(&frame));
    EXPECT_NE(TreeView_GetDropHilight(tree), target) << "the highlight is put back";
    data->Release();

    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    Pump(100, nullptr);
    EXPECT_FALSE(::IsWindow(wnd));
    std::lock_guard<std::mutex> lock(answerer.m);
    EXPECT_TRUE(answerer.messages.empty()) << answerer.messages[0];
  }
  // `qvf ls -R`: a "/folder:" line, then one line per entry ending in its
  // name (folders with "/"); the whole tree is as dropped, nothing else.
  std::string ls;
  // This lists the whole medium from its root.
  ASSERT_TRUE(Tool(L"ls -R \"" + medium + L":/\"", &ls));
  std::vector<std::string> entries;
  std::string folder;
  for (size_t at = 0; at < ls.size();) {
    size_t end = ls.find('\n', at);
    if (end == std::string::npos) end = ls.size();
    std::string line = ls.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line such as "/Docs:" starts a folder. The root "/" maps to an empty prefix, so root
    // entries read "/name".
    if (!line.empty() && line[0] == '/' && line.back() == ':') {
      folder = line.substr(0, line.size() - 1);
      if (folder == "/") folder.clear();
    } else if (line.size() > 2 && (line[0] == 'd' || line[0] == '-') && line.rfind("  ") != std::string::npos) {
      entries.push_back(folder + "/" + line.substr(line.rfind("  ") + 2));
    }
  }
  // Sorting makes the comparison independent of the order ls prints in.
  std::sort(entries.begin(), entries.end());
  // Docs and Target each gain F1, F2 and h1..h3 beside what they held before, and the root keeps
  // only its original four items.
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "/Docs/", "/Docs/F1/", "/Docs/F1/x.txt", "/Docs/F2/", "/Docs/F2/Sub/", "/Docs/F2/Sub/y.txt",
                         "/Docs/Inner/", "/Docs/Inner/i.txt", "/Docs/d1.txt", "/Docs/h1.txt", "/Docs/h2.txt",
                         "/Docs/h3.txt", "/Target/", "/Target/F1/", "/Target/F1/x.txt", "/Target/F2/",
                         "/Target/F2/Sub/", "/Target/F2/Sub/y.txt", "/Target/h1.txt", "/Target/h2.txt",
                         "/Target/h3.txt", "/Target/keep.txt", "/big.bin", "/top.txt"}))
      << ls;
  std::string got;
  const std::wstring out = root + L"\\got";
  ::CreateDirectoryW(out.c_str(), nullptr);
  // One dropped file is read back to compare its 5000 bytes.
  ASSERT_TRUE(Tool(L"get \"" + medium + L":/Target/F2/Sub/y.txt\" \"" + out + L"\""));
  EXPECT_EQ(ReadFileText(out + L"\\y.txt"), std::string(5000, 'y'));
  std::string log;
  ASSERT_TRUE(Tool(L"audit --json \"" + medium + L"\"", &log));
  // JSON escapes each backslash, so the log shows two per separator, written as four in these
  // literals.
  for (const char* p : {"\\\\Docs\\\\F1\\\\x.txt", "\\\\Docs\\\\h3.txt", "\\\\Target\\\\F2\\\\Sub\\\\y.txt",
                        "\\\\Target\\\\h2.txt"})
    EXPECT_NE(log.find(p), std::string::npos) << p << "\n" << log;
  // The tool's check command must succeed on the medium after the drops.
  EXPECT_TRUE(Tool(L"check \"" + medium + L"\""));

  // Read-only: no drop targets, Paste off with files on the clipboard.
  WriteProtect policy;
  CMainFrame::s_pPolicyReader = &policy;
  // The same block goes onto the clipboard as CF_HDROP. Once SetClipboardData succeeds, the
  // clipboard owns clip.
  HGLOBAL clip = GlobalFromBytes(block);
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  ASSERT_NE(::SetClipboardData(CF_HDROP, clip), nullptr);
  ::CloseClipboard();
  {
    Answerer answerer;
    CMainFrame frame;
    HWND wnd = frame.Create();
    ASSERT_NE(wnd, nullptr);
    Pump(300, &frame);
    ASSERT_TRUE(frame.IsReadOnly());
    EXPECT_EQ(frame.TreeDropTarget(), nullptr);
    EXPECT_EQ(frame.ListDropTarget(), nullptr);
    // Command states are refreshed before Paste is read.
    frame.UpdateCommandStates(true);
    EXPECT_FALSE(frame.IsCommandEnabled(ID_EDIT_PASTE));
    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    Pump(100, nullptr);
  }
  // The policy is cleared so the next frame is writable.
  CMainFrame::s_pPolicyReader = nullptr;
  // The same clipboard pastes on a writable frame: Paste is on there.
  {
    Answerer answerer;
    CMainFrame frame;
    HWND wnd = frame.Create();
    ASSERT_NE(wnd, nullptr);
    Pump(300, &frame);
    frame.UpdateCommandStates(true);
    // Paste is on here, so the earlier off state came from the read-only policy and not from the
    // clipboard.
    EXPECT_TRUE(frame.IsCommandEnabled(ID_EDIT_PASTE));
    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    Pump(100, nullptr);
  }
}

}  // namespace
