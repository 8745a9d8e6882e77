// The explorer window over a real medium made by the qvf tool: the real
// factory opens the container, the password dialog is answered from a
// helper thread, and the folders read through the FAT engine show in the
// tree and the list. Also the user-data record written into the key blob.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EnglishTexts.h"
#include "app/MessageDialogRes.h"
#include "platform/Utf.h"
#include "ui/MainFrame.h"
#include "ui/res/info_resource.h"
#include "ui/res/ui_resource.h"

namespace {

const char kPassword[] = "Medium-Pass7";

bool RunTool(const std::wstring& cmd) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = cmd;
  if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  ::WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return code == 0;
}

// Runs the tool with standard input from a file and standard output to one.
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
  std::wstring line = cmd;
  bool ok = ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
  DWORD code = 1;
  if (ok) {
    ::WaitForSingleObject(pi.hProcess, 120000);
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  ::CloseHandle(hin);
  ::CloseHandle(hout);
  return ok && code == 0;
}

std::string ReadFileText(const std::wstring& path) {
  std::string text;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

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

void WriteFile(const std::wstring& path, const std::string& text) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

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

std::string Cell(HWND list, int row, int col) {
  wchar_t buf[260] = {0};
  LVITEMW it{};
  it.iSubItem = col;
  it.pszText = buf;
  it.cchTextMax = 260;
  ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&it));
  return Utf16ToUtf8(AsU16(buf));
}

const char kNewPassword[] = "Changed-Pass8";
const int kYesButton = 1108;  // Yes of the confirmation dialogs

// Types the password into every password dialog of this process, a new
// password into the new-password dialog, and closes message boxes,
// remembering their texts.
struct Answerer {
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> wipeQuestions{0};
  std::mutex m;
  std::vector<std::string> messages;
  std::vector<std::string> confirmations;
  std::thread t;
  Answerer() {
    t = std::thread([this] {
      while (!stop) {
        HWND dlg = nullptr;
        while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
          DWORD pid = 0;
          ::GetWindowThreadProcessId(dlg, &pid);
          if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(dlg)) continue;
          HWND edit = ::GetDlgItem(dlg, IDC_PW_EDIT);
          HWND new1 = ::GetDlgItem(dlg, IDC_NP_EDIT1);
          if (::GetDlgItem(dlg, IDC_WIPE_REMEMBER) && ::GetDlgItem(dlg, IDNO)) {
            // The exit wipe question: No, the extracted files stay.
            ++wipeQuestions;
            ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
            ++answered;
            for (int k = 0; k < 200 && ::IsWindow(dlg); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          } else if (edit) {
            std::wstring pw(kPassword, kPassword + sizeof kPassword - 1);
            ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pw.c_str()));
          } else if (new1) {
            std::wstring pw(kNewPassword, kNewPassword + sizeof kNewPassword - 1);
            ::SendMessageW(new1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pw.c_str()));
            ::SendMessageW(::GetDlgItem(dlg, IDC_NP_EDIT2), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pw.c_str()));
          } else if (::GetDlgItem(dlg, kYesButton)) {
            // A confirmation: Yes.
            wchar_t text[1024] = L"";
            ::GetWindowTextW(::GetWindow(::GetDlgItem(dlg, kYesButton), GW_HWNDFIRST), text, 1024);
            std::lock_guard<std::mutex> lock(m);
            confirmations.push_back(Utf16ToUtf8(AsU16(text)));
            ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(kYesButton, BN_CLICKED), 0);
            ++answered;
            for (int k = 0; k < 200 && ::IsWindow(dlg); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          } else {
            wchar_t text[1024] = L"";
            ::GetDlgItemTextW(dlg, IDC_MESSAGE_TEXT, text, 1024);
            std::lock_guard<std::mutex> lock(m);
            messages.push_back(Utf16ToUtf8(AsU16(text)));
            // The message dialog's OK button.
            ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_MESSAGE_BUTTON3, BN_CLICKED), 0);
            ++answered;
            for (int k = 0; k < 200 && ::IsWindow(dlg); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          }
          ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
          ++answered;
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

// The window shows the texts of the English language file.
const bool kEnglishLoaded = LoadEnglishTexts();

std::wstring ToolPath() {
  // The build path as Wine sees it (the Unix root is drive Z:).
  std::string toolPath = QVF_TOOL_EXE;
  std::wstring qvf = toolPath[0] == '/' ? L"Z:" : L"";
  for (char c : toolPath) qvf += c == '/' ? L'\\' : wchar_t(c);
  // The tool loads the crypto library that lies beside this test.
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring selfDir(self);
  selfDir.resize(selfDir.rfind(L'\\'));
  wchar_t path[8192] = L"";
  ::GetEnvironmentVariableW(L"PATH", path, 8192);
  if (std::wstring(path).find(selfDir) == std::wstring::npos)
    ::SetEnvironmentVariableW(L"PATH", (selfDir + L";" + path).c_str());
  return qvf;
}

