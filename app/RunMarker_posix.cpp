// POSIX side of the run marker (the native tools and tests): the marker is
// held with an exclusive flock; a shared lock that cannot be taken at once
// means its run lives. The system drops the lock when the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/RunMarker.h"
#include "platform/Utf.h"

struct CRunMarker::Impl {
  int fd = -1;
};

namespace {
std::string MarkerPath(const std::u16string& folder) {
  std::string p = Utf16ToUtf8(folder);
  for (auto& c : p)
    if (c == '\\') c = '/';
  if (!p.empty() && p.back() != '/') p += '/';
  return p + Utf16ToUtf8(kRunMarkerName);
}
}  // namespace

CRunMarker::CRunMarker() : m_pImpl(new Impl) {}
CRunMarker::~CRunMarker() { Release(); }

bool CRunMarker::Held() const { return m_pImpl->fd >= 0; }

bool CRunMarker::Hold(const std::u16string& folder) {
  Release();
  const int fd = ::open(MarkerPath(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  m_pImpl->fd = fd;
  m_strFolder = folder;
  Rewrite();
  return true;
}

void CRunMarker::Rewrite() {
  if (!Held()) return;
  const std::string text = SerialiseRunMarker(m_copies);
  if (::ftruncate(m_pImpl->fd, 0) != 0) return;
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::pwrite(m_pImpl->fd, text.data() + at, text.size() - at, off_t(at));
    if (n <= 0) break;
    at += size_t(n);
  }
  ::fsync(m_pImpl->fd);
}

void CRunMarker::Release() {
  if (m_pImpl->fd >= 0) ::close(m_pImpl->fd);
  m_pImpl->fd = -1;
}

ERunState QueryRunState(const std::u16string& folder, std::string* markerBytes) {
  const int fd = ::open(MarkerPath(folder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Missing, or a link planted in its place: not a marker of ours.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return ERunState::NoMarker;
    return ERunState::Alive;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERunState::NoMarker;
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return ERunState::Alive;
  }
  if (markerBytes) {
    markerBytes->clear();
    char buf[4096];
    ssize_t n;
    while (markerBytes->size() < kRunMarkerMaxBytes && (n = ::read(fd, buf, sizeof buf)) > 0)
      markerBytes->append(buf, size_t(n));
  }
  ::close(fd);
  return ERunState::Ended;
}
