// Windows console side of the tool's terminal seam.
#include <windows.h>

#include <io.h>
#include <fcntl.h>

#include <atomic>
#include <cstdio>

#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "tools/Console.h"

namespace {
// Set by the console control handler, which runs on its own thread; reads happen on others.
std::atomic<int> g_interrupted{0};

// Sets the flag for every event. Returning TRUE marks Ctrl+C and Ctrl+Break as handled. Other
// events return FALSE and go on to the next handler.
BOOL WINAPI OnConsoleCtrl(DWORD type) {
  g_interrupted.store(1);
  // Ctrl+C and Ctrl+Break are handled by the program; closing the window
  // still ends it after the handler returns.
  return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
}

// Any value other than In or Out maps to stderr.
HANDLE StdHandle(EStream s) {
  switch (s) {
    case EStream::In: return ::GetStdHandle(STD_INPUT_HANDLE);
    case EStream::Out: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    default: return ::GetStdHandle(STD_ERROR_HANDLE);
  }
}

// A console handle gets UTF-16 through WriteConsoleW. A pipe or file gets the UTF-8 bytes
// unchanged through WriteFile. Either path stops silently on an error or a write of zero.
void Write(EStream s, const std::string& text) {
  std::fflush(s == EStream::Out ? stdout : stderr);
  HANDLE h = StdHandle(s);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (::GetConsoleMode(h, &mode)) {
    std::u16string w = Utf8ToUtf16(text);
    DWORD done = 0;
    const wchar_t* p = AsWide(w.c_str());
    size_t left = w.size();
    while (left) {
      // Chunks hold at most 8192 UTF-16 units. For example, 20000 units go out as 8192, 8192 and
      // 3616.
      DWORD chunk = DWORD(left > 8192 ? 8192 : left);
      if (!::WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) return;
      p += done;
      left -= done;
    }
    return;
  }
  const char* p = text.data();
  size_t left = text.size();
  while (left) {
    DWORD done = 0;
    if (!::WriteFile(h, p, DWORD(left), &done, nullptr) || done == 0) return;
    p += done;
    left -= done;
  }
}

std::wstring Wide(const std::string& s) {
  std::u16string w = Utf8ToUtf16(s);
  return std::wstring(AsWide(w.c_str()), w.size());
}
}  // namespace