TEST(FrameOverMedium, OpensListsAndKeepsTheUserDataRecord) {
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  wchar_t base[MAX_PATH];
  swprintf(base, MAX_PATH, L"%lsqvf-ui-medium-%lu", tmp, ::GetCurrentProcessId());
  std::wstring root = base, medium = root + L"\\medium", src = root + L"\\src", pw = root + L"\\pw.txt";
  RemoveTree(root);  // left over by an earlier run with the same process id
  ::CreateDirectoryW(root.c_str(), nullptr);
  ::CreateDirectoryW(medium.c_str(), nullptr);
  ::CreateDirectoryW(src.c_str(), nullptr);
  ::CreateDirectoryW((src + L"\\Reports").c_str(), nullptr);
  ::CreateDirectoryW((src + L"\\Reports\\Old").c_str(), nullptr);
  WriteFile(src + L"\\Reports\\q3.xls", std::string(5000, 'x'));
  WriteFile(src + L"\\Reports\\b.txt", "b");
  WriteFile(src + L"\\top.txt", "top");
  WriteFile(pw, std::string(kPassword) + "\n");
  const std::wstring qvf = ToolPath();
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" create \"" + medium + L"\" --size 4M --password-file \"" + pw + L"\""));
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" put -R --password-file \"" + pw + L"\" \"" + src + L"\\Reports\" \"" + src +
                  L"\\top.txt\" \"" + medium + L":/\""));

  CMainFrame::s_strMediumOverride = AsU16(medium.c_str());
  {
    Answerer answerer;
    CMainFrame frame;
    HWND wnd = frame.Create();
    ASSERT_NE(wnd, nullptr);
    Pump(300, &frame);
    ASSERT_NE(frame.FileSystem(), nullptr);
    EXPECT_EQ(answerer.answered.load(), 1);
    // No read-only password on this medium: its command is gone.
    EXPECT_FALSE(frame.HasCommand(ID_CHANGE_RO_PASSWORD));
    HWND tree = frame.TreeWindow(), list = frame.ListWindow();
    // The root: one folder and one file; the audit log stays hidden.
    ASSERT_EQ(ListView_GetItemCount(list), 2);
    EXPECT_EQ(Cell(list, 0, 0), "Reports");
    EXPECT_EQ(Cell(list, 1, 0), "top.txt");
    EXPECT_EQ(Cell(list, 1, 2), "1 KB");
    HTREEITEM reports = TreeView_GetChild(tree, TreeView_GetRoot(tree));
    ASSERT_NE(reports, nullptr);
    EXPECT_EQ(Utf16ToUtf8(TreeText(tree, reports)), "Reports");
    TreeView_SelectItem(tree, reports);
    Pump(100, &frame);
    ASSERT_EQ(ListView_GetItemCount(list), 3);
    EXPECT_EQ(Cell(list, 0, 0), "Old");
    // Name sort, first click: Z to A among the files.
    NMLISTVIEW click{};
    click.hdr.hwndFrom = list;
    click.hdr.idFrom = IDC_LIST;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iSubItem = 0;
    ::SendMessageW(wnd, WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(Cell(list, 1, 0), "q3.xls");
    EXPECT_EQ(Cell(list, 1, 2), "5 KB");
    EXPECT_EQ(Cell(list, 2, 0), "b.txt");

    // Restore All Warnings writes the record into the medium's key blob.
    ::SendMessageW(wnd, WM_COMMAND, ID_RESTORE_WARNINGS, 0);
    FsBlobValue v;
    ASSERT_TRUE(frame.FileSystem()->GetKeyBlobValue(u"QvfExplorerUserData", &v));
    ASSERT_EQ(v.bytes.size(), 20u);
    EXPECT_EQ(v.bytes[0], 1);

    // Change the full-access password: current, then the new one twice.
    int before = answerer.answered.load();
    ::SendMessageW(wnd, WM_COMMAND, ID_CHANGE_PASSWORD, 0);
    Pump(300, &frame);
    EXPECT_EQ(answerer.answered.load() - before, 3);
    {
      std::lock_guard<std::mutex> lock(answerer.m);
      ASSERT_EQ(answerer.messages.size(), 1u);
      EXPECT_EQ(answerer.messages[0], "Password has been successfully changed");
    }
    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(wnd));
    Pump(50, nullptr);
  }
  // The medium still verifies after the window closed it, now under the
  // new password only.
  WriteFile(pw, std::string(kNewPassword) + "\n");
  EXPECT_TRUE(RunTool(L"\"" + qvf + L"\" check --password-file \"" + pw + L"\" \"" + medium + L"\""));
  EXPECT_TRUE(RunTool(L"\"" + qvf + L"\" audit --password-file \"" + pw + L"\" \"" + medium + L"\""));
  WriteFile(pw, std::string(kPassword) + "\n");
  EXPECT_FALSE(RunTool(L"\"" + qvf + L"\" check --password-file \"" + pw + L"\" \"" + medium + L"\""));
  RemoveTree(root);
}

