// The mount's path operations over the FAT engine on an in-memory volume,
// without FUSE: what a program on the mount would see (errno values, data,
// sizes, times) and what the audit log would get.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "audit/AuditRecordText.h"
#include "mount/MountPathOps.h"
#include "mount/RawImageOps.h"
#include "platform/Utf.h"
#include "tests/fat/FatTestSupport.h"

namespace {

struct SRecord {
  int32_t action;
  std::string first, second;
};

class MountOps : public ::testing::Test {
 protected:
  void SetUp() override { Mount(false); }
  void Mount(bool readOnly) {
    ops.reset();
    if (!fs) {
      mem.reset(NewFormatted(16u << 20, 16, 2048));
      ASSERT_TRUE(mem);
      fs = std::make_unique<CFATFileSystem>(new CSharedDevice(mem.get()));
      ASSERT_TRUE(fs->Mount());
    }
    ops = std::make_unique<CMountPathOps>(fs.get(), readOnly, "/mnt/m",
                                          [this](int32_t a, const std::u16string& f, const std::u16string& s) {
                                            records.push_back({a, Utf16ToUtf8(f), Utf16ToUtf8(s)});
                                          });
  }
  // Creates a file with the given contents and closes it.
  void Put(const std::string& path, const std::string& data) {
    uint64_t fh = 0;
    ASSERT_EQ(0, ops->Create(path, 0644, O_WRONLY | O_CREAT, &fh)) << path;
    ASSERT_EQ(int(data.size()), ops->Write(fh, data.data(), uint32_t(data.size()), 0));
    ASSERT_EQ(0, ops->Release(fh));
  }
  std::string Get(const std::string& path) {
    uint64_t fh = 0;
    if (ops->Open(path, O_RDONLY, &fh) != 0) return "<missing>";
    std::string out(1 << 16, '\0');
    int n = ops->Read(fh, &out[0], uint32_t(out.size()), 0);
    ops->Release(fh);
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
  }
  std::vector<std::string> Names(const std::string& dir) {
    std::vector<SMountEntry> e;
    EXPECT_EQ(0, ops->ReadDir(dir, &e));
    std::vector<std::string> n;
    for (const auto& x : e) n.push_back(x.name);
    return n;
  }

