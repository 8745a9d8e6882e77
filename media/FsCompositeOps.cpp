// Composite operations of the file-system base: copy-file, copy-tree,
// count-tree, delete, wipe. Built only from the primitive operations, so they
// work between any two back ends (host to medium, medium to host, ...).
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media/AuditLogName.h"
#include "media/CopyRules.h"
#include "media/HostFile.h"
#include "media/IFilesystem.h"
#include "media/IUICallback.h"
#include "media/PartialCopyName.h"
#include "platform/Clock.h"
#include "platform/LastError.h"

namespace {

constexpr uint64_t kFail = ~0ull;
constexpr DWORD kChunk = 65536;
constexpr DWORD kSpecialAttrs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

const char16_t* BaseName(const char16_t* path) {
  const char16_t* base = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'\\' || *p == u'/') base = p + 1;
  return base;
}

std::u16string Join(const std::u16string& folder, const char16_t* name) {
  std::u16string out = folder;
  if (out.empty() || (out.back() != u'\\' && out.back() != u'/')) out.push_back(u'\\');
  return out + name;
}

bool IsDots(const char16_t* n) { return (n[0] == u'.' && n[1] == 0) || (n[0] == u'.' && n[1] == u'.' && n[2] == 0); }

// The host applies Windows' name rules where its separator is the backslash.
bool WindowsHost() { return QxHostSeparator() == u'\\'; }

// Status text: the operation's text with the path in place of its "%s".
void ShowStatus(IUICallback* cb, int kind, const char16_t* path) {
  std::u16string text = cb->OperationText(kind);
  size_t at = text.find(u"%s");
  if (at != std::u16string::npos)
    text.replace(at, 2, path);
  else
    text = text + u" " + path;
  cb->SetStatus(text);
}

// A symbolic link, junction or mount point as the find data shows it: a
// reparse point whose tag is a name surrogate (the tag travels in
// dwReserved0). A wipe or count never goes through one: the link is removed
// as a link, and what it points to is someone else's.
constexpr DWORD kReparsePoint = 0x400u;
constexpr DWORD kNameSurrogateTag = 0x20000000u;
bool IsLinkEntry(const QX_FIND_DATAW& fd) {
  return (fd.dwFileAttributes & kReparsePoint) && (fd.dwReserved0 & kNameSurrogateTag);
}

// Looks up one path's own entry (not what a link at it points to).
bool LinkAt(IFilesystem* fs, const char16_t* path, QX_FIND_DATAW* fd) {
  QXHANDLE h = fs->FindFirstFile(path, fd);
  if (h == QX_INVALID_HANDLE) return false;
  fs->FindClose(h);
  return IsLinkEntry(*fd);
}

// Removes a link itself: a link to a folder is a folder entry on Windows
// (RemoveDirectory), a file entry on POSIX hosts (DeleteFile).
bool RemoveLink(IFilesystem* fs, const char16_t* path, const QX_FIND_DATAW& fd) {
  if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && fs->RemoveDirectory(path)) return true;
  return fs->DeleteFile(path);
}

bool IsHostType(int32_t type) { return type == FS_TYPE_HOST || type == FS_TYPE_HOST_ENCRYPTED; }

// Time of a copied file as the destination keeps it. The FAT engine keeps
// local time, the host back ends UTC: medium to host converts local to UTC,
// host to host keeps the times, anything to the medium converts UTC to local.
FILETIME ConvertTime(const FILETIME& t, int32_t srcType, int32_t dstType) {
  FILETIME out = t;
  if (IsHostType(dstType)) {
    if (!IsHostType(srcType)) QxLocalToFileTime(t, &out);
  } else {
    QxFileTimeToLocal(t, &out);
  }
  return out;
}

// Removes a temporary or abandoned file, whatever its attributes; the last
// error stays as it was.
void Discard(IFilesystem* fs, const std::u16string& path) {
  CQxPreserveLastError keep;
  fs->SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  fs->DeleteFile(path.c_str());
}

