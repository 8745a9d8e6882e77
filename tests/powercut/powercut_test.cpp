// Power cuts, proven by replay: each workload runs on a volume that already
// holds files, through the engine and the copy engine as the window and qvf
// use them, while every sector write and every device flush is recorded.
// The volume is then rebuilt as it stood after every prefix of those writes,
// and after sampled subsets of the writes since the last flush (a stick may
// persist them in any order), and each state is checked:
//   - it mounts, and fsck.fat -n finds nothing beyond the allowed list
//     (kAllowedFsck: lost clusters, a stale free count, the dirty flag);
//   - the engine finds every chain sound and no cluster in two chains;
//   - every path holds its content from before the workload or after it
//     (an untouched file therefore byte-identical, an overwritten one old or
//     new, never a mix), nothing else appears but temporary copies, and a
//     file that the workload keeps (a moved one) exists somewhere;
//   - a copy reported done reads back whole from the next flush on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "../fat/FatTestSupport.h"
#include "WriteLog.h"
#include "fat/FATFileSystem.h"
#include "media/IUICallback.h"
#include "media/Win32FileSystem.h"
#include "platform/Utf.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

using namespace powercut;

// ---- the oracle -------------------------------------------------------------

// What fsck.fat -n may report after a cut, and why each is harmless:
//  - the free-cluster summary of FSInfo lags behind (it is a hint, and the
//    engine recounts an implausible one);
//  - clusters that no entry reaches (a copy cut off, a chain being freed):
//    space lost until a repair, never data a file shows;
//  - a chain longer than its file's size (the tail allocated before the size
//    grew, or not yet freed after it shrank): the file reads whole, the tail
//    is lost space;
//  - the dirty flag of a session that did not end (on FAT32 also the one
//    byte by which the boot sector then differs from its backup);
//  - the second FAT copy lagging behind the first (both fsck.fat and the
//    engine read the first);
//  - one file under two names, old and new, when a rename or move is cut
//    between its two sector writes (the engine's check confirms the two
//    entries are the same file; fsck.fat keeps one name whole);
//  - a moved directory's ".." naming its old parent or its new one (fsck.fat
//    rewrites it; the engine resolves ".." from the path, never from it).
// Everything else (a free or foreign cluster in a chain, shared clusters, a
// broken directory, a bad long name) fails the check.
const char* const kAllowedFsck[] = {
    "fsck.fat ",                      // banner
    "Free cluster summary wrong",     // FSInfo hint
    "Free cluster summary uninitialized",
    "Reclaimed ",                     // lost clusters
    "Leaving filesystem unchanged.",  // -n
    "Dirty bit is set.",              // session open at the cut
    "Automatically removing dirty bit.",
    " Automatically removing dirty bit.",
    "There are differences between boot sector and its backup.",
    "FATs differ but appear to be intact.",  // copy 1 lags behind copy 0, which is read
    // An entry's long-name parts in another sector than its short entry: a
    // cut between the two writes leaves parts that claim no entry (the
    // engine's own check above finds any file they would misname).
    "Orphaned long file name part",
    "Unexpected long filename sequence number",
    "Long filename fragment ",
};