  std::unique_ptr<CMemDevice> mem;
  std::unique_ptr<CFATFileSystem> fs;
  std::unique_ptr<CMountPathOps> ops;
  std::vector<SRecord> records;
};

TEST_F(MountOps, OpensOfOneFileShareItsDataAndRecordOnce) {
  uint64_t w = 0, r = 0;
  ASSERT_EQ(0, ops->Create("/a.txt", 0644, O_RDWR | O_CREAT, &w));
  ASSERT_EQ(0, ops->Open("/A.TXT", O_RDONLY, &r));  // case-insensitive, same file
  ASSERT_EQ(5, ops->Write(w, "hello", 5, 0));
  ASSERT_EQ(6, ops->Write(w, " world", 6, 5));  // an append
  char buf[32] = {};
  EXPECT_EQ(11, ops->Read(r, buf, sizeof buf, 0));
  EXPECT_STREQ("hello world", buf);
  SMountStat st;
  ASSERT_EQ(0, ops->GetAttr("/a.txt", &st));
  EXPECT_EQ(11u, st.size);
  EXPECT_EQ(0, ops->Release(r));
  EXPECT_EQ(0, ops->Release(w));
  // One copy-out for the open that could read, one copy-in at the last close.
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(AUDIT_ACTION_COPY_OUT, records[0].action);
  EXPECT_EQ("\\a.txt", records[0].first);
  EXPECT_EQ(AUDIT_ACTION_COPY_IN, records[1].action);
  EXPECT_EQ("/mnt/m/a.txt", records[1].first);
  EXPECT_EQ("\\a.txt", records[1].second);
  EXPECT_EQ(0u, ops->OpenFiles());
  // Reading alone changes nothing: no copy-in.
  records.clear();
  EXPECT_EQ("hello world", Get("/a.txt"));
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(AUDIT_ACTION_COPY_OUT, records[0].action);
}

TEST_F(MountOps, NamesAndLimitsOfFat) {
  uint64_t fh = 0;
  // The engine's limit: 254 UTF-16 units.
  const std::string longName(254, 'x'), tooLong(255, 'x');
  const std::vector<std::tuple<std::string, int>> cases = {
      {"/a:b", -EINVAL},          {"/a*b", -EINVAL},       {"/a?b", -EINVAL},    {"/a|b", -EINVAL},
      {"/a\"b", -EINVAL},         {"/a<b", -EINVAL},       {"/trailing.", -EINVAL},
      {"/trailing ", -EINVAL},    {"/" + tooLong, -ENAMETOOLONG},
      {"/qxsectormap.hidden", -EACCES},  // the audit log's name
      {"/" + longName, 0},        {"/Grüße ✓ 日本.txt", 0}, {"/missing/x", -ENOENT},
  };
  for (const auto& c : cases) {
    int rc = ops->Create(std::get<0>(c), 0644, O_WRONLY | O_CREAT, &fh);
    EXPECT_EQ(std::get<1>(c), rc) << std::get<0>(c).substr(0, 40);
    if (rc == 0) ops->Release(fh);
  }
  EXPECT_EQ(-EINVAL, ops->Mkdir("/bad>dir"));
  // 8.3 aliases that collide stay distinct long names.
  Put("/Long File Name 1.txt", "1");
  Put("/long file name 2.txt", "2");
  EXPECT_EQ("1", Get("/LONG FILE NAME 1.TXT"));
  EXPECT_EQ("2", Get("/Long File Name 2.txt"));
  // 4 GiB - 1 is the largest file.
  ASSERT_EQ(0, ops->Create("/big", 0644, O_WRONLY | O_CREAT, &fh));
  EXPECT_EQ(-EFBIG, ops->Write(fh, "xy", 2, 0xFFFFFFFFull - 1));
  EXPECT_EQ(-EFBIG, ops->Truncate("", 0x100000000ull, fh));
  EXPECT_EQ(0, ops->Release(fh));
  // The audit log is neither listed nor reachable.
  uint64_t log = 0;
  QXHANDLE h = fs->CreateFile(u"\\qxsectormap.hidden", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0);
  ASSERT_NE(QX_INVALID_HANDLE, h);
  fs->CloseHandle(h);
  SMountStat st;
  EXPECT_EQ(-ENOENT, ops->GetAttr("/QXSECTORMAP.HIDDEN", &st));
  EXPECT_EQ(-ENOENT, ops->Open("/qxsectormap.hidden", O_RDONLY, &log));
  for (const auto& n : Names("/")) EXPECT_NE("qxsectormap.hidden", n);
}

TEST_F(MountOps, RenameMovesReplacesAndFollowsOpenFiles) {
  ASSERT_EQ(0, ops->Mkdir("/d1"));
  ASSERT_EQ(0, ops->Mkdir("/d2"));
  Put("/d1/f", "first");
  Put("/d2/g", "second");
  records.clear();
  // Across folders.
  ASSERT_EQ(0, ops->Rename("/d1/f", "/d2/f", false));
  EXPECT_EQ("first", Get("/d2/f"));
  EXPECT_EQ(std::vector<std::string>{}, Names("/d1"));
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(AUDIT_ACTION_RENAME, records[0].action);
  EXPECT_EQ("\\d1\\f", records[0].first);
  EXPECT_EQ("\\d2\\f", records[0].second);
  // Over an existing file: it is replaced, as rename(2) does.
  EXPECT_EQ(-EEXIST, ops->Rename("/d2/f", "/d2/g", true));
  ASSERT_EQ(0, ops->Rename("/d2/f", "/d2/g", false));
  EXPECT_EQ("first", Get("/d2/g"));
  EXPECT_EQ(std::vector<std::string>{"g"}, Names("/d2"));
  // A case-only rename.
  ASSERT_EQ(0, ops->Rename("/d2/g", "/d2/G", false));
  EXPECT_EQ(std::vector<std::string>{"G"}, Names("/d2"));
  // A folder cannot go into itself; a file cannot replace a folder.
  EXPECT_EQ(-EINVAL, ops->Rename("/d2", "/d2/sub", false));
  EXPECT_EQ(-EISDIR, ops->Rename("/d2/G", "/d1", false));
  // An open file keeps working under its new name, also when its folder moves.
  uint64_t fh = 0;
  ASSERT_EQ(0, ops->Create("/d1/open", 0644, O_WRONLY | O_CREAT, &fh));
  ASSERT_EQ(3, ops->Write(fh, "abc", 3, 0));
  ASSERT_EQ(0, ops->Rename("/d1/open", "/d1/moved", false));
  ASSERT_EQ(0, ops->Rename("/d1", "/d3", false));
  ASSERT_EQ(3, ops->Write(fh, "def", 3, 3));
  records.clear();
  ASSERT_EQ(0, ops->Release(fh));
  EXPECT_EQ("abcdef", Get("/d3/moved"));
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ("\\d3\\moved", records[0].second);
  // rmdir and unlink.
  EXPECT_EQ(-ENOTEMPTY, ops->Rmdir("/d3"));
  EXPECT_EQ(0, ops->Unlink("/d3/moved"));
  EXPECT_EQ(0, ops->Rmdir("/d3"));
  EXPECT_EQ(-ENOENT, ops->Rmdir("/d3"));
}

// POSIX keeps an unlinked or replaced open file for its opens; FAT needs an
// entry for it, which no listing shows and the last close deletes.
TEST_F(MountOps, AnOpenFileOutlivesItsNameUntilTheLastClose) {
  Put("/keep.txt", "old data");
  Put("/new.txt", "new data");
  Put("/gone.txt", "gone but open");
  uint64_t replaced = 0, unlinked = 0;
  // Opened under another spelling than the one the changes name.
  ASSERT_EQ(0, ops->Open("/KEEP.TXT", O_RDONLY, &replaced));
  ASSERT_EQ(0, ops->Open("/Gone.Txt", O_RDWR, &unlinked));
  ASSERT_EQ(0, ops->Rename("/new.txt", "/keep.txt", false));
  ASSERT_EQ(0, ops->Unlink("/gone.txt"));
  EXPECT_EQ("new data", Get("/keep.txt"));
  SMountStat st;
  EXPECT_EQ(-ENOENT, ops->GetAttr("/gone.txt", &st));
  std::vector<std::string> names = Names("/");
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"keep.txt"}), names);
  char buf[32] = {};
  EXPECT_EQ(8, ops->Read(replaced, buf, sizeof buf, 0));
  EXPECT_EQ("old data", std::string(buf, 8));
  EXPECT_EQ(4, ops->Write(unlinked, "GONE", 4, 0));
  EXPECT_EQ(13, ops->Read(unlinked, buf, sizeof buf, 0));
  EXPECT_EQ("GONE but open", std::string(buf, 13));
  EXPECT_EQ(0, ops->GetAttrOpen(unlinked, &st));
  EXPECT_EQ(13u, st.size);
  const int64_t freeOpen = fs->GetFreeSpace();
  EXPECT_EQ(0, ops->Release(replaced));
  EXPECT_EQ(0, ops->Release(unlinked));
  // The space comes back; only the live file is left.
  EXPECT_GT(fs->GetFreeSpace(), freeOpen);
  EXPECT_EQ(0u, ops->OpenFiles());
  QX_FIND_DATAW fd;
  QXHANDLE h = fs->FindFirstFile(u"\\*", &fd);
  ASSERT_NE(QX_INVALID_HANDLE, h);
  std::vector<std::string> onMedium;
  do onMedium.push_back(Utf16ToUtf8(fd.cFileName));
  while (fs->FindNextFile(h, &fd));
  fs->FindClose(h);
  EXPECT_EQ((std::vector<std::string>{"keep.txt"}), onMedium);
}

