// ls, get, put, rm, mkdir, mv, attrib and audit: the medium opened through the
// volume layer, its files changed through the engine's own copy and delete
// operations (the console callback draws progress, answers for the user and
// records every change in the medium's audit log), the host's files through
// the host back end.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "audit/AuditLogReader.h"
#include "audit/AuditRecordText.h"
#include "media/AuditLogName.h"
#include "media/HostFile.h"
#include "media/Win32FileSystem.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/ConsoleCallback.h"
#include "tools/MediumAccess.h"
#include "tools/MediumPath.h"
#include "tools/Progress.h"
#include "tools/SizeParser.h"
#include "volume/Volume.h"

namespace {

bool IsLogName(const std::u16string& name) { return QxIsAuditLogName(name.c_str()); }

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
    case ERROR_FILE_TOO_LARGE: return "file too large for FAT (4 GiB limit)";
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

bool ParseTarget(const std::string& arg, bool needPath, CMediumPath* mp) {
  if (!ParseMediumPath(arg, kWindowsPaths, mp)) {
    QvfUsage(arg + ": not a valid MEDIUM:PATH");
    return false;
  }
  if (needPath && !mp->hasPath) {
    QvfUsage(arg + ": expected MEDIUM:PATH");
    return false;
  }
  return true;
}

// Closes the session: the audit log is flushed, the medium unmounted and
// released.
int Finish(std::unique_ptr<CVolume>& vol, const std::string& medium, int rc) {
  if (vol && !vol->Close() && (rc == QVF_EXIT_OK || rc == QVF_EXIT_PARTIAL))
    rc = QvfFail(medium + ": the audit log or the volume could not be written");
  vol.reset();
  return rc;
}

// ---- copying -----------------------------------------------------------------

// What a copy needs, found before anything is written: every name checked,
// the size limit of the destination, conflicts between files and folders,
// and the room it takes. An overwrite goes through a temporary copy beside
// the old file, so it needs room for both until the old one is replaced:
// at any moment the growth so far plus the overlap of the file being
// replaced. In place it needs only the growth.
struct SCopyPlan {
  SCopyPlan(IFilesystem* from, bool fromMedium, IFilesystem* to, bool toMedium)
      : src(from), srcIsMedium(fromMedium), dst(to), dstIsMedium(toMedium) {}
  IFilesystem* src;
  bool srcIsMedium;
  IFilesystem* dst;
  bool dstIsMedium;
  uint64_t unit = 1;          // the destination's allocation unit
  uint64_t maxFile = ~0ull;   // the destination's largest file
  bool inPlace = false;
  uint64_t bytes = 0;         // data to copy
  uint64_t growth = 0;        // sum of what each entry adds on the destination
  uint64_t overlap = 0;       // largest old file held beside its new copy
  uint64_t overwrites = 0;    // existing files that are replaced
  std::string medium;         // for messages

