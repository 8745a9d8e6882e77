// ls, get, put, rm, mkdir, mv, attrib and audit: the medium opened through the
// volume layer, its files changed through the engine's own copy and delete
// operations (the console callback draws progress, answers for the user and
// records every change in the medium's audit log), the host's files through
// the host back end.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "audit/AuditLogReader.h"
#include "audit/AuditRecordText.h"
#include "media/AuditLogName.h"
#include "media/CopyRules.h"
#include "media/MemoryFileSource.h"
#include "media/HostFile.h"
#include "media/Win32FileSystem.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/ConsoleCallback.h"
#include "tools/JsonText.h"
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
  // When the path cannot be made absolute, the path as given is kept rather than failing here; the
  // host back end then reports what it cannot open.
  if (ec) a = p;
  // Removes "." and ".." steps by text alone, without touching the disk, so "a/../b" becomes "b"
  // even if "a" is a link.
  a = a.lexically_normal();
  a.make_preferred();
  // Example: "out/" in the folder C:\work becomes "C:\work\out\" after normalising, then
  // "C:\work\out" after the loop below; a drive root such as "C:\" (three characters, colon
  // second) and a lone "/" keep their separator.
  std::string s = a.u8string();
  // "dir/" stays a folder name, not an empty last step.
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && !(s.size() == 3 && s[1] == ':')) s.pop_back();
  return U16(s);
}
// Converts only the text; the rest of this file treats u"\\" as the medium's root and the
// backslash as its separator.
std::u16string MediumPath16(const std::string& volumePath) { return U16(volumePath); }

// Five letters in a fixed order: folder, read-only, hidden, system, archive. For example, a
// read-only archived file gives "-r--a". JSON and attrib output drop the first letter with
// substr(1).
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
  // An empty string stands for a time that cannot be converted, so a zero or damaged time gives ""
  // in JSON rather than a made-up date.
  if (!QxLocalToFileTime(local, &ft) || !QxFileTimeToSystemTime(ft, &st)) return "";
  char b[64];
  std::snprintf(b, sizeof b, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return b;
}

// The digits of n, padded on the left to 'width' (as printf's "%0*llu" or
// "%*llu" would), without printf's cost for every line of a listing.
void AppendNumber(std::string* out, uint64_t n, size_t width, char pad) {
  // Twenty characters hold every uint64_t, since the largest has 20 digits. The digits are
  // collected lowest first and copied out in reverse. A number wider than 'width' is never cut:
  // for example, n=7 with width 2 and pad '0' gives "07", and n=123 with width 2 gives "123".
  char digits[20];
  size_t k = 0;
  do {
    digits[k++] = char('0' + n % 10);
    n /= 10;
  } while (n);
  if (width > k) out->append(width - k, pad);
  while (k) *out += digits[--k];
}

// Builds "YYYY-MM-DD HH:MM", 16 characters, from the stored local time without converting any
// zone.
std::string LocalText(const FILETIME& local) {
  SYSTEMTIME st;
  // The fallback text is also 16 characters, so the name column of a long listing stays aligned.
  if (!QxFileTimeToSystemTime(local, &st)) return "(invalid time)  ";  // as wide as a time
  std::string s;
  s.reserve(16);
  AppendNumber(&s, st.wYear, 4, '0');
  s += '-';
  AppendNumber(&s, st.wMonth, 2, '0');
  s += '-';
  AppendNumber(&s, st.wDay, 2, '0');
  s += ' ';
  AppendNumber(&s, st.wHour, 2, '0');
  s += ':';
  AppendNumber(&s, st.wMinute, 2, '0');
  return s;
}

// Plain words for the error codes the engine and host report; any other code is shown as "error
// N".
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
    case ERROR_FILENAME_EXCED_RANGE: return "name too long for FAT (254 UTF-16 units at most)";
    case ERROR_DIRECTORY: return "not a folder";
    case ERROR_CANCELLED: return "cancelled";
    case ERROR_NOT_READY: return "the medium is not ready";
    case ERROR_WRITE_FAULT: return "write error";
    case ERROR_READ_FAULT: return "read error";
    case ERROR_CRC: return "data error (the medium may be damaged)";
    // Code 1006 is the engine's own; FolderFullText gives the fuller wording where the folder can
    // be examined.
    case 1006: return "a folder on the path is missing or full";
    default: return "error " + std::to_string(err);
  }
}

// Characters and forms a FAT long name cannot hold.
bool FatNameValid(const std::u16string& name, std::string* why) {
  // Checks run in this order, so an empty name is reported as invalid rather than as too long, and
  // only the first problem found is put in *why.
  if (name.empty() || name == u"." || name == u"..") {
    *why = "name not valid on FAT";
    return false;
  }
  if (name.size() > 254) {
    *why = "name too long for FAT (" + std::to_string(name.size()) + " UTF-16 units; 254 at most)";
    return false;
  }
  for (char16_t c : name) {
    // Control characters are rejected before strchr, so strchr never sees a zero character (which
    // would match its terminator). Characters at 0x80 and above skip strchr entirely, so
    // truncating them to char cannot match a forbidden ASCII character.
    if (c < 0x20 || (c < 0x80 && std::strchr("\"*/:<>?\\|", char(c)))) {
      *why = "name not valid on FAT (characters \" * / : < > ? \\ | and control characters are not allowed)";
      return false;
    }
  }
  // Checked last; the name is not empty here, so back() is valid.
  if (name.back() == u' ' || name.back() == u'.') {
    *why = "name not valid on FAT (it may not end in a blank or a dot)";
    return false;
  }
  return true;
}

// Trailing separators are stripped first, so "\\a\\b\\" gives "b". For the root "\\" the result is
// empty, which is why callers deal with the root before asking for its name.
std::u16string BaseName(const std::u16string& p) {
  std::u16string s = p;
  while (s.size() > 1 && (s.back() == u'/' || s.back() == u'\\')) s.pop_back();
  size_t slash = s.find_last_of(u"/\\");
  return slash == std::u16string::npos ? s : s.substr(slash + 1);
}

std::u16string JoinHost(const std::u16string& dir, const std::u16string& name) {
  // A directory that already ends in a separator, such as "C:\", is joined without doubling it.
  if (!dir.empty() && (dir.back() == u'/' || dir.back() == u'\\')) return dir + name;
  return dir + QxHostSeparator() + name;
}
std::u16string JoinMedium(const std::u16string& dir, const std::u16string& name) {
  // The root is the only medium folder that ends in a separator; without this case its children
  // would start with two backslashes.
  if (dir == u"\\") return u"\\" + name;
  return dir + u"\\" + name;
}

// One directory entry as an enumeration reports it. The size is 64-bit, built from the high and
// low halves; the time on the medium is local time.
struct SEntry {
  std::u16string name;
  DWORD attributes;
  uint64_t size;
  FILETIME modified;
};

// Entries of a folder (without "." and ".."; without the audit log in the
// medium's root), in natural name order, each as the enumeration gave it (no
// name is looked up again). False when the folder cannot be read.
bool ListFolder(IFilesystem* fs, const std::u16string& folder, bool isMedium, std::vector<SEntry>* out) {
  // An enumeration that finds nothing counts as an empty folder and returns true with an empty
  // list. Any other failure returns false, which callers report as an unreadable folder.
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
    // The audit log is hidden only in the medium's root; a file with the same name in another
    // folder is listed.
    if (isMedium && folder == u"\\" && IsLogName(name)) continue;
    out->push_back({name, fd.dwFileAttributes, (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow,
                    fd.ftLastWriteTime});
  } while (fs->FindNextFile(h, &fd));
  fs->FindClose(h);
  // Later sorts (SortEntries) are stable and rely on this name order to break ties.
  QxNaturalSort(out, [](const SEntry& e) -> const std::u16string& { return e.name; });
  return true;
}

