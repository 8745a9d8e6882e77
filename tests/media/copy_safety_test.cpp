// What the copy engine owes the user's data, over both destinations (the
// host and the FAT engine on FAT12 with its fixed root, FAT16 and FAT32): an
// overwrite that cannot complete keeps the old file byte for byte and leaves
// no temporary file; a folder merges into an existing one; files finished
// before a stop stay; the FAT chain swap keeps the volume sound at every
// write; leftovers are swept only when their original is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <chrono>
#include <set>
#include <thread>

#include "../fat/FatTestSupport.h"
#include "fat/FATFileSystem.h"
#include "fat/FatTable.h"
#include "media/IUICallback.h"
#include "media/PartialCopyName.h"
#include "media/PartialCopySweep.h"
#include "media/Win32FileSystem.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#endif

namespace {

constexpr uint64_t kFail = ~0ull;

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

// A freshly formatted volume of the type (sizes and clusters the formatter
// makes into that type).
CMemDevice* NewVolume(uint32_t type) {
  if (type == 12) return NewFormatted(2ull << 20, 12, 1024);
  if (type == 16) return NewFormatted(8ull << 20, 16, 512);
  return NewFormatted(40ull << 20, 32, 512);
}

std::string FreshHostFolder(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path p = fs::current_path() / "copy_safety_tmp" / name;
  std::error_code ec;
  if (fs::exists(p, ec)) {
    for (auto& e : fs::recursive_directory_iterator(p, ec))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(p, ec);
  }
  fs::create_directories(p, ec);
  return p.string() + char(fs::path::preferred_separator);
}

std::string Pattern(size_t n, int seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + size_t(seed)) % 26);
  return s;
}

bool Put(IFilesystem* fs, const std::u16string& path, const std::string& data) {
  QXHANDLE h = fs->CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0);
  if (h == QX_INVALID_HANDLE) return false;
  DWORD n = 0;
  bool ok = data.empty() || (fs->WriteFile(h, data.data(), DWORD(data.size()), &n) && n == data.size());
  return fs->CloseHandle(h) && ok;
}

// The file's bytes, or "<missing>".
std::string Get(IFilesystem* fs, const std::u16string& path) {
  QXHANDLE h = fs->CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return "<missing>";
  std::string out;
  std::vector<char> buf(65536);
  DWORD got = 0;
  while (fs->ReadFile(h, buf.data(), DWORD(buf.size()), &got) && got > 0) out.append(buf.data(), got);
  fs->CloseHandle(h);
  return out;
}

// Names in a folder, in listing order.
std::vector<std::u16string> List(IFilesystem* fs, const std::u16string& folder) {
  std::vector<std::u16string> out;
  QX_FIND_DATAW fd;
  std::u16string pattern = folder;
  if (pattern.empty() || (pattern.back() != u'\\' && pattern.back() != u'/')) pattern.push_back(u'\\');
  QXHANDLE h = fs->FindFirstFile((pattern + u"*").c_str(), &fd);
  if (h == QX_INVALID_HANDLE) return out;
  do {
    std::u16string n(fd.cFileName);
    if (n != u"." && n != u"..") out.push_back(n);
  } while (fs->FindNextFile(h, &fd));
  fs->FindClose(h);
  return out;
}

std::set<std::u16string> Sorted(const std::vector<std::u16string>& v) { return {v.begin(), v.end()}; }

