// Tests of the FAT engine that need no outside tools (they also run under Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "FatTestSupport.h"
#include "fat/BootSector.h"
#include "fat/DirEntry.h"
#include "fat/FSInfo.h"
#include "fat/FatNames.h"
#include "fat/FatResult.h"
#include "fat/FatTable.h"
#include "fat/Formatter.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

std::unique_ptr<CFATFileSystem> MountShared(CMemDevice* dev) {
  auto fs = std::make_unique<CFATFileSystem>(new CSharedDevice(dev));
  if (!fs->Mount()) return nullptr;
  return fs;
}

std::string Name11(const uint8_t* n) { return std::string(reinterpret_cast<const char*>(n), 11); }

// ---- names ---------------------------------------------------------------

TEST(FatNames, ShortNamesFromLongNames) {
  struct Case {
    const char* name;
    const char* shortName;
    int flags;
  } cases[] = {
      {"readme.txt", "README  TXT", FAT_SN_CASE},
      {"README.TXT", "README  TXT", 0},
      {"My Document.text", "MYDOCUMETEX", FAT_SN_CASE | FAT_SN_LOSSY},
      {"a+b.c", "A_B     C  ", FAT_SN_CASE | FAT_SN_LOSSY},
      {".hidden", "HIDDEN     ", FAT_SN_CASE | FAT_SN_LOSSY},
      {"data.tar.gz", "DATATAR GZ ", FAT_SN_CASE | FAT_SN_LOSSY},
      {"\xc3\xa9t\xc3\xa9.txt", "_T_     TXT", FAT_SN_CASE | FAT_SN_LOSSY},
  };
  for (const Case& c : cases) {
    uint8_t sn[11];
    int flags = -1;
    ASSERT_EQ(FatMakeShortName(c.name, false, sn, &flags), 0) << c.name;
    EXPECT_EQ(Name11(sn), c.shortName) << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
  }
  uint8_t sn[11];
  int flags;
  EXPECT_EQ(FatMakeShortName("", false, sn, &flags), -FAT_EINVAL);
  EXPECT_EQ(FatMakeShortName("a:b", false, sn, &flags), -FAT_EINVAL);
  EXPECT_EQ(FatMakeShortName("a*b", false, sn, &flags), -FAT_EINVAL);
  EXPECT_EQ(FatMakeShortName("\xc3", false, sn, &flags), -FAT_EILSEQ);
  EXPECT_EQ(FatMakeShortName("..", false, sn, &flags), -FAT_EINVAL);
}

TEST(FatNames, NumericTails) {
  uint8_t sn[11];
  int flags;
  ASSERT_EQ(FatMakeShortName("My Document.text", false, sn, &flags), 0);
  FatApplyTail(sn, 0);
  EXPECT_EQ(Name11(sn), "MYDOCU~0TEX");
  FatApplyTail(sn, 12);
  EXPECT_EQ(Name11(sn), "MYDOC~12TEX");
  ASSERT_EQ(FatMakeShortName("a+b.c", false, sn, &flags), 0);
  FatApplyTail(sn, 1);
  EXPECT_EQ(Name11(sn), "A_B~1   C  ");
}