// Details of one path; false when it does not exist.
bool Stat(IFilesystem* fs, const std::u16string& path, bool isMedium, SEntry* e) {
  // The root has no entry of its own to query, so it is made up: a folder with size 0 and a zero
  // time.
  if (isMedium && path == u"\\") {
    *e = {u"\\", FILE_ATTRIBUTE_DIRECTORY, 0, FILETIME{0, 0}};
    return true;
  }
  DWORD a = fs->GetFileAttributes(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  e->name = BaseName(path);
  // The name as it is stored, not as it was typed.
  if (isMedium && !QxHasWildcard(e->name)) {
    QX_FIND_DATAW fd;
    QXHANDLE h = fs->FindFirstFile(path.c_str(), &fd);
    if (h != QX_INVALID_HANDLE) {
      e->name = fd.cFileName;
      fs->FindClose(h);
    }
  }
  e->attributes = a;
  e->size = 0;
  e->modified = FILETIME{0, 0};
  // Folders keep size 0 and a zero time; only files are asked for their size and last write time.
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    FILETIME c, acc, w;
    if (fs->GetFileTimeByName(path.c_str(), &c, &acc, &w)) e->modified = w;
    e->size = fs->GetFileSizeByName(path.c_str());
  }
  return true;
}

// With needPath a bare "MEDIUM:" is refused; ls accepts it and lists the root.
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
  // The unit stays 1 and the file-size limit stays unlimited unless the caller sets them, as put
  // does from the medium; get leaves them, so for a host destination rounding changes nothing.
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
  EOverwriteRule rule = EOverwriteRule::Always;
  bool dryRun = false;        // print what would happen
  std::string report;         // --dry-run: one line per entry

  // Example: growth 10 MiB and overlap 4 MiB need 14 MiB with the temporary copy, but only 10 MiB
  // with --in-place.
  uint64_t Needed() const { return growth + (inPlace ? 0 : overlap); }
  // Rounds up to whole allocation units. With a unit of 4096: 5000 becomes 8192, 4096 stays 4096
  // and 0 stays 0.
  uint64_t Round(uint64_t n) const { return (n + unit - 1) / unit * unit; }
  // Host paths are shown as they are; medium paths get forward slashes and the "MEDIUM:" prefix.
  std::string Shown(const std::u16string& p, bool onMedium) const {
    if (!onMedium) return QxShownName(p);
    std::u16string q = p;
    std::replace(q.begin(), q.end(), u'\\', u'/');
    return medium + ":" + QxShownName(q);
  }
};

// folderMissing: the destination's folder does not exist yet (the copy
// makes it), so nothing in it does either.
bool PlanCopy(SCopyPlan& plan, const std::u16string& from, const std::u16string& to, bool isDir, std::string* why,
              int depth = 0, bool folderMissing = false, uint64_t listedSize = ~0ull) {
  // The source's last name is checked because each entry inside a copied folder keeps its name on
  // the medium; put checks a new top-level name before planning.
  if (plan.dstIsMedium && !FatNameValid(BaseName(from), why)) {
    *why = plan.Shown(from, plan.srcIsMedium) + ": " + *why;
    return false;
  }
  // In a folder the copy will create, nothing can exist yet, so the destination is not asked.
  DWORD ta = folderMissing ? INVALID_FILE_ATTRIBUTES : plan.dst->GetFileAttributes(to.c_str());
  bool exists = ta != INVALID_FILE_ATTRIBUTES;
  if (!isDir) {
    if (exists && (ta & FILE_ATTRIBUTE_DIRECTORY)) {
      *why = plan.Shown(to, plan.dstIsMedium) + ": is a folder";
      return false;
    }
    // The size the folder's listing gave, else asked.
    uint64_t size = listedSize != ~0ull ? listedSize : plan.src->GetFileSizeByName(from.c_str());
    // A size of ~0 is how the back ends report a file they cannot open; GetLastError then still
    // holds their error.
    if (size == ~0ull) {
      *why = plan.Shown(from, plan.srcIsMedium) + ": cannot open: " + ErrorText(GetLastError());
      return false;
    }
    if (size > plan.maxFile) {
      *why = plan.Shown(from, plan.srcIsMedium) + ": file too large for FAT (4 GiB limit)";
      return false;
    }
    if (exists) {
      // Planning asks the rule only with the two files' details. A file the user will be asked
      // about is planned as if it will be replaced, so the room check covers the larger case.
      EOverwriteChoice c = QxOverwriteChoice(plan.rule, plan.src, from.c_str(), plan.dst, to.c_str());
      if (c == EOverwriteChoice::Skip) {
        if (plan.dryRun) plan.report += "keep " + plan.Shown(to, plan.dstIsMedium) + " (exists)\n";
        return true;
      }
      if (plan.dryRun)
        plan.report += std::string(c == EOverwriteChoice::Ask ? "ask before replacing " : "replace ") +
                       plan.Shown(to, plan.dstIsMedium) + " with " + plan.Shown(from, plan.srcIsMedium) + "\n";
    } else if (plan.dryRun) {
      plan.report += "copy " + plan.Shown(from, plan.srcIsMedium) + " -> " + plan.Shown(to, plan.dstIsMedium) + "\n";
    }
    plan.bytes += size;
    // Example with a unit of 4096: a new file of 10000 bytes adds 12288; an old file of 3000 bytes
    // takes 4096. Growth rises by 8192 and overlap becomes at least 4096, the smaller of the two.
    // When the new file is smaller than the old one, growth is left unchanged rather than reduced.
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
  // The limit stops the recursion on folders nested more than 64 deep, such as those a loop of
  // links would produce on the host.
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
  if (!exists && plan.dryRun) plan.report += "create folder " + plan.Shown(to, plan.dstIsMedium) + "\n";
  // Example with a unit of 4096: 100 entries give 100*32*14 = 44800, which divides to 10 units;
  // one more for a new folder makes 11 units, 45056 bytes, on top of the unit added above. For an
  // existing folder, a few entries divide to 0.
  plan.growth += (entries.size() * 32 * 14 / plan.unit + (exists ? 0 : 1)) * plan.unit;
  for (const auto& e : entries) {
    // The engine leaves out names from the medium that would not stay one
    // entry of the host folder; the plan does the same.
    if (plan.srcIsMedium && !plan.dstIsMedium && QxUnsafeHostName(e.name.c_str(), kWindowsPaths)) continue;
    // So does it with links to folders, broken links, pipes and devices.
    if (e.attributes & kQxAttributeLink) {
      if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      // A link whose target cannot be asked about is left out like a broken link.
      if (plan.src->GetFileAttributes((plan.srcIsMedium ? JoinMedium(from, e.name) : JoinHost(from, e.name)).c_str()) ==
          INVALID_FILE_ATTRIBUTES)
        continue;
    }
    if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY) && (e.attributes & FILE_ATTRIBUTE_DEVICE)) continue;
    std::u16string s = plan.srcIsMedium ? JoinMedium(from, e.name) : JoinHost(from, e.name);
    std::u16string d = plan.dstIsMedium ? JoinMedium(to, e.name) : JoinHost(to, e.name);
    // A link's listed size is its own, not its target's.
    const uint64_t listed = (e.attributes & kQxAttributeLink) ? ~0ull : e.size;
    // The folder-missing flag passed down is true when this folder did not exist, so none of its
    // children are looked up on the destination.
    if (!PlanCopy(plan, s, d, (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, why, depth + 1, !exists, listed))
      return false;
  }
  return true;
}

