// The directory index: the engine with its indexes must leave the very
// bytes the engine without them leaves (same short names, tails and slots),
// read damaged folders as a scan reads them, and keep the work per file
// flat as a folder grows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "FatTestSupport.h"
#include "fat/DirEntry.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

SYSTEMTIME FixedNow() {
  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 5;
  st.wDay = 17;
  st.wHour = 10;
  st.wMinute = 30;
  st.wSecond = 8;
  return st;
}

// The engine clock held still for the test's lifetime.
struct FixedClock {
  FixedClock() { FatSetClockForTests(&FixedNow); }
  ~FixedClock() { FatSetClockForTests(nullptr); }
};

std::u16string W(const std::string& s) { return Utf8ToUtf16(s); }

// One engine over a copy of the image bytes, with or without indexes.
struct Engine {
  CMemDevice dev;
  std::unique_ptr<CFATFileSystem> fs;
  Engine(const std::vector<uint8_t>& image, bool indexed) : dev(image) {
    fs = std::make_unique<CFATFileSystem>(new CSharedDevice(&dev));
    EXPECT_TRUE(fs->Mount());
    fs->SetDirIndexEnabled(indexed);
  }
  std::vector<uint8_t> Finish() {
    fs->Unmount();
    return dev.m_data;
  }
};

// What a user sees of each step: success, or the error.
using Script = std::function<void(CFATFileSystem&, std::string* log)>;

void Note(std::string* log, const std::string& what, bool ok) {
  *log += what + (ok ? " ok\n" : " error " + std::to_string(GetLastError()) + "\n");
}
void Put(CFATFileSystem& fs, std::string* log, const std::string& path, size_t size = 10) {
  Note(log, "put " + path, WriteWhole(fs, W(path), std::string(size, 'x')));
}
void Del(CFATFileSystem& fs, std::string* log, const std::string& path) {
  Note(log, "del " + path, fs.DeleteFile(W(path).c_str()));
}
void Move(CFATFileSystem& fs, std::string* log, const std::string& a, const std::string& b) {
  Note(log, "mv " + a + " " + b, fs.MoveFile(W(a).c_str(), W(b).c_str()));
}
void Attr(CFATFileSystem& fs, std::string* log, const std::string& path) {
  *log += "attr " + path + " " + std::to_string(fs.GetFileAttributes(W(path).c_str())) + "\n";
}
void List(CFATFileSystem& fs, std::string* log, const std::string& pattern) {
  QX_FIND_DATAW d;
  QXHANDLE h = fs.FindFirstFile(W(pattern).c_str(), &d);
  *log += "list " + pattern + ":";
  for (bool more = h != QX_INVALID_HANDLE; more; more = fs.FindNextFile(h, &d))
    *log += " " + Utf16ToUtf8(d.cFileName) + "|" + Utf16ToUtf8(d.cAlternateFileName);
  if (h != QX_INVALID_HANDLE) fs.FindClose(h);
  *log += "\n";
}
std::string Report(int i) { return "Quarterly report " + std::to_string(i) + " final.txt"; }

// Runs the script on the image with and without indexes; both must say the
// same and leave the same bytes.
void ExpectSameAsScans(const std::vector<uint8_t>& image, const Script& script) {
  FixedClock clock;
  Engine a(image, true), b(image, false);
  std::string logA, logB;
  script(*a.fs, &logA);
  script(*b.fs, &logB);
  EXPECT_EQ(logA, logB);
  const std::vector<uint8_t> bytesA = a.Finish(), bytesB = b.Finish();
  ASSERT_EQ(bytesA.size(), bytesB.size());
  size_t first = 0;
  while (first < bytesA.size() && bytesA[first] == bytesB[first]) ++first;
  EXPECT_EQ(first, bytesA.size()) << "images differ first at byte " << first;
}

struct Volume {
  uint32_t type, cluster;
  uint64_t size;
};

class DirIndexBytes : public ::testing::TestWithParam<Volume> {
 protected:
  std::vector<uint8_t> Image() {
    std::unique_ptr<CMemDevice> dev(NewFormatted(GetParam().size, GetParam().type, GetParam().cluster));
    EXPECT_TRUE(dev);
    return dev ? dev->m_data : std::vector<uint8_t>();
  }
};

