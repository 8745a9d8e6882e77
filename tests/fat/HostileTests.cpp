// Damaged volumes: the engine must not crash, hang or touch anything outside
// the volume, and must report broken chains as errors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "FatTestSupport.h"
#include "fat/DirEntry.h"
#include "fat/FSInfo.h"
#include "fat/FatTable.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

struct Image {
  std::unique_ptr<CMemDevice> dev;
  FatBootRecord boot;
  uint32_t fileCluster = 0;   // first cluster of F.BIN (3 clusters)
  uint32_t dirCluster = 0;    // first cluster of D
  uint64_t rootOffset = 0;    // byte offset of the root directory (FAT16)
};

Image BuildBase() {
  Image im;
  im.dev.reset(NewFormatted(8 << 20, 16, 512));
  {
    CFATFileSystem fs(new CSharedDevice(im.dev.get()));
    EXPECT_TRUE(fs.Mount());
    EXPECT_TRUE(WriteWhole(fs, u"\\F.BIN", std::string(3 * 512, 'f')));
    EXPECT_TRUE(fs.CreateDirectory(u"\\D", nullptr));
    EXPECT_TRUE(WriteWhole(fs, u"\\D\\G.TXT", "g"));
  }
  ParseFatBootSector(im.dev->m_data.data(), &im.boot);
  im.rootOffset = uint64_t(im.boot.first_root_sect) * 512;
  for (int i = 0; i < 16; ++i) {
    const uint8_t* e = &im.dev->m_data[im.rootOffset + i * 32];
    if (!std::memcmp(e, "F       BIN", 11)) im.fileCluster = FatEntryCluster(e);
    if (!std::memcmp(e, "D          ", 11)) im.dirCluster = FatEntryCluster(e);
  }
  return im;
}

void SetFat16(Image& im, uint32_t c, uint16_t v) {
  for (uint32_t k = 0; k < im.boot.fat_copies; ++k)
    StoreLE16(&im.dev->m_data[(uint64_t(im.boot.reserved_sects) + k * im.boot.sects_per_fat) * 512 + 2 * c], v);
}

uint8_t* DirEntryOf(Image& im, uint32_t cluster, uint32_t index) {
  return &im.dev->m_data[(uint64_t(im.boot.first_data_sect) + (cluster - 2) * im.boot.sects_per_clust) * 512 +
                         index * 32];
}

TEST(FatHostile, DamagedChainsEndWithAnError) {
  struct Case {
    const char* what;
    uint16_t link;  // value put into the entry of F.BIN's second cluster
  } cases[] = {{"chain reaches 0", 0}, {"chain reaches 1", 1}, {"chain beyond the last cluster", 0xF000},
               {"bad-cluster mark", 0xFFF7}};
  for (const Case& c : cases) {
    Image im = BuildBase();
    SetFat16(im, im.fileCluster + 1, c.link);
    CFATFileSystem fs(new CSharedDevice(im.dev.get()));
    ASSERT_TRUE(fs.Mount()) << c.what;
    bool ok;
    std::string data = ReadWhole(fs, u"\\F.BIN", &ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(GetLastError(), 21u) << c.what;  // ENXIO
    // Growing and deleting the file stop at the break as well.
    QXHANDLE h = fs.CreateFile(u"\\F.BIN", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0);
    ASSERT_NE(h, QX_INVALID_HANDLE);
    fs.SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD n;
    EXPECT_FALSE(fs.WriteFile(h, "x", 1, &n)) << c.what;
    fs.CloseHandle(h);
    fs.DeleteFile(u"\\F.BIN");
    EXPECT_EQ(im.dev->m_nRejected, 0u) << c.what;
  }
}

TEST(FatHostile, LoopingChainIsBounded) {
  Image im = BuildBase();
  // Last cluster links back to the first; the entry claims a larger size.
  SetFat16(im, im.fileCluster + 2, uint16_t(im.fileCluster));
  for (int i = 0; i < 16; ++i) {
    uint8_t* e = &im.dev->m_data[im.rootOffset + i * 32];
    if (!std::memcmp(e, "F       BIN", 11)) FatEntrySetSize(e, 3000000);
  }
  CFATFileSystem fs(new CSharedDevice(im.dev.get()));
  ASSERT_TRUE(fs.Mount());
  bool ok;
  ReadWhole(fs, u"\\F.BIN", &ok);  // ends: bounded by the size or the cluster count
  const int64_t before = fs.GetFreeSpace();
  EXPECT_FALSE(fs.DeleteFile(u"\\F.BIN"));
  EXPECT_EQ(GetLastError(), 21u);
  // Each of the three clusters was freed exactly once.
  EXPECT_EQ(fs.GetFreeSpace(), before + 3 * 512);
}

TEST(FatHostile, DirectoryLoopsAreCut) {
  for (int variant = 0; variant < 2; ++variant) {
    Image im = BuildBase();
    // A sub-directory entry in D that leads back to D itself, or to the root.
    uint8_t* e = DirEntryOf(im, im.dirCluster, 3);
    ASSERT_EQ(e[0], 0);
    std::memcpy(e, "LOOP       ", 11);
    e[11] = 0x10;
    FatEntrySetCluster(e, variant == 0 ? im.dirCluster : 0);
    CFATFileSystem fs(new CSharedDevice(im.dev.get()));
    ASSERT_TRUE(fs.Mount());
    std::string error;
    auto tree = SnapshotTree(fs, &error);  // terminates
    EXPECT_TRUE(tree.count("\\D\\LOOP"));
    EXPECT_EQ(fs.FindFirstFile(u"\\D\\LOOP\\*", nullptr), QX_INVALID_HANDLE);
    QX_FIND_DATAW fd;
    EXPECT_EQ(fs.FindFirstFile(u"\\D\\LOOP\\*", &fd), QX_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), 1006u);
    // Deleting the looping entry drops only the entry.
    const int64_t before = fs.GetFreeSpace();
    EXPECT_TRUE(fs.DeleteFile(u"\\D\\LOOP"));
    EXPECT_EQ(fs.GetFreeSpace(), before);
    bool ok;
    EXPECT_EQ(ReadWhole(fs, u"\\D\\G.TXT", &ok), "g");
  }
}