// Creates a temporary file for 'dst' in its folder under the first free name
// of the rule (a user's file of such a name is never touched).
QXHANDLE CreateTemp(IFilesystem* dest, const char16_t* dst, DWORD createAttrs, std::u16string* tempPath) {
  const char16_t* base = BaseName(dst);
  const std::u16string folder(dst, size_t(base - dst));
  DWORD err = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < kQxPartialMaxAttempt; ++attempt) {
    *tempPath = folder + QxPartialCopyName(base, attempt);
    // A new file, written as a whole: no read-only bit until it is complete.
    QXHANDLE h = dest->CreateFile(tempPath->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  createAttrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (h != QX_INVALID_HANDLE) return h;
    err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) break;
    // Access denied may be a folder of that name; a free name may follow.
  }
  SetLastError(err);
  return QX_INVALID_HANDLE;
}

// Flushes of a copy onto the medium. A copy of one file flushes it at its
// end. A tree copy flushes the medium when it ends and at least once a second
// while it runs, not after every file: the engine's own write order keeps the
// volume sound at any cut in between, and a file that replaces another is
// still flushed before it takes the old one's place. The tree copy this
// thread runs onto one destination, if any:
constexpr uint64_t kFlushEveryMs = 1000;
struct SFlushPlan {
  IFilesystem* dest;
  uint64_t lastFlushMs;
};
thread_local SFlushPlan* t_pFlushPlan = nullptr;

// Files bigger than this, read from the medium into a host file, are read
// (and so decrypted) one block ahead on a thread of their own while the
// previous block goes to the host.
constexpr uint64_t kReadAheadAbove = 4ull << 20;

// The read-ahead: a reader thread fills two buffers in turn from 'in' (it
// alone uses the source file system while it runs); the copying thread takes
// each filled one, writes it and hands it back. The reader ends after a read
// at the end of the file, a failed read, or Stop.
class CReadAhead {
 public:
  struct Block {
    std::vector<uint8_t> data;
    DWORD got = 0;
    bool ok = true;
    DWORD error = 0;
  };
  CReadAhead(IFilesystem* src, QXHANDLE in, size_t blockSize) : m_pSrc(src), m_hIn(in) {
    for (auto& b : m_blocks) b.data.resize(blockSize);
    m_free = {&m_blocks[0], &m_blocks[1]};
    m_thread = std::thread([this] { Run(); });
  }
  ~CReadAhead() { Stop(); }
  // The next block in file order; its 'got' is 0 at the end of the file.
  Block* Next() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [&] { return !m_full.empty(); });
    Block* b = m_full.front();
    m_full.erase(m_full.begin());
    return b;
  }
  void Done(Block* b) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_free.push_back(b);
    }
    m_cv.notify_all();
  }
  // Ends the reader and waits for it: the source is the caller's again.
  void Stop() {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_bStop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

 private:
  void Run() {
    for (;;) {
      Block* b;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [&] { return m_bStop || !m_free.empty(); });
        if (m_bStop) return;
        b = m_free.front();
        m_free.erase(m_free.begin());
      }
      b->got = 0;
      SetLastError(NO_ERROR);
      b->ok = m_pSrc->ReadFile(m_hIn, b->data.data(), DWORD(b->data.size()), &b->got);
      b->error = b->ok ? 0 : GetLastError();
      const bool last = !b->ok || b->got == 0;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_full.push_back(b);
      }
      m_cv.notify_all();
      if (last) return;
    }
  }

  IFilesystem* m_pSrc;
  QXHANDLE m_hIn;
  Block m_blocks[2];
  std::vector<Block*> m_free, m_full;
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_bStop = false;
  std::thread m_thread;
};

uint64_t RoundUp(uint64_t size, uint32_t unit) {
  if (unit <= 1) return size;
  const uint64_t units = size / unit + (size % unit ? 1 : 0);
  return units > ~0ull / unit ? ~0ull : units * unit;
}

}  // namespace