// Tails taken, freed and taken again (one to four digits), renames within
// and across folders, folder growth, overwrite, replace, removal.
TEST_P(DirIndexBytes, NamesTailsAndSlotsEqualTheScan) {
  ExpectSameAsScans(Image(), [](CFATFileSystem& fs, std::string* log) {
    Note(log, "mkdir D", fs.CreateDirectory(W("\\D").c_str(), nullptr));
    for (int i = 0; i < 120; ++i) Put(fs, log, "\\D\\" + Report(i), size_t(i) * 37);
    for (int i : {3, 5, 9, 10, 57, 99}) Del(fs, log, "\\D\\" + Report(i));
    for (int i = 200; i < 206; ++i) Put(fs, log, "\\D\\" + Report(i));
    Put(fs, log, "\\D\\PLAIN.TXT");
    Put(fs, log, "\\D\\quarterly REPORT 7 FINAL.TXT", 3);  // an existing file, other case
    Attr(fs, log, "\\D\\QUARTE~1.TXT");
    Move(fs, log, "\\D\\" + Report(1), "\\D\\A much longer name for the first report of the year.txt");
    Move(fs, log, "\\D\\" + Report(2), "\\" + Report(2));
    Move(fs, log, "\\" + Report(2), "\\D\\" + Report(2));
    Move(fs, log, "\\D\\" + Report(4), "\\D\\" + Report(6));  // taken
    Note(log, "mkdir D\\Sub", fs.CreateDirectory(W("\\D\\Sub folder with a long name").c_str(), nullptr));
    Move(fs, log, "\\D\\" + Report(8), "\\D\\Sub folder with a long name\\" + Report(8));
    Move(fs, log, "\\D\\Sub folder with a long name", "\\Moved sub folder");
    Put(fs, log, "\\D\\" + Report(11) + ".tmp", 5000);
    Note(log, "replace", fs.ReplaceFile(W("\\D\\" + Report(12)).c_str(), W("\\D\\" + Report(11) + ".tmp").c_str()));
    Note(log, "rmdir busy", fs.RemoveDirectory(W("\\Moved sub folder").c_str()));
    Del(fs, log, "\\Moved sub folder\\" + Report(8));
    Note(log, "rmdir", fs.RemoveDirectory(W("\\Moved sub folder").c_str()));
    Del(fs, log, "\\D\\*7 final.txt");
    for (int i = 1000; i < 1012; ++i) Put(fs, log, "\\D\\" + Report(i));
    List(fs, log, "\\D\\*");
    Attr(fs, log, "\\D\\" + Report(57));
    Attr(fs, log, "\\D\\" + Report(1005));
  });
}

// The root: fixed on FAT12/16, where it fills up.
TEST_P(DirIndexBytes, RootUntilFullEqualsTheScan) {
  ExpectSameAsScans(Image(), [](CFATFileSystem& fs, std::string* log) {
    for (int i = 0; i < 700; ++i) {
      const std::string path = "\\Root file number " + std::to_string(i) + " with a long name.bin";
      if (!WriteWhole(fs, W(path), "r")) {
        Note(log, "put " + path, false);
        break;
      }
      if (i % 7 == 3) Del(fs, log, "\\Root file number " + std::to_string(i - 2) + " with a long name.bin");
    }
    List(fs, log, "\\*");
  });
}

TEST_P(DirIndexBytes, RandomWorkEqualsTheScan) {
  ExpectSameAsScans(Image(), [](CFATFileSystem& fs, std::string* log) {
    FatModel model;
    std::string error;
    *log += RunRandomOps(fs, 4321, 300, &model, &error) ? "ok" : error;
  });
}

INSTANTIATE_TEST_SUITE_P(Types, DirIndexBytes,
                         ::testing::Values(Volume{12, 512, 2u << 20}, Volume{16, 512, 16u << 20},
                                           Volume{32, 512, 40u << 20}));

// A root made by hand (FAT16): duplicate names, a bad checksum, a broken
// chain, an orphan long-name part whose checksum fits the short name later
// created after it, and a live entry past the end marker.
std::vector<uint8_t> DamagedRoot() {
  std::unique_ptr<CMemDevice> dev(NewFormatted(8u << 20, 16, 512));
  std::vector<uint8_t> image = dev->m_data;
  FatBootRecord boot;
  {
    CFATFileSystem fs(new CSharedDevice(dev.get()));
    EXPECT_TRUE(fs.Mount());
    boot = fs.Volume()->Boot();
  }
  uint8_t* root = image.data() + uint64_t(boot.first_root_sect) * boot.bytes_per_sect;
  auto shortEntry = [&](int slot, const char* name11) {
    uint8_t* e = root + slot * 32;
    std::memset(e, 0, 32);
    std::memcpy(e, name11, 11);
    e[FatDir::kAttr] = FatDir::kAttrArchive;
  };
  auto lfn = [&](int slot, const std::string& name, uint32_t part, bool last, const char* forShort, int seqDelta = 0) {
    uint8_t* e = root + slot * 32;
    FatLfnBuild(e, W(name), part, last, FatShortNameChecksum(reinterpret_cast<const uint8_t*>(forShort)));
    e[FatDir::kLfnSeq] = uint8_t(e[FatDir::kLfnSeq] + seqDelta);
  };
  shortEntry(0, "DUP     TXT");
  shortEntry(1, "DUP     TXT");
  lfn(2, "Good name.txt", 0, true, "GOODNA~1TXT");
  shortEntry(3, "GOODNA~1TXT");
  lfn(4, "Bad sum.txt", 0, true, "SOMETHNGTXT");
  shortEntry(5, "BADSUM~1TXT");
  lfn(6, "Broken chain of a long name.txt", 1, true, "BROKEN~1TXT", 1);
  shortEntry(7, "BROKEN~1TXT");
  lfn(8, "Claimed.txt", 0, true, "PLAIN   TXT");
  root[9 * 32] = FatDir::kDeleted;
  shortEntry(10, "X       TXT");
  shortEntry(11, "GOODNA~2TXT");
  // 12: end marker; 13: a live entry past it.
  shortEntry(13, "HIDDEN  TXT");
  return image;
}