bool QxIsTerminal(EStream s) {
  DWORD mode;
  HANDLE h = StdHandle(s);
  // GetConsoleMode succeeds only on a console handle, which is how a redirected stream is told
  // apart.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

int QxTerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Measures the visible window, not the buffer. For example, Left 0 and Right 119 give 120
  // columns.
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

bool QxHasPromptTerminal() {
  // CONIN$ reaches the console even when standard input is redirected. GetConsoleMode confirms it
  // really is a console.
  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  bool ok = ::GetConsoleMode(in, &mode) != 0;
  ::CloseHandle(in);
  return ok;
}

bool QxReadPasswordNoEcho(const std::string& prompt, std::string* out) {
  out->clear();
  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // The prompt goes to CONOUT$ so that it is seen despite redirection. Without CONOUT$ the
  // password is still read, but no prompt is shown.
  HANDLE con = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) {
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (con != INVALID_HANDLE_VALUE) ::CloseHandle(con);
    return false;
  }
  DWORD written;
  std::wstring wp = Wide(prompt);
  if (con != INVALID_HANDLE_VALUE) ::WriteConsoleW(con, wp.c_str(), DWORD(wp.size()), &written, nullptr);
  ::SetConsoleMode(in, (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::u16string line;
  wchar_t buf[256];
  bool ok = false;
  for (;;) {
    DWORD got = 0;
    // A failed read or a read of zero leaves ok false. CR is skipped, and anything after the
    // newline in the same chunk is dropped.
    if (!::ReadConsoleW(in, buf, 256, &got, nullptr) || got == 0) break;
    bool end = false;
    for (DWORD i = 0; i < got; ++i) {
      if (buf[i] == L'\r') continue;
      if (buf[i] == L'\n') {
        end = true;
        break;
      }
      // Ctrl+Z ends the line like Enter, and the text typed before it is kept.
      if (buf[i] == 26) {  // Ctrl+Z: end of input
        end = true;
        break;
      }
      line.push_back(char16_t(buf[i]));
    }
    if (end) {
      ok = true;
      break;
    }
  }
  QxSecureZero(buf, sizeof buf);
  ::SetConsoleMode(in, mode);
  // Echo was off, so the Enter was not shown; this writes the line break.
  if (con != INVALID_HANDLE_VALUE) {
    ::WriteConsoleW(con, L"\r\n", 2, &written, nullptr);
    ::CloseHandle(con);
  }
  ::CloseHandle(in);
  if (ok) *out = Utf16ToUtf8(line);
  QxSecureZero(line);
  // After an interrupt the result is false even though out may already hold the line.
  return ok && !QxInterrupted();
}

// Windows writes no core file of its own; crash reports stay with the
// system's settings.
void QxKeepSecretsOutOfDumps() {}

void QxInstallInterruptHandler() { ::SetConsoleCtrlHandler(OnConsoleCtrl, TRUE); }
bool QxInterrupted() { return g_interrupted.load() != 0; }
void QxSetInterrupted() { g_interrupted.store(1); }

void QxWriteOut(const std::string& text) { Write(EStream::Out, text); }
void QxWriteErr(const std::string& text) { Write(EStream::Err, text); }

bool QxReadStdinLine(std::string* out) {
  out->clear();
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode;
  // A console is read one UTF-16 unit at a time, and CRs are dropped.
  if (::GetConsoleMode(h, &mode)) {
    std::u16string line;
    wchar_t c;
    DWORD got;
    bool any = false;
    while (::ReadConsoleW(h, &c, 1, &got, nullptr) && got == 1) {
      any = true;
      if (c == L'\n') break;
      if (c != L'\r') line.push_back(char16_t(c));
    }
    *out = Utf16ToUtf8(line);
    QxSecureZero(line);
    return any;
  }
  // Pipe or file: byte by byte so nothing beyond the line is consumed.
  char c;
  DWORD got;
  bool any = false;
  // Byte-by-byte reading leaves the rest of the pipe for later reads. A trailing CR is removed
  // afterwards.
  while (::ReadFile(h, &c, 1, &got, nullptr) && got == 1) {
    any = true;
    if (c == '\n') break;
    out->push_back(c);
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return any;
}

bool QxReadHostFile(const std::string& path, std::vector<uint8_t>* out, std::string* reason) {
  out->clear();
  std::wstring w = Wide(path);
  // FILE_SHARE_READ lets others read the file but not write it while it is open.
  HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *reason = "cannot open (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  uint8_t buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      *reason = "read error " + std::to_string(::GetLastError());
      ::CloseHandle(h);
      return false;
    }
    if (got == 0) break;
    out->insert(out->end(), buf, buf + got);
  }
  QxSecureZero(buf, sizeof buf);
  ::CloseHandle(h);
  return true;
}

bool QxWriteHostFile(const std::string& path, const std::vector<uint8_t>& data, std::string* reason) {
  std::wstring w = Wide(path);
  // Share mode 0 opens the file exclusively. CREATE_NEW fails on any existing name.
  // FILE_FLAG_OPEN_REPARSE_POINT acts on a link itself, not on its target.
  HANDLE h = ::CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    *reason = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? "already exists; it is never overwritten"
                                                                     : "cannot create (error " + std::to_string(err) + ")";
    return false;
  }
  DWORD done = 0;
  // A single WriteFile call must write every byte. Empty data writes nothing and succeeds.
  bool ok = data.empty() || (::WriteFile(h, data.data(), DWORD(data.size()), &done, nullptr) && done == data.size());
  if (!ok) *reason = "write error " + std::to_string(::GetLastError());
  ::CloseHandle(h);
  // The file was created by this call, so a failed write removes only that file.
  if (!ok) ::DeleteFileW(w.c_str());
  return ok;
}

bool QxWriteStdoutBytes(const void* data, size_t size) {
  // A function-local static, so binary mode is set on the first call only. Binary mode stops LF
  // from being written as CRLF.
  static bool binary = (_setmode(_fileno(stdout), _O_BINARY), true);
  (void)binary;
  if (size && std::fwrite(data, 1, size, stdout) != size) return false;
  // Flushed on every call so the bytes reach the reader; a failed flush returns false.
  return std::fflush(stdout) == 0;
}

bool QxReadStdinAll(std::vector<uint8_t>* out, uint64_t limit, bool* tooLarge) {
  // Binary mode keeps CRLF and Ctrl+Z bytes exactly as they arrive.
  _setmode(_fileno(stdin), _O_BINARY);
  *tooLarge = false;
  out->clear();
  uint8_t buf[65536];
  for (;;) {
    size_t r = std::fread(buf, 1, sizeof buf, stdin);
    // fread returns 0 both at end of input and on an error; ferror tells the two apart.
    if (r == 0) return !std::ferror(stdin);
    // Same limit rule as on POSIX: the chunk that would pass the limit is not appended.
    if (out->size() + r > limit) {
      *tooLarge = true;
      return false;
    }
    out->insert(out->end(), buf, buf + r);
  }
}
