// Other programs over the raw view: fsck.fat for `qvf check --repair`, and
// ntfs-3g for an NTFS medium. The view is served by a thread of this process
// on a private folder while the program runs.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "mount/FuseMount.h"
#include "mount/RawImageOps.h"

extern char** environ;

namespace {

// The raw view mounted on a private folder, served by a thread that never
// takes the process's signals.
class CPrivateRawView {
 public:
  bool Start(CRawImageOps* raw, std::string* error) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qvf-raw-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
      *error = std::string("cannot make a private folder for the raw view: ") + std::strerror(errno);
      return false;
    }
    m_dir = buf.data();
    SFuseOptions o;
    o.dir = m_dir;
    o.readOnly = raw->ReadOnly();
    o.fsName = "qvf-raw";
    m_mount = CFuseMount::MountRaw(raw, o, error);
    if (!m_mount) {
      rmdir(m_dir.c_str());
      m_dir.clear();
      return false;
    }
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    m_thread = std::thread([this] { m_mount->Serve(false); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
  }
  std::string Image() const { return m_dir + "/volume.img"; }
  ~CPrivateRawView() {
    if (m_thread.joinable()) {
      QxFuseUnmount(m_dir);
      m_thread.join();
    }
    m_mount.reset();
    if (!m_dir.empty()) rmdir(m_dir.c_str());
  }

 private:
  std::string m_dir;
  std::unique_ptr<CFuseMount> m_mount;
  std::thread m_thread;
};

// Starts argv in its own process group (Ctrl+C at the terminal reaches only
// this process, which decides), with default signal handling.
pid_t Spawn(const std::vector<std::string>& argv, std::string* error) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = argv[0] + ": cannot be started: " + std::strerror(rc);
    return -1;
  }
  return pid;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

std::string QxFindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  // fsck.fat and ntfs-3g live in sbin, which a user's PATH may lack.
  all += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return std::string();
}

int QxRunOnRawView(CRawImageOps* raw, std::vector<std::string> argv, std::string* error) {
  CPrivateRawView view;
  if (!view.Start(raw, error)) return -1;
  for (auto& a : argv)
    if (a == "{}") a = view.Image();
  pid_t pid = Spawn(argv, error);
  if (pid < 0) return -1;
  // Ctrl+C goes to the program's own group only through us: it is asked to
  // stop and the view is unmounted once it has.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string("waiting for ") + argv[0] + ": " + std::strerror(errno);
      return -1;
    }
    kill(pid, SIGINT);
  }
  raw->Flush();
  return ExitStatus(status);
}

int QxServeNtfs(CRawImageOps* raw, const std::string& dir, const std::function<void(int)>& ready,
                std::string* error) {
  std::string ntfs3g = QxFindProgram("ntfs-3g");
  if (ntfs3g.empty()) {
    *error = "the volume is NTFS and ntfs-3g is not installed (package ntfs-3g); 'qvf mount --raw' shows it as "
             "volume.img";
    ready(1);
    return 1;
  }
  struct stat before;
  if (stat(dir.c_str(), &before) != 0) {
    *error = dir + ": " + std::strerror(errno);
    ready(1);
    return 1;
  }
  // Signals are taken one at a time below, never by a handler.
  sigset_t set, old;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  int result = 0;
  {
    CPrivateRawView view;
    if (!view.Start(raw, error)) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      ready(1);
      return 1;
    }
    std::string opts = "no_detach";
    if (raw->ReadOnly()) opts += ",ro";
    pid_t pid = Spawn({ntfs3g, "-o", opts, view.Image(), dir}, error);
    if (pid < 0) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      ready(1);
      return 1;
    }
    bool shown = false, asked = false;
    for (;;) {
      int status = 0;
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        if (!shown) {
          *error = "ntfs-3g could not mount the volume (exit " + std::to_string(ExitStatus(status)) + ")";
          ready(1);
          result = 1;
        } else {
          result = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        }
        break;
      }
      if (!shown) {
        struct stat now;
        if (stat(dir.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
          shown = true;
          ready(0);
        }
      }
      struct timespec wait = {0, 100 * 1000 * 1000};
      int sig = sigtimedwait(&set, nullptr, &wait);
      if (sig > 0 && !asked) {
        // Unmounting is ntfs-3g's own way out: it writes back and ends.
        asked = true;
        if (shown) QxFuseUnmount(dir);
        else kill(pid, SIGTERM);
      }
    }
    raw->Flush();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}