TEST(FrameOverMedium, KeyRecoveryFromTheAccessDeniedDialog) {
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  wchar_t base[MAX_PATH];
  swprintf(base, MAX_PATH, L"%lsqvf-ui-recovery-%lu", tmp, ::GetCurrentProcessId());
  std::wstring root = base, medium = root + L"\\medium", pw = root + L"\\pw.txt", rec = root + L"\\rec.txt";
  std::wstring challengeFile = root + L"\\challenge.txt", responseFile = root + L"\\response.txt";
  RemoveTree(root);  // left over by an earlier run with the same process id
  ::CreateDirectoryW(root.c_str(), nullptr);
  ::CreateDirectoryW(medium.c_str(), nullptr);
  WriteFile(pw, std::string(kPassword) + "\n");
  const std::wstring qvf = ToolPath();
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" create \"" + medium + L"\" --size 2M --recovery-file \"" + rec +
                      L"\" --password-file \"" + pw + L"\""));

  // The user cancels the password; the access-denied dialog offers key
  // recovery; the help desk answers the challenge; a new password is set.
  std::atomic<bool> stop{false}, sawRecoveryButton{false}, clipboardMatched{false};
  std::atomic<int> steps{0};
  std::mutex m;
  std::vector<std::string> messages;
  std::thread helper([&] {
    while (!stop) {
      HWND dlg = nullptr;
      while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(dlg, &pid);
        if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(dlg) || !::IsWindowEnabled(dlg)) continue;
        if (::GetDlgItem(dlg, IDC_PW_EDIT)) {
          ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        } else if (::GetDlgItem(dlg, IDC_AD_RECOVERY)) {
          if (::IsWindowVisible(::GetDlgItem(dlg, IDC_AD_RECOVERY))) sawRecoveryButton = true;
          ::PostMessageW(dlg, WM_COMMAND, IDC_AD_RECOVERY, 0);
        } else if (::GetDlgItem(dlg, IDC_KR_CHALLENGE)) {
          wchar_t text[2048] = L"";
          ::GetDlgItemTextW(dlg, IDC_KR_CHALLENGE, text, 2048);
          std::wstring challenge = text;
          // Copy to clipboard puts the same text there.
          ::SendMessageW(dlg, WM_COMMAND, IDC_KR_COPY, 0);
          if (::OpenClipboard(nullptr)) {
            HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
            if (data) {
              std::wstring clip(static_cast<const wchar_t*>(::GlobalLock(data)));
              ::GlobalUnlock(data);
              std::wstring flat;
              for (wchar_t c : challenge)
                if (c != L'\r') flat += c;
              clipboardMatched = clip == flat && !clip.empty();
            }
            ::CloseClipboard();
          }
          std::string narrow;
          for (wchar_t c : challenge) narrow += char(c);
          WriteFile(challengeFile, narrow + "\r\n\r\n");
          RunToolRedirected(L"\"" + qvf + L"\" respond --recovery-file \"" + rec + L"\"", challengeFile, responseFile);
          std::string response = ReadFileText(responseFile);
          std::wstring wide(response.begin(), response.end());
          ::SetDlgItemTextW(dlg, IDC_KR_RESPONSE, wide.c_str());
          ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
        } else if (::GetDlgItem(dlg, IDC_NP_EDIT1)) {
          std::wstring npw(kNewPassword, kNewPassword + sizeof kNewPassword - 1);
          ::SetDlgItemTextW(dlg, IDC_NP_EDIT1, npw.c_str());
          ::SetDlgItemTextW(dlg, IDC_NP_EDIT2, npw.c_str());
          ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
        } else {
          wchar_t text[1024] = L"";
          ::GetDlgItemTextW(dlg, IDC_MESSAGE_TEXT, text, 1024);
          std::lock_guard<std::mutex> lock(m);
          messages.push_back(Utf16ToUtf8(AsU16(text)));
          ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_MESSAGE_BUTTON3, BN_CLICKED), 0);
        }
        ++steps;
        for (int k = 0; k < 300 && ::IsWindow(dlg) && ::IsWindowEnabled(dlg); ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  CMainFrame::s_strMediumOverride = AsU16(medium.c_str());
  {
    CMainFrame frame;
    HWND wnd = frame.Create();
    Pump(1500, &frame);
    EXPECT_EQ(frame.FileSystem(), nullptr);
    EXPECT_FALSE(wnd && ::IsWindow(wnd));  // the program ends after recovery
  }
  stop = true;
  helper.join();
  Pump(50, nullptr);
  EXPECT_TRUE(sawRecoveryButton.load());
  EXPECT_TRUE(clipboardMatched.load());
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(messages.size(), 1u) << messages.front() << " | " << messages.back();
    EXPECT_EQ(messages[0].substr(0, 37), "Password has been successfully reset.");
  }
  // The new password opens the medium.
  WriteFile(pw, std::string(kNewPassword) + "\n");
  EXPECT_TRUE(RunTool(L"\"" + qvf + L"\" check --password-file \"" + pw + L"\" \"" + medium + L"\""));
  RemoveTree(root);
}