// A folder the engine could not add an entry to (its code 1006): the
// parent is missing, or the folder is full (a FAT12/16 root holds a fixed
// number of entries; any other folder at most 65536).
std::string FolderFullText(IFilesystem* fs, const std::u16string& path) {
  // The parent is everything before the last backslash; a path directly in the root, with its only
  // backslash first, has the root as its parent.
  size_t slash = path.find_last_of(u'\\');
  std::u16string parent = slash == 0 ? u"\\" : path.substr(0, slash);
  DWORD a = parent == u"\\" ? FILE_ATTRIBUTE_DIRECTORY : fs->GetFileAttributes(parent.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return "its folder is missing";
  uint64_t n = 0;
  QX_FIND_DATAW fd;
  QXHANDLE h = fs->FindFirstFile((parent == u"\\" ? u"\\*" : parent + u"\\*").c_str(), &fd);
  if (h != QX_INVALID_HANDLE) {
    do {
      std::u16string name(fd.cFileName);
      // Every entry the enumeration returns except "." and ".." is counted, hidden ones included.
      if (name != u"." && name != u"..") ++n;
    } while (fs->FindNextFile(h, &fd));
    fs->FindClose(h);
  }
  std::string entries = std::to_string(n) + (n == 1 ? " entry" : " entries");
  if (parent == u"\\") return "the root folder is full (" + entries + "; a FAT12/16 root does not grow)";
  return "the folder is full (" + entries + ")";
}

// Example: 1 gives "1 file"; 0 and 2 take the plural, "0 files" and "2 files".
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Runs one copy through the engine. On failure *error says what went wrong
// and the return value is the exit code.
int RunCopy(SCopyPlan& plan, CConsoleCallback& cb, const std::u16string& from, const std::u16string& to, bool isDir,
            std::string* error) {
  // Both calls return ~0 on failure. The error is read straight afterwards, before any other call
  // can replace it.
  uint64_t r = isDir ? plan.src->CopyTreeTo(plan.dst, from.c_str(), to.c_str(), &cb, true, false, nullptr)
                     : plan.src->CopyFileTo(plan.dst, from.c_str(), to.c_str(), &cb, true);
  DWORD err = GetLastError();
  // A copy that finished but saw the interrupt flag still counts as interrupted.
  if (r != ~0ull && !QxInterrupted()) return QVF_EXIT_OK;
  if (QxInterrupted() || err == ERROR_CANCELLED) return QVF_EXIT_INTERRUPTED;
  // The callback names the entry where the engine stopped inside a folder copy; before any entry
  // started it is empty, and the top-level paths are used.
  const std::u16string& src = cb.CurrentSource().empty() ? from : cb.CurrentSource();
  const std::u16string& dst = cb.CurrentDestination().empty() ? to : cb.CurrentDestination();
  std::string where = plan.Shown(dst, plan.dstIsMedium);
  switch (err) {
    case ERROR_FILE_TOO_LARGE:
      *error = plan.Shown(src, plan.srcIsMedium) + ": file too large for FAT (4 GiB limit)";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: {
      // The figures are for the file that failed, not for the whole copy. When its size cannot be
      // read, the message has no figures.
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
      // The hint about --in-place appears only when the destination already exists and the copy
      // goes through a temporary file beside it.
      bool replacing = plan.dst->GetFileAttributes(dst.c_str()) != INVALID_FILE_ATTRIBUTES;
      *error = where + ": no space left" + (plan.dstIsMedium ? " on the medium" : "") + figures +
               (replacing && !plan.inPlace ? "; the old file is kept unchanged (--in-place overwrites it in place)"
                                           : "");
      break;
    }
    case 1006:
      *error = where + ": cannot copy: " + (plan.dstIsMedium ? FolderFullText(plan.dst, dst) : ErrorText(err));
      break;
    default:
      *error = where + ": cannot copy: " + ErrorText(err);
      break;
  }
  return QVF_EXIT_FAILED;
}

// The end of a copy command: what was kept after a stop or a failure.
int CopyOutcome(int rc, const std::string& error, const CConsoleCallback& cb, bool inPlace) {
  // Example: with 3 files done it reads "3 files copied before the stop are kept".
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
    // The count of kept files is added only when at least one file was finished.
    QvfFail(error + (cb.FilesDone() ? "; " + kept("failure") : std::string()));
    return rc;
  }
  return QVF_EXIT_OK;
}

// The room check before a copy: "N needed, M free".
bool RoomFor(const SCopyPlan& plan, uint64_t free, const std::string& where, std::string* why) {
  // Example: 14 MiB needed with 12 MiB free fails. When the growth alone, say 10 MiB, fits, the
  // message adds that --in-place would need only 10 MiB.
  if (plan.Needed() <= free) return true;
  *why = where + ": no space left" + (plan.dstIsMedium ? " on the medium" : "") + " (" + FormatSize(plan.Needed()) +
         " needed, " + FormatSize(free) + " free)";
  if (plan.overwrites && !plan.inPlace && plan.growth <= free)
    *why += "; replacing " + Count(plan.overwrites, "file", "files") +
            " safely needs room beside the old copy (--in-place needs " + FormatSize(plan.growth) + ")";
  return false;
}

// ---- ls ----------------------------------------------------------------------

struct SListTotals {
  // Counted over what is listed, after hidden and system entries are dropped, across every folder
  // a recursive listing visits.
  uint64_t files = 0, folders = 0, bytes = 0;
};

std::string SizeText(uint64_t n, bool human) {
  char size[24];
  // Divides by 1024 until below 1024 or up to T. Example: 1536 becomes "1.5K", right-aligned in 12
  // columns. Values under 1024 fall through to plain bytes, also 12 columns wide.
  if (human) {
    const char* units = "BKMGT";
    double v = double(n);
    int u = 0;
    while (v >= 1024 && u < 4) {
      v /= 1024;
      ++u;
    }
    if (u > 0) {
      std::snprintf(size, sizeof size, "%11.1f%c", v, units[u]);
      return size;
    }
  }
  std::string text;
  AppendNumber(&text, n, 12, ' ');
  return text;
}

// The order --sort and -r ask for, of entries in natural name order
// (ListFolder's): by size or time, largest or newest first, equal ones
// keeping their name order.
void SortEntries(std::vector<SEntry>* entries, const SListOptions& o) {
  // The 64-bit time is built from the two halves of FILETIME, so later times compare larger.
  auto time = [](const SEntry& e) { return (uint64_t(e.modified.dwHighDateTime) << 32) | e.modified.dwLowDateTime; };
  // "name" sorts nothing, since the list is already in natural name order; stable_sort keeps that
  // order among equal sizes or times.
  if (o.sort == "size")
    std::stable_sort(entries->begin(), entries->end(), [](const SEntry& a, const SEntry& b) { return a.size > b.size; });
  else if (o.sort == "time")
    std::stable_sort(entries->begin(), entries->end(),
                     [&](const SEntry& a, const SEntry& b) { return time(a) > time(b); });
  // The reversal comes after sorting, so -r gives smallest or oldest first, or names in reverse.
  if (o.reverse) std::reverse(entries->begin(), entries->end());
}

// Like ShownOn but without the medium prefix; used in listings and JSON paths.
std::string SlashPath(const std::u16string& p) {
  std::u16string q = p;
  std::replace(q.begin(), q.end(), u'\\', u'/');
  return QxShownName(q);
}

std::string LongLine(const SEntry& e, bool human) {
  bool dir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The blank size field for folders is the same 12 columns as SizeText, so the time column lines
  // up.
  return AttrText(e.attributes) + " " + (dir ? std::string(12, ' ') : SizeText(e.size, human)) + "  " +
         LocalText(e.modified) + "  " + QxShownName(e.name) + (dir ? "/" : "") + "\n";
}

void ListInto(IFilesystem* fs, const std::u16string& folder, const SListOptions& o, nlohmann::json* arr,
              std::string* text, SListTotals* totals, int depth) {
  std::vector<SEntry> entries;
  // A folder that cannot be read is named in text output only; JSON output simply lacks its
  // entries, and a recursive listing goes on with the rest.
  if (!ListFolder(fs, folder, true, &entries)) {
    if (!o.json) *text += SlashPath(folder) + ": cannot read folder\n";
    return;
  }
  if (!o.all)
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const SEntry& e) {
                                   return (e.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
                                 }),
                  entries.end());
  SortEntries(&entries, o);
  // A header per folder only when recursive; each header after the first is preceded by a blank
  // line.
  if (!o.json && o.recursive) *text += (depth ? "\n" : "") + SlashPath(folder) + ":\n";
  for (const auto& e : entries) {
    bool dir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (dir) ++totals->folders;
    else {
      ++totals->files;
      totals->bytes += e.size;
    }
    if (o.json) {
      nlohmann::json j;
      j["path"] = SlashPath(JoinMedium(folder, e.name));
      j["name"] = U8(e.name);
      j["type"] = dir ? "folder" : "file";
      j["size"] = e.size;
      j["modified"] = IsoUtcFromLocal(e.modified);
      // The folder letter is dropped; the type field already says it.
      j["attributes"] = AttrText(e.attributes).substr(1);
      arr->push_back(j);
    } else {
      *text += LongLine(e, o.human);
    }
  }
  // Subfolders are visited after all of this folder's lines, so each folder's block stays
  // together. Below depth 64 the listing stops without a message.
  if (o.recursive && depth < 64)
    for (const auto& e : entries)
      if (e.attributes & FILE_ATTRIBUTE_DIRECTORY)
        ListInto(fs, JoinMedium(folder, e.name), o, arr, text, totals, depth + 1);
}

}  // namespace