EUnsafeHostName QxUnsafeHostName(const char16_t* name, bool windowsHost) {
  if (!name || !name[0] || IsDots(name)) return HOST_NAME_SEPARATOR;
  size_t len = 0;
  for (; name[len]; ++len) {
    const char16_t c = name[len];
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':') return HOST_NAME_SEPARATOR;
    if (windowsHost && (c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*'))
      return HOST_NAME_INVALID;
  }
  if (!windowsHost) return HOST_NAME_SAFE;
  // The part before the first dot, spaces at its end ignored, as Windows
  // matches its device names.
  size_t stem = 0;
  while (stem < len && name[stem] != u'.') ++stem;
  while (stem > 0 && name[stem - 1] == u' ') --stem;
  auto upper = [&](size_t i) { return char16_t(name[i] >= u'a' && name[i] <= u'z' ? name[i] - 32 : name[i]); };
  auto is = [&](const char* word) {
    size_t n = std::strlen(word);
    if (n != stem) return false;
    for (size_t i = 0; i < n; ++i)
      if (upper(i) != char16_t(word[i])) return false;
    return true;
  };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL")) return HOST_NAME_DEVICE;
  if (stem == 4 && name[3] >= u'1' && name[3] <= u'9') {
    const char16_t a = upper(0), b = upper(1), c = upper(2);
    if ((a == u'C' && b == u'O' && c == u'M') || (a == u'L' && b == u'P' && c == u'T')) return HOST_NAME_DEVICE;
  }
  return HOST_NAME_SAFE;
}

bool IFilesystem::Passes(const char16_t* path) {
  return !m_pfnFileFilter || m_pfnFileFilter(m_pFileFilterContext, BaseName(path));
}

bool IFilesystem::SpaceForCopy(IFilesystem* dest, const char16_t* dst, uint64_t size, uint64_t* needed,
                               uint64_t* available) {
  if (needed) *needed = 0;
  if (available) *available = ~0ull;
  if (!dest || !dst) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint32_t unit = dest->AllocationUnit();
  uint64_t need = RoundUp(size, unit);
  if (m_bOverwriteInPlace) {
    const DWORD a = dest->GetFileAttributes(dst);
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
      const uint64_t old = dest->GetFileSizeByName(dst);
      const uint64_t held = old == kFail ? 0 : RoundUp(old, unit);
      need = need > held ? need - held : 0;
    }
  }
  const int64_t free = dest->GetFreeSpace();
  if (needed) *needed = need;
  if (available && free >= 0) *available = uint64_t(free);
  return free < 0 || need <= uint64_t(free);
}

bool IFilesystem::ReplaceFile(const char16_t* replaced, const char16_t* replacement) {
  if (!replaced || !replacement) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Only primitives to work with: the old file steps aside under a temporary
  // name (which the leftover sweep keeps while the final name is missing and
  // removes once it is back), the new one takes its name, the old one goes.
  const char16_t* base = BaseName(replaced);
  const std::u16string folder(replaced, size_t(base - replaced));
  std::u16string aside;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kQxPartialMaxAttempt) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    aside = folder + QxPartialCopyName(base, attempt);
    if (GetFileAttributes(aside.c_str()) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
      break;
  }
  if (!MoveFile(replaced, aside.c_str())) return false;
  if (!MoveFile(replacement, replaced)) {
    CQxPreserveLastError keep;
    MoveFile(aside.c_str(), replaced);
    return false;
  }
  Discard(this, aside);
  SetLastError(NO_ERROR);
  return true;
}

uint64_t IFilesystem::CopyFileTo(IFilesystem* dest, const char16_t* src, const char16_t* dst, IUICallback* cb,
                                 bool confirmOverwrite) {
  return CopyListedFile(dest, src, dst, cb, confirmOverwrite, nullptr);
}

