// The container sector layer against an independent libgcrypt implementation
// of the container format, over a FAT image made by mkfs.fat and mcopy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "ContainerWriter.h"
#include "WriteLog.h"
#include "media/DVRemIO.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

struct Layout {
  const char* name;
  TestContainerParams params;
};

std::vector<uint8_t> Blob(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + 1);
  return b;
}

// Single file; three-file series with the IV restarting per file and running
// on, both with an IV base that is not 0. Series files end off any 64 KiB
// boundary so requests are cut by files as well as by the staging buffer.
std::vector<Layout> Layouts() {
  std::vector<Layout> v;
  TestContainerParams single;
  single.ivBase = 0x3100;
  single.blob = Blob(300);
  v.push_back({"single", single});
  TestContainerParams series = single;
  series.series = true;
  series.seriesSizes = {512 + 65536 + 1300 * 512, 2100 * 512, 0};
  series.ivRebase = true;
  v.push_back({"series_rebase", series});
  series.ivRebase = false;
  series.ivBase = 0x77000200;
  v.push_back({"series_running", series});
  return v;
}

class ContainerTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    image_ = LoadFixtureImage();
    ASSERT_EQ(image_.size(), 4096u * 1024) << "fixture image missing (QVF_BINARY_DIR)";
    params_ = GetParam().params;
    folder_ = FreshFolder(std::string("dvrem_") + GetParam().name);
  }
  std::unique_ptr<DVRemIO> OpenIo(DWORD access) {
    auto io = std::make_unique<DVRemIO>();
    EXPECT_EQ(io->Open(false, U(folder_).c_str(), access, 3, OPEN_EXISTING), DVREM_OPEN_OK);
    EXPECT_TRUE(io->SetKey(TestKey().data(), 32));
    io->SetDefaultEncryptionMode(!params_.ivRebase);
    return io;
  }
  std::vector<uint8_t> image_;
  TestContainerParams params_;
  std::string folder_;
};

TEST_P(ContainerTest, ReadsBackSectorForSector) {
  ASSERT_FALSE(WriteTestContainer(folder_, image_, params_).empty());
  auto io = OpenIo(GENERIC_READ);
  EXPECT_EQ(io->IsMultiFile(), params_.series);
  EXPECT_EQ(io->GetFileCount(), params_.series ? 3u : 1u);
  EXPECT_EQ(io->GetIvBase(), params_.ivBase);
  EXPECT_EQ(io->GetVolumeSize(), image_.size());
  EXPECT_EQ(io->GetDataSize(), image_.size() + (params_.series ? 512 : 0));
  // Request sizes: one sector, a cluster, the staging size, and larger ones
  // that cross file boundaries and the 64 KiB pieces.
  for (uint32_t step : {512u, 65536u + 512u, 300u * 1024u}) {
    std::vector<uint8_t> got(image_.size());
    for (uint64_t at = 0; at < image_.size(); at += step) {
      uint32_t n = uint32_t(std::min<uint64_t>(step, image_.size() - at));
      ASSERT_TRUE(io->ReadSectors(&at, n, got.data() + at)) << "step " << step << " at " << at;
    }
    ASSERT_TRUE(got == image_) << "step " << step;
  }
  std::vector<uint8_t> blob;
  ASSERT_TRUE(io->CopyKeyBlob(&blob));
  EXPECT_EQ(blob, params_.blob);
  // Past the volume's end nothing is read (in a single file that is the header).
  uint64_t end = image_.size();
  uint8_t sector[512];
  EXPECT_FALSE(io->ReadSectors(&end, 512, sector));
  uint64_t last = image_.size() - 512;
  EXPECT_FALSE(io->ReadSectors(&last, 1024, sector));
}