TEST(FatNames, PatternsAndCaseFolding) {
  struct Case {
    const char* pattern;
    const char* name;
    int match;
  } cases[] = {{"*", "anything.txt", 1},   {"*.*", "README", 1},      {"*.txt", "a.TXT", 1},
               {"a?c", "abc", 1},          {"a?c", "ac", 0},          {"abc.", "abc", 1},
               {"abc.*", "abc", 1},        {"abc.x", "abc", 0},       {"*x*y", "axbycy", 1},
               {"\xc3\x89T\xc3\x89*", "\xc3\xa9t\xc3\xa9.txt", 1},   {"\xd0\xa4*", "\xd1\x84\xd0\xb0", 1},
               {"a.b", "a.c", 0},          {"a*b*c*d", "aXbXcXe", 0}};
  for (const Case& c : cases) EXPECT_EQ(FatMatchLongPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  EXPECT_EQ(FatNameEquals("\xc3\x84RGER", "\xc3\xa4rger"), 1);
  EXPECT_EQ(FatNameEquals("abc", "abd"), 0);
  EXPECT_EQ(FatNameEquals("a\xff", "ab"), -FAT_EILSEQ);
  uint8_t pat[11];
  bool wild;
  ASSERT_EQ(FatMakePattern("*.t?t", pat, &wild), 0);
  EXPECT_TRUE(wild);
  EXPECT_EQ(Name11(pat), "????????T?T");
  EXPECT_EQ(FatMakePattern("a;b", pat, &wild), -FAT_EINVAL);
  // A stored first byte 0x05 stands for 0xE5 (code page 850: U+00D5).
  const uint8_t e5[11] = {0x05, 'A', ' ', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
  EXPECT_EQ(FatShortNameText(e5, 0, false), "\xc3\x95" "A.TXT");
}

TEST(FatNames, LongNameEntriesAndChecksum) {
  const uint8_t name[11] = {'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', 'T', 'X', 'T'};
  EXPECT_EQ(FatShortNameChecksum(name), 0x73);  // as written by the common tools
  const std::u16string thirteen = u"abcdefghijklm";
  uint8_t e[32];
  FatLfnBuild(e, thirteen, 0, true, 0x11);
  EXPECT_EQ(e[0], 0x41);
  EXPECT_EQ(LoadLE16(e + 30), u'm');  // no terminator, no padding
  const std::u16string fourteen = u"abcdefghijklmn";
  FatLfnBuild(e, fourteen, 1, true, 0x11);
  EXPECT_EQ(e[0], 0x42);
  EXPECT_EQ(LoadLE16(e + 1), u'n');
  EXPECT_EQ(LoadLE16(e + 3), 0);
  EXPECT_EQ(LoadLE16(e + 5), 0xFFFF);
}

// ---- boot sector ---------------------------------------------------------

std::vector<uint8_t> MakeBoot(uint32_t clusters) {
  // spc 1, 1 reserved, 1 FAT copy sized for the count, 16 root entries.
  std::vector<uint8_t> b(512, 0);
  const uint32_t type = FatTypeForClusterCount(clusters);
  const uint64_t fatBytes = type == FAT_TYPE_12 ? (uint64_t(clusters) + 2) * 3 / 2 + 1 : (uint64_t(clusters) + 2) * (type == FAT_TYPE_16 ? 2 : 4);
  const uint32_t spf = uint32_t((fatBytes + 511) / 512);
  StoreLE16(&b[11], 512);
  b[13] = 1;
  StoreLE16(&b[14], 1);
  b[16] = 1;
  StoreLE16(&b[17], 16);
  StoreLE32(&b[32], 1 + spf + 1 + clusters);
  StoreLE16(&b[22], uint16_t(spf));
  StoreLE16(&b[510], 0xAA55);
  return b;
}

TEST(FatBootSector, TypeFollowsClusterCount) {
  const std::pair<uint32_t, uint32_t> cases[] = {{4084, FAT_TYPE_12}, {4085, FAT_TYPE_16}, {65524, FAT_TYPE_16}};
  for (auto& c : cases) {
    FatBootRecord r;
    ASSERT_TRUE(ParseFatBootSector(MakeBoot(c.first).data(), &r)) << c.first;
    EXPECT_EQ(r.cluster_count, c.first);
    EXPECT_EQ(r.fat_type, c.second) << c.first;
  }
  // 65525 clusters with a 16-bit FAT size field cannot hold a FAT32 table;
  // the FAT32 layout (no fixed root) can.
  std::vector<uint8_t> b = MakeBoot(65525);
  StoreLE16(&b[17], 0);
  const uint32_t spf = LoadLE16(&b[22]);
  StoreLE16(&b[22], 0);
  StoreLE32(&b[36], spf);
  StoreLE32(&b[32], 1 + spf + 65525);
  StoreLE32(&b[44], 2);
  StoreLE16(&b[48], 1);
  StoreLE16(&b[14], 2);
  StoreLE32(&b[32], 2 + spf + 65525);
  FatBootRecord r;
  ASSERT_TRUE(ParseFatBootSector(b.data(), &r));
  EXPECT_EQ(r.cluster_count, 65525u);
  EXPECT_EQ(r.fat_type, FAT_TYPE_32);
  EXPECT_EQ(r.root_dir_sects, 0u);
}

TEST(FatBootSector, RefusesBadGeometry) {
  struct Case {
    const char* what;
    uint32_t offset, width, value;
  } cases[] = {{"bytes_per_sect 0", 11, 2, 0},        {"bytes_per_sect 256", 11, 2, 256},
               {"bytes_per_sect 768", 11, 2, 768},    {"bytes_per_sect 8192", 11, 2, 8192},
               {"sects_per_clust 0", 13, 1, 0},       {"sects_per_clust 3", 13, 1, 3},
               {"no FAT copies", 16, 1, 0},           {"no reserved sectors", 14, 2, 0},
               {"both totals", 19, 2, 100},           {"no total", 32, 4, 0},
               {"no signature", 510, 2, 0},           {"FAT too small", 22, 2, 1},
               {"metadata past the end", 32, 4, 10}};
  for (const Case& c : cases) {
    std::vector<uint8_t> b = MakeBoot(3000);
    if (c.width == 1) b[c.offset] = uint8_t(c.value);
    else if (c.width == 2) StoreLE16(&b[c.offset], uint16_t(c.value));
    else StoreLE32(&b[c.offset], c.value);
    FatBootRecord r;
    EXPECT_FALSE(ParseFatBootSector(b.data(), &r)) << c.what;
  }
}

// ---- allocation table and cache -------------------------------------------

TEST(FatTable, Fat12EntriesAcrossASectorBoundary) {
  std::unique_ptr<CMemDevice> dev(NewFormatted(2 << 20, 12, 512));
  ASSERT_TRUE(dev);
  CFATVolume vol(dev.get());
  ASSERT_TRUE(vol.Mount());
  ASSERT_EQ(vol.fat_type(), FAT_TYPE_12);
  CFATTable fat(vol);
  // Cluster 341's entry starts at byte 511 of the first FAT sector.
  uint32_t sector, byte;
  ASSERT_EQ(fat.Locate(341, 0, &sector, &byte), 0);
  ASSERT_EQ(byte, 511u);
  ASSERT_EQ(fat.SetAllCopies(341, 0xABC), 0);
  ASSERT_EQ(fat.SetAllCopies(342, 0x123), 0);
  ASSERT_EQ(fat.SetAllCopies(340, 0xDEF), 0);
  uint32_t v;
  ASSERT_EQ(fat.GetEntry(341, &v), 0);
  EXPECT_EQ(v, 0xABCu);
  ASSERT_EQ(fat.GetEntry(342, &v), 0);
  EXPECT_EQ(v, 0x123u);
  ASSERT_EQ(fat.GetEntry(340, &v), 0);
  EXPECT_EQ(v, 0xDEFu);
  ASSERT_EQ(vol.FlushAll(), 0);
  // Both copies on the device hold the same bytes, split over two sectors.
  for (uint32_t k = 0; k < 2; ++k) {
    const uint8_t* f = dev->m_data.data() + (uint64_t(vol.reserved_sects()) + k * vol.sects_per_fat()) * 512;
    EXPECT_EQ(f[510], 0xEF) << k;
    EXPECT_EQ(f[511], 0xCD) << k;  // low nibble of 341 | high nibble of 340
    EXPECT_EQ(f[512], 0xAB) << k;
    EXPECT_EQ(f[513], 0x23) << k;
    EXPECT_EQ(f[514], 0x01) << k;
  }
}

TEST(FatTable, Fat32KeepsTopBitsAndWrapsTheSearch) {
  std::unique_ptr<CMemDevice> dev(NewFormatted(40 << 20, 32, 512));
  ASSERT_TRUE(dev);
  CFATVolume vol(dev.get());
  ASSERT_TRUE(vol.Mount());
  CFATTable fat(vol);
  uint32_t sector, byte;
  ASSERT_EQ(fat.Locate(5, 0, &sector, &byte), 0);
  int slot = vol.GetSector(sector);
  StoreLE32(vol.SlotData(slot) + byte, 0xA0000000u);
  vol.MarkDirty(slot);
  ASSERT_EQ(fat.SetEntry(5, 0, 0x0FFFFFFF), 0);
  EXPECT_EQ(LoadLE32(vol.SlotData(vol.GetSector(sector)) + byte), 0xAFFFFFFFu);
  uint32_t v;
  ASSERT_EQ(fat.GetEntry(5, &v), 0);
  EXPECT_TRUE(fat.IsEnd(v));
  // Only cluster 3 free; the hint at the last cluster wraps around to it.
  const uint32_t last = vol.cluster_count() + 1;
  for (uint32_t c = 4; c <= last; ++c) ASSERT_EQ(fat.SetEntry(c, 0, 1), 0);
  vol.m_nNextFree = last;
  uint32_t found;
  ASSERT_EQ(fat.FindFree(&found), 0);
  EXPECT_EQ(found, 3u);
  ASSERT_EQ(fat.SetEntry(3, 0, 1), 0);
  EXPECT_EQ(fat.FindFree(&found), -FAT_ENOSPC);
  EXPECT_EQ(vol.m_nNextFree, CFATVolume::kUnknown);
}

TEST(FatVolume, VictimChoiceFollowsTheDirtyCount) {
  const uint32_t n = CFATVolume::kSlotCount, half = n / 2;
  for (uint32_t dirty : {half - 1, half}) {
    std::unique_ptr<CMemDevice> dev(NewFormatted(8 << 20, 16, 512));
    CFATVolume vol(dev.get());
    ASSERT_TRUE(vol.Mount());
    // Fill every slot with data sectors 1000.., oldest first; dirty the oldest ones.
    for (uint32_t i = 0; i < n; ++i) ASSERT_GE(vol.GetSector(1000 + i), 0);
    for (uint32_t i = 0; i < dirty; ++i) {
      int slot = vol.GetSector(1000 + i);
      vol.SlotData(slot)[0] = 0x77;
      vol.MarkDirty(slot);
    }
    // The clean ones are used again, so the dirty ones are the oldest.
    for (uint32_t i = dirty; i < n; ++i) ASSERT_GE(vol.GetSector(1000 + i), 0);
    const uint64_t writes = dev->m_nWrites;
    ASSERT_GE(vol.GetSector(5000), 0);
    if (dirty < half) {
      // Fewer than half modified: the least recently used clean slot goes.
      EXPECT_EQ(dev->m_nWrites, writes);
      bool gone = true;
      for (uint32_t i = 0; i < n; ++i)
        if (vol.SlotValid(i) && vol.SlotSector(i) == 1000 + dirty) gone = false;
      EXPECT_TRUE(gone);
    } else {
      // Half or more modified: the least recently used slot goes, dirty or not.
      EXPECT_EQ(dev->m_nWrites, writes + 1);
      EXPECT_EQ(dev->m_data[1000 * 512], 0x77);
    }
  }
}

// ---- the file system -------------------------------------------------------

class FatFs : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t, uint64_t>> {
 protected:
  void SetUp() override {
    auto [type, cluster, size] = GetParam();
    dev.reset(NewFormatted(size, type, cluster));
    ASSERT_TRUE(dev);
    fs = MountShared(dev.get());
    ASSERT_TRUE(fs);
  }
  std::unique_ptr<CMemDevice> dev;
  std::unique_ptr<CFATFileSystem> fs;
};

TEST_P(FatFs, RandomOperationsMatchTheModel) {
  FatModel model;
  std::string error;
  ASSERT_TRUE(RunRandomOps(*fs, 1234 + std::get<0>(GetParam()), 250, &model, &error)) << error;
  // Everything survives an unmount and a fresh mount.
  fs.reset();
  fs = MountShared(dev.get());
  ASSERT_TRUE(fs);
  auto tree = SnapshotTree(*fs, &error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_TRUE(tree == model.entries);
  EXPECT_EQ(dev->m_nRejected, 0u);
}

TEST_P(FatFs, OpenFlagsAndErrors) {
  ASSERT_TRUE(WriteWhole(*fs, u"\\a.txt", "hello"));
  EXPECT_EQ(fs->CreateFile(u"\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0), QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // Truncation needs write access.
  EXPECT_EQ(fs->CreateFile(u"\\a.txt", GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0), QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fs->GetFileSizeByName(u"\\a.txt"), 5u);
  ASSERT_TRUE(fs->SetFileAttributes(u"\\a.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(fs->CreateFile(u"\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0), QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs->DeleteFile(u"\\a.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(fs->SetFileAttributes(u"\\a.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(fs->GetFileAttributes(u"\\a.txt"), 0u);
  // A handle opened for writing only cannot read.
  QXHANDLE h = fs->CreateFile(u"\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  char buf[8];
  DWORD n;
  EXPECT_FALSE(fs->ReadFile(h, buf, sizeof buf, &n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The size is 32 bits: refused before anything is written.
  EXPECT_EQ(fs->SetFilePointer(h, LONG(0xFFFFFFF0u), nullptr, FILE_BEGIN), 0u);
  LONG high = 0;
  EXPECT_EQ(fs->SetFilePointer(h, LONG(0xFFFFFFF0u), &high, FILE_BEGIN), 0xFFFFFFF0ull);
  EXPECT_FALSE(fs->WriteFile(h, "0123456789abcdef0123", 20, &n));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(fs->GetFileSize(h), 5u);
  EXPECT_TRUE(fs->CloseHandle(h));
  EXPECT_FALSE(fs->CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Directories: opened without the directory flag, FILE_END refused.
  ASSERT_TRUE(fs->CreateDirectory(u"\\dir", nullptr));
  QXHANDLE d = fs->CreateFile(u"\\dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
  ASSERT_NE(d, QX_INVALID_HANDLE);
  EXPECT_EQ(fs->SetFilePointer(d, 0, nullptr, FILE_END), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  fs->CloseHandle(d);
  EXPECT_EQ(fs->GetFileAttributes(u"\\dir"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(fs->GetFileAttributes(u"\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(fs->CreateFile(u"\\nodir\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0), QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), 1006u);
  // Names: 254 units are fine, 255 are not.
  std::u16string longName(254, u'n');
  EXPECT_TRUE(WriteWhole(*fs, u"\\" + longName, "x"));
  EXPECT_FALSE(WriteWhole(*fs, u"\\" + longName + u"n", "x"));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // A non-empty directory is neither removed nor deleted.
  ASSERT_TRUE(WriteWhole(*fs, u"\\dir\\f", "1"));
  EXPECT_FALSE(fs->RemoveDirectory(u"\\dir"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(fs->DeleteFile(u"\\dir"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // A file that is open cannot be deleted or renamed.
  h = fs->CreateFile(u"\\dir\\f", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
  EXPECT_FALSE(fs->DeleteFile(u"\\dir\\f"));
  EXPECT_FALSE(fs->MoveFile(u"\\dir\\f", u"\\g"));
  fs->CloseHandle(h);
  EXPECT_TRUE(fs->DeleteFile(u"\\dir\\F"));
  EXPECT_TRUE(fs->RemoveDirectory(u"\\dir"));
}

// A file made by CreateFile takes the read-only, hidden and system bits it
// was created with, and the archive bit, as on Windows; opening an existing
// file keeps its attributes. A file created read-only is written through the
// handle that made it, and refuses writers after that.
TEST_P(FatFs, AttributesGivenAtCreate) {
  const DWORD kA = FILE_ATTRIBUTE_ARCHIVE;
  struct Case {
    const char16_t* name;
    DWORD disposition;
    DWORD given;
    DWORD stored;
  } cases[] = {
      {u"\\plain.txt", CREATE_NEW, FILE_ATTRIBUTE_NORMAL, kA},
      {u"\\zero.txt", CREATE_ALWAYS, 0, kA},
      {u"\\log.hidden", CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN | kA},
      {u"\\sys.bin", OPEN_ALWAYS, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN,
       FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | kA},
      {u"\\ro.txt", CREATE_NEW, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY | kA},
      // Only the four bits a FAT entry keeps for a file are taken.
      {u"\\odd.txt", CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | 0x08,
       FILE_ATTRIBUTE_HIDDEN | kA},
  };
  for (const Case& c : cases) {
    QXHANDLE h = fs->CreateFile(c.name, GENERIC_WRITE, 0, nullptr, c.disposition, c.given);
    ASSERT_NE(h, QX_INVALID_HANDLE) << Utf16ToUtf8(c.name);
    DWORD n = 0;
    EXPECT_TRUE(fs->WriteFile(h, "data", 4, &n)) << Utf16ToUtf8(c.name);
    EXPECT_TRUE(fs->CloseHandle(h));
    EXPECT_EQ(fs->GetFileAttributes(c.name), c.stored) << Utf16ToUtf8(c.name);
  }
  // Opened again with other attributes: the stored ones stay.
  QXHANDLE h = fs->CreateFile(u"\\log.hidden", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  fs->CloseHandle(h);
  EXPECT_EQ(fs->GetFileAttributes(u"\\log.hidden"), DWORD(FILE_ATTRIBUTE_HIDDEN | kA));
  // The read-only file refuses a new writer.
  EXPECT_EQ(fs->CreateFile(u"\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0), QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fs->GetFileSizeByName(u"\\ro.txt"), 4u);
  // Folders stay folders only.
  ASSERT_TRUE(fs->CreateDirectory(u"\\made", nullptr));
  EXPECT_EQ(fs->GetFileAttributes(u"\\made"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_P(FatFs, TruncationAndStaleData) {
  const uint32_t cb = fs->Volume()->ClusterBytes();
  const int64_t freeBefore = fs->GetFreeSpace();
  // A file full of old bytes, deleted: its clusters return to the pool.
  ASSERT_TRUE(WriteWhole(*fs, u"\\old.bin", std::string(4 * cb, '\xAA')));
  ASSERT_TRUE(fs->DeleteFile(u"\\old.bin"));
  EXPECT_EQ(fs->GetFreeSpace(), freeBefore);
  // A write past the end leaves zeros in the gap and no old bytes anywhere
  // in the clusters the file took.
  QXHANDLE h = fs->CreateFile(u"\\new.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0);
  ASSERT_NE(h, QX_INVALID_HANDLE);
  fs->SetFilePointer(h, LONG(cb + 100), nullptr, FILE_BEGIN);
  DWORD n;
  ASSERT_TRUE(fs->WriteFile(h, "Z", 1, &n));
  EXPECT_EQ(fs->GetFileSize(h), cb + 101);
  fs->SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  std::string back(cb + 101, '?');
  ASSERT_TRUE(fs->ReadFile(h, &back[0], DWORD(back.size()), &n));
  EXPECT_EQ(back, std::string(cb + 100, '\0') + "Z");
  // Set end of file inside the first cluster keeps one cluster; then a write
  // further on reads zeros between.
  fs->SetFilePointer(h, 10, nullptr, FILE_BEGIN);
  ASSERT_TRUE(fs->SetEndOfFile(h));
  EXPECT_EQ(fs->GetFileSize(h), 10u);
  EXPECT_EQ(fs->GetFreeSpace(), freeBefore - int64_t(cb));
  fs->SetFilePointer(h, 50, nullptr, FILE_BEGIN);
  ASSERT_TRUE(fs->WriteFile(h, "Y", 1, &n));
  fs->SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  back.assign(51, '?');
  ASSERT_TRUE(fs->ReadFile(h, &back[0], 51, &n));
  EXPECT_EQ(back, std::string(50, '\0') + "Y");
  // Set end of file at 0 frees every cluster.
  fs->SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ASSERT_TRUE(fs->SetEndOfFile(h));
  EXPECT_EQ(fs->GetFileSize(h), 0u);
  EXPECT_EQ(fs->GetFreeSpace(), freeBefore);
  ASSERT_TRUE(fs->CloseHandle(h));
  // On disk, the cluster a 1-byte file takes holds zeros after that byte.
  ASSERT_TRUE(WriteWhole(*fs, u"\\one.bin", "Q"));
  fs.reset();
  CFATVolume vol(dev.get());
  ASSERT_TRUE(vol.Mount());
  CFATTable fat(vol);
  uint32_t c = 0;
  // The first allocated cluster of one.bin is the first non-free one after the root's.
  for (uint32_t k = 2; k <= vol.cluster_count() + 1 && !c; ++k) {
    uint32_t v;
    fat.GetEntry(k, &v);
    if (v != 0 && !(vol.IsFat32() && k == vol.root_clust())) c = k;
  }
  ASSERT_NE(c, 0u);
  const uint8_t* data = dev->m_data.data() + fat.ClusterToSector(c) * 512;
  EXPECT_EQ(data[0], 'Q');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + 1), cb - 1), std::string(cb - 1, '\0'));
}

TEST_P(FatFs, ListingRenameAndShortNames) {
  ASSERT_TRUE(WriteWhole(*fs, u"\\My Document.text", "1"));
  ASSERT_TRUE(WriteWhole(*fs, u"\\My Documents.text", "2"));
  ASSERT_TRUE(WriteWhole(*fs, u"\\README.TXT", "3"));
  ASSERT_TRUE(fs->CreateDirectory(u"\\A", nullptr));
  ASSERT_TRUE(fs->CreateDirectory(u"\\A\\B", nullptr));
  QX_FIND_DATAW fd;
  QXHANDLE s = fs->FindFirstFile(u"\\*.text", &fd);
  ASSERT_NE(s, QX_INVALID_HANDLE);
  EXPECT_EQ(std::u16string(fd.cFileName), u"My Document.text");
  EXPECT_EQ(std::u16string(fd.cAlternateFileName), u"MYDOCU~0.TEX");
  ASSERT_TRUE(fs->FindNextFile(s, &fd));
  EXPECT_EQ(std::u16string(fd.cAlternateFileName), u"MYDOCU~1.TEX");
  EXPECT_FALSE(fs->FindNextFile(s, &fd));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(fs->FindClose(s));
  EXPECT_EQ(fs->FindFirstFile(u"\\*.none", &fd), QX_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A sub-directory lists "." and ".." first.
  s = fs->FindFirstFile(u"\\A\\*", &fd);
  ASSERT_NE(s, QX_INVALID_HANDLE);
  EXPECT_EQ(std::u16string(fd.cFileName), u".");
  fs->FindNextFile(s, &fd);
  EXPECT_EQ(std::u16string(fd.cFileName), u"..");
  fs->FindClose(s);
  // Case-only rename; a move of a directory into itself fails; a move to
  // another parent points ".." at it.
  EXPECT_TRUE(fs->MoveFile(u"\\readme.txt", u"\\ReadMe.txt"));
  EXPECT_TRUE(fs->FindFirstFile(u"\\ReadMe.txt", &fd) != QX_INVALID_HANDLE);
  EXPECT_EQ(std::u16string(fd.cFileName), u"ReadMe.txt");
  EXPECT_FALSE(fs->MoveFile(u"\\A", u"\\A\\B\\C"));
  EXPECT_FALSE(fs->MoveFile(u"\\My Document.text", u"\\README.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(fs->CreateDirectory(u"\\Other", nullptr));
  ASSERT_TRUE(fs->MoveFile(u"\\A\\B", u"\\Other\\B2"));
  QXHANDLE other = fs->CreateFile(u"\\Other", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_NE(other, QX_INVALID_HANDLE);
  fs->CloseHandle(other);
  ASSERT_TRUE(WriteWhole(*fs, u"\\Other\\B2\\..\\B2\\f.txt", "deep"));
  bool ok;
  EXPECT_EQ(ReadWhole(*fs, u"\\Other\\B2\\f.txt", &ok), "deep");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(fs->DeleteFile(u"\\*.text"));
  EXPECT_EQ(fs->FindFirstFile(u"\\*.text", &fd), QX_INVALID_HANDLE);
}

// Appends to long files through a new handle each (a walk to the far end of
// the chain every time) while chains grow interleaved, are cut, freed,
// swapped and taken again: every file reads back as written.
TEST_P(FatFs, FarAppendsFollowChainChanges) {
  const uint32_t cb = fs->Volume()->ClusterBytes();
  const size_t piece = std::max<size_t>(cb / 2, 300);
  if (uint64_t(fs->GetFreeSpace()) < 200ull * cb) GTEST_SKIP() << "volume too small";
  std::map<std::u16string, std::string> model;
  uint32_t tick = 0;
  auto append = [&](const std::u16string& name) {
    std::string& m = model[name];
    std::string more(piece, char('a' + tick++ % 26));
    QXHANDLE h = fs->CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0);
    ASSERT_NE(h, QX_INVALID_HANDLE);
    ASSERT_NE(fs->SetFilePointer(h, 0, nullptr, FILE_END), ~0ull);
    DWORD n = 0;
    ASSERT_TRUE(fs->WriteFile(h, more.data(), DWORD(more.size()), &n));
    ASSERT_TRUE(fs->CloseHandle(h));
    m += more;
  };
  auto check = [&](const char* when) {
    for (const auto& [name, data] : model) {
      bool ok = false;
      EXPECT_EQ(ReadWhole(*fs, name, &ok), data) << when << ": " << Utf16ToUtf8(name);
      EXPECT_TRUE(ok) << when;
    }
  };
  for (int i = 0; i < 40; ++i) {
    append(u"\\a.log");
    append(u"\\b.log");
  }
  check("grown together");
  // Cut a.log in the middle of its chain and grow it again.
  {
    QXHANDLE h = fs->CreateFile(u"\\a.log", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0);
    ASSERT_NE(h, QX_INVALID_HANDLE);
    const LONG at = LONG(model[u"\\a.log"].size() / 3);
    fs->SetFilePointer(h, at, nullptr, FILE_BEGIN);
    ASSERT_TRUE(fs->SetEndOfFile(h));
    ASSERT_TRUE(fs->CloseHandle(h));
    model[u"\\a.log"].resize(size_t(at));
  }
  for (int i = 0; i < 30; ++i) append(u"\\a.log");
  check("cut and grown");
  // Free b.log; c.log takes its clusters; then a.log and c.log swap places.
  ASSERT_TRUE(fs->DeleteFile(u"\\b.log"));
  model.erase(u"\\b.log");
  for (int i = 0; i < 40; ++i) {
    append(u"\\c.log");
    if (i % 4 == 0) append(u"\\a.log");
  }
  check("freed and taken again");
  ASSERT_TRUE(fs->ReplaceFile(u"\\a.log", u"\\c.log"));
  model[u"\\a.log"] = model[u"\\c.log"];
  model.erase(u"\\c.log");
  for (int i = 0; i < 20; ++i) append(u"\\a.log");
  check("swapped");
}

INSTANTIATE_TEST_SUITE_P(Types, FatFs,
                         ::testing::Values(std::make_tuple(12u, 512u, uint64_t(2) << 20),
                                           std::make_tuple(12u, 4096u, uint64_t(4) << 20),
                                           std::make_tuple(16u, 512u, uint64_t(8) << 20),
                                           std::make_tuple(16u, 32768u, uint64_t(300) << 20),
                                           std::make_tuple(32u, 512u, uint64_t(40) << 20),
                                           std::make_tuple(32u, 4096u, uint64_t(300) << 20)));

// A file created "whole or nothing" shows on the medium only once flushed
// through its handle, and then whole: at every device write a fresh mount
// of the bytes written so far lists each such file with all its bytes or not
// at all, and a file closed unflushed and deleted never shows. Long names
// straddle sector boundaries, and the volume is flushed while files are
// still being written.
TEST(FatWholeOrNothing, ShowsANameOnlyWhenComplete) {
  class CWatchDevice : public CSharedDevice {
   public:
    using CSharedDevice::CSharedDevice;
    bool WriteSectors(const uint64_t* o, uint32_t l, const void* in) override {
      const bool ok = CSharedDevice::WriteSectors(o, l, in);
      if (ok && onWrite) onWrite();
      return ok;
    }
    std::function<void()> onWrite;
  };
  // What a fresh mount sees of the bytes written so far (reads only).
  class CViewDevice : public ISectorDevice {
   public:
    explicit CViewDevice(const std::vector<uint8_t>* bytes) : m_pBytes(bytes) {}
    bool ReadSectors(const uint64_t* o, uint32_t l, void* out) override {
      if (*o + l > m_pBytes->size()) return false;
      std::memcpy(out, m_pBytes->data() + *o, l);
      return true;
    }
    bool WriteSectors(const uint64_t*, uint32_t, const void*) override { return false; }
    uint64_t GetDataSize() override { return m_pBytes->size(); }
    const std::vector<uint8_t>* m_pBytes;
  };
  const struct {
    uint32_t type, cluster;
    uint64_t size;
  } volumes[] = {{12, 1024, 2ull << 20}, {16, 512, 8ull << 20}, {32, 512, 34ull << 20}};
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.type);
    std::unique_ptr<CMemDevice> dev(NewFormatted(v.size, v.type, v.cluster));
    ASSERT_TRUE(dev);
    auto* watch = new CWatchDevice(dev.get());
    auto fs = std::make_unique<CFATFileSystem>(watch);
    ASSERT_TRUE(fs->Mount());
    ASSERT_TRUE(fs->CreateDirectory(u"\\D", nullptr));
    ASSERT_TRUE(fs->FlushFileBuffers(QX_INVALID_HANDLE));
    std::map<std::string, std::string> complete;  // "\D\name" -> contents, once flushed
    std::set<std::string> never;
    std::string fault;
    size_t checks = 0;
    watch->onWrite = [&] {
      ++checks;
      CFATFileSystem view(new CViewDevice(&dev->m_data));
      if (!view.Mount()) return void(fault = "does not mount");
      std::string err;
      for (auto& e : SnapshotTree(view, &err)) {
        if (e.first.rfind("\\D\\", 0) != 0) continue;
        auto c = complete.find(e.first);
        if (never.count(e.first) || c == complete.end()) fault += e.first + " shows before it is whole\n";
        else if (c->second != e.second) fault += e.first + " shows other bytes\n";
      }
    };
    for (int i = 0; i < 40 && fault.empty(); ++i) {
      const std::string name = "\\D\\a file made whole before its long name shows " + std::to_string(i) + ".txt";
      const std::string data(700 + i * 37, char('a' + i % 26));
      QXHANDLE h = fs->CreateFile(Utf8ToUtf16(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  QX_FILE_FLAG_WHOLE_OR_NOTHING);
      ASSERT_NE(h, QX_INVALID_HANDLE) << name;
      DWORD put = 0;
      ASSERT_TRUE(fs->WriteFile(h, data.data(), DWORD(data.size() / 2), &put));
      if (i % 7 == 3) ASSERT_TRUE(fs->FlushFileBuffers(QX_INVALID_HANDLE));  // the volume, mid-file
      ASSERT_TRUE(fs->WriteFile(h, data.data() + data.size() / 2, DWORD(data.size() - data.size() / 2), &put));
      if (i % 10 == 9) {
        // Given up: closed unflushed, then deleted.
        never.insert(name);
        ASSERT_TRUE(fs->CloseHandle(h));
        ASSERT_TRUE(fs->FlushFileBuffers(QX_INVALID_HANDLE));
        ASSERT_TRUE(fs->DeleteFile(Utf8ToUtf16(name).c_str()));
        continue;
      }
      complete[name] = data;
      ASSERT_TRUE(fs->FlushFileBuffers(h));
      ASSERT_TRUE(fs->CloseHandle(h));
    }
    ASSERT_TRUE(fs->FlushFileBuffers(QX_INVALID_HANDLE));
    watch->onWrite = nullptr;
    EXPECT_EQ(fault, "");
    EXPECT_GT(checks, 20u);
    fs.reset();
    fs = MountShared(dev.get());
    ASSERT_TRUE(fs);
    std::string err;
    std::map<std::string, std::string> inD;
    for (auto& e : SnapshotTree(*fs, &err))
      if (e.first.rfind("\\D\\", 0) == 0) inD.insert(e);
    EXPECT_TRUE(inD == complete);
  }
}

TEST(FatFsSmall, FullRootAndFullVolume) {
  // A FAT12 root of 16 entries fills up; a full volume gives disk-full.
  std::unique_ptr<CMemDevice> dev(new CMemDevice(1 << 20));
  FatFormatOptions o;
  o.fatType = 12;
  o.clusterBytes = 4096;
  o.rootEntries = 16;
  ASSERT_TRUE(FatFormat(dev.get(), 0, o));
  auto fs = MountShared(dev.get());
  ASSERT_TRUE(fs);
  int made = 0;
  for (int i = 0; i < 20; ++i)
    if (WriteWhole(*fs, u"\\F" + Utf8ToUtf16(std::to_string(i)), "")) ++made;
  EXPECT_EQ(made, 16);
  EXPECT_EQ(GetLastError(), 1006u);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(fs->DeleteFile((u"\\F" + Utf8ToUtf16(std::to_string(i))).c_str()));
  const uint64_t free = uint64_t(fs->GetFreeSpace());
  QXHANDLE h = fs->CreateFile(u"\\big", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0);
  std::string data(free + 1, 'x');
  DWORD n;
  EXPECT_FALSE(fs->WriteFile(h, data.data(), DWORD(data.size()), &n));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(fs->WriteFile(h, data.data(), DWORD(free), &n));
  EXPECT_EQ(fs->GetFreeSpace(), 0);
  fs->CloseHandle(h);
}

}  // namespace