#ifndef _WIN32
// Keeps one image file on the host in step with the states checked,
// rewriting only the sectors that differ.
class CFsck {
 public:
  CFsck(const std::string& path, const std::vector<uint8_t>& image) : m_path(path), m_file(image) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  // "" when fsck.fat finds nothing outside the allowed list; else its report.
  std::string Check(const std::vector<uint8_t>& image, const std::set<uint64_t>& sectors) {
    {
      std::fstream f(m_path, std::ios::binary | std::ios::in | std::ios::out);
      for (uint64_t s : sectors) {
        if (std::memcmp(m_file.data() + s, image.data() + s, kSector) == 0) continue;
        std::memcpy(m_file.data() + s, image.data() + s, kSector);
        f.seekp(std::streamoff(s));
        f.write(reinterpret_cast<const char*>(image.data() + s), kSector);
      }
    }
    FILE* p = popen(("fsck.fat -n '" + m_path + "' 2>&1").c_str(), "r");
    if (!p) return "fsck.fat did not start";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    // fsck.fat names a file on a line of its own, then says what is wrong
    // with it on indented lines; other findings are one line with indented
    // detail lines.
    std::string bad, path;
    enum { kNone, kAllowed, kPath, kBackup } block = kNone;
    bool lastSizeAllowed = false, sharedSeen = false;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(at, end - at);
      at = end + 1;
      if (line.empty() || line.find(m_path + ": ") == 0) continue;  // the summary line
      if (line.rfind("  ", 0) != 0) {
        block = kNone;
        for (const char* a : kAllowedFsck)
          if (line.rfind(a, 0) == 0) block = kAllowed;
        // FAT32's backup boot sector differs only in the dirty flag (65).
        if (block == kNone && line.rfind("This is mostly harmless. Differences:", 0) == 0) {
          block = kBackup;
        } else if (block == kNone && line.rfind("/", 0) == 0) {
          block = kPath;
          path = line;
        } else if (block == kNone) {
          bad += line + "\n";
        }
        lastSizeAllowed = false;
        continue;
      }
      if (block == kAllowed) continue;
      if (block == kBackup) {
        if (line != "  65:01/00" && line != "  Not automatically fixing this.") bad += line + "\n";
        continue;
      }
      // A chain longer than the size: "File size is A bytes, cluster chain
      // length is > B bytes." then "Truncating file to A bytes.".
      const bool longer = line.find("  File size is ") == 0 && line.find("cluster chain length is >") != std::string::npos;
      // Two names of one file (a rename cut between its two sector
      // writes; the engine's check confirms they are one file): fsck.fat
      // keeps the first whole and empties the second.
      const bool shared = line == "  share clusters." || line == "  Truncating second to 0 bytes." ||
                          (line.find("  File size is ") == 0 && line.find("cluster chain length is 0 bytes.") != std::string::npos);
      if (line == "  share clusters.") sharedSeen = true;
      // A moved directory's ".." names the old parent or the new one.
      const bool dotdot = line == "  Invalid '..' entry in the second slot. Fixing.";
      const bool ok = longer || dotdot || (sharedSeen && shared) || (lastSizeAllowed && line.find("  Truncating file to ") == 0) ||
                      (sharedSeen && line == "  Truncating file to 0 bytes.");
      lastSizeAllowed = longer;
      if (!ok) bad += (block == kPath ? path + "\n" : std::string()) + line + "\n";
    }
    return bad;
  }

 private:
  std::string m_path;
  std::vector<uint8_t> m_file;
};
#endif

// ---- the volume's contents ----------------------------------------------------

using Tree = std::map<std::string, std::string>;  // path -> content + "|" + attributes, or "<dir>"

bool IsTemporary(const std::string& path) { return path.find(".qvf-partial") != std::string::npos; }

Tree Contents(CFATFileSystem& fs, std::string* error) {
  Tree t = SnapshotTree(fs, error);
  for (auto& e : t)
    if (e.second != "<dir>")
      e.second += "|" + std::to_string(fs.GetFileAttributes(Utf8ToUtf16(e.first).c_str()) & 0x27);
  return t;
}

// ---- workloads --------------------------------------------------------------

std::string Pattern(size_t n, int seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char('A' + (i * 13 + size_t(seed) * 7 + i / 511) % 26);
  return s;
}

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

bool Put(IFilesystem* fs, const std::u16string& path, const std::string& data) {
  QXHANDLE h = fs->CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0);
  if (h == QX_INVALID_HANDLE) return false;
  DWORD n = 0;
  bool ok = data.empty() || (fs->WriteFile(h, data.data(), DWORD(data.size()), &n) && n == data.size());
  return fs->CloseHandle(h) && ok;
}

std::string HostFolder(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path p = fs::current_path() / "powercut_tmp" / name;
  std::error_code ec;
  fs::remove_all(p, ec);
  fs::create_directories(p, ec);
  return p.string() + char(fs::path::preferred_separator);
}