TEST_P(ContainerTest, WritesDecryptToTheSameImage) {
  std::vector<uint8_t> zeros(image_.size(), 0);
  ASSERT_FALSE(WriteTestContainer(folder_, zeros, params_).empty());
  std::vector<uint8_t> headerBefore = ReadTestHeader(folder_, params_);
  {
    auto io = OpenIo(GENERIC_READ | GENERIC_WRITE);
    EXPECT_FALSE(io->IsReadOnly());
    // Uneven request sizes so that writes start and end everywhere.
    const uint32_t steps[] = {512, 3 * 512, 65536 + 1024, 7 * 512, 200 * 1024};
    uint64_t at = 0;
    for (int i = 0; at < image_.size(); ++i) {
      uint32_t n = uint32_t(std::min<uint64_t>(steps[i % 5], image_.size() - at));
      ASSERT_TRUE(io->WriteSectors(&at, n, image_.data() + at)) << at;
      at += n;
    }
    EXPECT_TRUE(io->Flush());
    // Raw reads show cipher text, not the image.
    uint64_t zero = 0;
    std::vector<uint8_t> raw(4096);
    ASSERT_TRUE(io->ReadRaw(&zero, 4096, raw.data()));
    EXPECT_NE(0, memcmp(raw.data(), image_.data(), 4096));
  }
  EXPECT_TRUE(ReadTestContainer(folder_, params_) == image_);
  EXPECT_TRUE(ReadTestHeader(folder_, params_) == headerBefore);
}