namespace {

// A path of the medium as the user sees it: "MEDIUM:/a/b".
std::string ShownOn(const std::string& medium, const std::u16string& path) {
  std::u16string q = path;
  std::replace(q.begin(), q.end(), u'\\', u'/');
  return medium + ":" + QxShownName(q);
}

// Both separators count, so "DEST/" and "DEST\" are read as asking for a folder.
bool EndsWithSlash(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// The paths a MEDIUM:PATH names: itself, or with "*" or "?" in its last step
// the entries of its folder whose names match, without regard to case (the
// audit log never matches). Empty with *why set when nothing is there.
std::vector<SEntry> Expand(IFilesystem* fs, const std::u16string& path, std::vector<std::u16string>* paths,
                           std::string* why, const std::string& shown) {
  std::vector<SEntry> out;
  paths->clear();
  std::u16string name = BaseName(path);
  // Wildcards are honoured only in the last step, and never for the root.
  if (path != u"\\" && QxHasWildcard(name)) {
    size_t slash = path.find_last_of(u'\\');
    std::u16string folder = slash == 0 ? u"\\" : path.substr(0, slash);
    std::vector<SEntry> all;
    SEntry fe;
    // The folder of the pattern must exist and be a folder; otherwise nothing is matched and the
    // folder is named as missing.
    if (!Stat(fs, folder, true, &fe) || !(fe.attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !ListFolder(fs, folder, true, &all)) {
      *why = shown + ": no such folder";
      return out;
    }
    for (const auto& e : all) {
      // ListFolder has already dropped the audit log from the root, so no pattern can select it.
      if (!QxNameMatches(name, e.name)) continue;
      out.push_back(e);
      paths->push_back(JoinMedium(folder, e.name));
    }
    if (out.empty()) *why = shown + ": no match";
    return out;
  }
  SEntry e;
  // A last step that is a log name reads as missing. Any other path yields at most one entry, with
  // the name as Stat found it stored.
  if ((path != u"\\" && IsLogName(name)) || !Stat(fs, path, true, &e)) {
    *why = shown + ": no such file or folder";
    return out;
  }
  out.push_back(e);
  paths->push_back(path);
  return out;
}

// Entries the engine left out of a copy, each named on stderr; the count.
size_t ReportSkipped(const CConsoleCallback& cb, bool fromMedium, const std::string& medium) {
  // Each entry is a path with a reason code; medium paths are shown as MEDIUM:/..., host paths
  // through the callback.
  for (const auto& s : cb.Skipped())
    QxWriteErr("qvf: " + (fromMedium ? ShownOn(medium, s.first) : cb.Shown(s.first, false)) +
               ": skipped: " + QxUnsafeNameText(s.second) + "\n");
  return cb.Skipped().size();
}

// The summary of -n / -u and of entries left out; the final exit code.
int CopySummary(int rc, const CConsoleCallback& cb, const SCopyOptions& o, bool fromMedium, const std::string& medium,
                size_t skippedBefore) {
  // Failures and interruptions have already been reported by CopyOutcome and pass through
  // unchanged.
  if (rc != QVF_EXIT_OK) return rc;
  size_t skipped = ReportSkipped(cb, fromMedium, medium) + skippedBefore;
  // The count of files kept by -n or -u is shown only if something was kept and either -v was
  // given or standard error is a terminal; --quiet silences it.
  if (!o.quiet && cb.FilesKept() && (o.verbose || QxIsTerminal(EStream::Err)))
    QxWriteErr("qvf: " + Count(cb.FilesDone(), "file", "files") + " copied, " +
               Count(cb.FilesKept(), "existing file", "existing files") + " kept\n");
  // Entries left out make the run partial even though every copy that was started succeeded.
  if (skipped) {
    QvfFail(Count(cb.FilesDone(), "file", "files") + " copied; " + Count(skipped, "entry", "entries") + " left out");
    return QVF_EXIT_PARTIAL;
  }
  return QVF_EXIT_OK;
}

// "get ... -" and "cat": the file's bytes to standard output, recorded as a
// copy to "(standard output)".
int CopyToStdout(CVolume* vol, IFilesystem* fs, const std::u16string& path, const std::string& shown) {
  // The file is read in 64 KiB pieces until a read returns 0 bytes. Interruption is checked before
  // each piece, so a stop leaves output that ends on a piece boundary.
  QXHANDLE h = fs->CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return QvfFail(shown + ": cannot open: " + ErrorText(GetLastError()));
  std::vector<uint8_t> buf(65536);
  int rc = QVF_EXIT_OK;
  for (;;) {
    if (QxInterrupted()) {
      rc = QVF_EXIT_INTERRUPTED;
      QvfFail("interrupted");
      break;
    }
    DWORD got = 0;
    if (!fs->ReadFile(h, buf.data(), DWORD(buf.size()), &got)) {
      rc = QvfFail(shown + ": cannot read: " + ErrorText(GetLastError()));
      break;
    }
    if (got == 0) break;
    if (!QxWriteStdoutBytes(buf.data(), got)) {
      rc = QvfFail(shown + ": standard output closed");
      break;
    }
  }
  fs->CloseHandle(h);
  // The buffer is zeroed before the vector frees it.
  std::fill(buf.begin(), buf.end(), uint8_t(0));
  // The copy is recorded only when the whole file was written; an interrupted or failed stream
  // leaves no record.
  if (rc == QVF_EXIT_OK) vol->Record(AUDIT_ACTION_COPY_OUT, path, u"(standard output)");
  return rc;
}

}  // namespace

int CmdLs(const SListOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, false, &mp)) return QVF_EXIT_USAGE;
  // --sort is checked before passwords are asked for or the medium is opened.
  if (o.sort != "name" && o.sort != "size" && o.sort != "time")
    return QvfUsage("--sort " + o.sort + ": expected name, size or time");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, EAccess::Read, &vol)) return rc;
  const std::string& medium = mp.medium;
  IFilesystem* fs = vol->FileSystem();
  std::u16string path = MediumPath16(mp.path);
  std::vector<std::u16string> paths;
  std::string why;
  std::vector<SEntry> found = Expand(fs, path, &paths, &why, o.target);
  if (found.empty()) return Finish(vol, medium, QvfFail(why));
  nlohmann::json arr = nlohmann::json::array();
  std::string text;
  SListTotals totals;
  // A single folder is listed by its contents. Several matches, or a file, are listed as entries,
  // so a pattern that matches folders shows the folders themselves, not what is inside them.
  if (found.size() == 1 && (found[0].attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ListInto(fs, paths[0], o, &arr, &text, &totals, 0);
  } else {
    for (size_t i = 0; i < found.size(); ++i) {
      const SEntry& e = found[i];
      bool dir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (dir) ++totals.folders;
      else {
        ++totals.files;
        totals.bytes += e.size;
      }
      if (o.json) {
        arr.push_back({{"path", SlashPath(paths[i])}, {"name", U8(e.name)}, {"type", dir ? "folder" : "file"},
                       {"size", e.size}, {"modified", IsoUtcFromLocal(e.modified)},
                       {"attributes", AttrText(e.attributes).substr(1)}});
      } else {
        text += LongLine(e, o.human);
      }
    }
  }
  if (!o.json) {
    // The end line, as mdir ends its listing.
    int64_t free = fs->GetFreeSpace();
    text += Count(totals.files, "file", "files") + ", " + Count(totals.folders, "folder", "folders") + ", " +
            (o.human ? FormatSize(totals.bytes) : Count(totals.bytes, "byte", "bytes")) +
            (free >= 0 ? "; " + (o.human ? FormatSize(uint64_t(free)) : Count(uint64_t(free), "byte", "bytes")) + " free"
                       : std::string()) +
            "\n";
  }
  QxWriteOut(o.json ? QxJsonText(arr) : text);
  return Finish(vol, medium, QVF_EXIT_OK);
}