// Change read-only password from the window: a full-access session may; a
// read-only-password session may when "ROUserPwdChange" allows it, else it
// is told it has no permission. The first password dialog also shows that
// an empty entry cannot be confirmed.
TEST(FrameOverMedium, ReadOnlyPasswordChange) {
  struct Case {
    const char* what;
    bool changeRight;      // create --ro-user-password-change
    bool openReadOnly;     // the session is opened with the read-only password
    const char* message;   // what the window says
    bool changed;
  } cases[] = {
      {"full-access session", false, false, "Password has been successfully changed", true},
      {"read-only session with the right", true, true, "Password has been successfully changed", true},
      {"read-only session without the right", false, true,
       "You don't have the permissions to change Read Only password.", false},
  };
  const char kReadOnly[] = "Reader-Pass5", kNewReadOnly[] = "Reader-Pass6";
  int n = 0;
  for (const Case& c : cases) {
    wchar_t tmp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, tmp);
    wchar_t base[MAX_PATH];
    swprintf(base, MAX_PATH, L"%lsqvf-ui-ropw-%lu-%d", tmp, ::GetCurrentProcessId(), n++);
    std::wstring root = base, medium = root + L"\\medium", pw = root + L"\\pw.txt", ro = root + L"\\ro.txt";
    RemoveTree(root);
    ::CreateDirectoryW(root.c_str(), nullptr);
    ::CreateDirectoryW(medium.c_str(), nullptr);
    WriteFile(pw, std::string(kPassword) + "\n" + kReadOnly + "\n");
    const std::wstring qvf = ToolPath();
    ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" create \"" + medium + L"\" --size 2M --read-only-password " +
                        (c.changeRight ? L"--ro-user-password-change " : L"") + L"--password-file \"" + pw + L"\""))
        << c.what;

    const std::string open = c.openReadOnly ? kReadOnly : kPassword;
    std::atomic<bool> stop{false}, okDisabledWhileEmpty{false}, emptyKeptOpen{false}, firstSeen{false};
    std::mutex m;
    std::vector<std::string> messages;
    std::thread helper([&] {
      while (!stop) {
        HWND dlg = nullptr;
        while ((dlg = ::FindWindowExW(nullptr, dlg, L"#32770", nullptr)) != nullptr) {
          DWORD pid = 0;
          ::GetWindowThreadProcessId(dlg, &pid);
          if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(dlg) || !::IsWindowEnabled(dlg)) continue;
          if (HWND edit = ::GetDlgItem(dlg, IDC_PW_EDIT)) {
            if (!firstSeen.exchange(true)) {
              okDisabledWhileEmpty = !::IsWindowEnabled(::GetDlgItem(dlg, IDOK));
              ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
              emptyKeptOpen = ::IsWindow(dlg) && ::IsWindowVisible(dlg);
            }
            std::wstring text(open.begin(), open.end());
            ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
          } else if (::GetDlgItem(dlg, IDC_NP_EDIT1)) {
            std::wstring npw(kNewReadOnly, kNewReadOnly + sizeof kNewReadOnly - 1);
            ::SetDlgItemTextW(dlg, IDC_NP_EDIT1, npw.c_str());
            ::SetDlgItemTextW(dlg, IDC_NP_EDIT2, npw.c_str());
            ::PostMessageW(dlg, WM_COMMAND, IDOK, 0);
          } else {
            wchar_t text[1024] = L"";
            ::GetDlgItemTextW(dlg, IDC_MESSAGE_TEXT, text, 1024);
            std::lock_guard<std::mutex> lock(m);
            messages.push_back(Utf16ToUtf8(AsU16(text)));
            ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_MESSAGE_BUTTON3, BN_CLICKED), 0);
          }
          for (int k = 0; k < 300 && ::IsWindow(dlg) && ::IsWindowEnabled(dlg); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    CMainFrame::s_strMediumOverride = AsU16(medium.c_str());
    {
      CMainFrame frame;
      HWND wnd = frame.Create();
      Pump(1000, &frame);
      EXPECT_NE(frame.FileSystem(), nullptr) << c.what;
      EXPECT_EQ(frame.IsReadOnly(), c.openReadOnly) << c.what;
      // "ROPassword" is on the medium: the command is there and may run.
      EXPECT_TRUE(frame.HasCommand(ID_CHANGE_RO_PASSWORD)) << c.what;
      EXPECT_TRUE(frame.IsCommandEnabled(ID_CHANGE_RO_PASSWORD)) << c.what;
      if (wnd && frame.FileSystem()) {
        ::SendMessageW(wnd, WM_COMMAND, ID_CHANGE_RO_PASSWORD, 0);
        Pump(1000, &frame);
        ::SendMessageW(wnd, WM_CLOSE, 0, 0);
      }
      Pump(100, nullptr);
    }
    stop = true;
    helper.join();
    EXPECT_TRUE(okDisabledWhileEmpty.load()) << c.what;
    EXPECT_TRUE(emptyKeptOpen.load()) << c.what;
    {
      std::lock_guard<std::mutex> lock(m);
      ASSERT_EQ(messages.size(), 1u) << c.what;
      EXPECT_EQ(messages[0], c.message) << c.what;
    }
    // Only the key blob changed: the new read-only password opens the
    // medium exactly when the change went through.
    WriteFile(ro, std::string(kNewReadOnly) + "\n");
    EXPECT_EQ(RunTool(L"\"" + qvf + L"\" ls --password-file \"" + ro + L"\" \"" + medium + L"\""), c.changed) << c.what;
    EXPECT_TRUE(RunTool(L"\"" + qvf + L"\" check --password-file \"" + pw + L"\" \"" + medium + L"\"")) << c.what;
    RemoveTree(root);
  }
}