uint64_t IFilesystem::CopyListedFile(IFilesystem* dest, const char16_t* src, const char16_t* dst, IUICallback* cb,
                                     bool confirmOverwrite, const QX_FIND_DATAW* listed) {
  if (!dest || !src || !dst) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFail;
  }
  if (cb) {
    if (cb->IsCancelled()) {
      SetLastError(ERROR_CANCELLED);
      return kFail;
    }
    if (!cb->ItemStarting(src, dst)) return 0;
  }
  if (!Passes(src)) return 0;

  // What the folder's listing said of the file stands for asking again (a
  // link is asked: the listing marks it, the copy takes what it leads to).
  const bool known = listed && !(listed->dwFileAttributes & kQxAttributeLink);
  const DWORD attrs = known ? listed->dwFileAttributes : GetFileAttributes(src);
  const DWORD createAttrs =
      attrs == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : (attrs & ~DWORD(FILE_ATTRIBUTE_DIRECTORY));
  auto fail = [](DWORD err) {
    SetLastError(err);
    return kFail;
  };
  // The source is opened (exclusively) only after the question, which may
  // look at it; its size is taken first for the checks.
  const uint64_t sourceSize =
      known ? (uint64_t(listed->nFileSizeHigh) << 32) | listed->nFileSizeLow : GetFileSizeByName(src);
  if (sourceSize == kFail) return kFail;
  // Limits of the destination, before anything is created there.
  if (sourceSize > dest->MaxFileSize()) return fail(ERROR_FILE_TOO_LARGE);

  const DWORD old = dest->GetFileAttributes(dst);
  const bool exists = old != INVALID_FILE_ATTRIBUTES;
  if (exists && (old & FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_ACCESS_DENIED);
  if (exists && cb && confirmOverwrite) {
    int answer = cb->ConfirmOverwrite(dest, dst, this, src);
    if (answer == 1) {
      cb->AddProgress(sourceSize);
      SetLastError(NO_ERROR);
      return sourceSize;
    }
    if (answer == 0) return fail(ERROR_CANCELLED);
  }

  QXHANDLE in = CreateFile(src, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
  if (in == QX_INVALID_HANDLE) return kFail;
  const uint64_t size = GetFileSize(in);
  if (size == kFail || size > dest->MaxFileSize() || !SpaceForCopy(dest, dst, size, nullptr, nullptr)) {
    const DWORD err = size == kFail                   ? GetLastError()
                      : size > dest->MaxFileSize() ? DWORD(ERROR_FILE_TOO_LARGE)
                                                   : DWORD(ERROR_DISK_FULL);
    CloseHandle(in);
    return fail(err);
  }

  const bool toMedium = !IsHostType(dest->GetType());
  SFlushPlan* plan = toMedium && t_pFlushPlan && t_pFlushPlan->dest == dest ? t_pFlushPlan : nullptr;
  // Where the data goes: a temporary file beside the destination, or (in
  // place, when asked for) the destination itself, truncated. A new file of
  // one block in a tree copy onto the medium is made under its own name,
  // shown on the medium only once it is whole: no rename and no flush of
  // its own.
  const bool inPlace = exists && m_bOverwriteInPlace;
  const bool whole = plan && !exists && size <= kChunk;
  std::u16string target;
  QXHANDLE out;
  if (inPlace) {
    if (old & FILE_ATTRIBUTE_READONLY) dest->SetFileAttributes(dst, old & ~DWORD(FILE_ATTRIBUTE_READONLY));
    target = dst;
    out = dest->CreateFile(dst, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, createAttrs);
  } else if (whole) {
    target = dst;
    out = dest->CreateFile(dst, GENERIC_WRITE, 0, nullptr, CREATE_NEW, createAttrs | QX_FILE_FLAG_WHOLE_OR_NOTHING);
  } else {
    out = CreateTemp(dest, dst, createAttrs, &target);
  }
  if (out == QX_INVALID_HANDLE) {
    const DWORD err = GetLastError();
    CloseHandle(in);
    return fail(err);
  }

  auto abandon = [&](DWORD err) {
    CloseHandle(in);
    dest->CloseHandle(out);
    Discard(dest, target);
    SetLastError(err);
    return kFail;
  };
  auto error = [](DWORD fallback) { return GetLastError() ? GetLastError() : fallback; };

  // A flush of the medium while a tree copy runs: through this file's
  // handle, which flushes the whole volume (a file made whole flushes
  // nothing through its own handle until it is complete).
  auto flushed = [&]() {
    if (!dest->FlushFileBuffers(whole ? QX_INVALID_HANDLE : out)) return false;
    if (plan) plan->lastFlushMs = QxTickMs();
    return true;
  };
  auto due = [&]() { return plan && QxTickMs() - plan->lastFlushMs >= kFlushEveryMs; };

  uint64_t copied = 0;
  if (size > kReadAheadAbove && !IsHostType(GetType()) && !toMedium) {
    // Medium to host: the next block is read while this one is written.
    CReadAhead ahead(this, in, kChunk);
    DWORD err = 0;
    for (;;) {
      CReadAhead::Block* b = ahead.Next();
      if (!b->ok) {
        err = b->error ? b->error : ERROR_READ_FAULT;
        break;
      }
      if (b->got == 0) break;
      if (cb && cb->IsCancelled()) {
        err = ERROR_CANCELLED;
        break;
      }
      DWORD put = 0;
      SetLastError(NO_ERROR);
      if (!dest->WriteFile(out, b->data.data(), b->got, &put) || put != b->got) {
        err = error(ERROR_WRITE_FAULT);
        break;
      }
      copied += b->got;
      if (cb) cb->AddProgress(b->got);
      const bool last = b->got < b->data.size() && copied >= size;
      ahead.Done(b);
      if (last) break;
    }
    ahead.Stop();
    if (err) return abandon(err);
  } else if (size > 0) {
    // One byte over the size: a file that did not grow is read to its end
    // in one read that says so (no further read to find the end).
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(size + 1, kChunk)));
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got)) return abandon(error(ERROR_READ_FAULT));
      if (got == 0) break;
      if (cb && cb->IsCancelled()) return abandon(ERROR_CANCELLED);
      DWORD put = 0;
      SetLastError(NO_ERROR);
      if (!dest->WriteFile(out, buffer.data(), got, &put) || put != got) return abandon(error(ERROR_WRITE_FAULT));
      // The temporary file is named on the medium once its first block is
      // there (a writer cut off later leaves a named leftover for the sweep
      // rather than clusters that no entry names); a copy of one block is
      // flushed once, at its end.
      if (toMedium && ((copied == 0 && !inPlace && got < size) || due()) && !flushed())
        return abandon(error(ERROR_WRITE_FAULT));
      copied += got;
      if (cb) cb->AddProgress(got);
      if (got < buffer.size() && copied >= size) break;
    }
  }

  FILETIME times[3];
  if (GetFileTime(in, &times[0], &times[1], &times[2])) {
    for (auto& t : times) t = ConvertTime(t, GetType(), dest->GetType());
    dest->SetFileTime(out, &times[0], &times[1], &times[2]);
  }
  // The new data reaches the medium before it takes the place of the old:
  // a file that replaces one is flushed first, on the host as on the medium.
  // A new file on the medium is flushed at the end of its copy, or (in a
  // tree copy) with the others once a second and at the end; a brand-new
  // host file has nothing to lose.
  if (whole) {
    // Complete: its entry may reach the medium from now on.
    if (!dest->FlushFileBuffers(out)) return abandon(error(ERROR_WRITE_FAULT));
    if (due() && !flushed()) return abandon(error(ERROR_WRITE_FAULT));
  } else if ((exists || (toMedium && (!plan || due()))) && !flushed()) {
    return abandon(error(ERROR_WRITE_FAULT));
  }
  CloseHandle(in);
  in = QX_INVALID_HANDLE;
  if (!dest->CloseHandle(out)) {
    DWORD err = error(ERROR_WRITE_FAULT);
    Discard(dest, target);
    SetLastError(err);
    return kFail;
  }
  // The medium gives a new file the hidden and system bits it was created
  // with and the archive bit; only other attributes need a further change.
  // A POSIX host keeps only the read-only bit of them (hidden follows the
  // name), which the temporary was made without: nothing to change unless
  // that bit is wanted.
  const bool attrsTaken =
      toMedium ? !inPlace && attrs != INVALID_FILE_ATTRIBUTES &&
                     (attrs & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY)) == FILE_ATTRIBUTE_ARCHIVE
               : !inPlace && !WindowsHost() && !(attrs & FILE_ATTRIBUTE_READONLY);
  if (attrs != INVALID_FILE_ATTRIBUTES && !attrsTaken) dest->SetFileAttributes(target.c_str(), attrs);

  if (!inPlace && !whole) {
    bool placed;
    if (exists) {
      // A read-only destination (the user agreed to replace it) would refuse
      // the replacement; it gets its bit back if the replacement fails.
      if (old & FILE_ATTRIBUTE_READONLY) dest->SetFileAttributes(dst, old & ~DWORD(FILE_ATTRIBUTE_READONLY));
      placed = dest->ReplaceFile(dst, target.c_str());
      if (!placed && (old & FILE_ATTRIBUTE_READONLY)) {
        CQxPreserveLastError keep;
        dest->SetFileAttributes(dst, old);
      }
    } else {
      placed = dest->MoveFile(target.c_str(), dst);
    }
    if (!placed) {
      DWORD err = error(ERROR_WRITE_FAULT);
      Discard(dest, target);
      SetLastError(err);
      return kFail;
    }
  }
  if (cb) cb->ItemDone(src, dst);
  SetLastError(NO_ERROR);
  return copied;
}