// Reports completed items to the recorder.
class CCallback : public IUICallback {
 public:
  std::function<void(const std::u16string&)> onDone;
  void AddProgress(uint64_t) override {}
  void SetStatus(const std::u16string&) override {}
  bool ItemStarting(const char16_t*, const char16_t*) override { return true; }
  void ItemDone(const char16_t*, const char16_t* dst) override {
    if (onDone && dst) onDone(dst);
  }
  void RegisterExtractedFolder(const char16_t*) override {}
  bool IsCancelled() override { return false; }
  int ConfirmOverwrite(IFilesystem*, const char16_t*, IFilesystem*, const char16_t*) override { return 2; }
  int ConfirmSpecialWipe(IFilesystem*, const char16_t*) override { return 2; }
  int ConfirmSpecialDelete(IFilesystem*, const char16_t*) override { return 2; }
  std::u16string OperationText(int) override { return u"%s"; }
};

// The engine as the workloads drive it, telling the test when a flush of
// the whole volume has completed and which files were made "whole or
// nothing" (they show on the medium once complete, by the next such flush).
class CWatchedFat : public CFATFileSystem {
 public:
  using CFATFileSystem::CFATFileSystem;
  QXHANDLE CreateFile(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                      DWORD flags) override {
    QXHANDLE h = CFATFileSystem::CreateFile(path, access, share, security, disposition, flags);
    if (h != QX_INVALID_HANDLE && (flags & QX_FILE_FLAG_WHOLE_OR_NOTHING)) wholeOrNothing.insert(Utf16ToUtf8(path));
    return h;
  }
  bool FlushFileBuffers(QXHANDLE h) override {
    const bool ok = CFATFileSystem::FlushFileBuffers(h);
    if (ok && h == QX_INVALID_HANDLE && onVolumeFlushed) onVolumeFlushed();
    return ok;
  }
  std::set<std::string> wholeOrNothing;
  std::function<void()> onVolumeFlushed;
};

struct Env {
  CFATFileSystem* fat;
  CWin32FileSystem* host;
  std::string src;  // host folder with the workload's sources (trailing separator)
  CCallback* cb;
  // A file written and flushed in steps: 'bytes' of it were flushed.
  std::function<void(const std::string& path, size_t bytes)> flushed;
};

// The files every volume holds before a workload. FAT12 and FAT16 keep them
// in a fixed root, FAT32 in a root chain.
void Seed(CFATFileSystem& fs) {
  ASSERT_TRUE(Put(&fs, u"\\keep.txt", Pattern(700, 1)));
  ASSERT_TRUE(fs.CreateDirectory(u"\\Docs", nullptr));
  ASSERT_TRUE(Put(&fs, u"\\Docs\\Kept Report 2024.bin", Pattern(5000, 2)));
  ASSERT_TRUE(Put(&fs, u"\\Docs\\Old Letter.doc", Pattern(3000, 3)));
  ASSERT_TRUE(Put(&fs, u"\\Docs\\rename me.txt", Pattern(1500, 4)));
  ASSERT_TRUE(fs.CreateDirectory(u"\\Tree", nullptr));
  ASSERT_TRUE(fs.CreateDirectory(u"\\Tree\\Sub", nullptr));
  ASSERT_TRUE(Put(&fs, u"\\Tree\\a.txt", Pattern(2000, 5)));
  ASSERT_TRUE(Put(&fs, u"\\Tree\\Sub\\b with a long name.txt", Pattern(600, 6)));
  ASSERT_TRUE(fs.CreateDirectory(u"\\Empty", nullptr));
  ASSERT_TRUE(Put(&fs, u"\\attr.txt", Pattern(100, 7)));
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(Put(&fs, U("\\Docs\\filler file " + std::to_string(i)), Pattern(10, i)));
}

struct Workload {
  const char* name;
  void (*run)(Env&);
};