  uint64_t Needed() const { return growth + (inPlace ? 0 : overlap); }
  uint64_t Round(uint64_t n) const { return (n + unit - 1) / unit * unit; }
  std::string Shown(const std::u16string& p, bool onMedium) const { return onMedium ? medium + ":" + U8(p) : U8(p); }
};

bool PlanCopy(SCopyPlan& plan, const std::u16string& from, const std::u16string& to, bool isDir, std::string* why,
              int depth = 0) {
  if (plan.dstIsMedium && !FatNameValid(BaseName(from), why)) {
    *why = plan.Shown(from, plan.srcIsMedium) + ": " + *why;
    return false;
  }
  DWORD ta = plan.dst->GetFileAttributes(to.c_str());
  bool exists = ta != INVALID_FILE_ATTRIBUTES;
  if (!isDir) {
    if (exists && (ta & FILE_ATTRIBUTE_DIRECTORY)) {
      *why = plan.Shown(to, plan.dstIsMedium) + ": is a folder";
      return false;
    }
    uint64_t size = plan.src->GetFileSizeByName(from.c_str());
    if (size == ~0ull) {
      *why = plan.Shown(from, plan.srcIsMedium) + ": cannot open: " + ErrorText(GetLastError());
      return false;
    }
    if (size > plan.maxFile) {
      *why = plan.Shown(from, plan.srcIsMedium) + ": file too large for FAT (4 GiB limit)";
      return false;
    }
    plan.bytes += size;
    uint64_t add = plan.Round(size), old = 0;
    if (exists) {
      uint64_t oldSize = plan.dst->GetFileSizeByName(to.c_str());
      old = oldSize == ~0ull ? 0 : plan.Round(oldSize);
      ++plan.overwrites;
      plan.overlap = std::max(plan.overlap, std::min(add, old));
    }
    if (add > old) plan.growth += add - old;
    return true;
  }
  if (depth > 64) {
    *why = plan.Shown(from, plan.srcIsMedium) + ": folders nested too deeply";
    return false;
  }
  if (exists && !(ta & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = plan.Shown(to, plan.dstIsMedium) + ": exists and is not a folder";
    return false;
  }
  std::vector<SEntry> entries;
  if (!ListFolder(plan.src, from, plan.srcIsMedium, &entries)) {
    *why = plan.Shown(from, plan.srcIsMedium) + ": cannot read folder";
    return false;
  }
  // A new folder takes a cluster, and its entries with their long names.
  if (!exists) plan.growth += plan.unit;
  plan.growth += (entries.size() * 32 * 14 / plan.unit + (exists ? 0 : 1)) * plan.unit;
  for (const auto& e : entries) {
    // The engine leaves out names from the medium that would not stay one
    // entry of the host folder; the plan does the same.
    if (plan.srcIsMedium && !plan.dstIsMedium && QxUnsafeHostName(e.name.c_str(), kWindowsPaths)) continue;
    std::u16string s = plan.srcIsMedium ? JoinMedium(from, e.name) : JoinHost(from, e.name);
    std::u16string d = plan.dstIsMedium ? JoinMedium(to, e.name) : JoinHost(to, e.name);
    if (!PlanCopy(plan, s, d, (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, why, depth + 1)) return false;
  }
  return true;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Runs one copy through the engine. On failure *error says what went wrong
// and the return value is the exit code.
int RunCopy(SCopyPlan& plan, CConsoleCallback& cb, const std::u16string& from, const std::u16string& to, bool isDir,
            std::string* error) {
  uint64_t r = isDir ? plan.src->CopyTreeTo(plan.dst, from.c_str(), to.c_str(), &cb, true, false, nullptr)
                     : plan.src->CopyFileTo(plan.dst, from.c_str(), to.c_str(), &cb, true);
  DWORD err = GetLastError();
  if (r != ~0ull && !QxInterrupted()) return QVF_EXIT_OK;
  if (QxInterrupted() || err == ERROR_CANCELLED) return QVF_EXIT_INTERRUPTED;
  const std::u16string& src = cb.CurrentSource().empty() ? from : cb.CurrentSource();
  const std::u16string& dst = cb.CurrentDestination().empty() ? to : cb.CurrentDestination();
  std::string where = plan.Shown(dst, plan.dstIsMedium);
  switch (err) {
    case ERROR_FILE_TOO_LARGE:
      *error = plan.Shown(src, plan.srcIsMedium) + ": file too large for FAT (4 GiB limit)";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: {
      uint64_t size = plan.src->GetFileSizeByName(src.c_str()), needed = 0, available = 0;
      std::string figures;
      if (size != ~0ull) {
        plan.src->SpaceForCopy(plan.dst, dst.c_str(), size, &needed, &available);
        if (available == ~0ull && !plan.dstIsMedium) {
          // The host back end does not tell its free space; the host does.
          std::error_code ec;
          auto space = std::filesystem::space(std::filesystem::u8path(U8(dst)).parent_path(), ec);
          if (!ec) available = space.available;
        }
        figures = " (" + FormatSize(needed) + " needed, " +
                  (available == ~0ull ? std::string("unknown") : FormatSize(available)) + " free)";
      }
      bool replacing = plan.dst->GetFileAttributes(dst.c_str()) != INVALID_FILE_ATTRIBUTES;
      *error = where + ": no space left" + (plan.dstIsMedium ? " on the medium" : "") + figures +
               (replacing && !plan.inPlace ? "; the old file is kept unchanged (--in-place overwrites it in place)"
                                           : "");
      break;
    }
    default:
      *error = where + ": cannot copy: " + ErrorText(err);
      break;
  }
  return QVF_EXIT_FAILED;
}

// The end of a copy command: what was kept after a stop or a failure.
int CopyOutcome(int rc, const std::string& error, const CConsoleCallback& cb, bool inPlace) {
  auto kept = [&](const char* when) {
    return Count(cb.FilesDone(), "file", "files") + " copied before the " + when + " " +
           (cb.FilesDone() == 1 ? "is" : "are") + " kept";
  };
  if (rc == QVF_EXIT_INTERRUPTED) {
    QvfFail("interrupted; " + kept("stop") + "; no partial file was left" +
            (inPlace ? std::string() : "; no existing file was changed"));
    return QVF_EXIT_INTERRUPTED;
  }
  if (rc != QVF_EXIT_OK) {
    QvfFail(error + (cb.FilesDone() ? "; " + kept("failure") : std::string()));
    return rc;
  }
  return QVF_EXIT_OK;
}

// The room check before a copy: "N needed, M free".
bool RoomFor(const SCopyPlan& plan, uint64_t free, const std::string& where, std::string* why) {
  if (plan.Needed() <= free) return true;
  *why = where + ": no space left" + (plan.dstIsMedium ? " on the medium" : "") + " (" + FormatSize(plan.Needed()) +
         " needed, " + FormatSize(free) + " free)";
  if (plan.overwrites && !plan.inPlace && plan.growth <= free)
    *why += "; replacing " + Count(plan.overwrites, "file", "files") +
            " safely needs room beside the old copy (--in-place needs " + FormatSize(plan.growth) + ")";
  return false;
}

std::string JsonText(const nlohmann::json& j);

// ---- ls ----------------------------------------------------------------------

void ListInto(IFilesystem* fs, const std::u16string& folder, bool recursive, bool json, nlohmann::json* arr,
              std::string* text, int depth) {
  std::vector<SEntry> entries;
  if (!ListFolder(fs, folder, true, &entries)) {
    if (!json) *text += QxShownName(folder) + ": cannot read folder\n";
    return;
  }
  if (!json && recursive) *text += (depth ? "\n" : "") + QxShownName(folder) + ":\n";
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
               LocalText(e.modified) + "  " + QxShownName(e.name) + (dir ? "/" : "") +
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
  if (!ParseTarget(o.target, false, &mp)) return QVF_EXIT_USAGE;
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, EAccess::Read, &vol)) return rc;
  const std::string& medium = mp.medium;
  IFilesystem* fs = vol->FileSystem();
  std::u16string path = MediumPath16(mp.path);
  SEntry self;
  if ((path != u"\\" && IsLogName(BaseName(path))) || !Stat(fs, path, true, &self))
    return Finish(vol, medium, QvfFail(o.target + ": no such file or folder"));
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
             "  " + QxShownName(e.name) + "\n";
    }
  }
  QxWriteOut(o.json ? JsonText(arr) : text);
  return Finish(vol, medium, QVF_EXIT_OK);
}

