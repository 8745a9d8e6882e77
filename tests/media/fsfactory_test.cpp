// The factory end to end: containers written by the independent writer,
// unlocked with a password, mounted by the FAT engine, read back sector for
// sector; the mounted-volume back end over answered device controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ContainerWriter.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/BlobAuthoring.h"
#include "fat/FATFileSystem.h"
#include "media/DVRemIO.h"
#include "volume/FsFactory.h"
#include "volume/Volume.h"
#include "media/Win32EncryptedFileSystem.h"
#include "media/Win32FileSystem.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

const char16_t* g_password = u"Secret-1";
int g_prompts = 0;

int PasswordCallback(char16_t* buffer, bool, bool, const char16_t*) {
  ++g_prompts;
  if (!g_password) return 0;
  size_t n = 0;
  while (g_password[n]) buffer[n] = g_password[n], ++n;
  buffer[n] = 0;
  return 1;
}

std::vector<uint8_t> MakeBlob() {
  CBlobAuthor author(TestKey().data(), TestKey().size());
  EXPECT_TRUE(author.AddPasswordRecord(1, u"Secret-1", "SHA-256", 10));
  std::vector<uint8_t> blob;
  EXPECT_TRUE(author.Build(&blob));
  return blob;
}

std::vector<uint8_t> ReadWhole(IFilesystem* fs, const char16_t* path) {
  std::vector<uint8_t> out;
  QXHANDLE h = fs->CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return out;
  uint8_t buf[4096];
  DWORD got = 0;
  while (fs->ReadFile(h, buf, sizeof buf, &got) && got) out.insert(out.end(), buf, buf + got);
  fs->CloseHandle(h);
  return out;
}

struct FactoryCase {
  const char* name;
  bool series;
  bool rebase;
};

class FactoryTest : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(FactoryTest, MountsAndReadsBackSectorForSector) {
#ifndef _WIN32
  // A zone with an offset, so that the time conversions show.
  setenv("TZ", "CET-1", 1);
  tzset();
#endif
  std::vector<uint8_t> image = LoadFixtureImage();
  ASSERT_EQ(image.size(), 4096u * 1024);
  TestContainerParams params;
  params.series = GetParam().series;
  params.seriesSizes = {512 + 65536 + 1500 * 512, 3000 * 512, 0};
  params.ivRebase = GetParam().rebase;
  params.ivBase = 0x10000;
  params.blob = MakeBlob();
  std::string folder = FreshFolder(std::string("factory_") + GetParam().name);
  auto files = WriteTestContainer(folder, image, params);
  ASSERT_FALSE(files.empty());

  // A single file is named by its path, a series by its folder.
  std::u16string path = U(params.series ? folder : files[0]);
  IFilesystem* fs = nullptr;
  int selector = 0;
  bool roPassword = true;
  std::vector<uint8_t> key;
  FS_DATA_SIZE size{1, 1};
  g_password = u"Secret-1";
  uint32_t status = FS_CreateInstance(&fs, path.c_str(), false, &selector, PasswordCallback, &roPassword, 512, &key, &size);
  ASSERT_EQ(status, FS_STATUS_SUCCESS);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(selector, fs->GetType());
  EXPECT_EQ(selector, FS_TYPE_FAT);
  EXPECT_FALSE(roPassword);
  EXPECT_EQ(key, TestKey());
  uint64_t dataSize = image.size() + (params.series ? 512 : 0);
  EXPECT_EQ(size.dwLow, uint32_t(dataSize));
  EXPECT_EQ(size.dwHigh, 0u);

  if (!params.ivRebase) {
    bool useDefault = true;
    fs->SetDefaultEncryptionMode(&useDefault);
  }
  auto* io = static_cast<DVRemIO*>(static_cast<CFATFileSystem*>(fs)->Device());
  EXPECT_EQ(io->GetFileCount(), params.series ? 3u : 1u);
  std::vector<uint8_t> got(image.size());
  for (uint64_t at = 0; at < image.size(); at += 128 * 1024)
    ASSERT_TRUE(io->ReadSectors(&at, 128 * 1024, got.data() + at));
  // A writable session: the boot sector's dirty bit is set until unmount.
  EXPECT_EQ(got[37] & 1, 1);
  got[37] &= ~1;
  EXPECT_TRUE(got == image);

