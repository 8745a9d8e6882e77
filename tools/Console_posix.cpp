/*
 * POSIX side of the terminal seam. A signal handler only sets an atomic flag. The read and write
 * loops see the interrupt as EINTR and check that flag through QxInterrupted, so they stop on
 * Ctrl+C instead of blocking. The password prompt uses /dev/tty with echo off. Standard input
 * lines and host files are read into buffers that grow by doubling, and each old buffer is passed
 * to QxSecureZero before it is dropped.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/SecureZero.h"
#include "tools/Console.h"

namespace {
// Written from the signal handler and read by QxInterrupted; an atomic keeps both sides well
// defined.
std::atomic<int> g_interrupted{0};

void OnSignal(int) { g_interrupted.store(1); }

// Retries partial writes and EINTR. For example, a 10-byte write that returns 4 continues with the
// remaining 6 bytes. Any other error returns false.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}
}  // namespace

// EStream's values 0, 1 and 2 are the standard descriptor numbers, so the cast gives the
// descriptor.
bool QxIsTerminal(EStream s) { return ::isatty(int(s)) == 1; }

int QxTerminalWidth() {
  struct winsize ws;
  // Asks about fd 2, where the progress bar is drawn. A width of 0 counts as unknown.
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool QxHasPromptTerminal() {
  // O_NOCTTY keeps this probe from making /dev/tty the controlling terminal; the descriptor is
  // only opened and closed.
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool QxReadPasswordNoEcho(const std::string& prompt, std::string* out) {
  out->clear();
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct termios old, quiet;
  bool haveTermios = ::tcgetattr(fd, &old) == 0;
  if (haveTermios) {
    quiet = old;
    // ECHONL still echoes the newline, so output after Enter starts on a fresh line. TCSAFLUSH
    // drops keys typed before the prompt.
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  WriteAll(fd, prompt.data(), prompt.size());
  bool ok = false;
  char c;
  for (;;) {
    ssize_t r = ::read(fd, &c, 1);
    // sa_flags has no SA_RESTART, so Ctrl+C makes read fail with EINTR, and the prompt ends here.
    if (r < 0 && errno == EINTR) {
      if (QxInterrupted()) break;
      continue;
    }
    if (r <= 0) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    out->push_back(c);
  }
  c = 0;
  if (haveTermios) ::tcsetattr(fd, TCSAFLUSH, &old);
  // A stop after some text was read still returns that text. For example, "abc" followed by Ctrl+D
  // yields "abc".
  if (!ok && !out->empty()) ok = true;  // input ended after some text
  if (!ok) {
    QxSecureZero(*out);
    out->clear();
  }
  ::close(fd);
  return ok;
}

void QxKeepSecretsOutOfDumps() {
  const struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// sa_flags stays 0 (no SA_RESTART), which is why blocking reads report EINTR. Ignoring SIGPIPE
// turns a write to a closed pipe into an EPIPE error, which makes QxWriteStdoutBytes return false.
void QxInstallInterruptHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool QxInterrupted() { return g_interrupted.load() != 0; }
void QxSetInterrupted() { g_interrupted.store(1); }

void QxWriteOut(const std::string& text) {
  // Flushing stdio first keeps earlier buffered output ahead of this raw write.
  std::fflush(stdout);
  WriteAll(1, text.data(), text.size());
}
void QxWriteErr(const std::string& text) {
  std::fflush(stderr);
  WriteAll(2, text.data(), text.size());
}

bool QxReadStdinLine(std::string* out) {
  // Unbuffered, byte by byte from fd 0: no stdio buffer keeps the password
  // or reads beyond its line. The line grows into storage of our own, and
  // storage left behind by a growth is wiped.
  QxSecureZero(*out);
  out->clear();
  out->reserve(256);
  bool any = false;
  for (;;) {
    char c = 0;
    const ssize_t r = ::read(0, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    any = true;
    if (c == '\n') break;
    // Grows by hand: reserves twice the capacity, copies the text, wipes the old storage, then
    // swaps. For example, a full 256-byte line moves to at least 512 bytes.
    if (out->size() == out->capacity()) {
      std::string bigger;
      bigger.reserve(out->capacity() * 2);
      bigger.assign(*out);
      QxSecureZero(*out);
      out->swap(bigger);
    }
    out->push_back(c);
    c = 0;
  }
  // Drops the CR of a CRLF line end, zeroing it first.
  if (!out->empty() && out->back() == '\r') {
    out->back() = 0;
    out->pop_back();
  }
  // True once any byte arrived, so an empty line "\n" counts; false only at end of input or on an
  // error before the first byte.
  return any;
}

bool QxReadHostFile(const std::string& path, std::vector<uint8_t>* out, std::string* reason) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  // Read straight into the result, sized from the file: the secrets in it
  // leave no copy in a stack buffer or in storage given up by a growth.
  struct stat st;
  // One byte beyond the file size lets the final zero-length read happen without a growth. For
  // example, a 100-byte file gets 101 bytes, and the read after 100 returns 0. An unknown or empty
  // size starts at 4096 bytes.
  size_t cap = ::fstat(fd, &st) == 0 && st.st_size > 0 ? size_t(st.st_size) + 1 : 4096;
  std::vector<uint8_t> data(cap);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      std::vector<uint8_t> bigger(data.size() * 2);
      std::memcpy(bigger.data(), data.data(), used);
      QxSecureZero(data);
      data.swap(bigger);
    }
    ssize_t r = ::read(fd, data.data() + used, data.size() - used);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *reason = std::strerror(errno);
      QxSecureZero(data);
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    used += size_t(r);
  }
  ::close(fd);
  data.resize(used);  // shrinking keeps the storage
  out->swap(data);
  return true;
}

bool QxWriteHostFile(const std::string& path, const std::vector<uint8_t>& data, std::string* reason) {
  // A new file or none: an existing name, even a symbolic link, is refused,
  // so nobody can have it open or point it elsewhere beforehand.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *reason = errno == EEXIST ? "already exists; it is never overwritten" : std::strerror(errno);
    return false;
  }
  // The mode given to open is reduced by the umask; fchmod sets 0600 exactly.
  bool ok = ::fchmod(fd, 0600) == 0;
  if (ok) ok = WriteAll(fd, reinterpret_cast<const char*>(data.data()), data.size());
  if (!ok) *reason = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    *reason = std::strerror(errno);
    ok = false;
  }
  // O_EXCL guarantees this call created the file, so only that new file is removed.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool QxWriteStdoutBytes(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    ssize_t w = ::write(1, p, size);
    if (w < 0 && errno == EINTR) {
      if (QxInterrupted()) return false;
      continue;
    }
    // A write that returns 0 is treated as failure, so the loop cannot spin.
    if (w <= 0) return false;
    p += w;
    size -= size_t(w);
  }
  return true;
}

bool QxReadStdinAll(std::vector<uint8_t>* out, uint64_t limit, bool* tooLarge) {
  *tooLarge = false;
  out->clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t r = ::read(0, buf, sizeof buf);
    if (r < 0 && errno == EINTR) {
      if (QxInterrupted()) return false;
      continue;
    }
    if (r < 0) return false;
    if (r == 0) return true;
    // Checked before appending. For example, with limit 100 and 90 bytes held, a read of 20 sets
    // tooLarge and leaves the 90 bytes in out.
    if (out->size() + size_t(r) > limit) {
      *tooLarge = true;
      return false;
    }
    out->insert(out->end(), buf, buf + r);
  }
}