// The kernel caches "a.txt" and "A.TXT" as two files: an open through one
// spelling drops its pages once the other changed the file.
TEST_F(MountOps, KernelCacheIsKeptOnlyWhileNoOtherSpellingChangedTheFile) {
  Put("/a.txt", "one");
  auto keepAt = [&](const std::string& path, int flags) {
    uint64_t fh = 0;
    EXPECT_EQ(0, ops->Open(path, flags, &fh)) << path;
    return fh;
  };
  uint64_t fh = keepAt("/A.TXT", O_RDONLY);
  EXPECT_FALSE(ops->KeepCache(fh));  // first open of this spelling: nothing known
  ops->Release(fh);
  fh = keepAt("/a.txt", O_RDONLY);
  EXPECT_TRUE(ops->KeepCache(fh));  // the spelling that created it
  ops->Release(fh);
  fh = keepAt("/A.TXT", O_WRONLY);
  ASSERT_EQ(3, ops->Write(fh, "two", 3, 0));
  ops->Release(fh);
  fh = keepAt("/A.TXT", O_RDONLY);
  EXPECT_TRUE(ops->KeepCache(fh)) << "the writer's own spelling stays coherent";
  ops->Release(fh);
  fh = keepAt("/a.txt", O_RDONLY);
  EXPECT_FALSE(ops->KeepCache(fh)) << "written through another spelling";
  ops->Release(fh);
  fh = keepAt("/a.txt", O_RDONLY);
  EXPECT_TRUE(ops->KeepCache(fh));
  ops->Release(fh);
  // Truncate through another spelling, and a name gone and made again.
  ASSERT_EQ(0, ops->Truncate("/A.txt", 1, 0));
  fh = keepAt("/a.txt", O_RDONLY);
  EXPECT_FALSE(ops->KeepCache(fh));
  ops->Release(fh);
  ASSERT_EQ(0, ops->Unlink("/a.txt"));
  Put("/A.TXT", "three");
  fh = keepAt("/a.txt", O_RDONLY);
  EXPECT_FALSE(ops->KeepCache(fh));
  ops->Release(fh);
}