  // The files mcopy put there.
  std::vector<uint8_t> q3 = ReadWhole(fs, u"\\Reports\\q3.txt");
  EXPECT_EQ(std::string(q3.begin(), q3.end()), "quarterly figures\r\n");
  EXPECT_EQ(fs->GetFileSizeByName(u"\\random.bin"), 700001u);
  EXPECT_EQ(fs->GetFileSizeByName(u"\\missing.bin"), ~0ull);

  // Out to the host and back in with the composite copy: medium times are
  // local, host times UTC.
  CWin32FileSystem host;
  std::string out = FreshFolder(std::string("factory_copy_") + GetParam().name);
  std::u16string hostCopy = U(out + "q3.txt");
  ASSERT_EQ(fs->CopyFileTo(&host, u"\\Reports\\q3.txt", hostCopy.c_str(), nullptr, false), 19u);
  FILETIME c, a, mediumWrite, hostWrite, expect;
  ASSERT_TRUE(fs->GetFileTimeByName(u"\\Reports\\q3.txt", &c, &a, &mediumWrite));
  ASSERT_TRUE(host.GetFileTimeByName(hostCopy.c_str(), &c, &a, &hostWrite));
  QxLocalToFileTime(mediumWrite, &expect);
  EXPECT_EQ(FileTimeToU64(hostWrite) / 10, FileTimeToU64(expect) / 10);
  ASSERT_TRUE(WriteWholeFile(out + "in.bin", std::vector<uint8_t>(150000, 0x5C)));
  ASSERT_EQ(host.CopyFileTo(fs, U(out + "in.bin").c_str(), u"\\Reports\\in.bin", nullptr, false), 150000u);
  EXPECT_EQ(ReadWhole(fs, u"\\Reports\\in.bin"), std::vector<uint8_t>(150000, 0x5C));
  ASSERT_TRUE(host.GetFileTimeByName(U(out + "in.bin").c_str(), &c, &a, &hostWrite));
  ASSERT_TRUE(fs->GetFileTimeByName(u"\\Reports\\in.bin", &c, &a, &mediumWrite));
  QxFileTimeToLocal(hostWrite, &expect);
  int64_t diff = int64_t(FileTimeToU64(mediumWrite)) - int64_t(FileTimeToU64(expect));
  EXPECT_LE(diff < 0 ? -diff : diff, 20000000);  // FAT keeps 2-second steps
  FS_DestroyInstance(fs);

#ifndef _WIN32
  // What the engine wrote through the sector layer is a volume that the
  // independent decryptor, fsck.fat and mtools read.
  std::vector<uint8_t> volume = ReadTestContainer(folder, params);
  ASSERT_TRUE(WriteWholeFile(out + "vol.img", volume));
  EXPECT_EQ(system(("fsck.fat -n " + out + "vol.img >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(system(("MTOOLS_SKIP_CHECK=1 mtype -i " + out + "vol.img ::/Reports/in.bin | cmp -s - " + out + "in.bin").c_str()), 0);
#endif
}

// Read-only sessions (asked for; files opened read-only) leave every
// container file byte-identical after what `qvf ls`, `info` and `check` and
// a browsing window do: list, read, ask for the free space. A writable
// session marks the volume dirty while it is open and clean at Close.
TEST(VolumeSessions, ReadOnlyWritesNothingAndWritableMarksDirty) {
  ASSERT_EQ(c_loader_Init(), 1);
  std::vector<uint8_t> image = LoadFixtureImage();
  ASSERT_EQ(image.size(), 4096u * 1024);
  TestContainerParams params;
  params.blob = MakeBlob();
  const std::string folder = FreshFolder("sessions");
  auto files = WriteTestContainer(folder, image, params);
  ASSERT_FALSE(files.empty());
  const std::vector<uint8_t> before = ReadWholeFile(files[0]);
  g_password = u"Secret-1";
  const struct {
    const char* name;
    bool readOnly, openReadOnly;
  } sessions[] = {{"asked read-only", true, false}, {"files opened read-only", false, true}};
  for (auto& c : sessions) {
    SCOPED_TRACE(c.name);
    SVolumeRequest req;
    req.location = U(files[0]);
    req.readOnly = c.readOnly;
    req.openReadOnly = c.openReadOnly;
    req.prompt = PasswordCallback;
    std::unique_ptr<CVolume> v;
    SVolumeFailure why;
    ASSERT_EQ(CVolume::Open(req, &v, &why), FS_STATUS_SUCCESS);
    ASSERT_TRUE(v->IsReadOnly());
    IFilesystem* fs = v->FileSystem();
    QX_FIND_DATAW fd;
    QXHANDLE h = fs->FindFirstFile(u"\\*", &fd);
    ASSERT_NE(h, QX_INVALID_HANDLE);
    while (fs->FindNextFile(h, &fd)) {
    }
    fs->FindClose(h);
    EXPECT_EQ(ReadWhole(fs, u"\\Reports\\q3.txt").size(), 19u);
    EXPECT_GT(fs->GetFreeSpace(), 0);
    EXPECT_FALSE(fs->CreateDirectory(u"\\refused", nullptr));
    EXPECT_TRUE(v->Close());
    v.reset();
    EXPECT_TRUE(ReadWholeFile(files[0]) == before) << "the container file changed";
  }
  // A writable session: dirty on the medium while open, clean after Close.
  {
    SVolumeRequest req;
    req.location = U(files[0]);
    req.prompt = PasswordCallback;
    req.bindAudit = false;
    std::unique_ptr<CVolume> v;
    SVolumeFailure why;
    ASSERT_EQ(CVolume::Open(req, &v, &why), FS_STATUS_SUCCESS);
    ASSERT_FALSE(v->IsReadOnly());
    EXPECT_FALSE(v->Fat()->WasDirtyAtMount());
    std::vector<uint8_t> open = ReadTestContainer(folder, params);
    EXPECT_EQ(open[37] & 1, 1) << "boot sector dirty bit while open";
    EXPECT_TRUE(v->Close());
    std::vector<uint8_t> closed = ReadTestContainer(folder, params);
    EXPECT_EQ(closed[37] & 1, 0) << "clean after Close";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FactoryTest,
                         ::testing::Values(FactoryCase{"single", false, true}, FactoryCase{"series_rebase", true, true},
                                           FactoryCase{"series_running", true, false}),
                         [](const ::testing::TestParamInfo<FactoryCase>& i) { return std::string(i.param.name); });

TEST(Factory, StatusesAndSelectors) {
  // The host back end.
  IFilesystem* fs = nullptr;
  int selector = 1;
  ASSERT_EQ(FS_CreateInstance(&fs, nullptr, false, &selector, nullptr, nullptr, 512, nullptr, nullptr),
            FS_STATUS_SUCCESS);
  EXPECT_EQ(selector, FS_TYPE_HOST);
  EXPECT_EQ(fs->ChangePassword(PasswordCallback, false), FS_STATUS_NOT_SUPPORTED);
  FS_DestroyInstance(fs);

  // No container: 0x8008.
  std::string empty = FreshFolder("factory_none");
  fs = reinterpret_cast<IFilesystem*>(1);
  selector = 0;
  EXPECT_EQ(FS_CreateInstance(&fs, U(empty).c_str(), false, &selector, PasswordCallback, nullptr, 512, nullptr, nullptr),
            FS_STATUS_CONTAINER_OPEN_FAILED);
  EXPECT_EQ(fs, nullptr);

  // A container that is not FAT; at data size 0x1D200 the size is reported
  // as 0 after the second mount attempt.
  for (uint32_t volume : {0x1D200u, 0x1D400u}) {
    TestContainerParams params;
    params.blob = MakeBlob();
    std::string folder = FreshFolder("factory_notfat_" + std::to_string(volume));
    auto files = WriteTestContainer(folder, std::vector<uint8_t>(volume, 0x42), params);
    FS_DATA_SIZE size{7, 7};
    g_password = u"Secret-1";
    EXPECT_EQ(FS_CreateInstance(&fs, U(files[0]).c_str(), true, nullptr, PasswordCallback, nullptr, 512, nullptr, &size),
              FS_STATUS_NOT_FAT);
    EXPECT_EQ(size.dwLow, volume == 0x1D200u ? 0u : volume);
    EXPECT_EQ(size.dwHigh, 0u);
  }

  // The user cancels the password prompt.
  TestContainerParams params;
  params.blob = MakeBlob();
  std::string folder = FreshFolder("factory_cancel");
  auto files = WriteTestContainer(folder, std::vector<uint8_t>(64 * 512, 0), params);
  g_password = nullptr;
  EXPECT_EQ(FS_CreateInstance(&fs, U(files[0]).c_str(), true, nullptr, PasswordCallback, nullptr, 512, nullptr, nullptr),
            FS_STATUS_ACCESS_DENIED);
  g_password = u"Secret-1";
}

// A driver stand-in: holds a header and answers the two controls.
class CFakeDevice : public IQxVolumeDeviceControl {
 public:
  std::vector<uint8_t> header = std::vector<uint8_t>(65536, 0);
  DWORD readReturns = 65536, writeReports = 65536;
  int writes = 0;
  std::u16string lastPath;
  EQxDeviceResult Control(const std::u16string& path, DWORD code, const void* in, DWORD inSize, void* out,
                          DWORD outSize, DWORD* returned) override {
    lastPath = path;
    if (code == IOCTL_DVREM_READ_EXTRA_DATA) {
      if (in || outSize != 65536) return QX_DEVICE_CONTROL_FAILED;
      memcpy(out, header.data(), 65536);
      *returned = readReturns;
      return QX_DEVICE_OK;
    }
    if (code == IOCTL_DVREM_WRITE_EXTRA_DATA && inSize == 65536) {
      ++writes;
      if (writeReports == 65536) memcpy(header.data(), in, 65536);
      *returned = writeReports;
      return QX_DEVICE_OK;
    }
    return QX_DEVICE_CONTROL_FAILED;
  }
};

TEST(EncryptedFileSystem, HeaderThroughDeviceControls) {
  auto dev = std::make_unique<CFakeDevice>();
  CFakeDevice* d = dev.get();
  memcpy(d->header.data(), "DVREM", 5);
  StoreLE32(&d->header[8], 0x800);
  StoreLE32(&d->header[12], 3);
  StoreLE32(&d->header[32], 4);
  memcpy(&d->header[0x800], "blob", 4);
  d->header[300] = 0x77;

  CWin32EncryptedFileSystem fs(u'K', std::move(dev));
  EXPECT_EQ(fs.GetType(), FS_TYPE_HOST_ENCRYPTED);
  std::vector<uint8_t> blob;
  EXPECT_FALSE(fs.ReadKeyBlob(&blob));  // nothing read yet
  d->readReturns = 1000;
  EXPECT_FALSE(fs.Open());
  d->readReturns = 65536;
  ASSERT_TRUE(fs.Open());
  EXPECT_EQ(d->lastPath, u"\\\\.\\K:");
  ASSERT_TRUE(fs.ReadKeyBlob(&blob));
  EXPECT_EQ(std::string(blob.begin(), blob.end()), "blob");

  // Growth past the end: 87, no control sent.
  std::vector<uint8_t> big(65536 - 0x800 + 1, 9);
  SetLastError(0);
  EXPECT_EQ(fs.WriteKeyBlob(big.data(), uint32_t(big.size())), KEYBLOB_WRITE_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(d->writes, 0);
  // A driver that takes fewer bytes: failed, the cache keeps the old blob.
  d->writeReports = 512;
  EXPECT_EQ(fs.WriteKeyBlob(reinterpret_cast<const uint8_t*>("newer"), 5), KEYBLOB_WRITE_FAILED);
  ASSERT_TRUE(fs.ReadKeyBlob(&blob));
  EXPECT_EQ(std::string(blob.begin(), blob.end()), "blob");
  d->writeReports = 65536;
  EXPECT_EQ(fs.WriteKeyBlob(reinterpret_cast<const uint8_t*>("newer"), 5), KEYBLOB_WRITTEN);
  EXPECT_EQ(LoadLE32(&d->header[32]), 5u);
  EXPECT_EQ(0, memcmp(&d->header[0x800], "newer", 5));
  EXPECT_EQ(d->header[300], 0x77);
  EXPECT_NE(LoadLE16(&d->header[100]), 0u);
  ASSERT_TRUE(fs.ReadKeyBlob(&blob));
  EXPECT_EQ(std::string(blob.begin(), blob.end()), "newer");
}

}  // namespace
