#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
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
std::atomic<int> g_interrupted{0};

void OnSignal(int) { g_interrupted.store(1); }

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

bool QxIsTerminal(EStream s) { return ::isatty(int(s)) == 1; }

int QxTerminalWidth() {
  struct winsize ws;
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool QxReadPasswordNoEcho(const std::string& prompt, std::string* out) {
  out->clear();
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct termios old, quiet;
  bool haveTermios = ::tcgetattr(fd, &old) == 0;
  if (haveTermios) {
    quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  WriteAll(fd, prompt.data(), prompt.size());
  bool ok = false;
  char c;
  for (;;) {
    ssize_t r = ::read(fd, &c, 1);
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
  if (!ok && !out->empty()) ok = true;  // input ended after some text
  if (!ok) {
    QxSecureZero(*out);
    out->clear();
  }
  ::close(fd);
  return ok;
}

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
  std::fflush(stdout);
  WriteAll(1, text.data(), text.size());
}
void QxWriteErr(const std::string& text) {
  std::fflush(stderr);
  WriteAll(2, text.data(), text.size());
}

bool QxReadStdinLine(std::string* out) {
  out->clear();
  if (!std::getline(std::cin, *out)) return !out->empty();
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

bool QxReadHostFile(const std::string& path, std::vector<uint8_t>* out, std::string* reason) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  uint8_t buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    out->insert(out->end(), buf, buf + r);
  }
  QxSecureZero(buf, sizeof buf);
  ::close(fd);
  return true;
}

bool QxWriteHostFile(const std::string& path, const std::vector<uint8_t>& data, std::string* reason) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0600);
  bool ok = WriteAll(fd, reinterpret_cast<const char*>(data.data()), data.size());
  if (!ok) *reason = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    *reason = std::strerror(errno);
    ok = false;
  }
  return ok;
}