uint64_t IFilesystem::CopyTreeTo(IFilesystem* dest, const char16_t* src, const char16_t* dst, IUICallback* cb,
                                 bool confirmOverwrite, bool countOnly, uint64_t* byteTotal) {
  if (!src || (!countOnly && (!dest || !dst))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFail;
  }
  uint64_t total = 0;
  // A tree copy onto the medium flushes it once a second and at its end
  // (a tree copied within a tree copy is part of that one).
  SFlushPlan plan{dest, QxTickMs()};
  const bool ownPlan = !countOnly && !IsHostType(dest->GetType()) && !t_pFlushPlan;
  if (ownPlan) t_pFlushPlan = &plan;
  uint64_t r = CopyTreeInner(dest, src, dst ? dst : u"", cb, confirmOverwrite, countOnly, &total);
  if (ownPlan) {
    t_pFlushPlan = nullptr;
    // The whole volume (no handle): what the files left in the cache, their
    // entries and the folders' times. A copy that failed keeps its error.
    const DWORD err = GetLastError();
    const bool flushed = dest->FlushFileBuffers(QX_INVALID_HANDLE);
    if (!flushed && r != kFail) {
      r = kFail;
      if (!GetLastError()) SetLastError(ERROR_WRITE_FAULT);
    } else {
      SetLastError(err);
    }
  }
  if (byteTotal) *byteTotal = total;
  return r;
}