int CmdGet(const SCopyOptions& o) {
  CMediumPath mp;
  if (o.sources.size() != 1 || !ParseTarget(o.sources[0], false, &mp)) return QVF_EXIT_USAGE;
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CWin32FileSystem host;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, EAccess::ReadAudit, &vol)) return rc;
  IFilesystem* fs = vol->FileSystem();
  std::u16string src = MediumPath16(mp.path);
  SEntry se;
  if ((src != u"\\" && IsLogName(BaseName(src))) || !Stat(fs, src, true, &se))
    return Finish(vol, mp.medium, QvfFail(o.sources[0] + ": no such file or folder"));
  bool srcDir = (se.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (srcDir && !o.recursive) return Finish(vol, mp.medium, QvfFail(o.sources[0] + ": is a folder (use -R)"));
  std::u16string dest = HostPath(o.dest);
  DWORD da = host.GetFileAttributes(dest.c_str());
  bool destDir = da != INVALID_FILE_ATTRIBUTES && (da & FILE_ATTRIBUTE_DIRECTORY);
  std::u16string target = dest;
  if (destDir && src != u"\\") {
    if (int unsafe = QxUnsafeHostName(se.name.c_str(), kWindowsPaths)) {
      QxWriteErr("qvf: " + mp.medium + ":" + QxShownName(src) + ": skipped: " + QxUnsafeNameText(unsafe) + "\n");
      return Finish(vol, mp.medium, (QvfFail("1 entry left out (its name cannot be a host file name)"), QVF_EXIT_PARTIAL));
    }
    target = JoinHost(dest, se.name);
  }

  SCopyPlan plan(fs, true, &host, false);
  plan.inPlace = o.inPlace;
  plan.medium = mp.medium;
  std::string why;
  if (!PlanCopy(plan, src, target, srcDir, &why)) return Finish(vol, mp.medium, QvfFail(why));
  // Room on the host.
  std::error_code ec;
  std::filesystem::path hostDir = std::filesystem::u8path(destDir ? o.dest : U8(target));
  if (!destDir) hostDir = hostDir.parent_path().empty() ? std::filesystem::path(".") : hostDir.parent_path();
  auto space = std::filesystem::space(hostDir, ec);
  if (!ec && !RoomFor(plan, space.available, o.dest, &why)) return Finish(vol, mp.medium, QvfFail(why));

  // The audit log stays on the medium.
  if (src == u"\\") fs->SetFileFilter([](void*, const char16_t* name) { return !QxIsAuditLogName(name); }, nullptr);
  fs->SetOverwriteInPlace(o.inPlace);
  CProgress progress(plan.bytes, true);
  CConsoleCallback cb(CConsoleCallback::EJob::CopyOut, vol.get(), &progress);
  std::string error;
  int rc = RunCopy(plan, cb, src, target, srcDir, &error);
  progress.Finish();
  rc = CopyOutcome(rc, error, cb, o.inPlace);
  if (rc == QVF_EXIT_OK && !cb.Skipped().empty()) {
    // Names that cannot become host names are left out, each named; the
    // rest of the copy went on.
    for (const auto& s : cb.Skipped())
      QxWriteErr("qvf: " + mp.medium + ":" + QxShownName(s.first) + ": skipped: " + QxUnsafeNameText(s.second) + "\n");
    QvfFail(Count(cb.FilesDone(), "file", "files") + " copied; " + Count(cb.Skipped().size(), "entry", "entries") +
            " left out (names that cannot be host file names)");
    rc = QVF_EXIT_PARTIAL;
  }
  return Finish(vol, mp.medium, rc);
}