int CmdGet(const SCopyOptions& o) {
  std::vector<CMediumPath> mps;
  for (const auto& a : o.sources) {
    CMediumPath mp;
    if (!ParseTarget(a, true, &mp)) return QVF_EXIT_USAGE;
    // Every source must name the same medium, since one volume is opened for the whole command.
    if (!mps.empty() && mp.medium != mps[0].medium) return QvfUsage(a + ": get copies from one medium at a time");
    mps.push_back(mp);
  }
  if (mps.empty()) return QvfUsage("get needs MEDIUM:PATH");
  const std::string& medium = mps[0].medium;
  const bool toStdout = o.toStdout || o.dest == "-";
  const std::string destArg = o.dest.empty() ? "." : o.dest;
  // -i needs a terminal on standard input; this is refused before the medium is opened.
  if (o.overwrite == EOverwriteRule::Ask && !QxIsTerminal(EStream::In))
    return QvfUsage("-i asks on the terminal, and standard input is not one (use -n or -u)");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  CWin32FileSystem host;
  std::unique_ptr<CVolume> vol;
  // A dry run opens the medium read-only; a real get opens it with access to record in the audit
  // log.
  if (int rc = QvfOpenVolume(medium, o.dryRun ? EAccess::Read : EAccess::ReadAudit, &vol)) return rc;
  IFilesystem* fs = vol->FileSystem();

  // Every source, patterns expanded.
  std::vector<std::u16string> srcs;
  std::vector<SEntry> entries;
  // All sources are expanded, and folders checked against -R, before anything is copied, so a
  // missing source stops the command with nothing written.
  for (size_t i = 0; i < mps.size(); ++i) {
    std::vector<std::u16string> paths;
    std::string why;
    std::vector<SEntry> found = Expand(fs, MediumPath16(mps[i].path), &paths, &why, o.sources[i]);
    if (found.empty()) return Finish(vol, medium, QvfFail(why));
    for (size_t k = 0; k < found.size(); ++k) {
      bool dir = (found[k].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (dir && !o.recursive) return Finish(vol, medium, QvfFail(ShownOn(medium, paths[k]) + ": is a folder (use -R)"));
      srcs.push_back(paths[k]);
      entries.push_back(found[k]);
    }
  }

  // Every source must be a file before any byte is written to standard output.
  if (toStdout) {
    for (size_t i = 0; i < srcs.size(); ++i)
      if (entries[i].attributes & FILE_ATTRIBUTE_DIRECTORY)
        return Finish(vol, medium, QvfFail(ShownOn(medium, srcs[i]) + ": is a folder; only files go to standard output"));
    if (o.dryRun) {
      for (const auto& p : srcs) QxWriteErr("qvf: would write " + ShownOn(medium, p) + " to standard output\n");
      return Finish(vol, medium, QVF_EXIT_OK);
    }
    for (const auto& p : srcs)
      if (int rc = CopyToStdout(vol.get(), fs, p, ShownOn(medium, p))) return Finish(vol, medium, rc);
    return Finish(vol, medium, QVF_EXIT_OK);
  }

  std::u16string dest = HostPath(destArg);
  DWORD da = host.GetFileAttributes(dest.c_str());
  // A destination that exists as a folder takes the sources under their own names; otherwise the
  // one source is copied to the destination path itself.
  bool destDir = da != INVALID_FILE_ATTRIBUTES && (da & FILE_ATTRIBUTE_DIRECTORY);
  // As cp: "DEST/" must be a folder that is there; several sources need one.
  if (!destDir && EndsWithSlash(destArg))
    return Finish(vol, medium, QvfFail(destArg + ": not a folder (no such folder)"));
  if (!destDir && srcs.size() > 1)
    return Finish(vol, medium, QvfFail(destArg + ": not a folder (several sources go into a folder)"));

  SCopyPlan plan(fs, true, &host, false);
  plan.inPlace = o.inPlace;
  plan.medium = medium;
  plan.rule = o.overwrite;
  plan.dryRun = o.dryRun;
  std::vector<std::u16string> targets;
  size_t unsafe = 0;
  std::string why;
  for (size_t i = 0; i < srcs.size(); ++i) {
    std::u16string target = dest;
    // The root as a source is copied into the destination folder itself; it has no name to add.
    if (destDir && srcs[i] != u"\\") {
      // An unsafe name gets an empty target so targets stay aligned with srcs; the copy loop skips
      // it, and the count is passed to CopySummary.
      if (int bad = QxUnsafeHostName(entries[i].name.c_str(), kWindowsPaths)) {
        QxWriteErr("qvf: " + ShownOn(medium, srcs[i]) + ": skipped: " + QxUnsafeNameText(bad) + "\n");
        ++unsafe;
        targets.push_back(u"");
        continue;
      }
      target = JoinHost(dest, entries[i].name);
    }
    targets.push_back(target);
    if (!PlanCopy(plan, srcs[i], target, (entries[i].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, &why))
      return Finish(vol, medium, QvfFail(why));
  }
  if (o.dryRun) {
    QxWriteOut(plan.report);
    return Finish(vol, medium, QVF_EXIT_OK);
  }
  // Room on the host.
  std::error_code ec;
  // Free space is asked of the destination folder, or of the parent of a destination file; "." is
  // used when the parent is empty. If the host cannot tell, the room check is skipped.
  std::filesystem::path hostDir = std::filesystem::u8path(destDir ? destArg : U8(dest));
  if (!destDir) hostDir = hostDir.parent_path().empty() ? std::filesystem::path(".") : hostDir.parent_path();
  auto space = std::filesystem::space(hostDir, ec);
  if (!ec && !RoomFor(plan, space.available, destArg, &why)) return Finish(vol, medium, QvfFail(why));

  // The audit log stays on the medium.
  if (std::find(srcs.begin(), srcs.end(), u"\\") != srcs.end())
    fs->SetFileFilter([](void*, const char16_t* name) { return !QxIsAuditLogName(name); }, nullptr);
  // As in put, the in-place flag goes to the file system the copy starts from.
  fs->SetOverwriteInPlace(o.inPlace);
  CProgress progress(plan.bytes, !o.quiet);
  CConsoleCallback cb(CConsoleCallback::EJob::CopyOut, vol.get(), &progress);
  cb.SetOverwriteRule(o.overwrite);
  cb.SetMediumName(medium);
  cb.SetVerbose(o.verbose);
  std::string error;
  int rc = QVF_EXIT_OK;
  // The loop stops at the first failure; later sources are not started.
  for (size_t i = 0; i < srcs.size() && rc == QVF_EXIT_OK; ++i) {
    if (targets[i].empty()) continue;
    rc = RunCopy(plan, cb, srcs[i], targets[i], (entries[i].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, &error);
  }
  progress.Finish();
  rc = CopyOutcome(rc, error, cb, o.inPlace);
  return Finish(vol, medium, CopySummary(rc, cb, o, true, medium, unsafe));
}

int CmdPut(const SCopyOptions& o) {
  // The last argument is always the destination, so at least one source and a destination are
  // needed.
  if (o.sources.size() < 2) return QvfUsage("put needs SRC... MEDIUM:DEST");
  CMediumPath mp;
  const std::string& destArg = o.sources.back();
  if (!ParseTarget(destArg, false, &mp)) return QVF_EXIT_USAGE;
  if (o.overwrite == EOverwriteRule::Ask && !QxIsTerminal(EStream::In))
    return QvfUsage("-i asks on the terminal, and standard input is not one (use -n or -u)");
  CWin32FileSystem host;
  // Sources first: they must exist, folders need -R; what is no file or
  // folder is left out with a word.
  struct SSource {
    std::u16string path;
    bool dir;
    bool stdinData;
  };
  std::vector<SSource> sources;
  size_t leftOut = 0;
  bool fromStdin = false;
  for (size_t i = 0; i + 1 < o.sources.size(); ++i) {
    const std::string& arg = o.sources[i];
    if (arg == "-") {
      // Only one "-" is allowed, and it cannot share standard input with a password read from
      // there.
      if (fromStdin) return QvfUsage("-: standard input can be read only once");
      if (o.pwd.stdinMode)
        return QvfUsage("put -: standard input carries the data; give the password on the terminal or with "
                        "--password-file");
      fromStdin = true;
      sources.push_back({u"(standard input)", false, true});
      continue;
    }
    std::u16string s = HostPath(arg);
    std::error_code ec;
    auto path = std::filesystem::u8path(arg);
    // symlink_status sees the link itself and status sees its target: the link exists but its
    // target does not means a broken link, which is left out with a word. A missing path stops the
    // command.
    auto lst = std::filesystem::symlink_status(path, ec);
    auto st = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(lst)) return QvfFail(arg + ": no such file or folder");
    if (!std::filesystem::exists(st)) {
      QxWriteErr("qvf: " + arg + ": skipped: " + QxUnsafeNameText(SKIP_BROKEN_LINK) + "\n");
      ++leftOut;
      continue;
    }
    bool dir = std::filesystem::is_directory(st);
    // Pipes, devices and other special files are left out; only regular files and folders are
    // copied.
    if (!dir && !std::filesystem::is_regular_file(st)) {
      QxWriteErr("qvf: " + arg + ": skipped: " + QxUnsafeNameText(SKIP_NOT_REGULAR) + "\n");
      ++leftOut;
      continue;
    }
    if (dir && !o.recursive) return QvfFail(arg + ": is a folder (use -R)");
    sources.push_back({s, dir, false});
  }
  // When every source was left out, nothing is opened and the run is partial.
  if (sources.empty()) {
    QvfFail("nothing copied; " + Count(leftOut, "entry", "entries") + " left out");
    return QVF_EXIT_PARTIAL;
  }
  // Standard input is read whole before the medium is opened (a medium
  // file holds at most 4 GiB; memory is the bound here).
  std::unique_ptr<CMemoryFileSource> input;
  if (fromStdin && !o.dryRun) {
    std::vector<uint8_t> data;
    bool tooLarge = false;
    // The limit is 1 GiB in a 32-bit process, and otherwise 0xFFFFFFFF bytes, one less than 4 GiB.
    const uint64_t limit = sizeof(void*) == 4 ? (uint64_t(1) << 30) : 0xFFFFFFFFull;
    if (!QxReadStdinAll(&data, limit, &tooLarge))
      return QvfFail(tooLarge ? "-: standard input is larger than a file on the medium may be here (" +
                                    FormatSize(limit) + ")"
                              : std::string("-: standard input cannot be read"));
    // The memory source takes the data by move and later acts as the file system of the copy.
    input.reset(new CMemoryFileSource(u"(standard input)", std::move(data)));
  }
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  // The password comes from the terminal or --password-file, never from
  // the data on standard input.
  CPasswordSource::SetStdinCarriesData(fromStdin);
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, o.dryRun ? EAccess::Read : EAccess::Write, &vol)) return rc;
  IFilesystem* fs = vol->FileSystem();
  const std::string& medium = mp.medium;
  std::u16string dir = MediumPath16(mp.path);
  DWORD da = dir == u"\\" ? FILE_ATTRIBUTE_DIRECTORY : fs->GetFileAttributes(dir.c_str());
  bool intoFolder = da != INVALID_FILE_ATTRIBUTES && (da & FILE_ATTRIBUTE_DIRECTORY);
  // One source and a DEST that is no folder: the copy takes DEST's name, as
  // cp does, when DEST's folder is there ("DEST/" must be a folder).
  std::u16string newName;
  if (!intoFolder) {
    // Without a folder at DEST, there must be exactly one source, a path, and no trailing slash.
    if (EndsWithSlash(destArg) || sources.size() > 1 || !mp.hasPath)
      return Finish(vol, medium, QvfFail(destArg + ": no such folder on the medium"));
    size_t slash = dir.find_last_of(u'\\');
    std::u16string parent = slash == 0 ? u"\\" : dir.substr(0, slash);
    DWORD pa = parent == u"\\" ? FILE_ATTRIBUTE_DIRECTORY : fs->GetFileAttributes(parent.c_str());
    if (pa == INVALID_FILE_ATTRIBUTES || !(pa & FILE_ATTRIBUTE_DIRECTORY))
      return Finish(vol, medium, QvfFail(ShownOn(medium, parent) + ": no such folder on the medium"));
    // An existing file at DEST may be replaced by a file but not by a folder.
    if (da != INVALID_FILE_ATTRIBUTES && sources[0].dir)
      return Finish(vol, medium, QvfFail(destArg + ": exists and is not a folder"));
    // Example: "put a.txt M:/docs/new.txt", with /docs a folder and new.txt absent, gives dir
    // "\\docs" and the new name "new.txt".
    newName = dir.substr(slash + 1);
    dir = parent;
  }
  std::vector<std::u16string> targets;
  for (const auto& s : sources) {
    std::u16string name = newName.empty() ? BaseName(s.path) : newName;
    // Standard input has no name of its own, so its destination must name the file.
    if (s.stdinData && newName.empty())
      return Finish(vol, medium, QvfUsage("-: standard input needs a file name: put - MEDIUM:/folder/NAME"));
    std::string why;
    if (!FatNameValid(name, &why)) return Finish(vol, medium, QvfFail(ShownOn(medium, JoinMedium(dir, name)) + ": " + why));
    if (dir == u"\\" && IsLogName(name))
      return Finish(vol, medium, QvfFail(ShownOn(medium, JoinMedium(dir, name)) + ": name reserved on the medium"));
    targets.push_back(JoinMedium(dir, name));
  }

  std::string why;
  // Each plan gets the medium's allocation unit (at least 1, so Round never divides by zero), its
  // largest file size and the command's options.
  auto planFor = [&](IFilesystem* src) {
    SCopyPlan plan(src, false, fs, true);
    plan.unit = std::max<uint64_t>(1, fs->AllocationUnit());
    plan.maxFile = fs->MaxFileSize();
    plan.inPlace = o.inPlace;
    plan.medium = medium;
    plan.rule = o.overwrite;
    plan.dryRun = o.dryRun;
    return plan;
  };
  SCopyPlan plan = planFor(&host);
  for (size_t i = 0; i < sources.size(); ++i) {
    // In a dry run standard input was never read, so it is reported without planning. Otherwise it
    // is planned against the memory source and its figures are folded in: bytes and growth added,
    // the largest overlap kept.
    if (sources[i].stdinData) {
      if (o.dryRun) {
        plan.report += "copy standard input -> " + ShownOn(medium, targets[i]) + "\n";
        continue;
      }
      SCopyPlan p2 = planFor(input.get());
      if (!PlanCopy(p2, sources[i].path, targets[i], false, &why)) return Finish(vol, medium, QvfFail(why));
      plan.bytes += p2.bytes;
      plan.growth += p2.growth;
      plan.overlap = std::max(plan.overlap, p2.overlap);
      plan.overwrites += p2.overwrites;
      continue;
    }
    if (!PlanCopy(plan, sources[i].path, targets[i], sources[i].dir, &why)) return Finish(vol, medium, QvfFail(why));
  }
  if (o.dryRun) {
    QxWriteOut(plan.report);
    return Finish(vol, medium, QVF_EXIT_OK);
  }
  int64_t free = fs->GetFreeSpace();
  // The check runs only when the medium reports its free space.
  if (free >= 0 && !RoomFor(plan, uint64_t(free), destArg, &why)) return Finish(vol, medium, QvfFail(why));

  host.SetOverwriteInPlace(o.inPlace);
  if (input) input->SetOverwriteInPlace(o.inPlace);
  CProgress progress(plan.bytes, !o.quiet);
  CConsoleCallback cb(CConsoleCallback::EJob::CopyIn, vol.get(), &progress);
  cb.SetOverwriteRule(o.overwrite);
  cb.SetMediumName(medium);
  cb.SetVerbose(o.verbose);
  std::string error;
  int rc = QVF_EXIT_OK;
  for (size_t i = 0; i < sources.size() && rc == QVF_EXIT_OK; ++i) {
    if (sources[i].stdinData) {
      SCopyPlan p2 = planFor(input.get());
      // The stdin copy runs through a plan whose source is the memory data, so RunCopy reads sizes
      // and names from that source.
      rc = RunCopy(p2, cb, sources[i].path, targets[i], false, &error);
    } else {
      rc = RunCopy(plan, cb, sources[i].path, targets[i], sources[i].dir, &error);
    }
  }
  progress.Finish();
  rc = CopyOutcome(rc, error, cb, o.inPlace);
  return Finish(vol, medium, CopySummary(rc, cb, o, false, medium, leftOut));
}

