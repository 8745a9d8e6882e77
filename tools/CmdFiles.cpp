// ls, get, put, rm, mkdir, mv, attrib and audit: the files of a medium through
// the FAT engine, the host's files through the host back end, and every change
// recorded in the medium's audit log.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "crypto/vlt/MediumKeys.h"
#include "fat/FATFileSystem.h"
#include "media/Win32FileSystem.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/MediumAccess.h"
#include "tools/MediumPath.h"
#include "tools/Progress.h"
#include "tools/SizeParser.h"

namespace {

constexpr uint64_t kFatFileLimit = 0xFFFFFFFFull;
const char16_t kLogName[] = u"qxsectormap.hidden";
const char16_t kLogShortName[] = u"QXSECT~0.HID";

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}
bool IsLogName(const std::u16string& name) { return EqualsNoCase(name, kLogName) || EqualsNoCase(name, kLogShortName); }

// Key-blob access of the mounted engine, over the container it sits on.
class CToolKeyHooks : public IFatKeyHooks {
 public:
  explicit CToolKeyHooks(DVRemIO* io) : m_store(io) {}
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK cb, bool ro) override { return QxChangeMediumPassword(&m_store, cb, ro); }
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override {
    return QxGetMediumBlobValue(&m_store, name, &out->bytes);
  }
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override {
    return QxSetMediumBlobValue(&m_store, name, value);
  }

 private:
  CDvremBlobStore m_store;
};

// One opened medium: the engine, and the audit log bound to it.
class CVolumeSession {
 public:
  ~CVolumeSession() { Close(); }

  // False after printing why. writable: the command changes the medium.
  bool Open(const std::string& medium, bool writable) {
    m_sMedium = medium;
    std::unique_ptr<DVRemIO> io;
    std::string reason;
    uint32_t status = QxOpenAndUnlock(medium, false, &io, &m_bReadOnlyPassword, &reason);
    if (status == FS_STATUS_CONTAINER_OPEN_FAILED && !writable)
      status = QxOpenAndUnlock(medium, true, &io, &m_bReadOnlyPassword, &reason);
    if (status != FS_STATUS_SUCCESS) {
      QvfFail(medium + ": " + reason);
      return false;
    }
    if (writable && (io->IsReadOnly() || m_bReadOnlyPassword)) {
      QvfFail(medium + ": " +
              (m_bReadOnlyPassword ? "opened with the read-only password; changes are not allowed"
                                   : "the medium is write-protected"));
      return false;
    }
    DVRemIO* raw = io.release();
    m_fs = std::make_unique<CFATFileSystem>(raw);
    m_fs->SetKeyHooks(new CToolKeyHooks(raw));
    if (!m_fs->Mount()) {
      m_fs.reset();
      QvfFail(medium + ": " + QxDescribeStatus(FS_STATUS_NOT_FAT, nullptr));
      return false;
    }
    return true;
  }

  CFATFileSystem* Fs() { return m_fs.get(); }
  const std::string& Medium() const { return m_sMedium; }
  bool ReadOnly() const { return m_bReadOnlyPassword; }

  // Records one action; the log is checked (and started afresh when it does
  // not verify) before the first record, as the window does on open.
  void Record(int32_t action, const std::u16string& first, const std::u16string& second) {
    if (!m_fs) return;
    if (!m_bAuditBound) {
      m_audit.SetFileSystem(m_fs.get());
      if (!m_audit.ValidateLogFile()) {
        QXHANDLE h = m_audit.CreateNew(true);
        if (h != QX_INVALID_HANDLE) m_fs->CloseHandle(h);
      }
      m_bAuditBound = true;
    }
    m_audit.AddRecordCached(action, first.c_str(), second.c_str(), QX_INVALID_HANDLE);
  }

  // Flushes the log and unmounts. False when the log could not be written.
  bool Close() {
    bool ok = true;
    if (m_fs) {
      if (m_bAuditBound && m_audit.GetCachedCount()) ok = m_audit.FlushCachedRecords(QX_INVALID_HANDLE);
      m_audit.SetFileSystem(nullptr);
      m_fs->Unmount();
      m_fs.reset();
    }
    return ok;
  }

 private:
  std::string m_sMedium;
  std::unique_ptr<CFATFileSystem> m_fs;
  CAuditLog m_audit;
  bool m_bAuditBound = false;
  bool m_bReadOnlyPassword = false;
};

std::u16string U16(const std::string& s) { return Utf8ToUtf16(s); }
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// A host path as the host back end takes it: absolute (on Windows every path
// goes to the system in its long-path form, which has no relative paths) with
// the host's separators.
std::u16string HostPath(const std::string& given) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::u8path(given);
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  a.make_preferred();
  std::string s = a.u8string();
  // "dir/" stays a folder name, not an empty last step.
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && !(s.size() == 3 && s[1] == ':')) s.pop_back();
  return U16(s);
}
std::u16string MediumPath16(const std::string& volumePath) { return U16(volumePath); }

