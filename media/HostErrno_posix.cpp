#include "media/HostErrno_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/LastError.h"
#include "platform/Utf.h"

DWORD QxWin32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY: return ERROR_BUSY;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

void QxSetLastErrorFromErrno(int err, const std::string& path) {
  DWORD code = QxWin32ErrorFromErrno(err);
  if (err == ENOENT && !path.empty()) {
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos) {
      dir.resize(slash == 0 ? 1 : slash);
      struct stat st;
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) code = ERROR_PATH_NOT_FOUND;
    }
  }
  SetLastError(code);
}

namespace {

// Names on the host are matched without regard to ASCII case, as Windows
// does. Finding the entry that differs only in case takes a read of the
// whole folder, so the names each recent folder held are remembered:
//  - by folded name, every entry of that name in the folder's own order
//    (the first is taken, as a read of the folder would take it);
//  - with the folder's identity and changed times (nanoseconds) as read:
//    another program's change moves them, and the folder is read again;
//  - changes made here (CQxHostNameChange) are applied to the names, so a
//    copy of many files into one folder does not read it once a file.
// A change that lands within the grain of the folder's time stamps can leave
// them as they were: a read made while the folder was that recent, or after
// a change of ours was applied (another program may have changed the folder
// in the same instant), is "unsettled" and is read again once it is older
// than a multiple of what the read cost, which keeps the cost of many
// lookups linear and such a change hidden for milliseconds at most. An
// entry found in what was remembered is checked to still exist before it is
// used; a name whose folder is gone or unreadable stays as given.
struct SFolderNames {
  std::string key;  // the folder's path as resolved
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  std::unordered_map<std::string, std::vector<std::string>> names;
  bool settled = false;
  std::chrono::steady_clock::time_point readAt{};
  std::chrono::steady_clock::duration readCost{};
  uint64_t lastUse = 0;
};

constexpr size_t kMaxFolders = 16;
constexpr int kRereadFactor = 16;
constexpr std::chrono::milliseconds kRereadFloor{5};

std::mutex g_namesMutex;
std::vector<SFolderNames> g_folders;  // guarded by g_namesMutex
uint64_t g_useCounter = 0;

std::string FoldAscii(const std::string& s) {
  std::string f = s;
  for (auto& c : f)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return f;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool KeyMatches(const SFolderNames& f, const struct stat& st) {
  return f.dev == st.st_dev && f.ino == st.st_ino && SameTime(f.mtime, st.st_mtim) && SameTime(f.ctime, st.st_ctim);
}

// "a/b/" and "a/b" are one folder; "" is the current folder.
std::string FolderKey(const std::string& folder) {
  std::string k = folder;
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k.empty() ? std::string(".") : k;
}

// The folder and the last name of a native path.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
  *folder = FolderKey(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
  *name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
}

SFolderNames* FindFolder(const std::string& key) {
  for (auto& f : g_folders)
    if (f.key == key) return &f;
  return nullptr;
}

void DropFolder(const std::string& key) {
  for (size_t i = 0; i < g_folders.size(); ++i)
    if (g_folders[i].key == key) {
      g_folders.erase(g_folders.begin() + ptrdiff_t(i));
      return;
    }
}

SFolderNames* FolderSlot(const std::string& key) {
  if (SFolderNames* f = FindFolder(key)) return f;
  if (g_folders.size() >= kMaxFolders) {
    size_t oldest = 0;
    for (size_t i = 1; i < g_folders.size(); ++i)
      if (g_folders[i].lastUse < g_folders[oldest].lastUse) oldest = i;
    g_folders.erase(g_folders.begin() + ptrdiff_t(oldest));
  }
  g_folders.emplace_back();
  g_folders.back().key = key;
  return &g_folders.back();
}

// Reads the folder's names into f; false when the folder cannot be read.
bool ReadFolder(SFolderNames* f) {
  const auto t0 = std::chrono::steady_clock::now();
  timespec wall{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  const int fd = ::open(f->key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  DIR* d = ::fstat(fd, &st) == 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    ::close(fd);
    return false;
  }
  f->names.clear();
  while (dirent* e = ::readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    f->names[FoldAscii(e->d_name)].push_back(e->d_name);
  }
  ::closedir(d);
  f->dev = st.st_dev;
  f->ino = st.st_ino;
  f->mtime = st.st_mtim;
  f->ctime = st.st_ctim;
  // Whole seconds are a coarse host (FAT keeps two); else allow a clock tick
  // and the hundredths some hosts keep.
  const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  const int64_t grain = coarse ? 2100000000 : 25000000;
  f->settled = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)) + grain < Nanoseconds(wall);
  f->readAt = t0;
  f->readCost = std::chrono::steady_clock::now() - t0;
  return true;
}

enum class EFound { kEntry, kNone, kNoFolder };

// The entry of `folder` (a native path, "" for the current folder) that
// `name` names without regard to case, into *real: the name itself when the
// folder has it as spelled, else the first variant. kNone when the folder
// has no such entry, kNoFolder when it is no readable folder. known: the
// folder's stat(2) when the caller has just made it.
EFound FindFolded(const std::string& folder, const std::string& name, std::string* real,
                  const struct stat* known = nullptr, int* current = nullptr) {
  real->clear();
  const std::string key = FolderKey(folder);
  struct stat st;
  if (known)
    st = *known;
  else if (::stat(key.c_str(), &st) != 0)
    return EFound::kNoFolder;
  if (!S_ISDIR(st.st_mode)) return EFound::kNoFolder;
  const std::string folded = FoldAscii(name);
  const std::string prefix = folder.empty() ? std::string() : folder.back() == '/' ? folder : folder + "/";
  std::lock_guard<std::mutex> lock(g_namesMutex);
  SFolderNames* f = FindFolder(key);
  const auto now = std::chrono::steady_clock::now();
  bool fresh = false;
  if (!f || !KeyMatches(*f, st) ||
      (!f->settled && now - f->readAt > std::max<std::chrono::steady_clock::duration>(kRereadFactor * f->readCost,
                                                                                       kRereadFloor))) {
    f = FolderSlot(key);
    if (!ReadFolder(f)) {
      DropFolder(key);
      return EFound::kNoFolder;
    }
    fresh = true;
  }
  f->lastUse = ++g_useCounter;
  // (FolderCurrent's answer, from the stat just made.)
  if (current) *current = KeyMatches(*f, st) ? 1 : 0;
  for (;;) {
    auto it = f->names.find(folded);
    if (it == f->names.end()) return EFound::kNone;
    // The name as spelled comes first (only a link that leads nowhere, or
    // a name made a moment ago, reaches here with it).
    std::vector<const std::string*> order;
    for (const auto& real : it->second)
      if (real == name) order.push_back(&real);
    for (const auto& real : it->second)
      if (real != name) order.push_back(&real);
    for (const std::string* candidate : order) {
      struct stat es;
      if (fresh || ::lstat((prefix + *candidate).c_str(), &es) == 0) {
        *real = *candidate;
        return EFound::kEntry;
      }
    }
    // A remembered entry is gone: read the folder again.
    if (current) *current = 0;
    if (fresh || !ReadFolder(f)) {
      if (!fresh) DropFolder(key);
      return fresh ? EFound::kNone : EFound::kNoFolder;
    }
    fresh = true;
  }
}

// Whether what is remembered of the folder is as it now stands.
bool FolderCurrent(const std::string& key) {
  struct stat st;
  if (::stat(key.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> lock(g_namesMutex);
  const SFolderNames* f = FindFolder(key);
  return f && KeyMatches(*f, st);
}

bool IsDotName(const char* s, size_t n) { return (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.'); }

// Resolves p (see QxNativeLookup). A variant differs from the name it
// replaces only in ASCII case, so it has the same length and is written over
// it in place.
void ResolveCase(const std::string& p, SQxNativeLookup* out) {
  out->path = p;
  out->err = -1;
  out->folderExists = false;
  out->folderCurrent = -1;
  if (p.empty()) return;
  if (::lstat(p.c_str(), &out->st) == 0) {
    out->err = 0;
    return;
  }
  const int firstErr = errno;
  // The names of the path: offsets and lengths.
  std::vector<std::pair<size_t, size_t>> comps;
  for (size_t i = 0; i < p.size();) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) comps.emplace_back(i, j - i);
    i = j + 1;
  }
  if (comps.empty()) return;
  std::string& r = out->path;
  // The deepest folder on the way that exists as spelled: mostly the last
  // name's own, else found going up, so that a path whose folders are not
  // made yet costs a few stat(2) calls, not one for every name from "/".
  // Each tried folder ends in "/", which makes stat(2) ask for a folder.
  size_t k = comps.size() - 1;  // names on the way known to make a folder
  struct stat fst;
  bool haveStat = false;
  for (;; --k) {
    if (k == 0) break;  // "/" or the current folder: FindFolded stats it
    if (::stat(p.substr(0, comps[k].first).c_str(), &fst) == 0 && S_ISDIR(fst.st_mode)) {
      haveStat = true;
      break;
    }
    const int e = errno;
    if (e != ENOENT && e != ENOTDIR) return;  // not ours to answer (access, length)
  }
  const bool parentAsSpelled = k == comps.size() - 1;
  // Down from there: a name is taken as spelled when it exists so, else its
  // variant; past a name that has neither, nothing exists and the rest stays
  // as given.
  for (size_t i = k; i < comps.size(); ++i) {
    const size_t at = comps[i].first, len = comps[i].second;
    struct stat st;
    if (i > k && ::lstat(r.substr(0, at + len).c_str(), &st) == 0) continue;
    if (IsDotName(p.data() + at, len)) continue;
    std::string real;
    const EFound found = FindFolded(r.substr(0, at), p.substr(at, len), &real, i == k && haveStat ? &fst : nullptr,
                                    i == comps.size() - 1 ? &out->folderCurrent : nullptr);
    if (found != EFound::kEntry) {
      // Nothing was replaced, so what lstat(2) said of the whole path holds:
      // it is missing, and so is its folder when a name on the way is.
      if (r == p && firstErr == ENOENT) {
        if (i == comps.size() - 1 && parentAsSpelled) {
          out->err = ENOENT;
          out->folderExists = true;
        } else if (i < comps.size() - 1 && found == EFound::kNone) {
          out->err = ENOENT;
        }
      }
      return;
    }
    r.replace(at, len, real);
  }
}

}  // namespace

void QxNativeLookup(const std::u16string& path, SQxNativeLookup* out) {
  std::u16string p = path;
  for (auto& c : p)
    if (c == u'\\') c = u'/';
  ResolveCase(Utf16ToUtf8(p), out);
}

CQxHostNameChange::CQxHostNameChange(const std::string& removed, const std::string& added, int removedCurrent,
                                     int addedCurrent)
    : m_removed(removed), m_added(added) {
  const int saved = errno;
  std::string removedFolder, addedFolder, name;
  if (!removed.empty()) SplitPath(removed, &removedFolder, &name);
  if (!added.empty()) SplitPath(added, &addedFolder, &name);
  // Both names in one folder: one answer for both, from a lookup if either
  // made one.
  if (!removed.empty() && !added.empty() && removedFolder == addedFolder) {
    const int known = addedCurrent >= 0 ? addedCurrent : removedCurrent;
    m_removedFolderCurrent = m_addedFolderCurrent = known >= 0 ? known == 1 : FolderCurrent(removedFolder);
  } else {
    if (!removed.empty())
      m_removedFolderCurrent = removedCurrent >= 0 ? removedCurrent == 1 : FolderCurrent(removedFolder);
    if (!added.empty()) m_addedFolderCurrent = addedCurrent >= 0 ? addedCurrent == 1 : FolderCurrent(addedFolder);
  }
  errno = saved;
}

void CQxHostNameChange::Done() {
  const int saved = errno;
  struct SPart {
    std::string folder, name;
    bool current, add;
  };
  std::vector<SPart> parts;
  std::string folder, name;
  if (!m_removed.empty()) {
    SplitPath(m_removed, &folder, &name);
    parts.push_back({folder, name, m_removedFolderCurrent, false});
  }
  if (!m_added.empty()) {
    SplitPath(m_added, &folder, &name);
    parts.push_back({folder, name, m_addedFolderCurrent, true});
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // Both names in one folder: it was current only if so before either.
    bool current = parts[i].current;
    bool seen = false;
    for (size_t k = 0; k < parts.size(); ++k) {
      if (parts[k].folder != parts[i].folder) continue;
      if (k < i) seen = true;
      current = current && parts[k].current;
    }
    if (seen) continue;
    struct stat st;
    const bool ok = ::stat(parts[i].folder.c_str(), &st) == 0;
    std::lock_guard<std::mutex> lock(g_namesMutex);
    SFolderNames* f = FindFolder(parts[i].folder);
    if (!f) continue;
    if (!current || !ok || f->dev != st.st_dev || f->ino != st.st_ino) {
      DropFolder(parts[i].folder);
      continue;
    }
    for (const auto& part : parts) {
      if (part.folder != parts[i].folder || part.name.empty()) continue;
      const std::string folded = FoldAscii(part.name);
      auto& list = f->names[folded];
      auto at = std::find(list.begin(), list.end(), part.name);
      if (part.add && at == list.end()) list.push_back(part.name);
      if (!part.add && at != list.end()) list.erase(at);
      if (list.empty()) f->names.erase(folded);
    }
    f->mtime = st.st_mtim;
    f->ctime = st.st_ctim;
    f->settled = false;
  }
  errno = saved;
}

std::string QxNativePath(const std::u16string& path) {
  SQxNativeLookup l;
  QxNativeLookup(path, &l);
  return std::move(l.path);
}
