// Windows side of the run marker: the marker is held open with write
// access and shared for reading only; a second open that does not share
// writing fails with a sharing violation while the run lives.
#include <windows.h>

#include "app/RunMarker.h"
#include "platform/Utf.h"

struct CRunMarker::Impl {
  HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {
std::u16string MarkerPath(const std::u16string& folder) {
  std::u16string p = folder;
  if (!p.empty() && p.back() != u'\\') p += u'\\';
  return p + kRunMarkerName;
}
}  // namespace

CRunMarker::CRunMarker() : m_pImpl(new Impl) {}
CRunMarker::~CRunMarker() { Release(); }

bool CRunMarker::Held() const { return m_pImpl->file != INVALID_HANDLE_VALUE; }

bool CRunMarker::Hold(const std::u16string& folder) {
  Release();
  const std::u16string path = MarkerPath(folder);
  HANDLE h = ::CreateFileW(AsWide(path.c_str()), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  m_pImpl->file = h;
  m_strFolder = folder;
  Rewrite();
  return true;
}

void CRunMarker::Rewrite() {
  if (!Held()) return;
  const std::string text = SerialiseRunMarker(m_copies);
  ::SetFilePointer(m_pImpl->file, 0, nullptr, FILE_BEGIN);
  DWORD put = 0;
  ::WriteFile(m_pImpl->file, text.data(), DWORD(text.size()), &put, nullptr);
  ::SetEndOfFile(m_pImpl->file);
  ::FlushFileBuffers(m_pImpl->file);
}

void CRunMarker::Release() {
  if (m_pImpl->file != INVALID_HANDLE_VALUE) ::CloseHandle(m_pImpl->file);
  m_pImpl->file = INVALID_HANDLE_VALUE;
}

ERunState QueryRunState(const std::u16string& folder, std::string* markerBytes) {
  const std::u16string path = MarkerPath(folder);
  HANDLE h = ::CreateFileW(AsWide(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return ERunState::NoMarker;
    // Sharing violation: its run holds it. Any other failure counts as
    // alive too: a folder is wiped only when it is certainly left over.
    return ERunState::Alive;
  }
  // The marker must be a plain file, not a link planted in its place.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return ERunState::NoMarker;
  }
  if (markerBytes) {
    markerBytes->clear();
    char buf[4096];
    DWORD got = 0;
    while (markerBytes->size() < kRunMarkerMaxBytes && ::ReadFile(h, buf, sizeof buf, &got, nullptr) && got)
      markerBytes->append(buf, got);
  }
  ::CloseHandle(h);
  return ERunState::Ended;
}