std::string AttrText(DWORD a) {
  std::string s;
  s += (a & FILE_ATTRIBUTE_DIRECTORY) ? 'd' : '-';
  s += (a & FILE_ATTRIBUTE_READONLY) ? 'r' : '-';
  s += (a & FILE_ATTRIBUTE_HIDDEN) ? 'h' : '-';
  s += (a & FILE_ATTRIBUTE_SYSTEM) ? 's' : '-';
  s += (a & FILE_ATTRIBUTE_ARCHIVE) ? 'a' : '-';
  return s;
}

// Times on the medium are local time.
std::string IsoUtcFromLocal(const FILETIME& local) {
  FILETIME ft;
  SYSTEMTIME st;
  if (!QxLocalToFileTime(local, &ft) || !QxFileTimeToSystemTime(ft, &st)) return "";
  char b[64];
  std::snprintf(b, sizeof b, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return b;
}

std::string LocalText(const FILETIME& local) {
  SYSTEMTIME st;
  if (!QxFileTimeToSystemTime(local, &st)) return "(invalid time)    ";
  char b[64];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
  return b;
}

std::string ErrorText(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND: return "no such file";
    case ERROR_PATH_NOT_FOUND: return "no such folder";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "already exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left";
    case ERROR_DIR_NOT_EMPTY: return "folder not empty";
    case ERROR_INVALID_NAME: return "name not valid on FAT";
    case ERROR_WRITE_PROTECT: return "write-protected";
    case ERROR_SHARING_VIOLATION: return "in use";
    default: return "error " + std::to_string(err);
  }
}

// Characters and forms a FAT long name cannot hold.
bool FatNameValid(const std::u16string& name, std::string* why) {
  if (name.empty() || name == u"." || name == u"..") {
    *why = "name not valid on FAT";
    return false;
  }
  if (name.size() > 255) {
    *why = "name too long for FAT (255 characters at most)";
    return false;
  }
  for (char16_t c : name) {
    if (c < 0x20 || std::u16string(u"\"*/:<>?\\|").find(c) != std::u16string::npos) {
      *why = "name not valid on FAT (characters \" * / : < > ? \\ | and control characters are not allowed)";
      return false;
    }
  }
  if (name.back() == u' ' || name.back() == u'.') {
    *why = "name not valid on FAT (it may not end in a blank or a dot)";
    return false;
  }
  return true;
}

std::u16string BaseName(const std::u16string& p) {
  std::u16string s = p;
  while (s.size() > 1 && (s.back() == u'/' || s.back() == u'\\')) s.pop_back();
  size_t slash = s.find_last_of(u"/\\");
  return slash == std::u16string::npos ? s : s.substr(slash + 1);
}

std::u16string JoinHost(const std::u16string& dir, const std::u16string& name) {
  if (!dir.empty() && (dir.back() == u'/' || dir.back() == u'\\')) return dir + name;
  return dir + QxHostSeparator() + name;
}
std::u16string JoinMedium(const std::u16string& dir, const std::u16string& name) {
  if (dir == u"\\") return u"\\" + name;
  return dir + u"\\" + name;
}

struct SEntry {
  std::u16string name;
  DWORD attributes;
  uint64_t size;
  FILETIME modified;
};