TEST(FatHostile, NamesFsInfoAndFatCopies) {
  {
    // Long-name entries with a wrong checksum, and a lone surrogate: the
    // short names are shown; an orphan long-name entry at the end is ignored.
    Image im = BuildBase();
    uint8_t* g = DirEntryOf(im, im.dirCluster, 2);
    ASSERT_EQ(std::memcmp(g, "G       TXT", 11), 0);
    uint8_t moved[32];
    std::memcpy(moved, g, 32);
    std::memcpy(DirEntryOf(im, im.dirCluster, 3), moved, 32);
    FatLfnBuild(g, u"wrong checksum", 0, true, uint8_t(FatShortNameChecksum(moved) + 1));
    FatLfnBuild(DirEntryOf(im, im.dirCluster, 4), u"orphan", 0, true, 0x55);
    std::memcpy(DirEntryOf(im, im.dirCluster, 6), "H       TXT", 11);
    // H.TXT's long name: a lone high surrogate with the right checksum.
    FatLfnBuild(DirEntryOf(im, im.dirCluster, 5), std::u16string(1, char16_t(0xD800)), 0, true,
                FatShortNameChecksum(DirEntryOf(im, im.dirCluster, 6)));
    FatLfnBuild(DirEntryOf(im, im.dirCluster, 7), u"orphan at the end", 0, true, 0x55);
    CFATFileSystem fs(new CSharedDevice(im.dev.get()));
    ASSERT_TRUE(fs.Mount());
    std::string error;
    auto tree = SnapshotTree(fs, &error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(tree["\\D\\G.TXT"], "g");
    EXPECT_TRUE(tree.count("\\D\\H.TXT"));
  }
  {
    // FAT copy 1 disagrees: copy 0 is read; changes go into both.
    Image im = BuildBase();
    const uint64_t copy1 = (uint64_t(im.boot.reserved_sects) + im.boot.sects_per_fat) * 512;
    StoreLE16(&im.dev->m_data[copy1 + 2 * im.fileCluster], 0x0BAD);
    CFATFileSystem fs(new CSharedDevice(im.dev.get()));
    ASSERT_TRUE(fs.Mount());
    bool ok;
    EXPECT_EQ(ReadWhole(fs, u"\\F.BIN", &ok), std::string(3 * 512, 'f'));
    EXPECT_TRUE(fs.DeleteFile(u"\\F.BIN"));
    fs.Unmount();
    EXPECT_EQ(LoadLE16(&im.dev->m_data[copy1 + 2 * im.fileCluster]), 0);
  }
  {
    // FSInfo free count beyond the cluster count is recounted at mount.
    std::unique_ptr<CMemDevice> dev(NewFormatted(40 << 20, 32, 512));
    FatBootRecord boot;
    ParseFatBootSector(dev->m_data.data(), &boot);
    StoreLE32(&dev->m_data[512 + FatFsInfo::kFreeCount], boot.cluster_count + 100);
    CFATFileSystem fs(new CSharedDevice(dev.get()));
    ASSERT_TRUE(fs.Mount());
    EXPECT_EQ(fs.GetFreeSpace(), int64_t(boot.cluster_count - 1) * 512);
    // Missing FSInfo signature: not mounted.
    StoreLE32(&dev->m_data[512], 0);
    CFATFileSystem fs2(new CSharedDevice(dev.get()));
    EXPECT_FALSE(fs2.Mount());
  }
}

}  // namespace
