// The host back end (Win32 API on Windows, POSIX natively, same behaviour)
// and the composite copy, count, delete and wipe operations of the base.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <map>
#include <set>

#include "ContainerWriter.h"
#include "media/AuditLogName.h"
#include "media/IUICallback.h"
#include "media/LongPath.h"
#include "media/Win32FileSystem.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

bool RunningUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

TEST(LongPath, Forms) {
  struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"\\\\server\\share\\a.txt", u"\\\\?\\unc\\server\\share\\a.txt"},
      {u"C:\\a.txt", u"\\\\?\\C:\\a.txt"},
      {u"C:/dir/a.txt", u"\\\\?\\C:\\dir\\a.txt"},
      {u"\\\\?\\C:\\already", u"\\\\?\\C:\\already"},
      {u"\\\\.\\K:", u"\\\\.\\K:"},
  };
  for (auto& c : cases) {
    std::u16string out;
    ASSERT_TRUE(QxMakeLongPath(c.in, &out));
    EXPECT_EQ(out, c.out);
  }
  std::u16string out;
  EXPECT_FALSE(QxMakeLongPath(u"", &out));
  EXPECT_FALSE(QxMakeLongPath(nullptr, &out));
  std::u16string longest(kQxLongPathMax - 5, u'a');  // "\\?\" + path + terminator = max
  EXPECT_TRUE(QxMakeLongPath(longest.c_str(), &out));
  longest.push_back(u'a');
  EXPECT_FALSE(QxMakeLongPath(longest.c_str(), &out));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(AuditLogName, Rule) {
  EXPECT_TRUE(QxIsAuditLogName(u"qxsectormap.hidden"));
  EXPECT_TRUE(QxIsAuditLogName(u"\\QXSectorMap.HIDDEN"));
  EXPECT_TRUE(QxIsAuditLogName(u"E:\\dir\\qxsect~0.hid"));
  EXPECT_FALSE(QxIsAuditLogName(u"qxsectormap.hidden.bak"));
  EXPECT_FALSE(QxIsAuditLogName(u"QXSECT~1.HID"));
}

class HostFsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  std::u16string P(const char* rel) { return U(dir_ + rel); }
  bool Put(const char* rel, const std::string& text) {
    return WriteWholeFile(dir_ + rel, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string Get(const char* rel) {
    auto b = ReadWholeFile(dir_ + rel);
    return std::string(b.begin(), b.end());
  }
  CWin32FileSystem fs_;
  std::string dir_;
};

TEST_F(HostFsTest, FilePrimitives) {
  EXPECT_EQ(fs_.GetType(), FS_TYPE_HOST);
  EXPECT_TRUE(fs_.IsReady());
  EXPECT_EQ(fs_.ChangePassword(nullptr, false), FS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(fs_.GetFreeSpace(), -1);
  EXPECT_EQ(fs_.GetTotalSpace(), 0u);
  FsBlobValue v;
  EXPECT_FALSE(fs_.GetKeyBlobValue(u"PWDFailures", &v));

  std::u16string a = P("a.bin");
  QXHANDLE h = fs_.CreateFile(a.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  DWORD n = 0;
  ASSERT_TRUE(fs_.WriteFile(h, "0123456789", 10, &n));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(fs_.GetFileSize(h), 10u);
  LONG high = 0;
  EXPECT_EQ(fs_.SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  char buf[16] = {0};
  ASSERT_TRUE(fs_.ReadFile(h, buf, 16, &n));
  EXPECT_EQ(std::string(buf, n), "456789");
  ASSERT_TRUE(fs_.ReadFile(h, buf, 16, &n));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(fs_.SetFilePointer(h, -3, nullptr, FILE_END), 7u);
  EXPECT_EQ(fs_.SetFilePointer(h, -20, nullptr, FILE_CURRENT), ~0ull);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  fs_.SetFilePointer(h, 6, nullptr, FILE_BEGIN);
  ASSERT_TRUE(fs_.SetEndOfFile(h));
  EXPECT_EQ(fs_.GetFileSize(h), 6u);
  FILETIME when{0x12345600u, 0x01D00000u}, c, ac, w;
  ASSERT_TRUE(fs_.SetFileTime(h, nullptr, &when, &when));
  ASSERT_TRUE(fs_.FlushFileBuffers(h));
  ASSERT_TRUE(fs_.CloseHandle(h));
  ASSERT_TRUE(fs_.GetFileTimeByName(a.c_str(), &c, &ac, &w));
  EXPECT_EQ(w.dwHighDateTime, when.dwHighDateTime);
  EXPECT_EQ(w.dwLowDateTime / 10, when.dwLowDateTime / 10);  // hosts keep at least 1 us
  EXPECT_EQ(fs_.GetFileSizeByName(a.c_str()), 6u);

  // Existing file, missing file, missing folder.
  EXPECT_EQ(fs_.CreateFile(a.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0), QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(fs_.GetFileSizeByName(P("missing.bin").c_str()), ~0ull);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fs_.CreateFile(P("nodir/x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0), QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(fs_.GetFileAttributes(P("missing.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(fs_.GetFileTimeByName(P("missing.bin").c_str(), &c, &ac, &w));
  EXPECT_EQ(fs_.GetFileSizeByName(u""), ~0ull);

  // Read-only attribute: refuses writing and deleting until cleared.
  ASSERT_TRUE(fs_.SetFileAttributes(a.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(fs_.GetFileAttributes(a.c_str()) & FILE_ATTRIBUTE_READONLY);
  QXHANDLE ro = fs_.CreateFile(a.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0);
  if (ro != QX_INVALID_HANDLE && RunningUnderWine()) {
    fs_.CloseHandle(ro);  // Wine maps the attribute to permissions, which root passes
  } else {
    EXPECT_EQ(ro, QX_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_FALSE(fs_.DeleteFile(a.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(fs_.SetFileAttributes(a.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_FALSE(fs_.GetFileAttributes(a.c_str()) & FILE_ATTRIBUTE_READONLY);

  // Folders, moves.
  ASSERT_TRUE(fs_.CreateDirectory(P("sub").c_str(), nullptr));
  EXPECT_FALSE(fs_.CreateDirectory(P("sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(fs_.GetFileAttributes(P("sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(fs_.CreateFile(P("sub").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0), QX_INVALID_HANDLE);
  ASSERT_TRUE(fs_.MoveFile(a.c_str(), P("sub/b.bin").c_str()));
  EXPECT_EQ(Get("sub/b.bin"), "012345");
  ASSERT_TRUE(Put("c.bin", "c"));
  EXPECT_FALSE(fs_.MoveFile(P("c.bin").c_str(), P("sub/b.bin").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(fs_.RemoveDirectory(P("sub").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(fs_.RemoveDirectory(P("c.bin").c_str()));
  ASSERT_TRUE(fs_.DeleteFile(P("sub/b.bin").c_str()));
  ASSERT_TRUE(fs_.RemoveDirectory(P("sub").c_str()));
  EXPECT_FALSE(fs_.CloseHandle(0x12345u));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(HostFsTest, FindPatterns) {
  for (const char* f : {"abc.txt", "abd.txt", "ABX.TXT", "x.bin", "noext"}) ASSERT_TRUE(Put(f, "x"));
  ASSERT_TRUE(fs_.CreateDirectory(P("folder").c_str(), nullptr));
  auto find = [&](const char* pattern, DWORD* err) {
    std::set<std::string> names;
    QX_FIND_DATAW fd;
    QXHANDLE h = fs_.FindFirstFile(P(pattern).c_str(), &fd);
    if (h == QX_INVALID_HANDLE) {
      *err = GetLastError();
      return names;
    }
    do names.insert(Utf16ToUtf8(fd.cFileName));
    while (fs_.FindNextFile(h, &fd));
    *err = GetLastError();
    fs_.FindClose(h);
    return names;
  };
  DWORD err = 0;
  using S = std::set<std::string>;
  EXPECT_EQ(find("*.txt", &err), (S{"abc.txt", "abd.txt", "ABX.TXT"}));
  EXPECT_EQ(err, ERROR_NO_MORE_FILES);
  EXPECT_EQ(find("ab?.txt", &err), (S{"abc.txt", "abd.txt", "ABX.TXT"}));
  EXPECT_EQ(find("a?c.*", &err), (S{"abc.txt"}));
  EXPECT_EQ(find("*", &err), (S{".", "..", "abc.txt", "abd.txt", "ABX.TXT", "x.bin", "noext", "folder"}));
  EXPECT_TRUE(find("*.zip", &err).empty());
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(find("nodir/*", &err).empty());
  EXPECT_EQ(err, ERROR_PATH_NOT_FOUND);
  // Find data: sizes and the folder bit.
  QX_FIND_DATAW fd;
  QXHANDLE h = fs_.FindFirstFile(P("folder").c_str(), &fd);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  fs_.FindClose(h);
  EXPECT_FALSE(fs_.FindNextFile(h, &fd));
}

#ifndef _WIN32
TEST_F(HostFsTest, NativeHiddenAndSeparators) {
  ASSERT_TRUE(Put(".secret", "s"));
  EXPECT_TRUE(fs_.GetFileAttributes(P(".secret").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(Put("Mixed.Case", "m"));
  // Backslashes and other case reach the same file, as on Windows.
  std::u16string back = P("mixed.case");
  for (auto& c : back)
    if (c == u'/') c = u'\\';
  EXPECT_EQ(fs_.GetFileSizeByName(back.c_str()), 1u);
  // A rename that only changes case.
  ASSERT_TRUE(fs_.MoveFile(P("Mixed.Case").c_str(), P("MIXED.CASE").c_str()));
  EXPECT_EQ(Get("MIXED.CASE"), "m");
}

// Names as the host folder lists them.
std::set<std::string> HostNames(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
    ::closedir(d);
  }
  return out;
}

// What the back end reads under a name: the file's text, or "" when the
// name finds no file.
std::string ReadThrough(CWin32FileSystem& fs, const std::u16string& path) {
  QXHANDLE h = fs.CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return std::string();
  char buf[256];
  DWORD n = 0;
  fs.ReadFile(h, buf, sizeof buf, &n);
  fs.CloseHandle(h);
  return std::string(buf, n);
}

bool CreateNew(CWin32FileSystem& fs, const std::u16string& path, const std::string& text) {
  QXHANDLE h = fs.CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (h == QX_INVALID_HANDLE) return false;
  DWORD n = 0;
  bool ok = fs.WriteFile(h, text.data(), DWORD(text.size()), &n);
  return fs.CloseHandle(h) && ok;
}

// Which existing entry a name reaches, asked twice (the second answer comes
// from what the back end remembers of the folder); a name that reaches none
// is then made as spelled.
TEST_F(HostFsTest, NativeCaseResolution) {
  struct {
    const char* what;
    std::vector<const char*> onHost;  // each file holds its own name
    const char* ask;
    std::set<std::string> found;  // empty: none, and the name is made as given
  } cases[] = {
      {"exact name", {"a.txt"}, "a.txt", {"a.txt"}},
      {"exact name beside a variant", {"a.txt", "A.TXT"}, "A.TXT", {"A.TXT"}},
      {"variant", {"Report.TXT", "other.txt"}, "report.txt", {"Report.TXT"}},
      {"two variants, neither exact", {"Data.bin", "DATA.BIN"}, "data.BIN", {"Data.bin", "DATA.BIN"}},
      {"variant of a folder on the way", {"Sub/File.txt"}, "sub/FILE.txt", {"Sub/File.txt"}},
      {"no such name", {"other.txt", "New.Txt.bak"}, "New.Txt", {}},
      {"no such name in a folder of another case", {"Sub/x"}, "SUB/New.Txt", {}},
  };
  int row = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = dir_ + std::to_string(row++) + "/";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    for (const char* name : c.onHost) {
      const std::string full = dir + name;
      if (strchr(name, '/')) ::mkdir(full.substr(0, full.rfind('/')).c_str(), 0700);
      ASSERT_TRUE(WriteWholeFile(full, std::vector<uint8_t>(name, name + strlen(name))));
    }
    const std::u16string ask = U(dir + c.ask);
    for (int round = 0; round < 2; ++round) {
      const std::string got = ReadThrough(fs_, ask);
      if (c.found.empty())
        EXPECT_EQ(got, "") << "round " << round;
      else
        EXPECT_EQ(c.found.count(got), 1u) << "round " << round << ": " << got;
    }
    if (c.found.empty()) {
      ASSERT_TRUE(CreateNew(fs_, ask, "new"));
      const std::string made = std::string(c.ask).substr(std::string(c.ask).rfind('/') + 1);
      const std::string folder = dir + (strchr(c.ask, '/') ? "Sub/" : "");
      EXPECT_EQ(HostNames(folder).count(made), 1u);
    } else {
      // An existing entry is never doubled by a name of another case.
      EXPECT_FALSE(CreateNew(fs_, ask, "new"));
      EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    }
  }
}

// Changes made through the back end and by other programs between lookups:
// what is remembered of a folder never hides an entry or keeps a gone one.
TEST_F(HostFsTest, NativeCaseResolutionFollowsChanges) {
  // Many names made one after another in one folder: each is found under
  // another case at once, and no second spelling is ever made.
  for (int i = 0; i < 300; ++i) {
    char lower[32], upper[32];
    snprintf(lower, sizeof lower, "f%03d.txt", i);
    snprintf(upper, sizeof upper, "F%03d.TXT", i);
    ASSERT_EQ(fs_.GetFileAttributes(P(upper).c_str()), INVALID_FILE_ATTRIBUTES) << upper;
    ASSERT_TRUE(CreateNew(fs_, P(lower), lower));
    ASSERT_EQ(ReadThrough(fs_, P(upper)), lower);
  }
  EXPECT_EQ(HostNames(dir_).size(), 300u);

  // Another program makes a variant right after a lookup missed it; first
  // in a folder that had long been still, then in one that just changed.
  timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir_.c_str(), old, 0), 0);
  EXPECT_EQ(ReadThrough(fs_, P("notes.txt")), "");
  ASSERT_TRUE(Put("NOTES.TXT", "theirs"));
  EXPECT_EQ(ReadThrough(fs_, P("notes.txt")), "theirs");
  EXPECT_FALSE(CreateNew(fs_, P("Notes.txt"), "ours"));
  EXPECT_EQ(ReadThrough(fs_, P("late.txt")), "");
  ASSERT_TRUE(Put("LATE.TXT", "theirs"));
  // A host with coarse time stamps may need the folder read again, which is
  // due within milliseconds.
  std::string late;
  for (int i = 0; i < 100 && late.empty(); ++i) {
    late = ReadThrough(fs_, P("late.txt"));
    if (late.empty()) ::usleep(5000);
  }
  EXPECT_EQ(late, "theirs");

  // Renamed and deleted by us.
  ASSERT_TRUE(CreateNew(fs_, P("Case.txt"), "case"));
  EXPECT_EQ(ReadThrough(fs_, P("CASE.TXT")), "case");
  ASSERT_TRUE(fs_.MoveFile(P("case.TXT").c_str(), P("Moved.TXT").c_str()));
  EXPECT_EQ(ReadThrough(fs_, P("case.txt")), "");
  EXPECT_EQ(ReadThrough(fs_, P("moved.txt")), "case");
  ASSERT_TRUE(CreateNew(fs_, P("CASE.TXT"), "again"));
  ASSERT_TRUE(fs_.DeleteFile(P("MOVED.txt").c_str()));
  EXPECT_EQ(ReadThrough(fs_, P("Moved.TXT")), "");
  auto names = HostNames(dir_);
  EXPECT_EQ(names.count("CASE.TXT"), 1u);
  EXPECT_EQ(names.count("Case.txt") + names.count("Moved.TXT"), 0u);

  // Of two variants on the host, deleting one leaves the other found.
  ASSERT_TRUE(Put("Data.bin", "first"));
  ASSERT_TRUE(Put("DATA.BIN", "second"));
  EXPECT_FALSE(ReadThrough(fs_, P("data.bin")).empty());
  ASSERT_TRUE(fs_.DeleteFile(P("Data.bin").c_str()));
  EXPECT_EQ(ReadThrough(fs_, P("data.bin")), "second");

  // Deleted, and renamed to another case, by another program.
  ASSERT_TRUE(Put("Gone.txt", "g"));
  ASSERT_TRUE(Put("Keep.txt", "k"));
  EXPECT_EQ(ReadThrough(fs_, P("gone.txt")), "g");
  EXPECT_EQ(ReadThrough(fs_, P("keep.txt")), "k");
  ASSERT_EQ(::unlink((dir_ + "Gone.txt").c_str()), 0);
  ASSERT_EQ(::rename((dir_ + "Keep.txt").c_str(), (dir_ + "KEEP.txt").c_str()), 0);
  EXPECT_EQ(ReadThrough(fs_, P("gone.txt")), "");
  EXPECT_EQ(ReadThrough(fs_, P("keep.txt")), "k");
  ASSERT_TRUE(CreateNew(fs_, P("gone.TXT"), "new"));
  EXPECT_EQ(HostNames(dir_).count("gone.TXT"), 1u);

  // A folder removed and made again under the same path is read afresh.
  ASSERT_TRUE(fs_.CreateDirectory(P("Box").c_str(), nullptr));
  ASSERT_TRUE(CreateNew(fs_, P("box/Inner.txt"), "1"));
  EXPECT_EQ(ReadThrough(fs_, P("BOX/inner.TXT")), "1");
  ASSERT_EQ(::unlink((dir_ + "Box/Inner.txt").c_str()), 0);
  ASSERT_EQ(::rmdir((dir_ + "Box").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "Box").c_str(), 0700), 0);
  ASSERT_TRUE(Put("Box/INNER.txt", "2"));
  EXPECT_EQ(ReadThrough(fs_, P("box/inner.txt")), "2");
}

// What a name's lookup answers for names deep in the tree, missing folders
// on the way, variants of folders, links and files where a folder should be:
// the attributes of the entry reached, or the error Windows gives.
TEST_F(HostFsTest, NativeLookupAnswers) {
  ASSERT_EQ(::mkdir((dir_ + "Sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ + "Sub/Deep").c_str(), 0700), 0);
  ASSERT_TRUE(Put("Sub/Deep/file.txt", "deep"));
  ASSERT_TRUE(Put("file.txt", "top"));
  ASSERT_TRUE(Put("ro.txt", "ro"));
  ASSERT_EQ(::chmod((dir_ + "ro.txt").c_str(), 0400), 0);
  ASSERT_EQ(::symlink("ro.txt", (dir_ + "link-to-ro").c_str()), 0);
  ASSERT_EQ(::symlink("Sub", (dir_ + "link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir_ + "dangling").c_str()), 0);
  // Links that lead nowhere beside folders of their names in another case:
  // the name as spelled is the link (several, as the folder's order decides
  // which variant a read meets first).
  for (const char* n : {"K", "L", "Q", "Z"}) {
    const std::string lower(1, char(tolower(n[0])));
    ASSERT_EQ(::symlink("nowhere", (dir_ + n).c_str()), 0);
    ASSERT_EQ(::mkdir((dir_ + lower).c_str(), 0700), 0);
    ASSERT_TRUE(Put((lower + "/x").c_str(), "x"));
  }

  constexpr DWORD kNone = INVALID_FILE_ATTRIBUTES;
  struct {
    const char* ask;
    DWORD attributes;  // kNone: not found, with `error`
    DWORD error;
  } cases[] = {
      {"file.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
      {"missing.txt", kNone, ERROR_FILE_NOT_FOUND},
      {"nodir/missing.txt", kNone, ERROR_PATH_NOT_FOUND},
      {"nodir/deeper/missing.txt", kNone, ERROR_PATH_NOT_FOUND},
      {"file.txt/x", kNone, ERROR_PATH_NOT_FOUND},
      {"SUB/missing.txt", kNone, ERROR_FILE_NOT_FOUND},
      {"SUB/DEEP/File.TXT", FILE_ATTRIBUTE_ARCHIVE, 0},
      {"sub/deep/", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"sub//Deep//FILE.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
      {"sub/deep/nodir/x", kNone, ERROR_PATH_NOT_FOUND},
      {"sub/nodir/deeper/x", kNone, ERROR_PATH_NOT_FOUND},
      {"SUB/../File.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
      {"SUB/../missing.txt", kNone, ERROR_FILE_NOT_FOUND},
      {"nodir/../file.txt", kNone, ERROR_PATH_NOT_FOUND},
      {"link-to-ro", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0},
      {"LINK-TO-RO", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0},
      {"link-to-dir", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"link-to-dir/DEEP/file.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
      {"dangling", kNone, ERROR_FILE_NOT_FOUND},
      {"K/x", kNone, ERROR_PATH_NOT_FOUND},
      {"L/x", kNone, ERROR_PATH_NOT_FOUND},
      {"Q/x", kNone, ERROR_PATH_NOT_FOUND},
      {"Z/x", kNone, ERROR_PATH_NOT_FOUND},
      {"l/X", FILE_ATTRIBUTE_ARCHIVE, 0},
  };
  // Twice: the second answer comes from what is remembered of the folders.
  for (int round = 0; round < 2; ++round)
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.ask) + (round ? " (again)" : ""));
      SetLastError(0);
      const DWORD a = fs_.GetFileAttributes(P(c.ask).c_str());
      EXPECT_EQ(a, c.attributes);
      if (c.attributes == kNone) {
        EXPECT_EQ(GetLastError(), c.error);
      }
    }

  // Deleting: a missing name tells why; a link goes, not what it reaches;
  // attributes are set on the entry a variant name reaches.
  EXPECT_FALSE(fs_.DeleteFile(P("missing.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs_.DeleteFile(P("nodir/missing.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(fs_.DeleteFile(P("Link-To-Ro").c_str()));
  EXPECT_EQ(HostNames(dir_).count("link-to-ro"), 0u);
  EXPECT_EQ(Get("ro.txt"), "ro");
  ASSERT_TRUE(fs_.SetFileAttributes(P("sub/DEEP/FILE.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(fs_.GetFileAttributes(P("Sub/Deep/file.txt").c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(fs_.SetFileAttributes(P("sub/nodir/x").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Folders on the way renamed to another case by another program, deep
  // down and then higher up, are followed at once.
  EXPECT_EQ(ReadThrough(fs_, P("sub/deep/file.txt")), "deep");
  ASSERT_EQ(::rename((dir_ + "Sub/Deep").c_str(), (dir_ + "Sub/DEEP").c_str()), 0);
  EXPECT_EQ(ReadThrough(fs_, P("sub/deep/file.txt")), "deep");
  ASSERT_EQ(::rename((dir_ + "Sub").c_str(), (dir_ + "sUB").c_str()), 0);
  EXPECT_EQ(ReadThrough(fs_, P("Sub/Deep/file.txt")), "deep");
  EXPECT_EQ(fs_.GetFileAttributes(P("Sub/Deep/missing.txt").c_str()), kNone);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Moves out of a remembered folder that another program has just changed,
  // back and forth: the other program's names stay found.
  ASSERT_TRUE(fs_.CreateDirectory(P("From").c_str(), nullptr));
  ASSERT_TRUE(fs_.CreateDirectory(P("To").c_str(), nullptr));
  ASSERT_TRUE(CreateNew(fs_, P("From/moved.txt"), "m"));
  std::string at = "From/moved.txt";
  for (int round = 0; round < 3; ++round) {
    const std::string changed = round % 2 ? "To/" : "From/", other = round % 2 ? "From/" : "To/";
    SCOPED_TRACE(changed);
    EXPECT_EQ(ReadThrough(fs_, P("to/none.txt")), "");
    EXPECT_EQ(ReadThrough(fs_, P("from/none.txt")), "");
    const std::string theirs = changed + "Theirs" + std::to_string(round) + ".TXT";
    ASSERT_TRUE(Put(theirs.c_str(), "theirs"));
    const std::string to = other + (round % 2 ? "moved.txt" : "MOVED.TXT");
    ASSERT_TRUE(fs_.MoveFile(P(at.c_str()).c_str(), P(to.c_str()).c_str()));
    at = to;
    std::string folded = theirs;
    for (auto& ch : folded) ch = char(tolower(ch));
    EXPECT_EQ(ReadThrough(fs_, P(folded.c_str())), "theirs");
    EXPECT_EQ(ReadThrough(fs_, P(to.c_str())), "m");
  }
}

// A new file, or a move, onto a name that is taken: refused with the error
// Windows gives for what is there (a name as spelled, a variant of it, a
// link, a folder; or no folder for it), nothing written through a link and
// nothing changed on the host. Asked twice: the second lookup comes from
// what is remembered of the folder.
TEST_F(HostFsTest, NativeTakenNamesRefuseNewFilesAndMoves) {
  ASSERT_TRUE(Put("file.txt", "file"));
  ASSERT_TRUE(Put("Variant.TXT", "variant"));
  ASSERT_EQ(::mkdir((dir_ + "Folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("file.txt", (dir_ + "link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("made-through-link", (dir_ + "dangling").c_str()), 0);
  const std::set<std::string> names = HostNames(dir_);
  auto unchanged = [&] {
    EXPECT_EQ(HostNames(dir_), names);
    EXPECT_EQ(Get("file.txt"), "file");
    EXPECT_EQ(Get("Variant.TXT"), "variant");
  };

  const struct {
    const char* name;
    DWORD error;
  } creates[] = {
      {"file.txt", ERROR_FILE_EXISTS},      {"VARIANT.txt", ERROR_FILE_EXISTS},
      {"Folder", ERROR_ACCESS_DENIED},      {"FOLDER", ERROR_ACCESS_DENIED},
      {"link-to-file", ERROR_FILE_EXISTS},  {"dangling", ERROR_FILE_EXISTS},
      {"nodir/new.txt", ERROR_PATH_NOT_FOUND}, {"file.txt/new.txt", ERROR_PATH_NOT_FOUND},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : creates) {
      SCOPED_TRACE(std::string(c.name) + (round ? " (again)" : ""));
      SetLastError(0);
      EXPECT_FALSE(CreateNew(fs_, P(c.name), "new"));
      EXPECT_EQ(GetLastError(), c.error);
      unchanged();
    }

  const struct {
    const char* from;
    const char* to;
    DWORD error;
  } moves[] = {
      {"missing.txt", "new.txt", ERROR_FILE_NOT_FOUND},
      {"nodir/missing.txt", "new.txt", ERROR_PATH_NOT_FOUND},
      {"file.txt/missing.txt", "new.txt", ERROR_PATH_NOT_FOUND},
      {"file.txt", "variant.txt", ERROR_ALREADY_EXISTS},
      {"file.txt", "folder", ERROR_ALREADY_EXISTS},
      {"file.txt", "link-to-file", ERROR_ALREADY_EXISTS},
      {"FILE.TXT", "dangling", ERROR_ALREADY_EXISTS},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& m : moves) {
      SCOPED_TRACE(std::string(m.from) + " -> " + m.to + (round ? " (again)" : ""));
      SetLastError(0);
      EXPECT_FALSE(fs_.MoveFile(P(m.from).c_str(), P(m.to).c_str()));
      EXPECT_EQ(GetLastError(), m.error);
      unchanged();
    }

  // A new name made private; an existing one opened, not made again.
  QXHANDLE h = fs_.CreateFile(P("made.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  fs_.CloseHandle(h);
  struct stat st;
  ASSERT_EQ(::lstat((dir_ + "made.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  h = fs_.CreateFile(P("MADE.TXT").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  fs_.CloseHandle(h);
  EXPECT_EQ(HostNames(dir_).count("MADE.TXT"), 0u);

  // A link moves as a link; a variant's move to another case of its name
  // renames it.
  ASSERT_TRUE(fs_.MoveFile(P("DANGLING").c_str(), P("moved-link").c_str()));
  ASSERT_EQ(::lstat((dir_ + "moved-link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_TRUE(fs_.MoveFile(P("variant.txt").c_str(), P("VARIANT.txt").c_str()));
  const auto after = HostNames(dir_);
  EXPECT_EQ(after.count("VARIANT.txt") + after.count("dangling") + after.count("Variant.TXT"), 1u);
  EXPECT_EQ(after.count("made-through-link"), 0u);
  EXPECT_EQ(Get("VARIANT.txt"), "variant");
}
#endif

// Answers and records of a worker's callback.
class CRecordingCallback : public IUICallback {
 public:
  uint64_t progress = 0;
  int overwriteAnswer = 2, wipeAnswer = 2, deleteAnswer = 2;
  int overwriteAsked = 0, deleteAsked = 0;
  int cancelAfterProgress = -1;  // cancel once this much progress is reached
  std::vector<std::u16string> done, statuses;
  void AddProgress(uint64_t amount) override { progress += amount; }
  void SetStatus(const std::u16string& text) override { statuses.push_back(text); }
  bool ItemStarting(const char16_t* s, const char16_t* d) override { return !QxIsAuditLogName(s); }
  void ItemDone(const char16_t* s, const char16_t*) override { done.push_back(s); }
  void RegisterExtractedFolder(const char16_t*) override {}
  bool IsCancelled() override { return cancelAfterProgress >= 0 && progress >= uint64_t(cancelAfterProgress); }
  int ConfirmOverwrite(IFilesystem*, const char16_t*, IFilesystem*, const char16_t*) override {
    ++overwriteAsked;
    return overwriteAnswer;
  }
  int ConfirmSpecialWipe(IFilesystem* fs, const char16_t* p) override { return Special(fs, p, wipeAnswer); }
  int ConfirmSpecialDelete(IFilesystem* fs, const char16_t* p) override {
    ++deleteAsked;
    return Special(fs, p, deleteAnswer);
  }
  std::u16string OperationText(int kind) override { return kind == 3 ? u"Wiping %s" : u"Deleting %s"; }

 private:
  int Special(IFilesystem* fs, const char16_t* p, int answer) {
    DWORD a = fs->GetFileAttributes(p);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_READONLY)) return 2;
    if (answer == 2) fs->SetFileAttributes(p, a & FILE_ATTRIBUTE_DIRECTORY ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
    return answer;
  }
};

// A host file system that records writes and can report a free space.
class CSpyFileSystem : public CWin32FileSystem {
 public:
  std::vector<std::pair<DWORD, uint8_t>> writes;  // length and first byte
  int64_t freeSpace = -1;
  bool WriteFile(QXHANDLE h, const void* b, DWORD n, DWORD* w) override {
    writes.push_back({n, n ? static_cast<const uint8_t*>(b)[0] : 0});
    return CWin32FileSystem::WriteFile(h, b, n, w);
  }
  int64_t GetFreeSpace() override { return freeSpace; }
};

std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 23);
  return s;
}

TEST_F(HostFsTest, CopyFile) {
  CSpyFileSystem dest;
  CRecordingCallback cb;
  ASSERT_TRUE(Put("big.bin", Pattern(100000)));
  ASSERT_TRUE(Put("empty.bin", ""));
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("big.bin").c_str(), P("big.out").c_str(), &cb, true), 100000u);
  EXPECT_EQ(Get("big.out"), Pattern(100000));
  EXPECT_EQ(dest.writes, (std::vector<std::pair<DWORD, uint8_t>>{{65536, 'a'}, {34464, uint8_t('a' + 65536 % 23)}}));
  EXPECT_EQ(cb.progress, 100000u);
  ASSERT_EQ(cb.done.size(), 1u);
  FILETIME c1, a1, w1, c2, a2, w2;
  ASSERT_TRUE(fs_.GetFileTimeByName(P("big.bin").c_str(), &c1, &a1, &w1));
  ASSERT_TRUE(fs_.GetFileTimeByName(P("big.out").c_str(), &c2, &a2, &w2));
  EXPECT_EQ(w1.dwHighDateTime, w2.dwHighDateTime);  // host to host: times as they are
  EXPECT_EQ(w1.dwLowDateTime / 10, w2.dwLowDateTime / 10);

  // A 0-byte file: an empty destination, no write.
  dest.writes.clear();
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("empty.bin").c_str(), P("empty.out").c_str(), &cb, true), 0u);
  EXPECT_EQ(fs_.GetFileSizeByName(P("empty.out").c_str()), 0u);
  EXPECT_TRUE(dest.writes.empty());

  // Overwrite answers: no keeps the file and counts its size; cancel fails;
  // yes replaces a read-only destination.
  ASSERT_TRUE(Put("small.bin", "new"));
  ASSERT_TRUE(Put("small.out", "old"));
  cb.progress = 0;
  cb.overwriteAnswer = 1;
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("small.bin").c_str(), P("small.out").c_str(), &cb, true), 3u);
  EXPECT_EQ(cb.progress, 3u);
  EXPECT_EQ(Get("small.out"), "old");
  cb.overwriteAnswer = 0;
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("small.bin").c_str(), P("small.out").c_str(), &cb, true), ~0ull);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  cb.overwriteAnswer = 2;
  fs_.SetFileAttributes(P("small.out").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("small.bin").c_str(), P("small.out").c_str(), &cb, true), 3u);
  EXPECT_EQ(Get("small.out"), "new");
  // Without confirmation the destination is replaced silently.
  int asked = cb.overwriteAsked;
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("big.bin").c_str(), P("small.out").c_str(), &cb, false), 100000u);
  EXPECT_EQ(cb.overwriteAsked, asked);

  // Skips: the callback (audit log), the file filter.
  ASSERT_TRUE(Put("qxsectormap.hidden", "log"));
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("qxsectormap.hidden").c_str(), P("log.out").c_str(), &cb, true), 0u);
  EXPECT_EQ(fs_.GetFileSizeByName(P("log.out").c_str()), ~0ull);
  fs_.SetFileFilter([](void*, const char16_t* name) { return name[0] != u's'; }, nullptr);
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("small.bin").c_str(), P("filtered.out").c_str(), &cb, true), 0u);
  fs_.SetFileFilter(nullptr, nullptr);

  // Failures leave no destination: too little space, a cancel mid-way, a
  // missing source, null arguments.
  dest.freeSpace = 99999;
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("big.bin").c_str(), P("full.out").c_str(), &cb, true), ~0ull);
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(fs_.GetFileSizeByName(P("full.out").c_str()), ~0ull);
  dest.freeSpace = -1;
  cb.progress = 0;
  cb.cancelAfterProgress = 65536;
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("big.bin").c_str(), P("cancel.out").c_str(), &cb, true), ~0ull);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  EXPECT_EQ(fs_.GetFileSizeByName(P("cancel.out").c_str()), ~0ull);
  cb.cancelAfterProgress = -1;
  EXPECT_EQ(fs_.CopyFileTo(&dest, P("none.bin").c_str(), P("none.out").c_str(), &cb, true), ~0ull);
  EXPECT_EQ(fs_.GetFileSizeByName(P("none.out").c_str()), ~0ull);
  EXPECT_EQ(fs_.CopyFileTo(nullptr, P("big.bin").c_str(), P("x").c_str(), &cb, true), ~0ull);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HostFsTest, TreesCountDeleteWipe) {
  ASSERT_TRUE(fs_.CreateDirectory(P("src").c_str(), nullptr));
  ASSERT_TRUE(fs_.CreateDirectory(P("src/d1").c_str(), nullptr));
  ASSERT_TRUE(fs_.CreateDirectory(P("src/d1/d2").c_str(), nullptr));
  ASSERT_TRUE(Put("src/a.txt", "aaaa"));
  ASSERT_TRUE(Put("src/d1/b.txt", "bb"));
  ASSERT_TRUE(Put("src/d1/d2/c.txt", Pattern(70000)));
  ASSERT_TRUE(Put("src/qxsectormap.hidden", "log"));

  uint32_t count = 0;
  fs_.CountTree(P("src").c_str(), &count);
  EXPECT_EQ(count, 5u);  // a.txt d1 b.txt d2 c.txt; the audit log is not counted
  uint64_t total = 0;
  EXPECT_EQ(fs_.CopyTreeTo(nullptr, P("src").c_str(), nullptr, nullptr, false, true, &total), 70006u);
  EXPECT_EQ(total, 70006u);

  CRecordingCallback cb;
  total = 0;
  EXPECT_EQ(fs_.CopyTreeTo(&fs_, P("src").c_str(), P("dst").c_str(), &cb, true, false, &total), 70006u);
  EXPECT_EQ(Get("dst/d1/d2/c.txt"), Pattern(70000));
  EXPECT_EQ(Get("dst/d1/b.txt"), "bb");
  EXPECT_EQ(fs_.GetFileSizeByName(P("dst/qxsectormap.hidden").c_str()), ~0ull);
  // Copying again onto the existing folders is accepted.
  cb.overwriteAnswer = 1;
  EXPECT_NE(fs_.CopyTreeTo(&fs_, P("src").c_str(), P("dst").c_str(), &cb, true, false, &total), ~0ull);

  // Delete-tree with a callback: a read-only file answered "no" stays, with
  // ERROR_CANCELLED so that no message follows; answered "yes" it goes.
  fs_.SetFileAttributes(P("dst/d1/b.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  cb.deleteAnswer = 1;
  EXPECT_FALSE(fs_.DeleteTree(P("dst").c_str(), &cb));
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
  EXPECT_EQ(Get("dst/d1/b.txt"), "bb");
  cb.deleteAnswer = 2;
  cb.progress = 0;
  EXPECT_TRUE(fs_.DeleteTree(P("dst").c_str(), &cb));
  EXPECT_EQ(fs_.GetFileAttributes(P("dst").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(cb.statuses.empty());
  EXPECT_EQ(cb.statuses.front().compare(0, 9, u"Deleting "), 0);
  // Without a callback the attributes are cleared first.
  ASSERT_TRUE(Put("ro.txt", "r"));
  fs_.SetFileAttributes(P("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(fs_.DeleteFileCb(P("ro.txt").c_str(), nullptr));

  // Wipe-file: two passes of 65536 + 34464 bytes (zeros, then 0xFF), then
  // truncated and deleted; a 0-byte file is only deleted.
  CSpyFileSystem spy;
  ASSERT_TRUE(Put("w.bin", Pattern(100000)));
  ASSERT_TRUE(Put("w0.bin", ""));
  EXPECT_TRUE(spy.WipeFile(P("w.bin").c_str(), nullptr, false));
  EXPECT_EQ(spy.writes,
            (std::vector<std::pair<DWORD, uint8_t>>{{65536, 0x00}, {34464, 0x00}, {65536, 0xFF}, {34464, 0xFF}}));
  EXPECT_EQ(fs_.GetFileAttributes(P("w.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  spy.writes.clear();
  EXPECT_TRUE(spy.WipeFile(P("w0.bin").c_str(), nullptr, false));
  EXPECT_TRUE(spy.writes.empty());
  EXPECT_EQ(fs_.GetFileAttributes(P("w0.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  // "No" to a special file leaves it and reports success.
  ASSERT_TRUE(Put("keep.bin", "k"));
  fs_.SetFileAttributes(P("keep.bin").c_str(), FILE_ATTRIBUTE_READONLY);
  cb.wipeAnswer = 1;
  EXPECT_TRUE(fs_.WipeFile(P("keep.bin").c_str(), &cb, true));
  EXPECT_EQ(Get("keep.bin"), "k");

  // Wipe-folder: everything below and the folder itself.
  std::u16string failing;
  EXPECT_TRUE(fs_.WipeFolder(P("src").c_str(), nullptr, true, false, false, &failing));
  EXPECT_EQ(fs_.GetFileAttributes(P("src").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(failing.empty());
}

}  // namespace

#include "media/ContainerFileList.h"

namespace {

TEST_F(HostFsTest, ContainerFileListForTheMount) {
  CQxContainerFileList list;
  EXPECT_FALSE(list.Build(&fs_, U(dir_)));
  EXPECT_TRUE(list.IsSingleFile());
  ASSERT_TRUE(Put("DVRem.qvf", std::string(1000, 'x')));
  ASSERT_TRUE(Put("other.qvf", "o"));
  ASSERT_TRUE(list.Build(&fs_, U(dir_)));
  EXPECT_TRUE(list.IsSingleFile());
  EXPECT_EQ(list.Sizes(), std::vector<uint64_t>{1000});
  EXPECT_EQ(list.FileName(0), U(dir_ + "DVRem.qvf"));
  EXPECT_EQ(list.Reserved(), 0u);
  EXPECT_TRUE(list.Extra().empty());
  ASSERT_TRUE(list.DeleteAll(&fs_));
  EXPECT_EQ(fs_.GetFileAttributes(U(dir_ + "DVRem.qvf").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(list.Sizes().empty());

  // A series: sizes in search order, names by index.
  ASSERT_TRUE(Put("DVRem000.qvf", std::string(300, 'a')));
  ASSERT_TRUE(Put("DVRem001.qvf", std::string(200, 'b')));
  ASSERT_TRUE(Put("DVRem00A.qvf", std::string(5, 'c')));
  ASSERT_TRUE(list.Build(&fs_, U(dir_)));
  EXPECT_FALSE(list.IsSingleFile());
  EXPECT_EQ(list.Sizes().size(), 3u);
  EXPECT_EQ(list.TotalSize(), 505u);
  EXPECT_EQ(list.FileName(10), U(dir_ + "DVRem00A.qvf"));
  // Deleting stops at the first failure (index 2 is not DVRem002.qvf) and
  // keeps the list.
  EXPECT_FALSE(list.DeleteAll(&fs_));
  EXPECT_EQ(list.Sizes().size(), 3u);
  EXPECT_EQ(fs_.GetFileAttributes(U(dir_ + "DVRem001.qvf").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

#include "media/HostRegistry.h"

namespace {

#ifdef _WIN32
// The registry reader against values the test puts into HKEY_CURRENT_USER
// (the policy keys live under HKLM, which a test may not own).
TEST(HostRegistry, DwordsAndSubKeys) {
  const wchar_t* base = L"Software\\QvfMediaTest";
  ::RegDeleteTreeW(HKEY_CURRENT_USER, base);
  HKEY h = nullptr, sub = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, base, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  DWORD one = 1;
  ::RegSetValueExW(h, L"Deny_Write", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  ::RegSetValueExW(h, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4);
  ::RegCreateKeyExW(h, L"{A}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
  ::RegCloseKey(sub);
  ::RegCreateKeyExW(h, L"{B}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
  ::RegCloseKey(sub);
  ::RegCloseKey(h);

  uint32_t v = 0;
  EXPECT_TRUE(QxRegReadDword(true, u"Software\\QvfMediaTest", u"Deny_Write", &v));
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(QxRegReadDword(true, u"Software\\QvfMediaTest", u"Text", &v));
  EXPECT_FALSE(QxRegReadDword(true, u"Software\\QvfMediaTest", u"Missing", &v));
  EXPECT_FALSE(QxRegReadDword(true, u"Software\\QvfMediaTest\\Nope", u"Deny_Write", &v));
  auto names = QxRegSubKeys(true, u"Software\\QvfMediaTest");
  EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()), (std::set<std::u16string>{u"{A}", u"{B}"}));
  EXPECT_TRUE(QxRegSubKeys(true, u"Software\\QvfMediaTest\\Nope").empty());
  ::RegDeleteTreeW(HKEY_CURRENT_USER, base);
}
#else
TEST(HostRegistry, NativeHasNone) {
  uint32_t v = 7;
  EXPECT_FALSE(QxRegReadDword(false, u"SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies", u"WriteProtect", &v));
  EXPECT_TRUE(QxRegSubKeys(true, u"Software").empty());
}
#endif

}  // namespace