TEST(DirIndexDamaged, ReadsAndChangesAsTheScanDoes) {
  ExpectSameAsScans(DamagedRoot(), [](CFATFileSystem& fs, std::string* log) {
    List(fs, log, "\\*");
    for (const char* n : {"DUP.TXT", "Good name.txt", "GOODNA~1.TXT", "Bad sum.txt", "BADSUM~1.TXT",
                          "Broken chain of a long name.txt", "BROKEN~1.TXT", "Claimed.txt", "HIDDEN.TXT"})
      Attr(fs, log, std::string("\\") + n);
    Put(fs, log, "\\PLAIN.TXT");         // lands after the orphan part, which claims it
    Attr(fs, log, "\\Claimed.txt");
    Put(fs, log, "\\Good name 2.txt");   // tail beside GOODNA~1 and ~2
    Put(fs, log, "\\Another long name.txt");  // no room before the end marker
    Attr(fs, log, "\\Another long name.txt");
    Put(fs, log, "\\Q.TXT");             // takes the end marker: HIDDEN comes into view
    Attr(fs, log, "\\HIDDEN.TXT");
    Del(fs, log, "\\DUP.TXT");           // both
    Attr(fs, log, "\\DUP.TXT");
    Move(fs, log, "\\Bad sum.txt", "\\Good sum.txt");
    List(fs, log, "\\*");
  });
}

// Work per file, counted in cache lookups (not time): flat as the folder
// grows; a listing walks the folder's chain once.
TEST(DirIndexWork, PerFileWorkStaysFlatInABigFolder) {
  std::unique_ptr<CMemDevice> dev(NewFormatted(64u << 20, 32, 512));
  CFATFileSystem fs(new CSharedDevice(dev.get()));
  ASSERT_TRUE(fs.Mount());
  ASSERT_TRUE(fs.CreateDirectory(W("\\Big").c_str(), nullptr));
  CFATVolume& v = *fs.Volume();
  auto lookups = [&] { return v.m_nCacheHits + v.m_nCacheMisses; };
  const int kFiles = 3000;  // four slots each: a chain of 750 clusters
  uint64_t firstCost = 0, lastCost = 0;
  for (int i = 0; i < kFiles; ++i) {
    const uint64_t before = lookups();
    ASSERT_TRUE(WriteWhole(fs, W("\\Big\\Listing entry " + std::to_string(i) + " long name.dat"), "data")) << i;
    if (i == 10) firstCost = lookups() - before;
    if (i == kFiles - 1) lastCost = lookups() - before;
  }
  EXPECT_LT(lastCost, firstCost * 2 + 20) << firstCost;

  uint64_t before = lookups();
  EXPECT_EQ(fs.GetFileAttributes(W("\\Big\\LISTING ENTRY 1234 LONG NAME.DAT").c_str()), DWORD(FatDir::kAttrArchive));
  EXPECT_EQ(fs.GetFileAttributes(W("\\Big\\Not there.dat").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_LT(lookups() - before, 40u);

  before = lookups();
  QX_FIND_DATAW d;
  QXHANDLE h = fs.FindFirstFile(W("\\Big\\*").c_str(), &d);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  int listed = 1;
  while (fs.FindNextFile(h, &d)) ++listed;
  fs.FindClose(h);
  EXPECT_EQ(listed, kFiles + 2);  // with "." and ".."
  EXPECT_LT(lookups() - before, uint64_t(listed) * 8);
}

// Many folders in use: the cache stays within its bound and answers stay right.
TEST(DirIndexWork, CacheBoundAndEviction) {
  std::unique_ptr<CMemDevice> dev(NewFormatted(16u << 20, 16, 512));
  CFATFileSystem fs(new CSharedDevice(dev.get()));
  ASSERT_TRUE(fs.Mount());
  for (int d = 0; d < 40; ++d) {
    const std::string dir = "\\Folder " + std::to_string(d);
    ASSERT_TRUE(fs.CreateDirectory(W(dir).c_str(), nullptr));
    ASSERT_TRUE(WriteWhole(fs, W(dir + "\\" + Report(d)), "x"));
    EXPECT_LE(fs.IndexedDirCount(), 16u);
  }
  for (int d = 0; d < 40; ++d) {
    const std::string dir = "\\Folder " + std::to_string(d);
    EXPECT_EQ(fs.GetFileAttributes(W(dir + "\\" + Report(d)).c_str()), DWORD(FatDir::kAttrArchive)) << d;
    EXPECT_EQ(fs.GetFileAttributes(W(dir + "\\" + Report(d + 1)).c_str()), INVALID_FILE_ATTRIBUTES) << d;
  }
  fs.Unmount();
  EXPECT_EQ(fs.IndexedDirCount(), 0u);
}

}  // namespace