int CmdRm(const SPathOptions& o) {
  std::vector<CMediumPath> mps;
  for (const auto& a : o.targets) {
    CMediumPath mp;
    if (!ParseTarget(a, true, &mp)) return QVF_EXIT_USAGE;
    if (!mps.empty() && mp.medium != mps[0].medium) return QvfUsage(a + ": rm works on one medium at a time");
    // The root is refused before the medium is opened.
    if (MediumPath16(mp.path) == u"\\") return QvfFail(a + ": the root cannot be deleted");
    mps.push_back(mp);
  }
  if (mps.empty()) return QvfUsage("rm needs MEDIUM:PATH");
  const std::string& medium = mps[0].medium;
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(medium, o.dryRun ? EAccess::Read : EAccess::Write, &vol)) return rc;
  IFilesystem* fs = vol->FileSystem();
  std::vector<std::u16string> paths;
  std::vector<SEntry> entries;
  // Every target is expanded and checked before anything is deleted, so a missing one stops the
  // command with nothing changed.
  for (size_t i = 0; i < mps.size(); ++i) {
    std::vector<std::u16string> p;
    std::string why;
    std::vector<SEntry> found = Expand(fs, MediumPath16(mps[i].path), &p, &why, o.targets[i]);
    if (found.empty()) return Finish(vol, medium, QvfFail(why));
    for (size_t k = 0; k < found.size(); ++k) {
      bool isDir = (found[k].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Without -R a folder may still be removed when it is empty, or when its contents cannot be
      // listed.
      if (isDir && !o.recursive) {
        std::vector<SEntry> inside;
        if (ListFolder(fs, p[k], true, &inside) && !inside.empty())
          return Finish(vol, medium, QvfFail(ShownOn(medium, p[k]) + ": folder not empty (use -R)"));
      }
      paths.push_back(p[k]);
      entries.push_back(found[k]);
    }
  }
  if (o.dryRun) {
    std::string text;
    for (size_t i = 0; i < paths.size(); ++i)
      text += std::string("delete ") + ((entries[i].attributes & FILE_ATTRIBUTE_DIRECTORY) ? "folder " : "") +
              ShownOn(medium, paths[i]) + "\n";
    QxWriteOut(text);
    return Finish(vol, medium, QVF_EXIT_OK);
  }
  CConsoleCallback cb(CConsoleCallback::EJob::Delete, vol.get(), nullptr);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::u16string& path = paths[i];
    bool isDir = (entries[i].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folders always go through DeleteTree; the callback counts what is removed and collects what
    // is not.
    bool ok = isDir ? fs->DeleteTree(path.c_str(), &cb) : fs->DeleteFileCb(path.c_str(), &cb);
    DWORD err = GetLastError();
    if (ok) {
      if (o.verbose) QxWriteOut("deleted " + ShownOn(medium, path) + "\n");
      continue;
    }
    std::string deleted = Count(cb.EntriesDeleted(), "entry", "entries") + " deleted";
    // The comma expression prints the message and then returns the interrupted code.
    if (QxInterrupted() || err == ERROR_CANCELLED)
      return Finish(vol, medium,
                    (QvfFail("interrupted; " + deleted + " before the stop; the volume is consistent"),
                     QVF_EXIT_INTERRUPTED));
    // Entries the engine could not remove; their folders stay with them.
    const auto& left = cb.NotDeleted();
    // The last entry the engine could not remove is named, or the target itself when none was
    // collected.
    std::string first = ShownOn(medium, left.empty() ? path : left.back());
    // Nothing deleted is a plain failure; once something is gone, the result is partial, and later
    // targets are not tried.
    if (cb.EntriesDeleted() == 0) return Finish(vol, medium, QvfFail(first + ": cannot delete: " + ErrorText(err)));
    for (auto it = left.rbegin(); it != left.rend(); ++it) QxWriteErr("qvf: " + ShownOn(medium, *it) + ": not deleted\n");
    QvfFail(first + ": cannot delete: " + ErrorText(err) + "; " + deleted + ", " +
            Count(left.size(), "entry", "entries") + " left");
    return Finish(vol, medium, QVF_EXIT_PARTIAL);
  }
  return Finish(vol, medium, QVF_EXIT_OK);
}