// Entries of a folder (without "." and ".."; without the audit log in the
// medium's root). False when the folder cannot be read.
bool ListFolder(IFilesystem* fs, const std::u16string& folder, bool isMedium, std::vector<SEntry>* out) {
  out->clear();
  std::u16string pattern = isMedium ? JoinMedium(folder, u"*") : JoinHost(folder, u"*");
  QX_FIND_DATAW fd;
  QXHANDLE h = fs->FindFirstFile(pattern.c_str(), &fd);
  if (h == QX_INVALID_HANDLE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES;
  }
  do {
    std::u16string name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    if (isMedium && folder == u"\\" && IsLogName(name)) continue;
    out->push_back({name, fd.dwFileAttributes, (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow,
                    fd.ftLastWriteTime});
  } while (fs->FindNextFile(h, &fd));
  fs->FindClose(h);
  std::sort(out->begin(), out->end(), [](const SEntry& a, const SEntry& b) { return a.name < b.name; });
  return true;
}

// Details of one path; false when it does not exist.
bool Stat(IFilesystem* fs, const std::u16string& path, bool isMedium, SEntry* e) {
  if (isMedium && path == u"\\") {
    *e = {u"\\", FILE_ATTRIBUTE_DIRECTORY, 0, FILETIME{0, 0}};
    return true;
  }
  DWORD a = fs->GetFileAttributes(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  e->name = BaseName(path);
  e->attributes = a;
  e->size = 0;
  e->modified = FILETIME{0, 0};
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    FILETIME c, acc, w;
    if (fs->GetFileTimeByName(path.c_str(), &c, &acc, &w)) e->modified = w;
    e->size = fs->GetFileSizeByName(path.c_str());
  }
  return true;
}

// Host paths go into the audit log in full.
std::u16string HostAbsolute(const std::u16string& p) { return HostPath(U8(p)); }

// ---- copying ---------------------------------------------------------------

enum class ECopy { Ok, Failed, Interrupted };

struct SCopyJob {
  IFilesystem* src;
  bool srcIsMedium;
  IFilesystem* dst;
  bool dstIsMedium;
  CVolumeSession* session;
  CProgress* progress;
  // Everything this command created, for removal after Ctrl+C.
  std::vector<std::pair<std::u16string, bool>> created;  // path, is folder
  std::string error;
  uint64_t files = 0, bytes = 0;

  std::string Shown(const std::u16string& p, bool medium) const {
    return medium ? session->Medium() + ":" + U8(p) : U8(p);
  }
};

ECopy CopyOneFile(SCopyJob& job, const std::u16string& from, const std::u16string& to) {
  IFilesystem* s = job.src;
  IFilesystem* d = job.dst;
  QXHANDLE hs = s->CreateFile(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  if (hs == QX_INVALID_HANDLE) {
    job.error = job.Shown(from, job.srcIsMedium) + ": cannot open: " + ErrorText(GetLastError());
    return ECopy::Failed;
  }
  uint64_t size = s->GetFileSize(hs);
  if (job.dstIsMedium && size > kFatFileLimit) {
    s->CloseHandle(hs);
    job.error = job.Shown(from, false) + ": file too large for FAT (4 GiB limit)";
    return ECopy::Failed;
  }
  DWORD srcAttr = s->GetFileAttributes(from.c_str());
  DWORD keep = srcAttr == INVALID_FILE_ATTRIBUTES
                   ? 0
                   : (srcAttr & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  // An existing read-only destination is replaced like cp -f would.
  DWORD dstAttr = d->GetFileAttributes(to.c_str());
  if (dstAttr != INVALID_FILE_ATTRIBUTES && (dstAttr & FILE_ATTRIBUTE_DIRECTORY)) {
    s->CloseHandle(hs);
    job.error = job.Shown(to, job.dstIsMedium) + ": is a folder";
    return ECopy::Failed;
  }
  if (dstAttr != INVALID_FILE_ATTRIBUTES && (dstAttr & FILE_ATTRIBUTE_READONLY))
    d->SetFileAttributes(to.c_str(), dstAttr & ~FILE_ATTRIBUTE_READONLY);
  QXHANDLE hd = d->CreateFile(to.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              job.dstIsMedium ? (keep | FILE_ATTRIBUTE_ARCHIVE) : FILE_ATTRIBUTE_NORMAL);
  if (hd == QX_INVALID_HANDLE) {
    DWORD e = GetLastError();
    s->CloseHandle(hs);
    job.error = job.Shown(to, job.dstIsMedium) + ": cannot create: " + ErrorText(e);
    return ECopy::Failed;
  }
  if (dstAttr == INVALID_FILE_ATTRIBUTES) job.created.push_back({to, false});
  std::vector<uint8_t> buf(65536);
  ECopy result = ECopy::Ok;
  uint64_t done = 0;
  while (done < size || size == 0) {
    if (QxInterrupted()) {
      result = ECopy::Interrupted;
      break;
    }
    DWORD got = 0;
    if (!s->ReadFile(hs, buf.data(), DWORD(buf.size()), &got)) {
      job.error = job.Shown(from, job.srcIsMedium) + ": read error: " + ErrorText(GetLastError());
      result = ECopy::Failed;
      break;
    }
    if (got == 0) break;
    DWORD put = 0;
    if (!d->WriteFile(hd, buf.data(), got, &put) || put != got) {
      DWORD e = GetLastError();
      job.error = job.Shown(to, job.dstIsMedium) + ": write error: " +
                  (job.dstIsMedium && (e == 0 || put != got) ? std::string("no space left on the medium") : ErrorText(e));
      result = ECopy::Failed;
      break;
    }
    done += got;
    job.progress->Add(got);
  }
  if (result == ECopy::Ok) {
    // The FAT engine keeps local time, the host back end UTC.
    FILETIME t[3];
    if (s->GetFileTime(hs, &t[0], &t[1], &t[2])) {
      for (FILETIME& x : t) {
        FILETIME y = x;
        if (job.dstIsMedium && !job.srcIsMedium) QxFileTimeToLocal(x, &y);
        if (!job.dstIsMedium && job.srcIsMedium) QxLocalToFileTime(x, &y);
        x = y;
      }
      d->SetFileTime(hd, &t[0], &t[1], &t[2]);
    }
    if (!d->FlushFileBuffers(hd) && job.dstIsMedium) {
      job.error = job.Shown(to, true) + ": write error: " + ErrorText(GetLastError());
      result = ECopy::Failed;
    }
  }
  s->CloseHandle(hs);
  bool closed = d->CloseHandle(hd);
  if (result == ECopy::Ok && !closed) {
    job.error = job.Shown(to, job.dstIsMedium) + ": write error: " + ErrorText(GetLastError());
    result = ECopy::Failed;
  }
  if (result != ECopy::Ok) {
    // The partial file never stays behind.
    d->DeleteFile(to.c_str());
    if (!job.created.empty() && job.created.back().first == to) job.created.pop_back();
    return result;
  }
  if (!job.dstIsMedium && srcAttr != INVALID_FILE_ATTRIBUTES && (srcAttr & FILE_ATTRIBUTE_READONLY))
    d->SetFileAttributes(to.c_str(), d->GetFileAttributes(to.c_str()) | FILE_ATTRIBUTE_READONLY);
  ++job.files;
  job.bytes += done;
  if (job.dstIsMedium)
    job.session->Record(AUDIT_ACTION_COPY_IN, HostAbsolute(from), to);
  else
    job.session->Record(AUDIT_ACTION_COPY_OUT, from, HostAbsolute(to));
  return ECopy::Ok;
}

ECopy CopyTree(SCopyJob& job, const std::u16string& from, const std::u16string& to, int depth) {
  if (depth > 64) {
    job.error = job.Shown(from, job.srcIsMedium) + ": folders nested too deeply";
    return ECopy::Failed;
  }
  DWORD a = job.dst->GetFileAttributes(to.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    if (!job.dst->CreateDirectory(to.c_str(), nullptr)) {
      job.error = job.Shown(to, job.dstIsMedium) + ": cannot create folder: " + ErrorText(GetLastError());
      return ECopy::Failed;
    }
    job.created.push_back({to, true});
  } else if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    job.error = job.Shown(to, job.dstIsMedium) + ": exists and is not a folder";
    return ECopy::Failed;
  }
  std::vector<SEntry> entries;
  if (!ListFolder(job.src, from, job.srcIsMedium, &entries)) {
    job.error = job.Shown(from, job.srcIsMedium) + ": cannot read folder: " + ErrorText(GetLastError());
    return ECopy::Failed;
  }
  for (const auto& e : entries) {
    if (QxInterrupted()) return ECopy::Interrupted;
    std::u16string s = job.srcIsMedium ? JoinMedium(from, e.name) : JoinHost(from, e.name);
    std::u16string d = job.dstIsMedium ? JoinMedium(to, e.name) : JoinHost(to, e.name);
    job.progress->SetLabel(U8(e.name));
    ECopy r = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) ? CopyTree(job, s, d, depth + 1) : CopyOneFile(job, s, d);
    if (r != ECopy::Ok) return r;
  }
  return ECopy::Ok;
}

// Total bytes and a check of every name for the medium, before copying.
bool Measure(IFilesystem* fs, bool isMedium, const std::u16string& path, bool isDir, bool checkNames,
             uint64_t clusterBytes, uint64_t* bytes, uint64_t* allocated, std::string* why, int depth = 0) {
  if (checkNames && !FatNameValid(BaseName(path), why)) {
    *why = U8(path) + ": " + *why;
    return false;
  }
  if (!isDir) {
    uint64_t size = fs->GetFileSizeByName(path.c_str());
    if (size == ~0ull) {
      *why = U8(path) + ": cannot open: " + ErrorText(GetLastError());
      return false;
    }
    if (checkNames && size > kFatFileLimit) {
      *why = U8(path) + ": file too large for FAT (4 GiB limit)";
      return false;
    }
    *bytes += size;
    *allocated += (size + clusterBytes - 1) / clusterBytes * clusterBytes;
    return true;
  }
  if (depth > 64) {
    *why = U8(path) + ": folders nested too deeply";
    return false;
  }
  *allocated += clusterBytes;
  std::vector<SEntry> entries;
  if (!ListFolder(fs, path, isMedium, &entries)) {
    *why = U8(path) + ": cannot read folder";
    return false;
  }
  *allocated += (entries.size() * 32 * 14 / clusterBytes + 1) * clusterBytes;  // long names
  for (const auto& e : entries) {
    std::u16string p = isMedium ? JoinMedium(path, e.name) : JoinHost(path, e.name);
    if (!Measure(fs, isMedium, p, (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, checkNames, clusterBytes, bytes,
                 allocated, why, depth + 1))
      return false;
  }
  return true;
}

// After Ctrl+C: removes what this command created, newest first.
void Undo(SCopyJob& job) {
  for (auto it = job.created.rbegin(); it != job.created.rend(); ++it) {
    if (it->second)
      job.dst->RemoveDirectory(it->first.c_str());
    else
      job.dst->DeleteFile(it->first.c_str());
  }
  job.created.clear();
}

bool ParseTarget(const std::string& arg, bool needPath, CMediumPath* mp) {
  if (!ParseMediumPath(arg, kWindowsPaths, mp)) {
    QvfFail(arg + ": not a valid MEDIUM:PATH");
    return false;
  }
  if (needPath && !mp->hasPath) {
    QvfFail(arg + ": expected MEDIUM:PATH");
    return false;
  }
  return true;
}

int Finish(CVolumeSession& session, int rc) {
  if (!session.Close() && rc == QVF_EXIT_OK) return QvfFail(session.Medium() + ": the audit log could not be written");
  return rc;
}

std::string JsonText(const nlohmann::json& j);

// ---- ls ----------------------------------------------------------------------

void ListInto(IFilesystem* fs, const std::u16string& folder, bool recursive, bool json, nlohmann::json* arr,
              std::string* text, int depth) {
  std::vector<SEntry> entries;
  if (!ListFolder(fs, folder, true, &entries)) {
    if (!json) *text += U8(folder) + ": cannot read folder\n";
    return;
  }
  if (!json && recursive) *text += (depth ? "\n" : "") + U8(folder) + ":\n";
  for (const auto& e : entries) {
    std::u16string path = JoinMedium(folder, e.name);
    bool dir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (json) {
      nlohmann::json j;
      j["path"] = U8(path);
      j["name"] = U8(e.name);
      j["type"] = dir ? "folder" : "file";
      j["size"] = e.size;
      j["modified"] = IsoUtcFromLocal(e.modified);
      j["attributes"] = AttrText(e.attributes).substr(1);
      arr->push_back(j);
    } else {
      char size[24];
      std::snprintf(size, sizeof size, "%12llu", static_cast<unsigned long long>(e.size));
      *text += AttrText(e.attributes) + " " + (dir ? std::string(12, ' ') : std::string(size)) + "  " +
               LocalText(e.modified) + "  " + U8(e.name) + (dir ? "/" : "") +
               "\n";
    }
  }
  if (recursive && depth < 64)
    for (const auto& e : entries)
      if (e.attributes & FILE_ATTRIBUTE_DIRECTORY)
        ListInto(fs, JoinMedium(folder, e.name), recursive, json, arr, text, depth + 1);
}

}  // namespace

int CmdLs(const SListOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, false, &mp)) return QVF_EXIT_FAILED;
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CVolumeSession session;
  if (!session.Open(mp.medium, false)) return QVF_EXIT_FAILED;
  IFilesystem* fs = session.Fs();
  std::u16string path = MediumPath16(mp.path);
  SEntry self;
  if ((path != u"\\" && IsLogName(BaseName(path))) || !Stat(fs, path, true, &self))
    return Finish(session, QvfFail(o.target + ": no such file or folder"));
  nlohmann::json arr = nlohmann::json::array();
  std::string text;
  if (self.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    ListInto(fs, path, o.recursive, o.json, &arr, &text, 0);
  } else {
    SEntry e = self;
    if (o.json) {
      arr.push_back({{"path", U8(path)}, {"name", U8(e.name)}, {"type", "file"}, {"size", e.size},
                     {"modified", IsoUtcFromLocal(e.modified)}, {"attributes", AttrText(e.attributes).substr(1)}});
    } else {
      char size[24];
      std::snprintf(size, sizeof size, "%12llu", static_cast<unsigned long long>(e.size));
      text = AttrText(e.attributes) + " " + size + "  " + LocalText(e.modified) +
             "  " + U8(e.name) + "\n";
    }
  }
  QxWriteOut(o.json ? JsonText(arr) : text);
  return Finish(session, QVF_EXIT_OK);
}