// Waits (pumping) until the frame's worker has ended.
bool WaitForWorker(CMainFrame* frame) {
  for (int i = 0; i < 600; ++i) {
    Pump(50, frame);
    if (!frame->IsWorkerRunning()) return true;
  }
  return false;
}

int FindRow(HWND list, const std::string& name) {
  for (int i = 0; i < ListView_GetItemCount(list); ++i)
    if (Cell(list, i, 0) == name) return i;
  return -1;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Extract, copy in, delete, rename and new folder from the window; the audit
// log read back by the tool holds one record per action and the volume
// checks clean afterwards.
TEST(FrameOverMedium, FileOperationsAreAuditedAndLeaveAConsistentVolume) {
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  wchar_t base[MAX_PATH];
  swprintf(base, MAX_PATH, L"%lsqvf-ui-ops-%lu", tmp, ::GetCurrentProcessId());
  std::wstring root = base, medium = root + L"\\medium", src = root + L"\\src", pw = root + L"\\pw.txt";
  std::wstring out = root + L"\\out", in = root + L"\\in";
  RemoveTree(root);
  for (const std::wstring& d : {root, medium, src, src + L"\\Reports", src + L"\\Reports\\Old", out, in,
                                in + L"\\Photos", in + L"\\Photos\\Trip"})
    ::CreateDirectoryW(d.c_str(), nullptr);
  WriteFile(src + L"\\Reports\\q3.xls", std::string(70000, 'x'));  // more than one 64 KiB block
  WriteFile(src + L"\\Reports\\Old\\b.txt", "b");
  WriteFile(src + L"\\top.txt", "top");
  WriteFile(in + L"\\Photos\\a.jpg", std::string(3000, 'a'));
  WriteFile(in + L"\\Photos\\Trip\\c.jpg", "c");
  WriteFile(pw, std::string(kPassword) + "\n");
  const std::wstring qvf = ToolPath();
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" create \"" + medium + L"\" --size 4M --password-file \"" + pw + L"\""));
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" put -R --password-file \"" + pw + L"\" \"" + src + L"\\Reports\" \"" + src +
                      L"\\top.txt\" \"" + medium + L":/\""));

  CMainFrame::s_strMediumOverride = AsU16(medium.c_str());
  {
    Answerer answerer;
    CMainFrame frame;
    HWND wnd = frame.Create();
    ASSERT_NE(wnd, nullptr);
    ::ShowWindow(wnd, SW_SHOW);
    Pump(300, &frame);
    ASSERT_NE(frame.FileSystem(), nullptr);
    HWND tree = frame.TreeWindow(), list = frame.ListWindow();
    HTREEITEM rootItem = TreeView_GetRoot(tree);
    HTREEITEM reports = TreeView_GetChild(tree, rootItem);
    ASSERT_NE(reports, nullptr);

    // Extract the Reports folder (tree focus) to a host folder.
    ::SetFocus(tree);
    TreeView_SelectItem(tree, reports);
    Pump(100, &frame);
    ASSERT_TRUE(frame.ExtractSelection(AsU16(out.c_str())));
    EXPECT_FALSE(frame.IsCommandEnabled(ID_EXTRACT));  // busy: every command off
    EXPECT_FALSE(frame.ExtractSelection(AsU16(out.c_str())));  // one operation at a time
    ASSERT_TRUE(WaitForWorker(&frame));
    EXPECT_EQ(ReadFileText(out + L"\\Reports\\q3.xls"), std::string(70000, 'x'));
    EXPECT_EQ(ReadFileText(out + L"\\Reports\\Old\\b.txt"), "b");
    EXPECT_EQ(frame.ExtractedFiles().size(), 2u);
    EXPECT_TRUE(frame.IsCommandEnabled(ID_EXTRACT));  // idle again

    // Copy a host folder into the root.
    TreeView_SelectItem(tree, rootItem);
    Pump(100, &frame);
    ASSERT_TRUE(frame.CopyIn({}, {std::u16string(AsU16(in.c_str())) + u"\\Photos"}, &frame.Model().Root()));
    ASSERT_TRUE(WaitForWorker(&frame));
    EXPECT_GE(FindRow(list, "Photos"), 0);

    // Delete top.txt from the list; the confirmation is answered Yes.
    ::SetFocus(list);
    Pump(100, &frame);
    int row = FindRow(list, "top.txt");
    ASSERT_GE(row, 0);
    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    Pump(100, &frame);
    ::SendMessageW(wnd, WM_COMMAND, ID_DELETE, 0);
    ASSERT_TRUE(WaitForWorker(&frame));
    EXPECT_LT(FindRow(list, "top.txt"), 0);
    {
      std::lock_guard<std::mutex> lock(answerer.m);
      ASSERT_EQ(answerer.confirmations.size(), 1u);
    }

    // New folder from the list, named by its label edit: record 12.
    ::SetFocus(list);
    Pump(100, &frame);
    ::SendMessageW(wnd, WM_COMMAND, ID_NEW_FOLDER, 0);
    Pump(100, &frame);
    HWND edit = ListView_GetEditControl(list);
    ASSERT_NE(edit, nullptr);
    ::SetWindowTextW(edit, L"Made");
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    Pump(100, &frame);
    EXPECT_GE(FindRow(list, "Made"), 0);

    // A new file whose edit is cancelled and a new folder whose name is
    // kept: each is recorded (12) under the name it was made with.
    ::SetFocus(list);
    Pump(50, &frame);
    ::SendMessageW(wnd, WM_COMMAND, ID_NEW_FILE, 0);
    Pump(100, &frame);
    edit = ListView_GetEditControl(list);
    ASSERT_NE(edit, nullptr);
    ::SendMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    Pump(100, &frame);
    EXPECT_EQ(ListView_GetEditControl(list), nullptr);
    EXPECT_GE(FindRow(list, "New File"), 0);
    ::SetFocus(list);
    Pump(50, &frame);
    ::SendMessageW(wnd, WM_COMMAND, ID_NEW_FOLDER, 0);
    Pump(100, &frame);
    edit = ListView_GetEditControl(list);
    ASSERT_NE(edit, nullptr);
    ::SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    Pump(100, &frame);
    EXPECT_GE(FindRow(list, "New Folder"), 0);

    // Rename Reports through the tree's label edit: record 10 with both
    // names (not taken for the new entries' record).
    ::SetFocus(tree);
    HWND tedit = TreeView_EditLabel(tree, reports);
    ASSERT_NE(tedit, nullptr);
    ::SetWindowTextW(tedit, L"Reports2025");
    TreeView_EndEditLabelNow(tree, FALSE);
    Pump(100, &frame);
    EXPECT_EQ(Utf16ToUtf8(TreeText(tree, reports)), "Reports2025");
    EXPECT_GE(FindRow(list, "Reports2025"), 0);

    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(wnd));
    Pump(50, nullptr);
    std::lock_guard<std::mutex> lock(answerer.m);
    EXPECT_TRUE(answerer.messages.empty()) << answerer.messages[0];
  }
  // Extracted files stay on the host (the exit wipe asks first).
  EXPECT_EQ(ReadFileText(out + L"\\Reports\\Old\\b.txt"), "b");
  std::wstring json = root + L"\\audit.json";
  ASSERT_TRUE(RunToolRedirected(L"\"" + qvf + L"\" audit --json --password-file \"" + pw + L"\" \"" + medium + L"\"",
                                pw, json));
  std::string log = ReadFileText(json);
  EXPECT_EQ(Count(log, "\"action\": 7,"), 2u) << log;   // q3.xls, b.txt out
  // Copied in: three by the tool's put, a.jpg and c.jpg by the window.
  EXPECT_EQ(Count(log, "\"action\": 8,"), 5u) << log;
  EXPECT_NE(log.find("\\\\Photos\\\\Trip\\\\c.jpg"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "\"action\": 11,"), 1u) << log;  // top.txt
  EXPECT_EQ(Count(log, "\"action\": 12,"), 3u) << log;  // Made, New File, New Folder
  EXPECT_EQ(Count(log, "\"action\": 10,"), 1u) << log;  // Reports -> Reports2025
  EXPECT_NE(log.find("\\\\New File\""), std::string::npos) << log;
  EXPECT_NE(log.find("\\\\New Folder\""), std::string::npos) << log;
  EXPECT_NE(log.find("\\\\Reports\""), std::string::npos) << log;
  EXPECT_NE(log.find("\\\\Reports2025"), std::string::npos);
  EXPECT_NE(log.find("\\\\Made"), std::string::npos);
  EXPECT_NE(log.find("\\\\top.txt"), std::string::npos);
  EXPECT_TRUE(RunTool(L"\"" + qvf + L"\" check --password-file \"" + pw + L"\" \"" + medium + L"\""));
  std::wstring got = root + L"\\got";
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" get -R --password-file \"" + pw + L"\" \"" + medium +
                      L":/Photos\" \"" + got + L"\""));
  EXPECT_EQ(ReadFileText(got + L"\\Trip\\c.jpg"), "c");
  RemoveTree(root);
}