// The copied folder takes the source folder's modification time, once
// everything inside it is written (each new entry would move it on). A
// time that cannot be kept costs nothing else.
void IFilesystem::KeepFolderTime(IFilesystem* dest, const std::u16string& src, const std::u16string& dst,
                                 bool countOnly) {
  if (countOnly || !dest) return;
  CQxPreserveLastError keep;
  FILETIME times[3];
  if (!GetFileTimeByName(src.c_str(), &times[0], &times[1], &times[2])) return;
  for (auto& t : times) t = ConvertTime(t, GetType(), dest->GetType());
  dest->SetFileTimeByName(dst.c_str(), nullptr, nullptr, &times[2]);
}

uint64_t IFilesystem::CopyTreeInner(IFilesystem* dest, const std::u16string& src, const std::u16string& dst,
                                    IUICallback* cb, bool confirmOverwrite, bool countOnly, uint64_t* byteTotal) {
  if (cb && cb->IsCancelled()) return 0;
  if (!countOnly) {
    if (!dest->CreateDirectory(dst.c_str(), nullptr)) {
      // A folder of that name already there takes the copy in (the host
      // says "already exists", the FAT engine "file exists"); a file of
      // that name is a failure.
      const DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) return kFail;
      const DWORD there = dest->GetFileAttributes(dst.c_str());
      if (there == INVALID_FILE_ATTRIBUTES || !(there & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(err);
        return kFail;
      }
    }
    DWORD attrs = GetFileAttributes(src.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) dest->SetFileAttributes(dst.c_str(), attrs);
  }
  QX_FIND_DATAW fd;
  QXHANDLE h = FindFirstFile(Join(src, u"*").c_str(), &fd);
  if (h == QX_INVALID_HANDLE) {
    DWORD err = GetLastError();
    // An empty folder has nothing to copy.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) {
      KeepFolderTime(dest, src, dst, countOnly);
      return 0;
    }
    return kFail;
  }
  uint64_t result = 0;
  // Names read from a medium are outside input: one that would not stay a
  // single entry of the host folder is left out, with a word to the caller.
  const bool toHost = dest && IsHostType(dest->GetType());
  do {
    if (IsDots(fd.cFileName)) continue;
    std::u16string s = Join(src, fd.cFileName);
    if (toHost) {
      if (EUnsafeHostName why = QxUnsafeHostName(fd.cFileName, WindowsHost())) {
        if (!countOnly && cb) cb->ItemSkipped(s.c_str(), dst.c_str(), why);
        continue;
      }
    }
    // Links to folders are not followed (a link to its own parent would
    // nest without end); broken links, pipes and devices hold no file.
    int skip = 0;
    if ((fd.dwFileAttributes & kQxAttributeLink) && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      skip = SKIP_LINK_TO_FOLDER;
    else if ((fd.dwFileAttributes & kQxAttributeLink) && GetFileAttributes(s.c_str()) == INVALID_FILE_ATTRIBUTES)
      skip = SKIP_BROKEN_LINK;
    else if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (fd.dwFileAttributes & FILE_ATTRIBUTE_DEVICE))
      skip = SKIP_NOT_REGULAR;
    if (skip) {
      if (!countOnly && cb) cb->ItemSkipped(s.c_str(), dst.c_str(), skip);
      continue;
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      uint64_t r = CopyTreeInner(dest, s, countOnly ? dst : Join(dst, fd.cFileName), cb, confirmOverwrite, countOnly,
                                 byteTotal);
      if (r == kFail) {
        CQxPreserveLastError keep;
        FindClose(h);
        return kFail;
      }
      result += r;
    } else if (countOnly) {
      if (QxIsAuditLogName(fd.cFileName) || !Passes(fd.cFileName)) continue;
      uint64_t size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      *byteTotal += size;
      result += size;
    } else {
      uint64_t r = CopyListedFile(dest, s.c_str(), Join(dst, fd.cFileName).c_str(), cb, confirmOverwrite, &fd);
      if (r == kFail) {
        CQxPreserveLastError keep;
        FindClose(h);
        return kFail;
      }
      *byteTotal += r;
      result += r;
    }
    if (cb && cb->IsCancelled()) break;
  } while (FindNextFile(h, &fd));
  FindClose(h);
  KeepFolderTime(dest, src, dst, countOnly);
  return result;
}