int CmdGet(const SCopyOptions& o) {
  CMediumPath mp;
  if (o.sources.size() != 1 || !ParseTarget(o.sources[0], false, &mp)) return QVF_EXIT_FAILED;
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CWin32FileSystem host;
  CVolumeSession session;
  if (!session.Open(mp.medium, false)) return QVF_EXIT_FAILED;
  IFilesystem* fs = session.Fs();
  std::u16string src = MediumPath16(mp.path);
  SEntry se;
  if ((src != u"\\" && IsLogName(BaseName(src))) || !Stat(fs, src, true, &se))
    return Finish(session, QvfFail(o.sources[0] + ": no such file or folder"));
  bool srcDir = (se.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (srcDir && !o.recursive) return Finish(session, QvfFail(o.sources[0] + ": is a folder (use -R)"));
  std::u16string dest = HostPath(o.dest);
  DWORD da = host.GetFileAttributes(dest.c_str());
  bool destDir = da != INVALID_FILE_ATTRIBUTES && (da & FILE_ATTRIBUTE_DIRECTORY);
  std::u16string target = dest;
  if (destDir && src != u"\\") target = JoinHost(dest, se.name);
  // Room on the host.
  uint64_t bytes = 0, allocated = 0;
  std::string why;
  if (!Measure(fs, true, src, srcDir, false, 512, &bytes, &allocated, &why)) return Finish(session, QvfFail(why));
  std::error_code ec;
  std::filesystem::path hostDir = std::filesystem::u8path(destDir ? o.dest : U8(target));
  if (!destDir) hostDir = hostDir.parent_path().empty() ? std::filesystem::path(".") : hostDir.parent_path();
  auto space = std::filesystem::space(hostDir, ec);
  if (!ec && space.available < bytes)
    return Finish(session, QvfFail(o.dest + ": no space left (" + FormatSize(bytes) + " needed, " +
                                   FormatSize(space.available) + " free)"));
  CProgress progress(bytes, true);
  SCopyJob job{fs, true, &host, false, &session, &progress, {}, {}, 0, 0};
  progress.SetLabel(U8(se.name));
  ECopy r = srcDir ? CopyTree(job, src, target, 0) : CopyOneFile(job, src, target);
  progress.Finish();
  if (r == ECopy::Interrupted) {
    Undo(job);
    Finish(session, QVF_EXIT_INTERRUPTED);
    QvfFail("interrupted; the partial copy was removed");
    return QVF_EXIT_INTERRUPTED;
  }
  if (r == ECopy::Failed) return Finish(session, QvfFail(job.error));
  return Finish(session, QVF_EXIT_OK);
}

int CmdPut(const SCopyOptions& o) {
  if (o.sources.size() < 2) return QvfFail("put needs SRC... MEDIUM:DIR");
  CMediumPath mp;
  if (!ParseTarget(o.sources.back(), false, &mp)) return QVF_EXIT_FAILED;
  CWin32FileSystem host;
  // Sources first: they must exist, folders need -R.
  std::vector<std::pair<std::u16string, bool>> sources;
  for (size_t i = 0; i + 1 < o.sources.size(); ++i) {
    std::u16string s = HostPath(o.sources[i]);
    DWORD a = host.GetFileAttributes(s.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return QvfFail(o.sources[i] + ": no such file or folder");
    bool dir = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (dir && !o.recursive) return QvfFail(o.sources[i] + ": is a folder (use -R)");
    sources.push_back({s, dir});
  }
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CVolumeSession session;
  if (!session.Open(mp.medium, true)) return QVF_EXIT_FAILED;
  CFATFileSystem* fs = session.Fs();
  std::u16string dir = MediumPath16(mp.path);
  DWORD da = fs->GetFileAttributes(dir.c_str());
  if (dir != u"\\" && (da == INVALID_FILE_ATTRIBUTES || !(da & FILE_ATTRIBUTE_DIRECTORY)))
    return Finish(session, QvfFail(o.sources.back() + ": no such folder on the medium"));
  uint64_t clusterBytes = fs->Volume() ? fs->Volume()->ClusterBytes() : 512;
  uint64_t bytes = 0, allocated = 0;
  std::string why;
  for (const auto& s : sources) {
    std::u16string name = BaseName(s.first);
    if (dir == u"\\" && IsLogName(name)) return Finish(session, QvfFail(U8(s.first) + ": name reserved on the medium"));
    if (!Measure(&host, false, s.first, s.second, true, clusterBytes, &bytes, &allocated, &why))
      return Finish(session, QvfFail(why));
  }
  int64_t free = fs->GetFreeSpace();
  if (free >= 0 && uint64_t(free) < allocated)
    return Finish(session, QvfFail(o.sources.back() + ": no space left on the medium (" + FormatSize(allocated) +
                                   " needed, " + FormatSize(uint64_t(free)) + " free)"));
  CProgress progress(bytes, true);
  SCopyJob job{&host, false, fs, true, &session, &progress, {}, {}, 0, 0};
  for (const auto& s : sources) {
    std::u16string target = JoinMedium(dir, BaseName(s.first));
    progress.SetLabel(U8(BaseName(s.first)));
    ECopy r = s.second ? CopyTree(job, s.first, target, 0) : CopyOneFile(job, s.first, target);
    if (r == ECopy::Interrupted) {
      progress.Finish();
      Undo(job);
      Finish(session, QVF_EXIT_INTERRUPTED);
      QvfFail("interrupted; the partial copy was removed from the medium");
      return QVF_EXIT_INTERRUPTED;
    }
    if (r == ECopy::Failed) {
      progress.Finish();
      return Finish(session, QvfFail(job.error));
    }
  }
  progress.Finish();
  return Finish(session, QVF_EXIT_OK);
}

namespace {
bool RemoveTree(CVolumeSession& s, const std::u16string& path, std::string* error, int depth) {
  IFilesystem* fs = s.Fs();
  std::vector<SEntry> entries;
  if (depth > 64 || !ListFolder(fs, path, true, &entries)) {
    *error = s.Medium() + ":" + U8(path) + ": cannot read folder";
    return false;
  }
  for (const auto& e : entries) {
    if (QxInterrupted()) {
      *error = "interrupted; the volume is consistent, some entries are already deleted";
      return false;
    }
    std::u16string p = JoinMedium(path, e.name);
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!RemoveTree(s, p, error, depth + 1)) return false;
    } else {
      if (e.attributes & FILE_ATTRIBUTE_READONLY) fs->SetFileAttributes(p.c_str(), e.attributes & ~FILE_ATTRIBUTE_READONLY);
      if (!fs->DeleteFile(p.c_str())) {
        *error = s.Medium() + ":" + U8(p) + ": cannot delete: " + ErrorText(GetLastError());
        return false;
      }
      s.Record(AUDIT_ACTION_DELETE, p, u"");
    }
  }
  if (!fs->RemoveDirectory(path.c_str())) {
    *error = s.Medium() + ":" + U8(path) + ": cannot delete: " + ErrorText(GetLastError());
    return false;
  }
  s.Record(AUDIT_ACTION_DELETE, path, u"");
  return true;
}
}  // namespace