TEST_F(MountOps, TruncateTimesAndTheReadOnlyBit) {
  Put("/t", std::string(5000, 'z'));
  ASSERT_EQ(0, ops->Truncate("/t", 10, 0));
  EXPECT_EQ(std::string(10, 'z'), Get("/t"));
  ASSERT_EQ(0, ops->Truncate("/t", 20, 0));  // grows with zeros
  EXPECT_EQ(std::string(10, 'z') + std::string(10, '\0'), Get("/t"));
  // Times: FAT keeps 2-second steps of local time.
  const int64_t when = 1600000001;
  ASSERT_EQ(0, ops->Utimens("/t", nullptr, &when, 0));
  SMountStat st;
  ASSERT_EQ(0, ops->GetAttr("/t", &st));
  EXPECT_LE(st.mtime, when);
  EXPECT_GE(st.mtime, when - 2);
  // Out of FAT's range: clamped, not refused (rsync -a copies such files).
  const int64_t early = 0;
  EXPECT_EQ(0, ops->Utimens("/t", nullptr, &early, 0));
  ASSERT_EQ(0, ops->Mkdir("/dir"));
  EXPECT_EQ(0, ops->Utimens("/dir", nullptr, &when, 0));
  // chmod a-w sets the read-only attribute: writes are refused, unlink works.
  ASSERT_EQ(0, ops->Chmod("/t", 0444));
  ASSERT_EQ(0, ops->GetAttr("/t", &st));
  EXPECT_TRUE(st.readOnly);
  uint64_t fh = 0;
  EXPECT_EQ(-EACCES, ops->Open("/t", O_WRONLY, &fh));
  EXPECT_EQ(-EACCES, ops->Truncate("/t", 0, 0));
  EXPECT_EQ(0, ops->Utimens("/t", nullptr, &when, 0));  // times still settable
  ASSERT_EQ(0, ops->Chmod("/t", 0644));
  EXPECT_EQ(0, ops->Open("/t", O_WRONLY | O_TRUNC, &fh));
  EXPECT_EQ(0, ops->Release(fh));
  EXPECT_EQ("", Get("/t"));
  ASSERT_EQ(0, ops->Chmod("/t", 0400));
  EXPECT_EQ(0, ops->Unlink("/t"));
  // A file created without write bits becomes read-only once closed.
  ASSERT_EQ(0, ops->Create("/ro", 0444, O_WRONLY | O_CREAT, &fh));
  EXPECT_EQ(2, ops->Write(fh, "ok", 2, 0));
  EXPECT_EQ(0, ops->Release(fh));
  ASSERT_EQ(0, ops->GetAttr("/ro", &st));
  EXPECT_TRUE(st.readOnly);
  EXPECT_EQ("ok", Get("/ro"));
}

// What a power cut would leave: the medium's bytes of that moment, mounted
// afresh. Writes are not flushed one by one; fsync and the last close bring
// the file onto the medium before its copy-in is recorded, and every moment
// in between leaves a sound volume with the file as some flush left it.
TEST_F(MountOps, FsyncAndTheLastCloseBringTheFileOntoTheMedium) {
  auto afterCut = [this](std::string* data) {
    CFATFileSystem cut(new CMemDevice(mem->m_data));
    if (!cut.Mount()) return std::string("the volume does not mount");
    bool ok = false;
    *data = ReadWhole(cut, u"\\big.bin", &ok);
    if (!ok) *data = "<missing>";
    return CheckChains(cut);
  };
  auto copyIns = [this] {
    int n = 0;
    for (const auto& r : records) n += r.action == AUDIT_ACTION_COPY_IN;
    return n;
  };
  uint64_t fh = 0;
  ASSERT_EQ(0, ops->Create("/big.bin", 0644, O_WRONLY | O_CREAT, &fh));
  std::string want, seen, chunk(1 << 20, '\0');
  // 1 MiB requests, as the kernel sends them; the chain crosses FAT sectors.
  auto write = [&](char fill) {
    std::fill(chunk.begin(), chunk.end(), fill);
    ASSERT_EQ(int(chunk.size()), ops->Write(fh, chunk.data(), uint32_t(chunk.size()), want.size()));
    want += chunk;
    EXPECT_EQ("", afterCut(&seen));
    EXPECT_TRUE(seen == "<missing>" || want.compare(0, seen.size(), seen) == 0) << seen.size();
  };
  for (char c : {'a', 'b', 'c'}) write(c);
  ASSERT_EQ(0, ops->Fsync(fh));
  EXPECT_EQ("", afterCut(&seen));
  EXPECT_TRUE(seen == want) << seen.size() << " of " << want.size() << " bytes after fsync";
  write('d');
  EXPECT_EQ(0, copyIns());
  ASSERT_EQ(0, ops->Release(fh));
  EXPECT_EQ(1, copyIns());
  EXPECT_EQ("", afterCut(&seen));
  EXPECT_TRUE(seen == want) << seen.size() << " of " << want.size() << " bytes after the last close";
}

