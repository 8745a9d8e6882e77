#include "media/HostErrno_posix.h"

#include <dirent.h>
#include <errno.h>
#include <strings.h>
#include <sys/stat.h>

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
// does: a component that does not exist as spelled takes the folder's entry
// that differs only in case.
std::string ResolveCase(const std::string& p) {
  struct stat st;
  if (p.empty() || ::lstat(p.c_str(), &st) == 0) return p;
  std::string out;
  size_t i = 0;
  if (p[0] == '/') {
    out = "/";
    i = 1;
  }
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string comp = p.substr(i, j - i);
    if (!comp.empty()) {
      std::string cand = out + comp;
      if (::lstat(cand.c_str(), &st) != 0 && comp != "." && comp != "..") {
        DIR* d = ::opendir(out.empty() ? "." : out.c_str());
        if (d) {
          while (dirent* e = ::readdir(d)) {
            if (strcasecmp(e->d_name, comp.c_str()) == 0) {
              cand = out + e->d_name;
              break;
            }
          }
          ::closedir(d);
        }
      }
      out = cand;
    }
    if (j < p.size()) out.push_back('/');
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string QxNativePath(const std::u16string& path) {
  std::u16string p = path;
  for (auto& c : p)
    if (c == u'\\') c = u'/';
  return ResolveCase(Utf16ToUtf8(p));
}