int CmdPut(const SCopyOptions& o) {
  if (o.sources.size() < 2) return QvfUsage("put needs SRC... MEDIUM:DIR");
  CMediumPath mp;
  if (!ParseTarget(o.sources.back(), false, &mp)) return QVF_EXIT_USAGE;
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
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, EAccess::Write, &vol)) return rc;
  IFilesystem* fs = vol->FileSystem();
  std::u16string dir = MediumPath16(mp.path);
  DWORD da = fs->GetFileAttributes(dir.c_str());
  if (dir != u"\\" && (da == INVALID_FILE_ATTRIBUTES || !(da & FILE_ATTRIBUTE_DIRECTORY)))
    return Finish(vol, mp.medium, QvfFail(o.sources.back() + ": no such folder on the medium"));

  SCopyPlan plan(&host, false, fs, true);
  plan.unit = std::max<uint64_t>(1, fs->AllocationUnit());
  plan.maxFile = fs->MaxFileSize();
  plan.inPlace = o.inPlace;
  plan.medium = mp.medium;
  std::string why;
  for (const auto& s : sources) {
    std::u16string name = BaseName(s.first);
    if (dir == u"\\" && IsLogName(name))
      return Finish(vol, mp.medium, QvfFail(U8(s.first) + ": name reserved on the medium"));
    if (!PlanCopy(plan, s.first, JoinMedium(dir, name), s.second, &why)) return Finish(vol, mp.medium, QvfFail(why));
  }
  int64_t free = fs->GetFreeSpace();
  if (free >= 0 && !RoomFor(plan, uint64_t(free), o.sources.back(), &why))
    return Finish(vol, mp.medium, QvfFail(why));

  host.SetOverwriteInPlace(o.inPlace);
  CProgress progress(plan.bytes, true);
  CConsoleCallback cb(CConsoleCallback::EJob::CopyIn, vol.get(), &progress);
  std::string error;
  int rc = QVF_EXIT_OK;
  for (const auto& s : sources) {
    rc = RunCopy(plan, cb, s.first, JoinMedium(dir, BaseName(s.first)), s.second, &error);
    if (rc != QVF_EXIT_OK) break;
  }
  progress.Finish();
  rc = CopyOutcome(rc, error, cb, o.inPlace);
  return Finish(vol, mp.medium, rc);
}