int CmdRm(const SPathOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, true, &mp)) return QVF_EXIT_FAILED;
  std::u16string path = MediumPath16(mp.path);
  if (path == u"\\") return QvfFail(o.target + ": the root cannot be deleted");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CVolumeSession session;
  if (!session.Open(mp.medium, true)) return QVF_EXIT_FAILED;
  IFilesystem* fs = session.Fs();
  SEntry e;
  if (IsLogName(BaseName(path)) || !Stat(fs, path, true, &e))
    return Finish(session, QvfFail(o.target + ": no such file or folder"));
  if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!o.recursive) {
      std::vector<SEntry> entries;
      if (ListFolder(fs, path, true, &entries) && !entries.empty())
        return Finish(session, QvfFail(o.target + ": folder not empty (use -R)"));
    }
    std::string error;
    if (!RemoveTree(session, path, &error, 0)) return Finish(session, QvfFail(error));
  } else {
    if (e.attributes & FILE_ATTRIBUTE_READONLY) fs->SetFileAttributes(path.c_str(), e.attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!fs->DeleteFile(path.c_str()))
      return Finish(session, QvfFail(o.target + ": cannot delete: " + ErrorText(GetLastError())));
    session.Record(AUDIT_ACTION_DELETE, path, u"");
  }
  return Finish(session, QVF_EXIT_OK);
}