TEST_P(ContainerTest, ReadOnlyWritesLeaveFilesIdentical) {
  auto files = WriteTestContainer(folder_, image_, params_);
  ASSERT_FALSE(files.empty());
  std::vector<std::vector<uint8_t>> before;
  for (auto& f : files) before.push_back(ReadWholeFile(f));
  {
    auto io = OpenIo(GENERIC_READ);
    EXPECT_TRUE(io->IsReadOnly());
    std::vector<uint8_t> junk(128 * 1024, 0xC3);
    uint64_t at = 0, odd = 100;
    EXPECT_TRUE(io->WriteSectors(&at, uint32_t(junk.size()), junk.data()));
    EXPECT_TRUE(io->WriteSectors(&odd, 513, junk.data()));
    std::vector<uint8_t> blob = Blob(10);
    EXPECT_EQ(io->WriteKeyBlob(blob.data(), 10), DVREM_BLOB_FAILED);
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(ReadWholeFile(files[i]) == before[i]) << files[i];
}

TEST_P(ContainerTest, KeyBlobRewrite) {
  ASSERT_FALSE(WriteTestContainer(folder_, image_, params_).empty());
  std::vector<uint8_t> before = ReadTestHeader(folder_, params_);
  auto io = OpenIo(GENERIC_READ | GENERIC_WRITE);
  // Growth past the header's end is refused with 87 and writes nothing.
  std::vector<uint8_t> huge(65536 - kTestBlobOffset + 1, 1);
  SetLastError(0);
  EXPECT_EQ(io->WriteKeyBlob(huge.data(), uint32_t(huge.size())), DVREM_BLOB_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(ReadTestHeader(folder_, params_) == before);
  // Exactly to the end fits.
  huge.pop_back();
  EXPECT_EQ(io->WriteKeyBlob(huge.data(), uint32_t(huge.size())), DVREM_BLOB_WRITTEN);
  std::vector<uint8_t> blob = Blob(77);
  EXPECT_EQ(io->WriteKeyBlob(blob.data(), 77), DVREM_BLOB_WRITTEN);
  std::vector<uint8_t> after = ReadTestHeader(folder_, params_);
  EXPECT_EQ(LoadLE32(&after[32]), 77u);
  // The blob may have moved to unused header space (the offset says where).
  const uint32_t at = LoadLE32(&after[8]);
  ASSERT_LE(at + 77u, after.size());
  EXPECT_TRUE(std::equal(blob.begin(), blob.end(), after.begin() + at));
  EXPECT_NE(LoadLE16(&after[100]), 0u);  // update year
  EXPECT_EQ(after[200], 0x5A);
  EXPECT_EQ(0, memcmp(after.data(), before.data(), 8));
  EXPECT_EQ(0, memcmp(after.data() + 12, before.data() + 12, 20));
  EXPECT_EQ(0, memcmp(&after[120], &before[120], 4));
  std::vector<uint8_t> back;
  ASSERT_TRUE(io->CopyKeyBlob(&back));
  EXPECT_EQ(back, blob);
  // The volume is untouched.
  std::vector<uint8_t> got(image_.size());
  uint64_t zero = 0;
  ASSERT_TRUE(io->ReadSectors(&zero, uint32_t(got.size()), got.data()));
  EXPECT_TRUE(got == image_);
}

// The key blob across power cuts: every host-file write and flush of a
// rewrite is recorded; at every prefix, and at sampled subsets of the writes
// since a flush, the header file must give back the blob from before the
// rewrite or the one after it, whole. Cases: a counter update (same size),
// a password change (a longer blob), a recovery (a shorter one), and a run
// of rewrites that moves the blob back and forth.
class CHostWriteLog : public IQxHostFileObserver {
 public:
  std::vector<powercut::LogEvent> events;
  // A write reaches the medium sector by sector: a cut may fall between any
  // two of its 512-byte sectors.
  void Wrote(const CQxHostFile*, uint64_t off, const void* buf, uint32_t len) override {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    for (uint64_t at = off; at < off + len;) {
      const uint64_t end = std::min<uint64_t>(off + len, (at / 512 + 1) * 512);
      powercut::LogEvent e;
      e.offset = at;
      e.bytes.assign(p + (at - off), p + (end - off));
      events.push_back(std::move(e));
      at = end;
    }
  }
  void Flushed(const CQxHostFile*) override {
    powercut::LogEvent e;
    e.flush = true;
    events.push_back(std::move(e));
  }
};

TEST_P(ContainerTest, KeyBlobSurvivesACut) {
  struct Rewrite {
    const char* name;
    std::vector<size_t> sizes;  // blob sizes in turn (the first is the container's)
  } cases[] = {{"counter update", {300, 300}},
               {"password change", {300, 700}},
               {"recovery", {700, 500}},
               {"back and forth", {300, 310, 290, 305}}};
  size_t checked = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> versions;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      std::vector<uint8_t> b = Blob(c.sizes[i]);
      b[i % b.size()] ^= uint8_t(0x40 + i);  // a counter that changes
      versions.push_back(b);
    }
    params_.blob = versions[0];
    auto files = WriteTestContainer(folder_, image_, params_);
    ASSERT_FALSE(files.empty());
    // Only the first file holds the header; a rewrite writes nothing else.
    const std::vector<uint8_t> base = ReadWholeFile(files[0]);
    CHostWriteLog log;
    std::vector<size_t> returnedAt;  // events recorded when rewrite i returned
    {
      auto io = OpenIo(GENERIC_READ | GENERIC_WRITE);
      QxSetHostFileObserver(&log);
      for (size_t i = 1; i < versions.size(); ++i) {
        const int rc = io->WriteKeyBlob(versions[i].data(), uint32_t(versions[i].size()));
        returnedAt.push_back(log.events.size());
        EXPECT_EQ(rc, DVREM_BLOB_WRITTEN);
      }
      QxSetHostFileObserver(nullptr);
    }
    ASSERT_FALSE(log.events.empty());
    const std::string probe = FreshFolder(std::string("dvrem_cut_") + GetParam().name);
    const std::string probeFile = probe + files[0].substr(files[0].find_last_of("/\\") + 1);
    for (size_t k = 1; k < files.size(); ++k)
      WriteWholeFile(probe + files[k].substr(files[k].find_last_of("/\\") + 1), ReadWholeFile(files[k]));
    WriteWholeFile(probeFile, base);
    // Each state rewrites only the bytes the rewrites touch.
    uint64_t lo = ~0ull, hi = 0;
    for (auto& e : log.events)
      if (!e.flush) lo = std::min(lo, e.offset), hi = std::max<uint64_t>(hi, e.offset + e.bytes.size());
    checked += powercut::ForEachCutState(base, log.events, 7, [&](const std::vector<uint8_t>& image, size_t at,
                                                                  const std::string& what) {
      // Versions allowed: the last one whose rewrite returned before this
      // state, and the next one.
      size_t done = 0;
      while (done < returnedAt.size() && returnedAt[done] <= at) ++done;
      {
        std::fstream f(probeFile, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(lo));
        f.write(reinterpret_cast<const char*>(image.data() + lo), std::streamsize(hi - lo));
      }
      DVRemIO io;
      std::vector<uint8_t> blob;
      const bool opened = io.Open(false, U(probe).c_str(), GENERIC_READ, 3, OPEN_EXISTING) == DVREM_OPEN_OK;
      const bool got = opened && io.CopyKeyBlob(&blob);
      const bool ok = got && (blob == versions[done] || (done + 1 < versions.size() && blob == versions[done + 1]));
      EXPECT_TRUE(ok) << what << ": " << (got ? "a blob of " + std::to_string(blob.size()) + " bytes that is neither"
                                              : std::string("no blob"));
      return ok;
    });
  }
  EXPECT_GT(checked, 20u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ContainerTest, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// The IV of the first sector of DVREM001.QVF: IV base + 0 with rebasing,
// IV base + its volume offset without. Checked by encrypting one known
// sector both ways and reading it through the layer.
TEST(ContainerIv, SecondFileFirstSector) {
  std::vector<uint8_t> image = LoadFixtureImage();
  ASSERT_FALSE(image.empty());
  for (bool rebase : {true, false}) {
    TestContainerParams params;
    params.series = true;
    params.seriesSizes = {512 + 65536 + 64 * 512, 0};
    params.ivBase = 0x400;
    params.ivRebase = rebase;
    params.blob = Blob(16);
    std::string folder = FreshFolder(rebase ? "iv_rebase" : "iv_running");
    ASSERT_FALSE(WriteTestContainer(folder, image, params).empty());
    DVRemIO io;
    ASSERT_EQ(io.Open(false, U(folder).c_str(), GENERIC_READ, 3, OPEN_EXISTING), DVREM_OPEN_OK);
    ASSERT_TRUE(io.SetKey(TestKey().data(), 32));
    EXPECT_EQ(io.GetIvRebase(), 1u);  // the default
    io.SetDefaultEncryptionMode(!rebase);
    uint64_t at = 64 * 512;
    std::vector<uint8_t> sec(512);
    ASSERT_TRUE(io.ReadSectors(&at, 512, sec.data()));
    EXPECT_EQ(0, memcmp(sec.data(), &image[at], 512)) << rebase;
    // The other mode decrypts the same sector to something else.
    io.SetDefaultEncryptionMode(rebase);
    ASSERT_TRUE(io.ReadSectors(&at, 512, sec.data()));
    EXPECT_NE(0, memcmp(sec.data(), &image[at], 512)) << rebase;
  }
}

TEST(ContainerOpen, RefusedHeadersAndGaps) {
  std::vector<uint8_t> volume(64 * 512, 0x11);
  struct Case {
    const char* name;
    uint32_t version;
    bool badMagic;
    int expected;
  } cases[] = {
      {"v2", 2, false, DVREM_OPEN_OLD_VERSION},
      {"v3", 3, false, DVREM_OPEN_OK},
      {"v7", 7, false, DVREM_OPEN_OK},
      {"magic", 3, true, DVREM_OPEN_FAILED},
  };
  for (auto& c : cases) {
    for (bool series : {false, true}) {
      TestContainerParams params;
      params.version = c.version;
      params.badMagic = c.badMagic;
      params.series = series;
      params.seriesSizes = {0};
      params.blob = Blob(8);
      std::string folder = FreshFolder(std::string("open_") + c.name + (series ? "_s" : ""));
      ASSERT_FALSE(WriteTestContainer(folder, volume, params).empty());
      DVRemIO io;
      EXPECT_EQ(io.Open(false, U(folder).c_str(), GENERIC_READ, 3, OPEN_EXISTING), c.expected)
          << c.name << " series=" << series;
      EXPECT_EQ(io.GetFileCount(), c.expected == DVREM_OPEN_OK ? 1u : 0u);
    }
  }
  // No file at all, an empty name, a file shorter than the header.
  DVRemIO io;
  std::string empty = FreshFolder("open_none");
  EXPECT_EQ(io.Open(false, U(empty).c_str(), GENERIC_READ, 3, OPEN_EXISTING), DVREM_OPEN_FAILED);
  EXPECT_EQ(io.Open(false, u"", GENERIC_READ, 3, OPEN_EXISTING), DVREM_OPEN_FAILED);
  WriteWholeFile(empty + "DVRem.qvf", std::vector<uint8_t>(1000, 0));
  EXPECT_NE(io.Open(false, U(empty).c_str(), GENERIC_READ, 3, OPEN_EXISTING), DVREM_OPEN_OK);

  // A series with DVREM002.QVF but no DVREM001.QVF ends after the first file.
  TestContainerParams params;
  params.series = true;
  params.seriesSizes = {512 + 65536 + 16 * 512, 16 * 512, 0};
  params.blob = Blob(8);
  std::string gap = FreshFolder("open_gap");
  auto files = WriteTestContainer(gap, volume, params);
  ASSERT_EQ(files.size(), 3u);
  ASSERT_EQ(remove(files[1].c_str()), 0);
  ASSERT_EQ(io.Open(false, U(gap).c_str(), GENERIC_READ, 3, OPEN_EXISTING), DVREM_OPEN_OK);
  EXPECT_EQ(io.GetFileCount(), 1u);
  EXPECT_EQ(io.GetVolumeSize(), 16u * 512);
}

TEST(ContainerRequests, MisalignedAndEmptyFailBeforeIo) {
  std::vector<uint8_t> volume(64 * 512, 0x22);
  TestContainerParams params;
  params.blob = Blob(8);
  std::string folder = FreshFolder("requests");
  auto files = WriteTestContainer(folder, volume, params);
  std::vector<uint8_t> before = ReadWholeFile(files[0]);
  DVRemIO io;
  uint8_t buf[2048] = {0};
  uint64_t zero = 0, odd = 100, one = 512;
  // Nothing open yet.
  EXPECT_FALSE(io.ReadSectors(&zero, 512, buf));
  EXPECT_EQ(io.WriteKeyBlob(buf, 4), DVREM_BLOB_NO_FILE);
  ASSERT_EQ(io.Open(false, U(folder).c_str(), GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING), DVREM_OPEN_OK);
  ASSERT_TRUE(io.SetKey(TestKey().data(), 32));
  struct {
    uint64_t* offset;
    uint32_t length;
  } bad[] = {{&zero, 513}, {&odd, 512}, {&zero, 0}, {&one, 100}, {nullptr, 512}};
  for (auto& b : bad) {
    EXPECT_FALSE(io.ReadSectors(b.offset, b.length, buf));
    EXPECT_FALSE(io.ReadRaw(b.offset, b.length, buf));
    EXPECT_FALSE(io.WriteSectors(b.offset, b.length, buf));
  }
  EXPECT_TRUE(ReadWholeFile(files[0]) == before);
  // Keys of other lengths are refused.
  EXPECT_FALSE(io.SetKey(TestKey().data(), 20));
  EXPECT_FALSE(io.ReadSectors(&zero, 512, buf));
}

}  // namespace

#include "media/HostFile.h"

namespace {

// A read-only container file on a writable medium is opened for writing:
// the attribute is cleared for the open and put back at once.
TEST(ContainerOpen, ReadOnlyAttributeClearedForTheOpen) {
  std::vector<uint8_t> image = LoadFixtureImage();
  ASSERT_FALSE(image.empty());
  TestContainerParams params;
  params.series = true;
  params.seriesSizes = {512 + 65536 + 4000 * 512, 0};
  params.blob = Blob(8);
  std::string folder = FreshFolder("open_readonly_attr");
  auto files = WriteTestContainer(folder, image, params);
  ASSERT_EQ(files.size(), 2u);
  for (auto& f : files) ASSERT_TRUE(QxHostSetAttributes(U(f), FILE_ATTRIBUTE_READONLY));
  {
    DVRemIO io;
    ASSERT_EQ(io.Open(false, U(folder).c_str(), GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING), DVREM_OPEN_OK);
    ASSERT_EQ(io.GetFileCount(), 2u);
    EXPECT_FALSE(io.IsReadOnly());
    for (auto& f : files) EXPECT_TRUE(QxHostGetAttributes(U(f)) & FILE_ATTRIBUTE_READONLY) << f;
    ASSERT_TRUE(io.SetKey(TestKey().data(), 32));
    std::vector<uint8_t> zeros(8192, 0);
    uint64_t at = 4000 * 512 - 4096;  // across the two files
    EXPECT_TRUE(io.WriteSectors(&at, 8192, zeros.data()));
    std::fill(image.begin() + at, image.begin() + at + 8192, 0);
  }
  EXPECT_TRUE(ReadTestContainer(folder, params) == image);
  for (auto& f : files) QxHostSetAttributes(U(f), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