// A back end with failures on demand: the n-th WriteFile or ReadFile call
// fails, or the free space is reported as given.
template <class Base>
class CFaulty : public Base {
 public:
  using Base::Base;
  int failWriteAt = -1, failReadAt = -1;
  int writes = 0, reads = 0;
  int64_t freeOverride = -2;
  int flushes = 0, calls = 0;
  // Flushes through a handle of a file made whole before its name shows:
  // they mark it complete and reach no device.
  int completions = 0;
  std::set<QXHANDLE> wholeHandles;
  std::function<void(int)> beforeWrite;  // called with the count of earlier writes
  QXHANDLE CreateFile(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                      DWORD flags) override {
    QXHANDLE h = Base::CreateFile(path, access, share, security, disposition, flags);
    if (h != QX_INVALID_HANDLE) {
      if (flags & QX_FILE_FLAG_WHOLE_OR_NOTHING) wholeHandles.insert(h);
      else wholeHandles.erase(h);
    }
    return h;
  }
  bool FlushFileBuffers(QXHANDLE h) override {
    ++(wholeHandles.count(h) ? completions : flushes);
    return Base::FlushFileBuffers(h);
  }
  bool WriteFile(QXHANDLE h, const void* b, DWORD n, DWORD* w) override {
    if (beforeWrite) beforeWrite(calls);
    ++calls;
    if (failWriteAt >= 0 && writes++ == failWriteAt) {
      *w = 0;
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    return Base::WriteFile(h, b, n, w);
  }
  bool ReadFile(QXHANDLE h, void* b, DWORD n, DWORD* r) override {
    if (failReadAt >= 0 && reads++ == failReadAt) {
      *r = 0;
      SetLastError(ERROR_READ_FAULT);
      return false;
    }
    return Base::ReadFile(h, b, n, r);
  }
  int64_t GetFreeSpace() override { return freeOverride != -2 ? freeOverride : Base::GetFreeSpace(); }
};

class CCallback : public IUICallback {
 public:
  uint64_t progress = 0;
  int overwriteAnswer = 2;
  int64_t cancelAt = -1;  // cancelled once progress reaches this
  std::vector<std::u16string> done;
  void AddProgress(uint64_t amount) override { progress += amount; }
  void SetStatus(const std::u16string&) override {}
  std::function<void(const std::u16string&)> onStarting;  // with the source
  bool ItemStarting(const char16_t* s, const char16_t*) override {
    if (onStarting) onStarting(s);
    return true;
  }
  void ItemDone(const char16_t* s, const char16_t*) override { done.push_back(s); }
  void RegisterExtractedFolder(const char16_t*) override {}
  bool IsCancelled() override { return cancelAt >= 0 && progress >= uint64_t(cancelAt); }
  int ConfirmOverwrite(IFilesystem*, const char16_t*, IFilesystem*, const char16_t*) override {
    return overwriteAnswer;
  }
  int ConfirmSpecialWipe(IFilesystem*, const char16_t*) override { return 2; }
  int ConfirmSpecialDelete(IFilesystem*, const char16_t*) override { return 2; }
  std::u16string OperationText(int) override { return u"%s"; }
};

enum class Dest { Host, Fat12, Fat16, Fat32 };

std::string DestName(const ::testing::TestParamInfo<Dest>& info) {
  switch (info.param) {
    case Dest::Host: return "Host";
    case Dest::Fat12: return "Fat12";
    case Dest::Fat16: return "Fat16";
    default: return "Fat32";
  }
}

// The source is always a host folder; the destination is the back end under
// test, with its paths made by D().
class CopySafety : public ::testing::TestWithParam<Dest> {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string safe = name;
    for (auto& c : safe)
      if (c == '/') c = '_';
    srcDir_ = FreshHostFolder(safe + "_src");
    if (GetParam() == Dest::Host) {
      dstDir_ = FreshHostFolder(safe + "_dst");
      host_ = std::make_unique<CFaulty<CWin32FileSystem>>();
      dest_ = host_.get();
    } else {
      const uint32_t type = GetParam() == Dest::Fat12 ? 12 : GetParam() == Dest::Fat16 ? 16 : 32;
      mem_ = NewVolume(type);
      ASSERT_TRUE(mem_);
      fat_ = std::make_unique<CFaulty<CFATFileSystem>>(new CSharedDevice(mem_));
      ASSERT_TRUE(fat_->Mount());
      dest_ = fat_.get();
    }
  }
  void TearDown() override {
    fat_.reset();
    delete mem_;
  }
  std::u16string S(const std::string& rel) { return U(srcDir_ + rel); }
  std::u16string D(const std::string& rel) {
    if (GetParam() == Dest::Host) return U(dstDir_ + rel);
    std::string p = "\\" + rel;
    for (auto& c : p)
      if (c == '/') c = '\\';
    return U(p);
  }
  // Takes free space down to about 'bytes'.
  void LeaveFree(uint64_t bytes) {
    if (host_) {
      host_->freeOverride = int64_t(bytes);
      return;
    }
    const uint64_t free = uint64_t(fat_->GetFreeSpace());
    ASSERT_GT(free, bytes);
    ASSERT_TRUE(Put(dest_, D("filler"), std::string(size_t(free - bytes), 'f')));
  }
  void SetFailWrite(int n) {
    if (host_) host_->failWriteAt = n, host_->writes = 0;
    else fat_->failWriteAt = n, fat_->writes = 0;
  }
  bool HasTemp(const std::string& folder) {
    for (auto& n : List(dest_, D(folder)))
      if (n.find(kQxPartialSuffix) != std::u16string::npos) return true;
    return false;
  }

  CFaulty<CWin32FileSystem> srcFs_;
  std::unique_ptr<CFaulty<CWin32FileSystem>> host_;
  std::unique_ptr<CFaulty<CFATFileSystem>> fat_;
  CMemDevice* mem_ = nullptr;
  IFilesystem* dest_ = nullptr;
  std::string srcDir_, dstDir_;
};