int CmdMkdir(const SPathOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, true, &mp)) return QVF_EXIT_FAILED;
  std::u16string path = MediumPath16(mp.path);
  std::string why;
  if (path == u"\\" || !FatNameValid(BaseName(path), &why))
    return QvfFail(o.target + ": " + (why.empty() ? "already exists" : why));
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CVolumeSession session;
  if (!session.Open(mp.medium, true)) return QVF_EXIT_FAILED;
  if (IsLogName(BaseName(path))) return Finish(session, QvfFail(o.target + ": name reserved on the medium"));
  if (!session.Fs()->CreateDirectory(path.c_str(), nullptr))
    return Finish(session, QvfFail(o.target + ": cannot create folder: " + ErrorText(GetLastError())));
  session.Record(AUDIT_ACTION_CREATE, path, u"");
  return Finish(session, QVF_EXIT_OK);
}

int CmdMv(const SPathOptions& o) {
  CMediumPath from, to;
  if (!ParseTarget(o.target, true, &from) || !ParseTarget(o.second, true, &to)) return QVF_EXIT_FAILED;
  if (from.medium != to.medium) return QvfFail(o.second + ": mv works within one medium");
  std::u16string oldPath = MediumPath16(from.path), newPath = MediumPath16(to.path);
  if (oldPath == u"\\") return QvfFail(o.target + ": the root cannot be moved");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CVolumeSession session;
  if (!session.Open(from.medium, true)) return QVF_EXIT_FAILED;
  IFilesystem* fs = session.Fs();
  SEntry e;
  if (IsLogName(BaseName(oldPath)) || !Stat(fs, oldPath, true, &e))
    return Finish(session, QvfFail(o.target + ": no such file or folder"));
  DWORD ta = newPath == u"\\" ? FILE_ATTRIBUTE_DIRECTORY : fs->GetFileAttributes(newPath.c_str());
  if (ta != INVALID_FILE_ATTRIBUTES && (ta & FILE_ATTRIBUTE_DIRECTORY)) newPath = JoinMedium(newPath, e.name);
  std::string why;
  if (!FatNameValid(BaseName(newPath), &why)) return Finish(session, QvfFail(o.second + ": " + why));
  if (IsLogName(BaseName(newPath))) return Finish(session, QvfFail(o.second + ": name reserved on the medium"));
  if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (newPath.size() > oldPath.size() && newPath.compare(0, oldPath.size(), oldPath) == 0 &&
       newPath[oldPath.size()] == u'\\'))
    return Finish(session, QvfFail(o.second + ": a folder cannot move into itself"));
  if (!fs->MoveFile(oldPath.c_str(), newPath.c_str()))
    return Finish(session, QvfFail(o.target + ": cannot rename: " + ErrorText(GetLastError())));
  session.Record(AUDIT_ACTION_RENAME, oldPath, newPath);
  return Finish(session, QVF_EXIT_OK);
}