int CmdRm(const SPathOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, true, &mp)) return QVF_EXIT_USAGE;
  std::u16string path = MediumPath16(mp.path);
  if (path == u"\\") return QvfFail(o.target + ": the root cannot be deleted");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, EAccess::Write, &vol)) return rc;
  IFilesystem* fs = vol->FileSystem();
  SEntry e;
  if (IsLogName(BaseName(path)) || !Stat(fs, path, true, &e))
    return Finish(vol, mp.medium, QvfFail(o.target + ": no such file or folder"));
  bool isDir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isDir && !o.recursive) {
    std::vector<SEntry> entries;
    if (ListFolder(fs, path, true, &entries) && !entries.empty())
      return Finish(vol, mp.medium, QvfFail(o.target + ": folder not empty (use -R)"));
  }
  CConsoleCallback cb(CConsoleCallback::EJob::Delete, vol.get(), nullptr);
  bool ok = isDir ? fs->DeleteTree(path.c_str(), &cb) : fs->DeleteFileCb(path.c_str(), &cb);
  DWORD err = GetLastError();
  if (ok) return Finish(vol, mp.medium, QVF_EXIT_OK);
  std::string deleted = Count(cb.EntriesDeleted(), "entry", "entries") + " deleted";
  if (QxInterrupted() || err == ERROR_CANCELLED)
    return Finish(vol, mp.medium,
                  (QvfFail("interrupted; " + deleted + " before the stop; the volume is consistent"),
                   QVF_EXIT_INTERRUPTED));
  // Entries the engine could not remove; their folders stay with them.
  const auto& left = cb.NotDeleted();
  std::string first = left.empty() ? mp.medium + ":" + U8(path) : mp.medium + ":" + U8(left.back());
  if (cb.EntriesDeleted() == 0)
    return Finish(vol, mp.medium, QvfFail(first + ": cannot delete: " + ErrorText(err)));
  for (auto it = left.rbegin(); it != left.rend(); ++it) QxWriteErr("qvf: " + mp.medium + ":" + U8(*it) + ": not deleted\n");
  QvfFail(first + ": cannot delete: " + ErrorText(err) + "; " + deleted + ", " +
          Count(left.size(), "entry", "entries") + " left");
  return Finish(vol, mp.medium, QVF_EXIT_PARTIAL);
}

int CmdMkdir(const SPathOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, true, &mp)) return QVF_EXIT_USAGE;
  std::u16string path = MediumPath16(mp.path);
  std::string why;
  if (path == u"\\" || !FatNameValid(BaseName(path), &why))
    return QvfFail(o.target + ": " + (why.empty() ? "already exists" : why));
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, EAccess::Write, &vol)) return rc;
  const std::string& medium = mp.medium;
  if (IsLogName(BaseName(path))) return Finish(vol, medium, QvfFail(o.target + ": name reserved on the medium"));
  if (!vol->FileSystem()->CreateDirectory(path.c_str(), nullptr))
    return Finish(vol, medium, QvfFail(o.target + ": cannot create folder: " + ErrorText(GetLastError())));
  vol->Record(AUDIT_ACTION_CREATE, path, u"");
  return Finish(vol, medium, QVF_EXIT_OK);
}