int CmdMkdir(const SPathOptions& o) {
  CMediumPath mp;
  if (!ParseTarget(o.target, true, &mp)) return QVF_EXIT_USAGE;
  std::u16string path = MediumPath16(mp.path);
  std::string why;
  if (path == u"\\") {
    // With -p the root counts as already made; the medium is not even opened.
    if (o.parents) return QVF_EXIT_OK;
    return QvfFail(o.target + ": already exists");
  }
  // The last name is checked before opening, so an invalid name fails without asking for a
  // password.
  if (!FatNameValid(BaseName(path), &why)) return QvfFail(o.target + ": " + why);
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(mp.medium, EAccess::Write, &vol)) return rc;
  const std::string& medium = mp.medium;
  IFilesystem* fs = vol->FileSystem();
  // Each step in turn: with -p the missing ones are made, without it only
  // the last.
  std::u16string at;
  // Starts after the leading backslash. Example: "\\a\\b" yields step "a" at "\\a", then step "b"
  // at "\\a\\b", which is the last step.
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t next = path.find(u'\\', pos);
    if (next == std::u16string::npos) next = path.size();
    std::u16string step = path.substr(pos, next - pos);
    at += u"\\" + step;
    pos = next + 1;
    const bool last = next == path.size();
    // The sizes are equal only for a step directly in the root, the only place the log name is
    // reserved.
    if (at.size() == 1 + step.size() && IsLogName(step))
      return Finish(vol, medium, QvfFail(ShownOn(medium, at) + ": name reserved on the medium"));
    DWORD a = fs->GetFileAttributes(at.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
      if (!(a & FILE_ATTRIBUTE_DIRECTORY))
        return Finish(vol, medium, QvfFail(ShownOn(medium, at) + ": exists and is not a folder"));
      if (last && !o.parents) return Finish(vol, medium, QvfFail(ShownOn(medium, at) + ": already exists"));
      // An existing folder is passed over: for a parent in any case, and for the last step only
      // with -p.
      continue;
    }
    if (!last && !o.parents)
      return Finish(vol, medium, QvfFail(ShownOn(medium, at) + ": no such folder (use -p to make missing parents)"));
    if (!FatNameValid(step, &why)) return Finish(vol, medium, QvfFail(ShownOn(medium, at) + ": " + why));
    if (!fs->CreateDirectory(at.c_str(), nullptr)) {
      DWORD err = GetLastError();
      std::string text = err == 1006 ? FolderFullText(fs, at) : "cannot create folder: " + ErrorText(err);
      return Finish(vol, medium, QvfFail(ShownOn(medium, at) + ": " + text));
    }
    // Each folder made is recorded in the audit log on its own, so -p on "\\a\\b" can add two
    // records.
    vol->Record(AUDIT_ACTION_CREATE, at, u"");
    if (o.verbose) QxWriteOut("created folder " + ShownOn(medium, at) + "\n");
  }
  return Finish(vol, medium, QVF_EXIT_OK);
}