int CmdAttrib(const SPathOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, true, &mp)) return QVF_EXIT_FAILED;
  DWORD set = 0, clear = 0;
  for (const auto& m : o.modes) {
    if (m.size() < 2 || (m[0] != '+' && m[0] != '-')) return QvfFail(m + ": expected +r, -h, +sa ...");
    for (size_t i = 1; i < m.size(); ++i) {
      DWORD bit;
      switch (m[i] | 0x20) {
        case 'r': bit = FILE_ATTRIBUTE_READONLY; break;
        case 'h': bit = FILE_ATTRIBUTE_HIDDEN; break;
        case 's': bit = FILE_ATTRIBUTE_SYSTEM; break;
        case 'a': bit = FILE_ATTRIBUTE_ARCHIVE; break;
        default: return QvfFail(m + ": unknown attribute (r, h, s, a)");
      }
      (m[0] == '+' ? set : clear) |= bit;
    }
  }
  std::u16string path = MediumPath16(mp.path);
  if (path == u"\\") return QvfFail(o.target + ": the root has no attributes");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CVolumeSession session;
  if (!session.Open(mp.medium, set || clear)) return QVF_EXIT_FAILED;
  IFilesystem* fs = session.Fs();
  DWORD a = IsLogName(BaseName(path)) ? INVALID_FILE_ATTRIBUTES : fs->GetFileAttributes(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Finish(session, QvfFail(o.target + ": no such file or folder"));
  if (set || clear) {
    DWORD na = (a | set) & ~clear;
    if (!fs->SetFileAttributes(path.c_str(), na & ~FILE_ATTRIBUTE_DIRECTORY))
      return Finish(session, QvfFail(o.target + ": cannot set attributes: " + ErrorText(GetLastError())));
    a = fs->GetFileAttributes(path.c_str());
  }
  QxWriteOut(AttrText(a).substr(1) + "  " + U8(path) + "\n");
  return Finish(session, QVF_EXIT_OK);
}