int CmdMv(const SPathOptions& o) {
  CMediumPath from, to;
  if (!ParseTarget(o.target, true, &from) || !ParseTarget(o.second, true, &to)) return QVF_EXIT_USAGE;
  if (from.medium != to.medium) return QvfUsage(o.second + ": mv works within one medium");
  std::u16string oldPath = MediumPath16(from.path), newPath = MediumPath16(to.path);
  if (oldPath == u"\\") return QvfFail(o.target + ": the root cannot be moved");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(from.medium, EAccess::Write, &vol)) return rc;
  IFilesystem* fs = vol->FileSystem();
  const std::string& medium = from.medium;
  SEntry e;
  if (IsLogName(BaseName(oldPath)) || !Stat(fs, oldPath, true, &e))
    return Finish(vol, medium, QvfFail(o.target + ": no such file or folder"));
  DWORD ta = newPath == u"\\" ? FILE_ATTRIBUTE_DIRECTORY : fs->GetFileAttributes(newPath.c_str());
  if (ta != INVALID_FILE_ATTRIBUTES && (ta & FILE_ATTRIBUTE_DIRECTORY)) newPath = JoinMedium(newPath, e.name);
  std::string why;
  if (!FatNameValid(BaseName(newPath), &why)) return Finish(vol, medium, QvfFail(o.second + ": " + why));
  if (IsLogName(BaseName(newPath))) return Finish(vol, medium, QvfFail(o.second + ": name reserved on the medium"));
  if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (newPath.size() > oldPath.size() && newPath.compare(0, oldPath.size(), oldPath) == 0 &&
       newPath[oldPath.size()] == u'\\'))
    return Finish(vol, medium, QvfFail(o.second + ": a folder cannot move into itself"));
  if (!fs->MoveFile(oldPath.c_str(), newPath.c_str()))
    return Finish(vol, medium, QvfFail(o.target + ": cannot rename: " + ErrorText(GetLastError())));
  vol->Record(AUDIT_ACTION_RENAME, oldPath, newPath);
  return Finish(vol, medium, QVF_EXIT_OK);
}

int CmdAttrib(const SPathOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, true, &mp)) return QVF_EXIT_USAGE;
  DWORD set = 0, clear = 0;
  for (const auto& m : o.modes) {
    if (m.size() < 2 || (m[0] != '+' && m[0] != '-')) return QvfUsage(m + ": expected +r, -h, +sa ...");
    for (size_t i = 1; i < m.size(); ++i) {
      DWORD bit;
      switch (m[i] | 0x20) {
        case 'r': bit = FILE_ATTRIBUTE_READONLY; break;
        case 'h': bit = FILE_ATTRIBUTE_HIDDEN; break;
        case 's': bit = FILE_ATTRIBUTE_SYSTEM; break;
        case 'a': bit = FILE_ATTRIBUTE_ARCHIVE; break;
        default: return QvfUsage(m + ": unknown attribute (r, h, s, a)");
      }
      (m[0] == '+' ? set : clear) |= bit;
    }
  }
  std::u16string path = MediumPath16(mp.path);
  if (path == u"\\") return QvfFail(o.target + ": the root has no attributes");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, set || clear ? EAccess::Write : EAccess::Read, &vol)) return rc;
  const std::string& medium = mp.medium;
  IFilesystem* fs = vol->FileSystem();
  DWORD a = IsLogName(BaseName(path)) ? INVALID_FILE_ATTRIBUTES : fs->GetFileAttributes(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Finish(vol, medium, QvfFail(o.target + ": no such file or folder"));
  if (set || clear) {
    DWORD na = (a | set) & ~clear;
    if (!fs->SetFileAttributes(path.c_str(), na & ~FILE_ATTRIBUTE_DIRECTORY))
      return Finish(vol, medium, QvfFail(o.target + ": cannot set attributes: " + ErrorText(GetLastError())));
    a = fs->GetFileAttributes(path.c_str());
  }
  QxWriteOut(AttrText(a).substr(1) + "  " + U8(path) + "\n");
  return Finish(vol, medium, QVF_EXIT_OK);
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
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(o.medium, EAccess::Read, &vol)) return rc;
  const std::string& medium = o.medium;
  SAuditLogReport report;
  bool verified = ReadAuditLog(vol->FileSystem(), &report);
  QxWriteOut(o.json ? AuditJson(report) : FormatAuditLogText(report));
  if (o.verify) {
    if (!verified)
      return Finish(vol, medium, QvfFail(o.medium + ": audit log does not verify" +
                                     (report.error.empty() ? std::string() : " (" + report.error + ")")));
    if (!o.json) QxWriteOut("Audit log verifies: " + std::to_string(report.records.size()) + " records.\n");
  }
  return Finish(vol, medium, QVF_EXIT_OK);
}