void IFilesystem::CountTree(const char16_t* path, uint32_t* count) {
  if (!path || !count) return;
  QX_FIND_DATAW fd;
  QXHANDLE h = FindFirstFile(Join(path, u"*").c_str(), &fd);
  if (h == QX_INVALID_HANDLE) return;
  do {
    if (IsDots(fd.cFileName) || QxIsAuditLogName(fd.cFileName)) continue;
    ++*count;
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLinkEntry(fd)) CountTree(Join(path, fd.cFileName).c_str(), count);
  } while (FindNextFile(h, &fd));
  FindClose(h);
}

// Common start of a delete with a callback: stop when cancelled, show the
// status, ask about read-only, hidden or system entries. False (with the
// error set) when the entry is to be left.
static bool StartDelete(IFilesystem* fs, const char16_t* path, IUICallback* cb) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!cb) return true;
  if (cb->IsCancelled()) {
    SetLastError(ERROR_CANCELLED);
    return false;
  }
  ShowStatus(cb, 0, path);
  if (cb->ConfirmSpecialDelete(fs, path) != 2) {
    SetLastError(ERROR_CANCELLED);
    return false;
  }
  return true;
}

bool IFilesystem::DeleteFileCb(const char16_t* path, IUICallback* cb) {
  if (!StartDelete(this, path, cb)) return false;
  if (!cb) SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFile(path)) return false;
  if (cb) cb->AddProgress(1);
  return true;
}

bool IFilesystem::DeleteTree(const char16_t* path, IUICallback* cb) {
  if (!StartDelete(this, path, cb)) return false;
  DWORD firstError = 0;
  QX_FIND_DATAW fd;
  const std::u16string folder(path);
  QXHANDLE h = FindFirstFile(Join(folder, u"*").c_str(), &fd);
  if (h != QX_INVALID_HANDLE) {
    do {
      if (IsDots(fd.cFileName)) continue;
      std::u16string child = Join(folder, fd.cFileName);
      bool ok = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? DeleteTree(child.c_str(), cb)
                                                                 : DeleteFileCb(child.c_str(), cb);
      if (!ok && !firstError) firstError = GetLastError();
      if (cb && cb->IsCancelled()) {
        if (!firstError) firstError = ERROR_CANCELLED;
        break;
      }
    } while (FindNextFile(h, &fd));
    FindClose(h);
  }
  if (firstError) {
    SetLastError(firstError);
    return false;
  }
  SetFileAttributes(path, FILE_ATTRIBUTE_DIRECTORY);
  if (!RemoveDirectory(path)) return false;
  if (cb) cb->AddProgress(1);
  return true;
}