int CmdMv(const SPathOptions& o) {
  CMediumPath from, to;
  if (!ParseTarget(o.target, true, &from) || !ParseTarget(o.second, true, &to)) return QVF_EXIT_USAGE;
  // Moving between media is refused; only a rename within one volume is done.
  if (from.medium != to.medium) return QvfUsage(o.second + ": mv works within one medium");
  std::u16string oldPath = MediumPath16(from.path), newPath = MediumPath16(to.path);
  if (oldPath == u"\\") return QvfFail(o.target + ": the root cannot be moved");
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(from.medium, o.dryRun ? EAccess::Read : EAccess::Write, &vol)) return rc;
  IFilesystem* fs = vol->FileSystem();
  const std::string& medium = from.medium;
  SEntry e;
  if (IsLogName(BaseName(oldPath)) || !Stat(fs, oldPath, true, &e))
    return Finish(vol, medium, QvfFail(o.target + ": no such file or folder"));
  DWORD ta = newPath == u"\\" ? FILE_ATTRIBUTE_DIRECTORY : fs->GetFileAttributes(newPath.c_str());
  // A destination that is a folder takes the entry under its stored name, as Stat read it.
  if (ta != INVALID_FILE_ATTRIBUTES && (ta & FILE_ATTRIBUTE_DIRECTORY)) newPath = JoinMedium(newPath, e.name);
  std::string why;
  if (!FatNameValid(BaseName(newPath), &why)) return Finish(vol, medium, QvfFail(o.second + ": " + why));
  if (IsLogName(BaseName(newPath))) return Finish(vol, medium, QvfFail(o.second + ": name reserved on the medium"));
  // Example: moving "\\a" to "\\a\\b" is refused, while "\\ab" is allowed, since the character
  // after the old path there is not a backslash.
  if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      (newPath.size() > oldPath.size() && newPath.compare(0, oldPath.size(), oldPath) == 0 &&
       newPath[oldPath.size()] == u'\\'))
    return Finish(vol, medium, QvfFail(o.second + ": a folder cannot move into itself"));
  if (o.dryRun) {
    QxWriteOut("rename " + ShownOn(medium, oldPath) + " -> " + ShownOn(medium, newPath) + "\n");
    return Finish(vol, medium, QVF_EXIT_OK);
  }
  if (!fs->MoveFile(oldPath.c_str(), newPath.c_str())) {
    DWORD err = GetLastError();
    return Finish(vol, medium, QvfFail(ShownOn(medium, newPath) + ": cannot rename: " +
                                           (err == 1006 ? FolderFullText(fs, newPath) : ErrorText(err))));
  }
  // The record holds the final path, after a folder destination has had the name added.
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
      // OR with 0x20 turns an ASCII capital into its small letter, so "+R" works like "+r".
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
  // Without changes the medium is opened read-only and the attributes are only shown.
  if (int rc = QvfOpenVolume(mp.medium, set || clear ? EAccess::Write : EAccess::Read, &vol)) return rc;
  const std::string& medium = mp.medium;
  IFilesystem* fs = vol->FileSystem();
  DWORD a = IsLogName(BaseName(path)) ? INVALID_FILE_ATTRIBUTES : fs->GetFileAttributes(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Finish(vol, medium, QvfFail(o.target + ": no such file or folder"));
  if (set || clear) {
    // When a letter is both set and cleared, clearing wins, because clear is applied last.
    DWORD na = (a | set) & ~clear;
    // The folder bit is a kind of entry, not an attribute that can be set, so it is left out of
    // the value written.
    if (!fs->SetFileAttributes(path.c_str(), na & ~FILE_ATTRIBUTE_DIRECTORY))
      return Finish(vol, medium, QvfFail(o.target + ": cannot set attributes: " + ErrorText(GetLastError())));
    // The attributes are read again, so the line shows what the medium now holds.
    a = fs->GetFileAttributes(path.c_str());
  }
  QxWriteOut(AttrText(a).substr(1) + "  " + SlashPath(path) + "\n");
  return Finish(vol, medium, QVF_EXIT_OK);
}

namespace {
// A medium without the log's key ("AESLOG_DATA" in the key blob) has no log
// yet, or a log file nobody can read; said in words.
std::string NoLogText(bool logFile) {
  // The choice rests only on whether the log file exists; the caller has already found no key.
  if (logFile)
    return "the medium holds an audit log file but not its key: the log cannot be read";
  return "no audit log yet: nothing has been recorded on this medium (the first change starts the log)";
}

std::string AuditJson(const SAuditLogReport& r, bool logFile) {
  nlohmann::json j;
  j["verified"] = r.Verified();
  j["keyPresent"] = r.keyPresent;
  j["fileFound"] = r.fileFound;
  j["fileSize"] = r.scan.fileSize;
  j["trailerFound"] = r.scan.trailerFound;
  j["trailerMatches"] = r.scan.trailerMatches;
  j["bytesAfterTrailer"] = r.scan.bytesAfterTrailer;
  // The problem reported is the missing key first, then the reader's error, then the scan's
  // finding.
  j["problem"] = !r.keyPresent ? NoLogText(logFile) : !r.error.empty() ? r.error : r.scan.problem;
  nlohmann::json records = nlohmann::json::array();
  for (const auto& e : r.records) {
    nlohmann::json x;
    x["offset"] = e.offset;
    if (e.parsed) {
      x["time"] = FormatAuditTimeUtc(e.fields.fileTime);
      x["fileTime"] = e.fields.fileTime;
      x["action"] = e.fields.action;
      // Actions outside the 32-bit range have no name and are shown as "action-N".
      x["actionName"] = e.fields.action < INT32_MIN || e.fields.action > INT32_MAX
                            ? "action-" + std::to_string(e.fields.action)
                            : AuditActionName(int32_t(e.fields.action));
      x["firstName"] = U8(e.fields.firstName);
      x["secondName"] = U8(e.fields.secondName);
      x["application"] = U8(e.fields.application);
      x["reserved"] = e.fields.reserved;
    } else {
      // A record that could not be parsed is given as its raw text.
      x["text"] = U8(e.text);
    }
    records.push_back(x);
  }
  j["records"] = records;
  return QxJsonText(j);
}
}  // namespace

int CmdAudit(const SMediumOptions& o) {
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CVolume> vol;
  if (int rc = QvfOpenVolume(o.medium, EAccess::Read, &vol)) return rc;
  const std::string& medium = o.medium;
  SAuditLogReport report;
  bool verified = ReadAuditLog(vol->FileSystem(), &report);
  // Whether the log file exists decides which no-log message is shown.
  const bool logFile = vol->FileSystem()->GetFileAttributes(kQxAuditLogPath) != INVALID_FILE_ATTRIBUTES;
  if (o.json) {
    QxWriteOut(AuditJson(report, logFile));
  } else if (!report.keyPresent) {
    std::string text = NoLogText(logFile);
    // Capitalises the first letter; both texts begin with a small ASCII letter.
    text[0] = char(text[0] - 'a' + 'A');
    QxWriteOut(text + ".\n");
  } else {
    QxWriteOut(FormatAuditLogText(report));
  }
  if (o.verify) {
    // With --verify, a log that does not verify fails the command even though it was printed; the
    // reason is the missing key or the reader's error, when there is one.
    if (!verified)
      return Finish(vol, medium, QvfFail(o.medium + ": audit log does not verify" +
                                     (!report.keyPresent ? " (" + NoLogText(logFile) + ")"
                                      : report.error.empty() ? std::string()
                                                             : " (" + report.error + ")")));
    // The count line appears only in text output, so JSON output stays a single document.
    if (!o.json) QxWriteOut("Audit log verifies: " + std::to_string(report.records.size()) + " records.\n");
  }
  return Finish(vol, medium, QVF_EXIT_OK);
}