// A host file, written in pieces.
void WriteBigFile(const std::wstring& path, size_t bytes, char fill) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::string block(1 << 20, fill);
  for (size_t done = 0; done < bytes; done += block.size())
    fwrite(block.data(), 1, std::min(block.size(), bytes - done), f);
  fclose(f);
}

// The medium's root names, read through the frame's file system.
std::vector<std::string> RootNames(IFilesystem* fs) {
  std::vector<std::string> names;
  QX_FIND_DATAW fd{};
  QXHANDLE h = fs->FindFirstFile(u"\\*", &fd);
  if (h == QX_INVALID_HANDLE) return names;
  do names.push_back(Utf16ToUtf8(fd.cFileName));
  while (fs->FindNextFile(h, &fd));
  fs->FindClose(h);
  return names;
}

// The Stop control shows in its pane while a copy runs; a click on it
// mid-copy ends the copy: the file it was replacing keeps its old contents,
// no temporary copy is left, no error is shown, and the control goes away.
TEST(FrameOverMedium, StopMidCopyKeepsTheOriginalAndLeavesNoPartialFile) {
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  wchar_t base[MAX_PATH];
  swprintf(base, MAX_PATH, L"%lsqvf-ui-stop-%lu", tmp, ::GetCurrentProcessId());
  std::wstring root = base, medium = root + L"\\medium", in = root + L"\\in", old = root + L"\\old";
  std::wstring pw = root + L"\\pw.txt";
  RemoveTree(root);
  for (const std::wstring& d : {root, medium, in, old}) ::CreateDirectoryW(d.c_str(), nullptr);
  WriteFile(old + L"\\big.bin", "the version the user had");
  WriteBigFile(in + L"\\big.bin", 80u << 20, 'n');
  WriteFile(pw, std::string(kPassword) + "\n");
  const std::wstring qvf = ToolPath();
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" create \"" + medium + L"\" --size 100M --password-file \"" + pw + L"\""));
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" put --password-file \"" + pw + L"\" \"" + old + L"\\big.bin\" \"" + medium +
                      L":/\""));

  CMainFrame::s_strMediumOverride = AsU16(medium.c_str());
  {
    Answerer answerer;  // answers the overwrite question with Yes
    CMainFrame frame;
    HWND wnd = frame.Create();
    ASSERT_NE(wnd, nullptr);
    ::ShowWindow(wnd, SW_SHOW);
    Pump(300, &frame);
    ASSERT_NE(frame.FileSystem(), nullptr);
    HWND status = frame.StatusWindow(), stop = frame.StopWindow();
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(::IsWindowVisible(stop));  // no worker, no Stop

    ASSERT_TRUE(frame.CopyIn({std::u16string(AsU16(in.c_str())) + u"\\big.bin"}, {}, &frame.Model().Root()));
    // Wait until the copy has written part of the file.
    int pos = 0, range = 0;
    for (int i = 0; i < 3000 && frame.IsWorkerRunning(); ++i) {
      Pump(5, &frame);
      HWND bar = ::FindWindowExW(status, nullptr, PROGRESS_CLASSW, nullptr);
      if (!bar) continue;
      pos = int(::SendMessageW(bar, PBM_GETPOS, 0, 0));
      range = int(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
      if (pos > 0) break;
    }
    ASSERT_TRUE(frame.IsWorkerRunning()) << "the copy ended before it could be stopped";
    EXPECT_GT(pos, 0);
    EXPECT_LT(pos, range);
    // The control is shown in the Stop pane, its link inside it and as
    // wide as the control, reading the language file's text.
    ASSERT_TRUE(::IsWindowVisible(stop));
    HWND link = ::GetDlgItem(stop, IDC_STP_STOP);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(::IsWindowVisible(link));
    wchar_t text[32] = L"";
    ::GetWindowTextW(link, text, 32);
    EXPECT_EQ(Utf16ToUtf8(AsU16(text)), "Stop");
    RECT pane{}, control{}, linkRect{}, client{};
    ::SendMessageW(status, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&pane));
    ::GetWindowRect(stop, &control);
    ::MapWindowPoints(nullptr, status, reinterpret_cast<POINT*>(&control), 2);
    EXPECT_GE(control.left, pane.left);
    EXPECT_LE(control.right, pane.right);
    EXPECT_GT(control.right - control.left, 0);
    ::GetClientRect(stop, &client);
    ::GetWindowRect(link, &linkRect);
    ::MapWindowPoints(nullptr, stop, reinterpret_cast<POINT*>(&linkRect), 2);
    EXPECT_EQ(linkRect.left, 0);
    EXPECT_EQ(linkRect.right, client.right);
    SIZE extent{};
    HDC dc = ::GetDC(link);
    HGDIOBJ was = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(link, WM_GETFONT, 0, 0)));
    ::GetTextExtentPoint32W(dc, text, int(wcslen(text)), &extent);
    ::SelectObject(dc, was);
    ::ReleaseDC(link, dc);
    EXPECT_LE(extent.cx, linkRect.right - linkRect.left) << "the link's text does not fit its pane";

    // The user clicks the link (through the busy filter, like real input).
    const LPARAM centre = MAKELPARAM((linkRect.right - linkRect.left) / 2, (linkRect.bottom - linkRect.top) / 2);
    ::PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, centre);
    ::PostMessageW(link, WM_LBUTTONUP, 0, centre);
    ASSERT_TRUE(WaitForWorker(&frame));
    EXPECT_FALSE(::IsWindowVisible(stop));
    EXPECT_EQ(::FindWindowExW(status, nullptr, PROGRESS_CLASSW, nullptr), nullptr);
    // The old file stays, nothing beside it.
    EXPECT_EQ(frame.FileSystem()->GetFileSizeByName(u"\\big.bin"), 24u);
    for (const std::string& name : RootNames(frame.FileSystem()))
      EXPECT_EQ(name.find(".qvf-partial"), std::string::npos) << name;
    ::SendMessageW(wnd, WM_CLOSE, 0, 0);
    Pump(50, nullptr);
    std::lock_guard<std::mutex> lock(answerer.m);
    EXPECT_EQ(answerer.confirmations.size(), 1u);  // the overwrite question
    EXPECT_TRUE(answerer.messages.empty()) << answerer.messages[0];
  }
  EXPECT_TRUE(RunTool(L"\"" + qvf + L"\" check --password-file \"" + pw + L"\" \"" + medium + L"\""));
  std::wstring got = root + L"\\got";
  ::CreateDirectoryW(got.c_str(), nullptr);
  ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" get --password-file \"" + pw + L"\" \"" + medium + L":/big.bin\" \"" +
                      got + L"\""));
  EXPECT_EQ(ReadFileText(got + L"\\big.bin"), "the version the user had");
  RemoveTree(root);
}