bool IFilesystem::WipeFile(const char16_t* path, IUICallback* cb, bool confirm) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (cb) {
    if (cb->IsCancelled()) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    ShowStatus(cb, 3, path);
  }
  // A link is removed, never written through.
  QX_FIND_DATAW self;
  if (LinkAt(this, path, &self)) {
    if (!RemoveLink(this, path, self)) return false;
    if (cb) cb->AddProgress(1);
    return true;
  }
  if (cb && confirm) {
    int answer = cb->ConfirmSpecialWipe(this, path);
    if (answer == 1) return true;
    if (answer != 2) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
  } else {
    SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  }
  QXHANDLE h = CreateFile(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return false;
  const uint64_t size = GetFileSize(h);
  if (size != 0 && size != kFail) {
    std::vector<uint8_t> block(size_t(std::min<uint64_t>(size, kChunk)));
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
      std::fill(block.begin(), block.end(), fill);
      LONG high = 0;
      SetFilePointer(h, 0, &high, FILE_BEGIN);
      for (uint64_t at = 0; at < size;) {
        DWORD n = DWORD(std::min<uint64_t>(size - at, kChunk));
        DWORD put = 0;
        bool cancelled = cb && cb->IsCancelled();
        if (cancelled || !WriteFile(h, block.data(), n, &put) || put != n) {
          DWORD err = cancelled ? ERROR_CANCELLED : (GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
          CloseHandle(h);
          DeleteFile(path);
          SetLastError(err);
          return false;
        }
        at += n;
      }
      FlushFileBuffers(h);
    }
  }
  LONG high = 0;
  SetFilePointer(h, 0, &high, FILE_BEGIN);
  SetEndOfFile(h);
  FlushFileBuffers(h);
  CloseHandle(h);
  SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  bool ok = DeleteFile(path);
  if (cb) cb->AddProgress(1);
  return ok;
}

bool IFilesystem::WipeFolder(const char16_t* path, IUICallback* cb, bool recurse, bool skipFiles, bool confirm,
                             std::u16string* failingPath) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (cb) ShowStatus(cb, 3, path);
  DWORD firstError = 0;
  auto fail = [&](const std::u16string& p, DWORD err) {
    if (!firstError) {
      firstError = err ? err : ERROR_GEN_FAILURE;
      if (failingPath) *failingPath = p;
    }
  };
  const std::u16string folder(path);
  QX_FIND_DATAW fd;
  // A listed folder that is itself a link goes as a link.
  if (LinkAt(this, path, &fd)) {
    if (!RemoveLink(this, path, fd)) fail(folder, GetLastError());
    if (cb) cb->AddProgress(1);
    SetLastError(firstError);
    return firstError == 0;
  }
  QXHANDLE h = FindFirstFile(Join(folder, u"*").c_str(), &fd);
  if (h != QX_INVALID_HANDLE) {
    do {
      if (IsDots(fd.cFileName)) continue;
      if (cb && cb->IsCancelled()) {
        fail(folder, ERROR_CANCELLED);
        break;
      }
      std::u16string child = Join(folder, fd.cFileName);
      if (IsLinkEntry(fd)) {
        // Removed as a link; a link to a folder is never entered.
        if (!RemoveLink(this, child.c_str(), fd)) {
          DWORD err = GetLastError();
          if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) fail(child, err);
        }
        if (cb) cb->AddProgress(1);
      } else if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (skipFiles) continue;
        if (!WipeFile(child.c_str(), cb, confirm) && GetLastError() != ERROR_FILE_NOT_FOUND)
          fail(child, GetLastError());
      } else if (recurse) {
        std::u16string sub;
        if (!WipeFolder(child.c_str(), cb, recurse, skipFiles, confirm, &sub)) fail(sub.empty() ? child : sub, GetLastError());
        if (cb) ShowStatus(cb, 0, child.c_str());
        SetFileAttributes(child.c_str(), FILE_ATTRIBUTE_DIRECTORY);
        if (!RemoveDirectory(child.c_str())) {
          DWORD err = GetLastError();
          if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) fail(child, err);
        }
        if (cb) cb->AddProgress(1);
      }
    } while (FindNextFile(h, &fd));
    FindClose(h);
  }
  SetFileAttributes(path, FILE_ATTRIBUTE_DIRECTORY);
  if (!firstError && !RemoveDirectory(path)) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) fail(folder, err);
  }
  if (cb) cb->AddProgress(1);
  SetLastError(firstError);
  return firstError == 0;
}