namespace {
std::string JsonText(const nlohmann::json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string AuditJson(const SAuditLogReport& r) {
  nlohmann::json j;
  j["verified"] = r.Verified();
  j["keyPresent"] = r.keyPresent;
  j["fileFound"] = r.fileFound;
  j["fileSize"] = r.scan.fileSize;
  j["trailerFound"] = r.scan.trailerFound;
  j["trailerMatches"] = r.scan.trailerMatches;
  j["bytesAfterTrailer"] = r.scan.bytesAfterTrailer;
  j["problem"] = !r.error.empty() ? r.error : r.scan.problem;
  nlohmann::json records = nlohmann::json::array();
  for (const auto& e : r.records) {
    nlohmann::json x;
    x["offset"] = e.offset;
    if (e.parsed) {
      x["time"] = FormatAuditTimeUtc(e.fields.fileTime);
      x["fileTime"] = e.fields.fileTime;
      x["action"] = e.fields.action;
      x["actionName"] = e.fields.action < INT32_MIN || e.fields.action > INT32_MAX
                            ? "action-" + std::to_string(e.fields.action)
                            : AuditActionName(int32_t(e.fields.action));
      x["firstName"] = U8(e.fields.firstName);
      x["secondName"] = U8(e.fields.secondName);
      x["application"] = U8(e.fields.application);
      x["reserved"] = e.fields.reserved;
    } else {
      x["text"] = U8(e.text);
    }
    records.push_back(x);
  }
  j["records"] = records;
  return JsonText(j);
}
}  // namespace

int CmdAudit(const SMediumOptions& o) {
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CVolumeSession session;
  if (!session.Open(o.medium, false)) return QVF_EXIT_FAILED;
  SAuditLogReport report;
  bool verified = ReadAuditLog(session.Fs(), &report);
  QxWriteOut(o.json ? AuditJson(report) : FormatAuditLogText(report));
  if (o.verify) {
    if (!verified)
      return Finish(session, QvfFail(o.medium + ": audit log does not verify" +
                                     (report.error.empty() ? std::string() : " (" + report.error + ")")));
    if (!o.json) QxWriteOut("Audit log verifies: " + std::to_string(report.records.size()) + " records.\n");
  }
  return Finish(session, QVF_EXIT_OK);
}