// A medium that lost a part of its series opens read-only: what is there
// can be browsed, nothing can be written, and the user is told the medium
// is damaged.
TEST(FrameOverMedium, IncompleteMediumOpensReadOnlyWithTheDamagedMessage) {
  struct Case {
    const char* what;
    const wchar_t* removed;
  } cases[] = {
      {"middle part missing", L"DVREM001.QVF"},
      {"last part missing (the volume reaches past the files)", L"DVREM002.QVF"},
  };
  int n = 0;
  for (const Case& c : cases) {
    wchar_t tmp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, tmp);
    wchar_t base[MAX_PATH];
    swprintf(base, MAX_PATH, L"%lsqvf-ui-gap-%lu-%d", tmp, ::GetCurrentProcessId(), n++);
    std::wstring root = base, medium = root + L"\\medium", pw = root + L"\\pw.txt", src = root + L"\\top.txt";
    RemoveTree(root);
    ::CreateDirectoryW(root.c_str(), nullptr);
    ::CreateDirectoryW(medium.c_str(), nullptr);
    WriteFile(pw, std::string(kPassword) + "\n");
    WriteFile(src, "top");
    const std::wstring qvf = ToolPath();
    ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" create \"" + medium + L"\" --size 3M --files 3 --password-file \"" + pw +
                        L"\""))
        << c.what;
    ASSERT_TRUE(RunTool(L"\"" + qvf + L"\" put --password-file \"" + pw + L"\" \"" + src + L"\" \"" + medium + L":/\""))
        << c.what;
    ASSERT_TRUE(::DeleteFileW((medium + L"\\" + c.removed).c_str())) << c.what;

    CMainFrame::s_strMediumOverride = AsU16(medium.c_str());
    {
      Answerer answerer;
      CMainFrame frame;
      HWND wnd = frame.Create();
      ASSERT_NE(wnd, nullptr) << c.what;
      Pump(600, &frame);
      ASSERT_NE(frame.FileSystem(), nullptr) << c.what;
      EXPECT_TRUE(frame.IsReadOnly()) << c.what;
      wchar_t pane[64] = L"";
      ::SendMessageW(frame.StatusWindow(), SB_GETTEXTW, 4, reinterpret_cast<LPARAM>(pane));
      EXPECT_EQ(Utf16ToUtf8(AsU16(pane)), "Read Only") << c.what;
      for (UINT id : {ID_ADD_FILES, ID_ADD_FOLDER, ID_NEW_FOLDER, ID_NEW_FILE, ID_DELETE, ID_CHANGE_PASSWORD})
        EXPECT_FALSE(frame.IsCommandEnabled(id)) << c.what << " " << id;
      EXPECT_EQ(FindRow(frame.ListWindow(), "top.txt"), 0) << c.what;  // what is there still reads
      ::SendMessageW(wnd, WM_CLOSE, 0, 0);
      Pump(50, nullptr);
      std::lock_guard<std::mutex> lock(answerer.m);
      ASSERT_EQ(answerer.messages.size(), 1u) << c.what;
      EXPECT_EQ(answerer.messages[0], "The encrypted media file appears to be damaged and is unreadable.") << c.what;
    }
    RemoveTree(root);
  }
}

}  // namespace