void CopyIn(Env& e, const std::string& name, size_t size, int seed, const std::string& dst) {
  ASSERT_TRUE(Put(e.host, U(e.src + name), Pattern(size, seed)));
  ASSERT_EQ(e.host->CopyFileTo(e.fat, U(e.src + name).c_str(), U(dst).c_str(), e.cb, true), size);
}

// A file that grows with a flush after each step, as a writer that flushes
// while it writes (and the copy engine's temporary file after its first
// block): each flush must leave the file on the medium, named, whole up to
// what was flushed, its clusters its own.
void GrowWithFlushes(Env& e, const std::string& path, const std::vector<size_t>& steps, int seed) {
  size_t total = 0;
  for (size_t n : steps) total += n;
  const std::string data = Pattern(total, seed);
  QXHANDLE h = e.fat->CreateFile(U(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  size_t at = 0;
  for (size_t n : steps) {
    DWORD put = 0;
    ASSERT_TRUE(e.fat->WriteFile(h, data.data() + at, DWORD(n), &put));
    ASSERT_EQ(put, n);
    at += n;
    ASSERT_TRUE(e.fat->FlushFileBuffers(h));
    e.flushed(path, at);
  }
  ASSERT_TRUE(e.fat->CloseHandle(h));
}

const Workload kWorkloads[] = {
    {"CopyOneCluster", [](Env& e) { CopyIn(e, "one.txt", 300, 11, "\\one.txt"); }},
    {"CopyManyClusters", [](Env& e) { CopyIn(e, "many.bin", 40000, 12, "\\Docs\\many clusters.bin"); }},
    // Past one FAT sector of entries on every type (341 FAT12 entries, 256
    // FAT16, 128 FAT32 a sector).
    {"CopyPastAFatSector", [](Env& e) { CopyIn(e, "big.bin", 400000, 13, "\\big.bin"); }},
    {"CopyTree",
     [](Env& e) {
       ASSERT_TRUE(e.host->CreateDirectory(U(e.src + "T").c_str(), nullptr));
       ASSERT_TRUE(e.host->CreateDirectory(U(e.src + "T/Inner").c_str(), nullptr));
       ASSERT_TRUE(Put(e.host, U(e.src + "T/x.txt"), Pattern(900, 14)));
       ASSERT_TRUE(Put(e.host, U(e.src + "T/Inner/y long name.dat"), Pattern(5000, 15)));
       ASSERT_TRUE(Put(e.host, U(e.src + "T/Inner/z"), Pattern(1, 16)));
       uint64_t total = 0;
       ASSERT_NE(e.host->CopyTreeTo(e.fat, U(e.src + "T").c_str(), u"\\Docs\\T", e.cb, true, false, &total), ~0ull);
     }},
    {"Overwrite", [](Env& e) { CopyIn(e, "Old Letter.doc", 9000, 17, "\\Docs\\Old Letter.doc"); }},
    {"RenameAndMove",
     [](Env& e) {
       ASSERT_TRUE(e.fat->MoveFile(u"\\Docs\\rename me.txt", u"\\Docs\\renamed with a longer name.txt"));
       ASSERT_TRUE(e.fat->MoveFile(u"\\Tree\\a.txt", u"\\moved.txt"));
       ASSERT_TRUE(e.fat->MoveFile(u"\\Tree\\Sub", u"\\Docs\\Sub moved"));
       // Seeded entries that straddle a directory sector boundary (512-byte
       // sectors: filler 3; 1024-byte sectors on FAT12: filler 11), and one
       // renamed within its sector.
       for (const char* n : {"3", "11", "5"})
         ASSERT_TRUE(e.fat->MoveFile(U(std::string("\\Docs\\filler file ") + n).c_str(),
                                     U(std::string("\\Docs\\filler file ") + n + " under a much longer name").c_str()));
     }},
    {"DeleteFileAndTree",
     [](Env& e) {
       ASSERT_TRUE(e.fat->DeleteFileCb(u"\\Docs\\Old Letter.doc", e.cb));
       ASSERT_TRUE(e.fat->DeleteTree(u"\\Tree", e.cb));
     }},
    {"MkdirAndRmdir",
     [](Env& e) {
       ASSERT_TRUE(e.fat->CreateDirectory(u"\\New Folder", nullptr));
       ASSERT_TRUE(e.fat->CreateDirectory(u"\\New Folder\\Inner", nullptr));
       ASSERT_TRUE(e.fat->RemoveDirectory(u"\\Empty"));
     }},
    {"Attributes",
     [](Env& e) {
       ASSERT_TRUE(e.fat->SetFileAttributes(u"\\attr.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
       ASSERT_TRUE(e.fat->SetFileAttributes(u"\\Docs\\Kept Report 2024.bin", FILE_ATTRIBUTE_ARCHIVE));
     }},
    // Many small files into one folder through the tree copy, which flushes
    // the medium once a second and at its end rather than after every file;
    // a few of them replace files already there.
    {"ManySmallFiles",
     [](Env& e) {
       ASSERT_TRUE(e.host->CreateDirectory(U(e.src + "Docs").c_str(), nullptr));
       for (int i = 0; i < 150; ++i) {
         std::string name = "small file with a long name number " + std::to_string(i) + ".txt";
         if (i % 30 == 7) name = "filler file " + std::to_string(i % 14);
         ASSERT_TRUE(Put(e.host, U(e.src + "Docs/" + name), Pattern(100 + size_t(i) * 131 % 3900, 40 + i)));
       }
       ASSERT_TRUE(Put(e.host, U(e.src + "Docs/Old Letter.doc"), Pattern(2500, 39)));
       uint64_t total = 0;
       ASSERT_NE(e.host->CopyTreeTo(e.fat, U(e.src + "Docs").c_str(), u"\\Docs", e.cb, true, false, &total), ~0ull);
     }},
    // Flushed while it grows: within a cluster, past clusters and past a
    // FAT sector; then a second file in a folder the same way.
    {"FlushWhileWriting",
     [](Env& e) {
       GrowWithFlushes(e, "\\grow.bin", {300, 3000, 200000, 1, 150000}, 18);
       GrowWithFlushes(e, "\\Docs\\grow too.bin", {70000, 5000}, 19);
     }},
};

struct Case {
  const Workload* w;
  uint32_t type;
};

CMemDevice* NewVolume(uint32_t type) {
  if (type == 12) return NewFormatted(2ull << 20, 12, 1024);
  if (type == 16) return NewFormatted(8ull << 20, 16, 512);
  return NewFormatted(34ull << 20, 32, 512);
}

std::string Key(const std::u16string& path) {
  std::string s = Utf16ToUtf8(path);
  for (auto& c : s)
    if (c == '/') c = '\\';
  return s;
}

struct Totals {
  size_t states = 0, reordered = 0;
};
Totals g_totals;

class PowerCut : public ::testing::TestWithParam<Case> {};

TEST_P(PowerCut, EveryPrefixLeavesASoundVolume) {
  const Case c = GetParam();
  std::unique_ptr<CMemDevice> fresh(NewVolume(c.type));
  ASSERT_TRUE(fresh);
  std::vector<uint8_t> live = fresh->m_data;
  fresh.reset();
  // The volume as the workload finds it: seeded and cleanly unmounted.
  {
    CFATFileSystem fs(new CLoggingDevice(&live, nullptr));
    ASSERT_TRUE(fs.Mount());
    Seed(fs);
    if (HasFatalFailure()) return;
    fs.Unmount();
  }
  const std::vector<uint8_t> base = live;
  Tree before, after;
  std::string error;
  {
    CFATFileSystem fs(new COverlayDevice(base));
    ASSERT_TRUE(fs.Mount());
    before = Contents(fs, &error);
    ASSERT_EQ(error, "");
  }

  // The workload, recorded.
  std::vector<LogEvent> log;
  std::map<std::string, size_t> doneAt;  // path -> events recorded when reported done
  // path -> (events recorded, bytes) at each flush of a growing file
  std::map<std::string, std::vector<std::pair<size_t, size_t>>> flushedAt;
  std::vector<size_t> volumeFlushedAt;  // events recorded when a flush of the volume returned
  std::set<std::string> wholeOrNothing;
  {
    CWin32FileSystem host;
    CCallback cb;
    cb.onDone = [&](const std::u16string& dst) { doneAt[Key(dst)] = log.size(); };
    CWatchedFat fs(new CLoggingDevice(&live, &log));
    fs.onVolumeFlushed = [&] { volumeFlushedAt.push_back(log.size()); };
    ASSERT_TRUE(fs.Mount());
    ASSERT_TRUE(fs.BeginWriteSession());  // as the volume layer's writable session
    std::string name = std::string(c.w->name) + std::to_string(c.type);
    Env env{&fs, &host, HostFolder(name), &cb,
            [&](const std::string& path, size_t bytes) { flushedAt[path].push_back({log.size(), bytes}); }};
    c.w->run(env);
    if (HasFatalFailure()) return;
    wholeOrNothing = fs.wholeOrNothing;
    fs.Unmount();
  }
  {
    CFATFileSystem fs(new COverlayDevice(live));
    ASSERT_TRUE(fs.Mount());
    after = Contents(fs, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(CheckChains(fs), "") << "at the end";
    EXPECT_FALSE(fs.WasDirtyAtMount()) << "the session ended: clean";
  }
  ASSERT_NE(before, after) << "the workload changed nothing";
  // A reported copy must read whole from the first flush after the report;
  // one made "whole or nothing" (a new small file of a tree copy) from the
  // end of the first flush of the whole volume after it.
  std::map<std::string, size_t> wholeFrom;
  for (auto& d : doneAt) {
    size_t i = d.second;
    if (wholeOrNothing.count(d.first)) {
      auto f = std::lower_bound(volumeFlushedAt.begin(), volumeFlushedAt.end(), i);
      wholeFrom[d.first] = f == volumeFlushedAt.end() ? log.size() : *f;
      continue;
    }
    while (i < log.size() && !log[i].flush) ++i;
    wholeFrom[d.first] = i + 1;
  }
  // Files that the workload keeps (moved or untouched): each content must
  // exist somewhere at every cut.
  std::multiset<std::string> kept;
  {
    std::multiset<std::string> a;
    for (auto& e : after)
      if (e.second != "<dir>") a.insert(e.second.substr(0, e.second.rfind('|')));
    for (auto& e : before)
      if (e.second != "<dir>" && a.count(e.second.substr(0, e.second.rfind('|'))))
        kept.insert(e.second.substr(0, e.second.rfind('|')));
  }

  std::set<uint64_t> touched;
  for (auto& e : log)
    for (uint64_t s = e.offset; !e.flush && s < e.offset + e.bytes.size(); s += kSector) touched.insert(s);

#ifndef _WIN32
  const bool haveFsck = std::system("command -v fsck.fat >/dev/null 2>&1") == 0;
  std::unique_ptr<CFsck> fsck;
  if (haveFsck) fsck = std::make_unique<CFsck>(HostFolder(std::string("img_") + c.w->name + std::to_string(c.type)) + "v.img", base);
#endif

  size_t dirtyStates = 0;
  auto check = [&](const std::vector<uint8_t>& image, size_t events, const std::string& what) -> bool {
    std::string fault;
    {
      CFATFileSystem fs(new COverlayDevice(image));
      if (!fs.Mount()) {
        fault = "does not mount";
      } else {
        // Between the session's first flush and its last steps the medium
        // says it was not closed cleanly.
        if (fs.WasDirtyAtMount()) ++dirtyStates;
        std::string err;
        Tree now = Contents(fs, &err);
        if (!err.empty()) fault += err + "\n";
        std::string chains = CheckChains(fs);
        // A rename cut between its two sector writes: the same file under
        // its old and its new name (same chain, same bytes).
        const size_t also = chains.find(" also in ");
        if (chains.rfind("cluster ", 0) == 0 && also != std::string::npos) {
          const std::string a = chains.substr(chains.find(" of ") + 4, also - chains.find(" of ") - 4);
          const std::string b = chains.substr(also + 9);
          const bool oldAndNew = (before.count(a) && after.count(b)) || (before.count(b) && after.count(a));
          if (now.count(a) && now.count(b) && now[a] == now[b] && oldAndNew) chains.clear();
        }
        if (!chains.empty() && chains.rfind("free count", 0) != 0) fault += "chains: " + chains + "\n";
        std::set<std::string> paths;
        for (auto& e : before) paths.insert(e.first);
        for (auto& e : after) paths.insert(e.first);
        for (auto& e : now)
          if (!IsTemporary(e.first) && !paths.count(e.first)) fault += "stray " + e.first + "\n";
        for (auto& p : paths) {
          auto n = now.find(p);
          const std::string v = n == now.end() ? "<missing>" : n->second;
          auto b = before.find(p), a = after.find(p);
          const std::string bv = b == before.end() ? "<missing>" : b->second;
          const std::string av = a == after.end() ? "<missing>" : a->second;
          auto w = wholeFrom.find(p);
          auto g = flushedAt.find(p);
          if (g != flushedAt.end()) {
            // A growing file: missing until its first flush, then a prefix
            // of its final content at least as long as the last flush.
            size_t least = 0;
            for (auto& f : g->second)
              if (events >= f.first) least = f.second;
            const std::string content = v.substr(0, v.rfind('|')), whole = av.substr(0, av.rfind('|'));
            if (v == "<missing>") {
              if (least > 0) fault += p + ": missing after its flush\n";
            } else if (content.size() < least || whole.compare(0, content.size(), content) != 0) {
              fault += p + ": not a prefix of its content of at least " + std::to_string(least) + " bytes (" +
                       std::to_string(content.size()) + ")\n";
            }
          } else if (w != wholeFrom.end() && events >= w->second) {
            if (v != av) fault += p + ": reported done but not whole\n";
          } else if (v != bv && v != av) {
            fault += p + ": neither before nor after (" + std::to_string(v.size()) + " bytes)\n";
          }
        }
        std::multiset<std::string> have;
        for (auto& e : now)
          if (e.second != "<dir>") have.insert(e.second.substr(0, e.second.rfind('|')));
        for (auto& k : kept)
          if (!have.count(k)) fault += "a kept file is gone (" + std::to_string(k.size()) + " bytes)\n";
      }
    }
#ifndef _WIN32
    if (fsck) {
      std::string f = fsck->Check(image, touched);
      if (!f.empty()) fault += "fsck.fat:\n" + f;
    }
#endif
    if (!fault.empty()) ADD_FAILURE() << c.w->name << " FAT" << c.type << ", " << what << ":\n" << fault;
    return fault.empty();
  };

  size_t reordered = 0;
  dirtyStates = 0;
  const size_t states = ForEachCutState(base, log, c.type * 1000 + uint32_t(c.w - kWorkloads), check, &reordered);
  g_totals.states += states - reordered;
  g_totals.reordered += reordered;
  EXPECT_GT(dirtyStates, states / 2) << "cut states that show an unclean session";
}

std::vector<Case> AllCases() {
  std::vector<Case> out;
  for (const Workload& w : kWorkloads)
    for (uint32_t t : {12u, 16u, 32u}) out.push_back({&w, t});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Workloads, PowerCut, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.w->name) + "_Fat" + std::to_string(i.param.type);
                         });

// The count of states checked, for the record; the scratch folders (host
// sources and fsck.fat's images) go with the run, failed or not.
class CountReporter : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("[ powercut ] %zu prefix states and %zu reordered states checked\n", g_totals.states,
                g_totals.reordered);
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::current_path() / "powercut_tmp", ec);
  }
};
const auto* const g_reporter = ::testing::AddGlobalTestEnvironment(new CountReporter);

}  // namespace