TEST_F(MountOps, ReadOnlySessionRefusesEveryChange) {
  Put("/keep", "data");
  ASSERT_EQ(0, ops->Mkdir("/dir"));
  Mount(true);
  uint64_t fh = 0;
  const int64_t t = 1600000000;
  EXPECT_EQ(-EROFS, ops->Create("/new", 0644, O_WRONLY | O_CREAT, &fh));
  EXPECT_EQ(-EROFS, ops->Open("/keep", O_WRONLY, &fh));
  EXPECT_EQ(-EROFS, ops->Open("/keep", O_RDONLY | O_TRUNC, &fh));
  EXPECT_EQ(-EROFS, ops->Mkdir("/d"));
  EXPECT_EQ(-EROFS, ops->Rmdir("/dir"));
  EXPECT_EQ(-EROFS, ops->Unlink("/keep"));
  EXPECT_EQ(-EROFS, ops->Rename("/keep", "/k2", false));
  EXPECT_EQ(-EROFS, ops->Truncate("/keep", 0, 0));
  EXPECT_EQ(-EROFS, ops->Utimens("/keep", nullptr, &t, 0));
  EXPECT_EQ(-EROFS, ops->Chmod("/keep", 0444));
  EXPECT_EQ("data", Get("/keep"));
}

TEST_F(MountOps, StatfsFollowsTheFreeSpace) {
  SMountSpace a, b;
  ASSERT_EQ(0, ops->Statfs(&a));
  EXPECT_EQ(2048u, a.blockSize);
  EXPECT_GT(a.blocks, a.freeBlocks);
  Put("/fill", std::string(100000, 'f'));
  ASSERT_EQ(0, ops->Statfs(&b));
  EXPECT_EQ(a.freeBlocks - (100000 + 2047) / 2048, b.freeBlocks);
}

TEST(RawImage, UnalignedReadsAndWritesReachTheRightBytes) {
  CMemDevice dev(64 * 512);
  for (size_t i = 0; i < dev.m_data.size(); ++i) dev.m_data[i] = uint8_t(i * 7);
  std::vector<uint8_t> model = dev.m_data;
  CRawImageOps raw(&dev, dev.m_data.size(), false);
  const std::vector<std::pair<uint64_t, uint32_t>> spans = {{0, 512}, {1, 1}, {511, 2}, {700, 3000}, {4096, 8192},
                                                            {32767, 1}};
  uint8_t v = 1;
  for (const auto& s : spans) {
    std::vector<uint8_t> data(s.second, v++);
    ASSERT_EQ(int(s.second), raw.Write(data.data(), s.second, s.first));
    std::copy(data.begin(), data.end(), model.begin() + long(s.first));
  }
  EXPECT_EQ(model, dev.m_data);
  std::vector<uint8_t> back(5000);
  ASSERT_EQ(5000, raw.Read(back.data(), 5000, 333));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), model.begin() + 333));
  // The end of the volume.
  EXPECT_EQ(10, raw.Read(back.data(), 100, dev.m_data.size() - 10));
  EXPECT_EQ(0, raw.Read(back.data(), 100, dev.m_data.size()));
  EXPECT_EQ(-ENOSPC, raw.Write(back.data(), 100, dev.m_data.size() - 10));
  CRawImageOps ro(&dev, dev.m_data.size(), true);
  EXPECT_EQ(-EROFS, ro.Write(back.data(), 1, 0));
}

}  // namespace