// Stop, write error, read error, no room: the old file stays as it was
// (bytes and attributes) and no temporary file is left.
TEST_P(CopySafety, FailedOverwriteKeepsTheOldFile) {
  enum Fault { kStop, kWriteError, kReadError, kNoRoom };
  const struct {
    Fault fault;
    DWORD error;
  } cases[] = {{kStop, ERROR_CANCELLED}, {kWriteError, ERROR_WRITE_FAULT}, {kReadError, ERROR_READ_FAULT},
               {kNoRoom, ERROR_DISK_FULL}};
  const std::string fresh = Pattern(200000, 1), old = Pattern(150000, 2);
  ASSERT_TRUE(Put(&srcFs_, S("report.doc"), fresh));
  ASSERT_TRUE(dest_->CreateDirectory(D("Docs").c_str(), nullptr));
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.fault));
    ASSERT_TRUE(Put(dest_, D("Docs/report.doc"), old));
    ASSERT_TRUE(dest_->SetFileAttributes(D("Docs/report.doc").c_str(), FILE_ATTRIBUTE_HIDDEN));
    const DWORD attrsBefore = dest_->GetFileAttributes(D("Docs/report.doc").c_str());
    const auto before = Sorted(List(dest_, D("Docs")));
    CCallback cb;
    if (c.fault == kStop) cb.cancelAt = 65536;
    if (c.fault == kWriteError) SetFailWrite(1);
    if (c.fault == kReadError) srcFs_.failReadAt = 1;
    if (c.fault == kNoRoom) LeaveFree(120000);
    srcFs_.writes = srcFs_.reads = 0;
    EXPECT_EQ(srcFs_.CopyFileTo(dest_, S("report.doc").c_str(), D("Docs/report.doc").c_str(), &cb, true), kFail);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_TRUE(Get(dest_, D("Docs/report.doc")) == old);
    EXPECT_EQ(dest_->GetFileAttributes(D("Docs/report.doc").c_str()), attrsBefore);
    EXPECT_EQ(Sorted(List(dest_, D("Docs"))), before) << "no temporary file left";
    EXPECT_TRUE(cb.done.empty());
    if (c.fault == kNoRoom) {
      // The figures for the message, then the explicit in-place mode, which
      // needs room only for the growth.
      uint64_t needed = 0, available = 0;
      EXPECT_FALSE(srcFs_.SpaceForCopy(dest_, D("Docs/report.doc").c_str(), fresh.size(), &needed, &available));
      const uint64_t unit = dest_->AllocationUnit();
      EXPECT_EQ(needed, (fresh.size() + unit - 1) / unit * unit);
      EXPECT_LT(available, needed);
      EXPECT_GE(available, needed - (old.size() + unit - 1) / unit * unit);
      EXPECT_EQ(cb.progress, 0u) << "refused before writing";
      srcFs_.SetOverwriteInPlace(true);
      EXPECT_TRUE(srcFs_.SpaceForCopy(dest_, D("Docs/report.doc").c_str(), fresh.size(), &needed, &available));
      EXPECT_EQ(srcFs_.CopyFileTo(dest_, S("report.doc").c_str(), D("Docs/report.doc").c_str(), &cb, true),
                fresh.size());
      EXPECT_TRUE(Get(dest_, D("Docs/report.doc")) == fresh);
      srcFs_.SetOverwriteInPlace(false);
    }
    SetFailWrite(-1);
    srcFs_.failReadAt = -1;
  }
  if (fat_) {
    EXPECT_EQ(CheckChains(*fat_), "");
  }
}

// A completed overwrite: the new bytes under the old entry (on FAT the same
// name, case and place in the folder), the source's attributes, no
// temporary file; a user's file that happens to carry the temporary name is
// left alone; a new file appears only once complete.
TEST_P(CopySafety, OverwriteReplacesAndKeepsTheName) {
  const std::string fresh = Pattern(70000, 3);
  ASSERT_TRUE(Put(&srcFs_, S("Report.TXT"), fresh));
  ASSERT_TRUE(Put(dest_, D("a first"), "1"));
  ASSERT_TRUE(Put(dest_, D("Report.TXT"), Pattern(5000, 4)));
  ASSERT_TRUE(Put(dest_, D("Report.TXT.qvf-partial"), "mine"));
  ASSERT_TRUE(Put(dest_, D("z last"), "2"));
  ASSERT_TRUE(dest_->SetFileAttributes(D("Report.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
  const auto before = List(dest_, D(""));
  CCallback cb;
  EXPECT_EQ(srcFs_.CopyFileTo(dest_, S("Report.TXT").c_str(), D("Report.TXT").c_str(), &cb, true), fresh.size());
  EXPECT_TRUE(Get(dest_, D("Report.TXT")) == fresh);
  EXPECT_EQ(Get(dest_, D("Report.TXT.qvf-partial")), "mine");
  EXPECT_FALSE(dest_->GetFileAttributes(D("Report.TXT").c_str()) & FILE_ATTRIBUTE_READONLY);
  if (fat_) {
    EXPECT_EQ(List(dest_, D("")), before) << "same names, case and order";
    EXPECT_EQ(CheckChains(*fat_), "");
  } else {
    EXPECT_EQ(Sorted(List(dest_, D(""))), Sorted(before));
  }
  ASSERT_EQ(cb.done.size(), 1u);

  // "No" keeps the file and counts its size; a folder of that name is refused.
  cb.overwriteAnswer = 1;
  ASSERT_TRUE(Put(&srcFs_, S("a first"), "new"));
  EXPECT_EQ(srcFs_.CopyFileTo(dest_, S("a first").c_str(), D("a first").c_str(), &cb, true), 3u);
  EXPECT_EQ(Get(dest_, D("a first")), "1");
  ASSERT_TRUE(dest_->CreateDirectory(D("folder").c_str(), nullptr));
  EXPECT_EQ(srcFs_.CopyFileTo(dest_, S("a first").c_str(), D("folder").c_str(), &cb, false), kFail);
  EXPECT_EQ(Sorted(List(dest_, D(""))),
            (std::set<std::u16string>{u"a first", u"Report.TXT", u"Report.TXT.qvf-partial", u"z last", u"folder"}));
}

// The read-only bit travels with a copied file, whether it is made new,
// replaces a file that has the other bit, or comes in a tree; a host copy
// stays its owner's alone (0600, 0400 read-only).
TEST_P(CopySafety, ReadOnlyTravelsWithTheFile) {
  ASSERT_TRUE(srcFs_.CreateDirectory(S("T").c_str(), nullptr));
  const struct {
    std::string name;
    bool readOnly;
  } files[] = {{"plain.txt", false}, {"ro.txt", true}};
  for (const auto& f : files) {
    ASSERT_TRUE(Put(&srcFs_, S("T/" + f.name), f.name));
    if (f.readOnly) {
      ASSERT_TRUE(srcFs_.SetFileAttributes(S("T/" + f.name).c_str(), FILE_ATTRIBUTE_READONLY));
    }
    // The file to be replaced has the other bit.
    ASSERT_TRUE(Put(dest_, D("old " + f.name), "old"));
    if (!f.readOnly) {
      ASSERT_TRUE(dest_->SetFileAttributes(D("old " + f.name).c_str(), FILE_ATTRIBUTE_READONLY));
    }
  }
  CCallback cb;
  uint64_t total = 0;
  ASSERT_EQ(srcFs_.CopyTreeTo(dest_, S("T").c_str(), D("T").c_str(), &cb, true, false, &total), 15u);
  for (const auto& f : files) {
    const std::u16string src = S("T/" + f.name);
    for (const std::string& to : {"new " + f.name, "old " + f.name, "T/" + f.name}) {
      SCOPED_TRACE(to);
      if (to[0] != 'T') {
        ASSERT_EQ(srcFs_.CopyFileTo(dest_, src.c_str(), D(to).c_str(), &cb, true), f.name.size());
      }
      EXPECT_EQ(Get(dest_, D(to)), f.name);
      const DWORD a = dest_->GetFileAttributes(D(to).c_str());
      ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ((a & FILE_ATTRIBUTE_READONLY) != 0, f.readOnly);
#ifndef _WIN32
      struct stat st;
      if (host_) {
        ASSERT_EQ(::lstat((dstDir_ + to).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, f.readOnly ? 0400u : 0600u);
      }
#endif
    }
  }
}

// Copying a folder onto a folder of the same name merges; onto a file of
// that name it fails and leaves the file.
TEST_P(CopySafety, TreeMergesIntoAnExistingFolder) {
  ASSERT_TRUE(srcFs_.CreateDirectory(S("D").c_str(), nullptr));
  ASSERT_TRUE(srcFs_.CreateDirectory(S("D/Sub").c_str(), nullptr));
  ASSERT_TRUE(Put(&srcFs_, S("D/new.txt"), "new"));
  ASSERT_TRUE(Put(&srcFs_, S("D/Sub/deep.txt"), "deep"));
  ASSERT_TRUE(dest_->CreateDirectory(D("D").c_str(), nullptr));
  ASSERT_TRUE(dest_->CreateDirectory(D("D/Sub").c_str(), nullptr));
  ASSERT_TRUE(Put(dest_, D("D/keep.txt"), "keep"));
  CCallback cb;
  uint64_t total = 0;
  EXPECT_EQ(srcFs_.CopyTreeTo(dest_, S("D").c_str(), D("D").c_str(), &cb, true, false, &total), 7u);
  EXPECT_EQ(Get(dest_, D("D/keep.txt")), "keep");
  EXPECT_EQ(Get(dest_, D("D/new.txt")), "new");
  EXPECT_EQ(Get(dest_, D("D/Sub/deep.txt")), "deep");

  ASSERT_TRUE(Put(dest_, D("F"), "a file"));
  EXPECT_EQ(srcFs_.CopyTreeTo(dest_, S("D").c_str(), D("F").c_str(), &cb, true, false, &total), kFail);
  EXPECT_TRUE(GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) << GetLastError();
  EXPECT_EQ(Get(dest_, D("F")), "a file");
}

// A stop in the middle of a tree: the files reported done stay whole, the
// one being copied leaves nothing, the rest are not started.
TEST_P(CopySafety, StopInATreeKeepsCompletedFiles) {
  ASSERT_TRUE(srcFs_.CreateDirectory(S("T").c_str(), nullptr));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Put(&srcFs_, S("T/f" + std::to_string(i)), Pattern(70000, i)));
  CCallback cb;
  cb.cancelAt = 2 * 70000 + 1;
  uint64_t total = 0;
  EXPECT_EQ(srcFs_.CopyTreeTo(dest_, S("T").c_str(), D("T").c_str(), &cb, true, false, &total), kFail);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  ASSERT_EQ(cb.done.size(), 2u);
  std::set<std::u16string> expected;
  for (auto& s : cb.done) {
    const std::u16string name = s.substr(s.find_last_of(u"\\/") + 1);
    expected.insert(name);
    EXPECT_TRUE(Get(dest_, D("T/") + name) == Get(&srcFs_, s));
  }
  EXPECT_EQ(Sorted(List(dest_, D("T"))), expected);
}

// Leftovers: freed when the original is there, kept when it is not; listing
// only changes nothing.
TEST_P(CopySafety, SweepFreesOnlyWhatHasItsOriginal) {
  const std::string longName(250, 'L');
  const std::u16string longTemp = QxPartialCopyName(U(longName), 0);
  ASSERT_TRUE(dest_->CreateDirectory(D("S").c_str(), nullptr));
  ASSERT_TRUE(Put(dest_, D("a.txt"), "a"));
  ASSERT_TRUE(Put(dest_, D("a.txt.qvf-partial"), "half a"));
  ASSERT_TRUE(Put(dest_, D("b.txt.qvf-partial"), "only b"));
  ASSERT_TRUE(Put(dest_, D("S/c.bin"), "c"));
  ASSERT_TRUE(Put(dest_, D("S/C.BIN.qvf-partial-2"), "half c"));
  ASSERT_TRUE(Put(dest_, D("S/") + U(longName), "long"));
  ASSERT_TRUE(Put(dest_, D("S/") + longTemp, "half long"));
  ASSERT_TRUE(dest_->SetFileAttributes(D("a.txt.qvf-partial").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::u16string root = GetParam() == Dest::Host ? D("") : std::u16string(u"\\");
  std::vector<std::u16string> freed, kept;
  QxSweepPartialCopies(dest_, false, &freed, &kept, root.c_str());
  const std::set<std::u16string> wantFreed{D("a.txt.qvf-partial"), D("S/C.BIN.qvf-partial-2"), D("S/") + longTemp};
  auto norm = [](std::vector<std::u16string> v) {
    for (auto& p : v)
      for (auto& c : p)
        if (c == u'/') c = u'\\';
    return Sorted(v);
  };
  auto normSet = [&](const std::set<std::u16string>& s) { return norm({s.begin(), s.end()}); };
  EXPECT_EQ(norm(freed), normSet(wantFreed));
  EXPECT_EQ(norm(kept), normSet({D("b.txt.qvf-partial")}));
  EXPECT_EQ(Get(dest_, D("a.txt.qvf-partial")), "half a") << "listing only";

  freed.clear();
  kept.clear();
  QxSweepPartialCopies(dest_, true, &freed, &kept, root.c_str());
  EXPECT_EQ(norm(freed), normSet(wantFreed));
  EXPECT_EQ(Sorted(List(dest_, D(""))), (std::set<std::u16string>{u"S", u"a.txt", u"b.txt.qvf-partial"}));
  EXPECT_EQ(Sorted(List(dest_, D("S"))), (std::set<std::u16string>{u"c.bin", U(longName)}));
  EXPECT_EQ(Get(dest_, D("b.txt.qvf-partial")), "only b");
}

// Flushes of the destination: a copy into the medium flushes its temporary
// file after the first of several blocks (so it is named on the medium) and
// at its end; a new host file is not flushed (the original stays on the
// medium), a host file that replaces an existing one is, before the rename.
// A tree copy into the medium flushes the new files together, at its end
// (the whole volume) and once a second while it runs, and each file that
// replaces one before the replace; a new file of one block is made under its
// own name and shows on the medium only once whole.
TEST_P(CopySafety, FlushesWhereACutWouldCostData) {
  CCallback cb;
  ASSERT_TRUE(Put(&srcFs_, S("one.bin"), Pattern(3000, 1)));
  ASSERT_TRUE(Put(&srcFs_, S("big.bin"), Pattern(200000, 2)));
  auto flushes = [&] { return host_ ? host_->flushes : fat_->flushes; };
  auto reset = [&] { (host_ ? host_->flushes : fat_->flushes) = 0; };
  struct Step {
    const char* src;
    const char* dst;
    int host, medium;  // flushes expected
  } const steps[] = {
      {"one.bin", "one.bin", 0, 1},    // new, one block
      {"big.bin", "big.bin", 0, 2},    // new, several blocks
      {"one.bin", "big.bin", 1, 1},    // replaces
      {"big.bin", "one.bin", 1, 2},    // replaces, several blocks
  };
  for (const Step& st : steps) {
    reset();
    ASSERT_NE(srcFs_.CopyFileTo(dest_, S(st.src).c_str(), D(st.dst).c_str(), &cb, true), kFail) << st.dst;
    EXPECT_EQ(flushes(), host_ ? st.host : st.medium) << st.src << " -> " << st.dst;
    EXPECT_EQ(Get(dest_, D(st.dst)), Get(&srcFs_, S(st.src)));
    EXPECT_FALSE(HasTemp(""));
  }

  ASSERT_TRUE(srcFs_.CreateDirectory(S("T").c_str(), nullptr));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(Put(&srcFs_, S("T/small " + std::to_string(i)), Pattern(900, i)));
  ASSERT_TRUE(Put(&srcFs_, S("T/big.bin"), Pattern(200000, 7)));
  ASSERT_TRUE(Put(&srcFs_, S("T/old.txt"), Pattern(500, 8)));
  ASSERT_TRUE(dest_->CreateDirectory(D("T").c_str(), nullptr));
  ASSERT_TRUE(Put(dest_, D("T/old.txt"), "the old one"));
  const struct {
    bool pause;  // over a second before "small 3"
    int host, medium;
  } trees[] = {
      {false, 1, 3},  // old.txt before its replace; the medium: big.bin once named, the end
      {true, 1, 4},   // and "small 3", done once the second has passed
  };
  for (const auto& t : trees) {
    SCOPED_TRACE(t.pause);
    ASSERT_TRUE(Put(dest_, D("T/old.txt"), "the old one"));
    for (int i = 0; i < 6; ++i) dest_->DeleteFile(D("T/small " + std::to_string(i)).c_str());
    dest_->DeleteFile(D("T/big.bin").c_str());
    cb.onStarting = [&](const std::u16string& src) {
      const std::u16string name = src.substr(src.find_last_of(u"\\/") + 1);
      if (t.pause && name == u"small 3") std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    };
    reset();
    uint64_t total = 0;
    ASSERT_NE(srcFs_.CopyTreeTo(dest_, S("T").c_str(), D("T").c_str(), &cb, true, false, &total), kFail);
    cb.onStarting = nullptr;
    EXPECT_EQ(flushes(), host_ ? t.host : t.medium);
    // The six new small files are made under their own names, whole.
    if (fat_) EXPECT_EQ(fat_->completions, 6);
    if (fat_) fat_->completions = 0;
    EXPECT_EQ(Get(dest_, D("T/old.txt")), Pattern(500, 8));
    EXPECT_EQ(Get(dest_, D("T/big.bin")), Pattern(200000, 7));
    EXPECT_EQ(List(dest_, D("T")).size(), 8u);
  }
  if (fat_) {
    EXPECT_EQ(CheckChains(*fat_), "");
  }
}

// A writer cut off outright (killed: what the engine still held in memory
// is lost, what it handed to the device stays) after its temporary file's
// first block: the leftover is named on the medium with every cluster the
// copy linked, so the next writable session's sweep gives all of them back.
TEST_P(CopySafety, KilledWriterLeavesANamedLeftoverTheSweepFrees) {
  if (!fat_) GTEST_SKIP() << "the medium only";
  ASSERT_TRUE(Put(dest_, D("big.bin"), Pattern(5000, 3)));
  ASSERT_TRUE(Put(&srcFs_, S("big.bin"), Pattern(300000, 4)));
  uint32_t freeBefore = 0;
  {
    CFATTable t(*fat_->Volume());
    ASSERT_EQ(t.CountFree(&freeBefore), 0);
  }
  std::vector<uint8_t> cut;
  fat_->beforeWrite = [&](int n) {
    if (n == 3) cut = mem_->m_data;
  };
  CCallback cb;
  ASSERT_NE(srcFs_.CopyFileTo(dest_, S("big.bin").c_str(), D("big.bin").c_str(), &cb, true), kFail);
  fat_->beforeWrite = nullptr;
  ASSERT_FALSE(cut.empty());

  CMemDevice* image = new CMemDevice(cut);
  CFATFileSystem fs(image);
  ASSERT_TRUE(fs.Mount());
  const std::set<std::u16string> names = Sorted(List(&fs, u"\\"));
  EXPECT_TRUE(names.count(u"big.bin.qvf-partial")) << "the leftover is named";
  EXPECT_EQ(Get(&fs, u"\\big.bin"), Pattern(5000, 3));
  const std::string chains = CheckChains(fs);
  EXPECT_TRUE(chains.empty() || chains.rfind("free count", 0) == 0) << chains;
  std::vector<std::u16string> freed, kept;
  QxSweepPartialCopies(&fs, true, &freed, &kept);
  EXPECT_EQ(freed, std::vector<std::u16string>{u"\\big.bin.qvf-partial"});
  uint32_t freeAfter = 0;
  CFATTable t(*fs.Volume());
  ASSERT_EQ(t.CountFree(&freeAfter), 0);
  EXPECT_EQ(freeAfter, freeBefore) << "clusters lost";
  fs.Unmount();
}

INSTANTIATE_TEST_SUITE_P(Destinations, CopySafety, ::testing::Values(Dest::Host, Dest::Fat12, Dest::Fat16, Dest::Fat32),
                         DestName);

TEST(PartialCopyName, RuleAndParse) {
  EXPECT_EQ(QxPartialCopyName(u"a.txt", 0), u"a.txt.qvf-partial");
  EXPECT_EQ(QxPartialCopyName(u"a.txt", 1), u"a.txt.qvf-partial-2");
  EXPECT_EQ(QxPartialCopyName(u"a.txt", 98), u"a.txt.qvf-partial-99");
  // Too long for a FAT long name (254 units) or a native name (255 bytes):
  // the leading part, "~", the hash.
  const struct {
    std::u16string name;
  } longNames[] = {{std::u16string(250, u'x')}, {std::u16string(130, u'\u00e9')}, {std::u16string(90, u'\u65e5')},
                   {[] {
                      std::u16string s;
                      for (int i = 0; i < 70; ++i) s += u"\U0001F600";
                      return s;
                    }()}};
  for (auto& c : longNames) {
    for (unsigned attempt : {0u, 5u}) {
      const std::u16string t = QxPartialCopyName(c.name, attempt);
      EXPECT_LE(t.size(), 254u);
      EXPECT_LE(Utf16ToUtf8(t).size(), 255u);
      EXPECT_NE(t.find(u'~'), std::u16string::npos);
      EXPECT_NE(t.back(), 0xD83D) << "no split pair";
      QxPartialCopyOrigin o;
      ASSERT_TRUE(QxIsPartialCopyName(t, &o));
      EXPECT_EQ(o.attempt, attempt);
      EXPECT_TRUE(QxPartialCopyBelongsTo(o, c.name));
      EXPECT_FALSE(QxPartialCopyBelongsTo(o, c.name + u"y"));
    }
  }
  QxPartialCopyOrigin o;
  ASSERT_TRUE(QxIsPartialCopyName(u"Report.TXT.qvf-partial-12", &o));
  EXPECT_EQ(o.stem, u"Report.TXT");
  EXPECT_TRUE(QxPartialCopyBelongsTo(o, u"REPORT.txt"));
  EXPECT_FALSE(QxPartialCopyBelongsTo(o, u"Report.TX"));
  for (const char16_t* not_ : {u".qvf-partial", u"a.qvf-partial-1", u"a.qvf-partial-02", u"a.qvf-partial-100",
                               u"a.qvf-partialx", u"a.qvf-part"})
    EXPECT_FALSE(QxIsPartialCopyName(not_, nullptr)) << Utf16ToUtf8(not_);
}

// Files over 4 GiB - 1 cannot live on FAT: refused before anything is made.
TEST(CopyLimits, FourGiBSourceIsRefusedForFat) {
  const std::string dir = FreshHostFolder("limits");
  std::error_code ec;
  std::filesystem::path big = std::filesystem::path(dir) / "big.bin";
  { std::ofstream(big.string()); }
  std::filesystem::resize_file(big, 0x100000000ull, ec);
  ASSERT_FALSE(ec) << ec.message();
  CMemDevice* mem = NewFormatted(2 << 20, 12, 1024);
  ASSERT_TRUE(mem);
  CFATFileSystem fat(new CSharedDevice(mem));
  ASSERT_TRUE(fat.Mount());
  EXPECT_EQ(fat.MaxFileSize(), 0xFFFFFFFFull);
  CWin32FileSystem host;
  EXPECT_EQ(host.MaxFileSize(), ~0ull);
  CCallback cb;
  EXPECT_EQ(host.CopyFileTo(&fat, U(big.string()).c_str(), u"\\big.bin", &cb, true), kFail);
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_TRUE(List(&fat, u"\\").empty());
  EXPECT_EQ(cb.progress, 0u);
  std::filesystem::remove(big, ec);
  fat.Unmount();
  delete mem;
}

// A big file from the medium to the host is read a block ahead of the host
// writes: the bytes arrive whole, and a read error, a write error or a stop
// in the middle keeps the old host file and leaves no temporary file, as a
// copy block by block does.
TEST(CopyFromMedium, BigFileReadAheadKeepsTheRules) {
  const std::string dir = FreshHostFolder("read_ahead");
  CMemDevice* mem = NewVolume(32);
  ASSERT_TRUE(mem);
  CFaulty<CFATFileSystem> fat(new CSharedDevice(mem));
  ASSERT_TRUE(fat.Mount());
  const std::string big = Pattern(6u << 20, 9) + "tail";
  ASSERT_TRUE(Put(&fat, u"\\big.bin", big));
  CFaulty<CWin32FileSystem> host;
  const std::u16string dst = U(dir + "big.bin");
  const struct {
    const char* what;
    int failReadAt, failWriteAt;
    int64_t cancelAt;
    DWORD error;
  } cases[] = {
      {"whole", -1, -1, -1, NO_ERROR},
      {"read error", 40, -1, -1, ERROR_READ_FAULT},
      {"write error", -1, 30, -1, ERROR_WRITE_FAULT},
      {"stop", -1, -1, 3 << 20, ERROR_CANCELLED},
  };
  for (bool replacing : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (replacing ? ", replacing" : ", new"));
      std::error_code ec;
      std::filesystem::remove(std::filesystem::u8path(dir + "big.bin"), ec);
      if (replacing) ASSERT_TRUE(Put(&host, dst, "the old one"));
      fat.failReadAt = c.failReadAt, fat.reads = 0;
      host.failWriteAt = c.failWriteAt, host.writes = 0;
      CCallback cb;
      cb.cancelAt = c.cancelAt;
      const uint64_t r = fat.CopyFileTo(&host, u"\\big.bin", dst.c_str(), &cb, true);
      if (c.error == NO_ERROR) {
        EXPECT_EQ(r, big.size());
        EXPECT_TRUE(Get(&host, dst) == big);
        EXPECT_EQ(cb.progress, big.size());
      } else {
        EXPECT_EQ(r, kFail);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(Get(&host, dst), replacing ? "the old one" : "<missing>");
        EXPECT_TRUE(cb.done.empty());
      }
      EXPECT_EQ(List(&host, U(dir)).size(), Get(&host, dst) == "<missing>" ? 0u : 1u) << "no temporary file";
    }
  }
  fat.failReadAt = -1;
  EXPECT_EQ(fat.OpenHandleCount(), 0u) << "the source is closed on every path";
  fat.Unmount();
  delete mem;
}

// ---- the FAT chain swap ------------------------------------------------

// A device that keeps a copy of the volume after every write.
class CRecordingDevice : public CMemDevice {
 public:
  using CMemDevice::CMemDevice;
  bool recording = false;
  std::vector<std::vector<uint8_t>> states;
  bool WriteSectors(const uint64_t* offset, uint32_t length, const void* in) override {
    bool ok = CMemDevice::WriteSectors(offset, length, in);
    if (recording) states.push_back(m_data);
    return ok;
  }
};

class CSharedRecording : public ISectorDevice {
 public:
  explicit CSharedRecording(CRecordingDevice* t) : m_p(t) {}
  bool ReadSectors(const uint64_t* o, uint32_t l, void* out) override { return m_p->ReadSectors(o, l, out); }
  bool WriteSectors(const uint64_t* o, uint32_t l, const void* in) override { return m_p->WriteSectors(o, l, in); }
  uint64_t GetDataSize() override { return m_p->GetDataSize(); }
  CRecordingDevice* m_p;
};

struct SwapCase {
  uint32_t type;
  const char* folder;  // "" for the root (fixed on FAT12/16)
  int fillers;         // files made between the old file and the temporary one
  size_t oldSize, newSize;
};

class FatSwap : public ::testing::TestWithParam<SwapCase> {};

// After every single device write of a replacement, the volume as it stands
// holds the old or the new file whole and no cluster in two chains.
TEST_P(FatSwap, EveryIntermediateStateIsSound) {
  const SwapCase c = GetParam();
  CMemDevice* fresh = NewVolume(c.type);
  ASSERT_TRUE(fresh);
  CRecordingDevice dev(fresh->m_data);
  delete fresh;
  const std::string oldData = Pattern(c.oldSize, 5), newData = Pattern(c.newSize, 6);
  const std::string folder = c.folder[0] ? std::string("\\") + c.folder : "";
  const std::u16string target = U(folder + "\\Old Name.Bin"), temp = U(folder + "\\Old Name.Bin.qvf-partial");
  {
    CFATFileSystem fs(new CSharedRecording(&dev));
    ASSERT_TRUE(fs.Mount());
    if (!folder.empty()) {
      ASSERT_TRUE(fs.CreateDirectory(U(folder).c_str(), nullptr));
    }
    ASSERT_TRUE(Put(&fs, target, oldData));
    for (int i = 0; i < c.fillers; ++i) ASSERT_TRUE(Put(&fs, U(folder + "\\filler number " + std::to_string(i)), "f"));
    ASSERT_TRUE(Put(&fs, temp, newData));
    ASSERT_TRUE(fs.SetFileAttributes(temp.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
    const auto before = List(&fs, U(folder));
    const uint32_t unit = fs.AllocationUnit();
    const uint32_t freeWithBoth = fs.Volume()->m_nFreeClusters;
    fs.Volume()->FlushAll();
    dev.recording = true;
    ASSERT_TRUE(fs.ReplaceFile(target.c_str(), temp.c_str()));
    dev.recording = false;
    EXPECT_EQ(Get(&fs, target), newData);
    EXPECT_EQ(fs.GetFileAttributes(target.c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
    auto after = before;
    after.erase(std::find(after.begin(), after.end(), u"Old Name.Bin.qvf-partial"));
    EXPECT_EQ(List(&fs, U(folder)), after) << "the old entry keeps its name, case and place";
    EXPECT_EQ(CheckChains(fs), "");
    EXPECT_EQ(fs.Volume()->m_nFreeClusters, freeWithBoth + (c.oldSize + unit - 1) / unit) << "old chain freed";
    fs.Unmount();
  }
  ASSERT_GE(dev.states.size(), 1u);
  for (size_t i = 0; i < dev.states.size(); ++i) {
    SCOPED_TRACE(i);
    CMemDevice* copy = new CMemDevice(dev.states[i]);
    CFATFileSystem fs(copy);
    ASSERT_TRUE(fs.Mount());
    const std::string got = Get(&fs, target);
    EXPECT_TRUE(got == oldData || got == newData) << got.size();
    std::string chains = CheckChains(fs);
    // FSInfo's free count may lag behind at a cut; lost clusters are allowed.
    if (chains.rfind("free count", 0) == 0) chains.clear();
    EXPECT_EQ(chains, "");
  }
  // At the end: no lost clusters, the free count exact.
  {
    CMemDevice* copy = new CMemDevice(dev.m_data);
    CFATFileSystem fs(copy);
    ASSERT_TRUE(fs.Mount());
    EXPECT_EQ(CheckChains(fs), "");
  }
#ifndef _WIN32
  // fsck.fat, where present, agrees.
  if (std::system("command -v fsck.fat >/dev/null 2>&1") == 0) {
    const std::string image = FreshHostFolder("swap_fsck") + "v.img";
    ASSERT_TRUE(WriteHostFile(image, dev.m_data));
    FILE* p = popen(("fsck.fat -n '" + image + "' 2>&1").c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("differences"), std::string::npos) << out;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Layouts, FatSwap,
                         ::testing::Values(SwapCase{12, "", 0, 3000, 9000},      // fixed root, one sector
                                           SwapCase{12, "", 8, 9000, 3000},      // fixed root, two sectors
                                           SwapCase{16, "Sub", 0, 0, 5000},      // empty old file
                                           SwapCase{16, "Sub", 12, 5000, 0},     // empty new file
                                           SwapCase{32, "", 0, 70000, 70000},    // FAT32 root, one sector
                                           SwapCase{32, "Sub", 30, 4096, 100}),  // FAT32, far apart
                         [](const ::testing::TestParamInfo<SwapCase>& i) {
                           return "Fat" + std::to_string(i.param.type) + "_" + std::to_string(i.index);
                         });

// Through copy-file: replacing on FAT leaves a volume fsck.fat accepts and
// the engine's own checks find sound.
TEST(FatSwap, CopyFileOverwriteKeepsTheVolumeSound) {
  for (uint32_t type : {12u, 16u, 32u}) {
    SCOPED_TRACE(type);
    CMemDevice* mem = NewVolume(type);
    ASSERT_TRUE(mem);
    const std::string dir = FreshHostFolder("swap_copy" + std::to_string(type));
    CWin32FileSystem host;
    {
      CFATFileSystem fat(new CSharedDevice(mem));
      ASSERT_TRUE(fat.Mount());
      ASSERT_TRUE(fat.CreateDirectory(u"\\Dir", nullptr));
      CCallback cb;
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i) {
          const std::string name = "file " + std::to_string(i) + ".dat";
          const std::string data = Pattern(size_t(1000 + 7000 * ((i + round) % 4)), round * 10 + i);
          ASSERT_TRUE(Put(&host, U(dir + name), data));
          for (const char* f : {"\\", "\\Dir\\"}) {
            const std::u16string dst = U(std::string(f) + name);
            ASSERT_EQ(host.CopyFileTo(&fat, U(dir + name).c_str(), dst.c_str(), &cb, true), data.size());
            ASSERT_TRUE(Get(&fat, dst) == data);
          }
        }
      }
      EXPECT_EQ(CheckChains(fat), "");
      std::vector<std::u16string> freed, kept;
      QxSweepPartialCopies(&fat, false, &freed, &kept);
      EXPECT_TRUE(freed.empty() && kept.empty());
      fat.Unmount();
    }
#ifndef _WIN32
    if (std::system("command -v fsck.fat >/dev/null 2>&1") == 0) {
      const std::string image = dir + "v.img";
      ASSERT_TRUE(WriteHostFile(image, mem->m_data));
      const std::string cmd = "fsck.fat -n '" + image + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
#endif
    delete mem;
  }
}

}  // namespace
