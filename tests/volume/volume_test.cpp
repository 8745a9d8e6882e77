// The one door into a medium: where it finds the container, who may hold it
// at the same time, what an unlock failure tells, and the audit log bound to
// a writable session.
#include <gtest/gtest.h>

#include "ContainerWriter.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "audit/AuditRecordText.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/BlobAuthoring.h"
#include "fat/FATFileSystem.h"
#include "media/DVRemIO.h"
#include "platform/LastError.h"
#include "platform/Utf.h"
#include "volume/Volume.h"

namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

const char16_t* g_password = u"Secret-1";

int Prompt(char16_t* buffer, bool, bool, const char16_t*) {
  if (!g_password) return 0;
  size_t n = 0;
  while (g_password[n]) buffer[n] = g_password[n], ++n;
  buffer[n] = 0;
  return 1;
}

std::vector<uint8_t> MakeBlob() {
  c_loader_Init();
  CBlobAuthor author(TestKey().data(), TestKey().size());
  EXPECT_TRUE(author.AddPasswordRecord(1, u"Secret-1", "SHA-256", 10));
  EXPECT_TRUE(author.AddPasswordRecord(8, u"Reader-1", "SHA-256", 10));
  CPropertyNode policy;
  policy.SetInt("Vantrix/RetryAttempts", 5);
  policy.SetInt("Vantrix/LockAttempts", 9);
  EXPECT_TRUE(author.SetPolicy(policy));
  std::vector<uint8_t> blob;
  EXPECT_TRUE(author.Build(&blob));
  return blob;
}

// A fresh medium in its own folder; returns the folder.
std::string MakeMedium(const std::string& name, bool series = false) {
  std::vector<uint8_t> image = LoadFixtureImage();
  EXPECT_FALSE(image.empty());
  TestContainerParams params;
  params.series = series;
  params.seriesSizes = {512 + 65536 + 1500 * 512, 3000 * 512, 0};
  params.blob = MakeBlob();
  std::string folder = FreshFolder(name);
  EXPECT_FALSE(WriteTestContainer(folder, image, params).empty());
  return folder;
}

SVolumeRequest Request(const std::string& where, bool wantWrite, bool readOnly = false) {
  SVolumeRequest r;
  r.location = U(where);
  r.wantWrite = wantWrite;
  r.readOnly = readOnly;
  r.prompt = &Prompt;
  return r;
}

TEST(VolumeOpen, FindsTheContainerInEveryForm) {
  std::string single = MakeMedium("vol_single");
  std::string series = MakeMedium("vol_series", true);
  std::string empty = FreshFolder("vol_empty");
  struct Case {
    std::string where;
    uint32_t status;
    EVolumeFailure reason;
    size_t files;
  } cases[] = {
      {single, FS_STATUS_SUCCESS, EVolumeFailure::None, 1},
      {single + "DVRem.qvf", FS_STATUS_SUCCESS, EVolumeFailure::None, 1},
      {series, FS_STATUS_SUCCESS, EVolumeFailure::None, 3},
      {series + "dvrem000.qvf", FS_STATUS_SUCCESS, EVolumeFailure::None, 3},
      {empty, FS_STATUS_CONTAINER_OPEN_FAILED, EVolumeFailure::NotFound, 0},
      {empty + "nothing-here", FS_STATUS_CONTAINER_OPEN_FAILED, EVolumeFailure::NoSuchPath, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    std::unique_ptr<CVolume> v;
    SVolumeFailure why;
    g_password = u"Secret-1";
    EXPECT_EQ(CVolume::Open(Request(c.where, false), &v, &why), c.status);
    EXPECT_EQ(why.reason, c.reason);
    if (c.status != FS_STATUS_SUCCESS) continue;
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->IsReadOnly());
    EXPECT_EQ(static_cast<DVRemIO*>(v->Fat()->Device())->GetFileCount(), c.files);
    EXPECT_EQ(v->FileSystem()->GetFileSizeByName(u"\\random.bin"), 700001u);
  }
}

TEST(VolumeOpen, AWriterHasTheMediumToItselfAndReadersShare) {
  std::string m = MakeMedium("vol_lock");
  g_password = u"Secret-1";
  std::unique_ptr<CVolume> writer, other;
  SVolumeFailure why;
  ASSERT_EQ(CVolume::Open(Request(m, true), &writer, &why), FS_STATUS_SUCCESS);

  // Neither a second writer nor a reader gets in; the password is not even asked.
  for (bool wantWrite : {true, false}) {
    g_password = nullptr;
    EXPECT_EQ(CVolume::Open(Request(m, wantWrite, !wantWrite), &other, &why), FS_STATUS_CONTAINER_OPEN_FAILED);
    EXPECT_EQ(why.reason, EVolumeFailure::InUse);
  }
  // The writer's work is whole.
  EXPECT_TRUE(writer->FileSystem()->CreateDirectory(u"\\Mine", nullptr));
  EXPECT_TRUE(writer->Record(AUDIT_ACTION_CREATE, u"\\Mine", u""));
  EXPECT_TRUE(writer->Close());
  writer.reset();

  g_password = u"Secret-1";
  std::unique_ptr<CVolume> r1, r2;
  ASSERT_EQ(CVolume::Open(Request(m, false, true), &r1, &why), FS_STATUS_SUCCESS);
  ASSERT_EQ(CVolume::Open(Request(m, false, true), &r2, &why), FS_STATUS_SUCCESS);
  EXPECT_TRUE(r1->IsReadOnly());
  EXPECT_EQ(r1->AuditLog(), nullptr);
  EXPECT_NE(r2->FileSystem()->GetFileAttributes(u"\\Mine"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(CVolume::Open(Request(m, true), &other, &why), FS_STATUS_CONTAINER_OPEN_FAILED);
  EXPECT_EQ(why.reason, EVolumeFailure::InUse);
  // A key-blob write of a reader needs the medium alone.
  auto* io = static_cast<DVRemIO*>(r1->Fat()->Device());
  std::vector<uint8_t> blob;
  ASSERT_TRUE(io->CopyKeyBlob(&blob));
  EXPECT_EQ(io->WriteKeyBlob(blob.data(), uint32_t(blob.size())), DVREM_BLOB_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  r2.reset();
  EXPECT_EQ(io->WriteKeyBlob(blob.data(), uint32_t(blob.size())), DVREM_BLOB_WRITTEN);
  EXPECT_TRUE(io->HoldsMediumLock());
  EXPECT_FALSE(io->MediumLockExclusive());
  r1.reset();

  // The audit log holds the writer's record.
  ASSERT_EQ(CVolume::Open(Request(m, true), &writer, &why), FS_STATUS_SUCCESS);
  SAuditLogReport report;
  ASSERT_TRUE(ReadAuditLog(writer->FileSystem(), &report));
  ASSERT_EQ(report.records.size(), 1u);
  EXPECT_EQ(report.records[0].fields.action, AUDIT_ACTION_CREATE);
  EXPECT_EQ(report.records[0].fields.firstName, u"\\Mine");
}

TEST(VolumeOpen, UnlockFailuresAndReadOnlyReasons) {
  std::string m = MakeMedium("vol_unlock");
  std::unique_ptr<CVolume> v;
  SVolumeFailure why;

  g_password = u"wrong";
  EXPECT_EQ(CVolume::Open(Request(m, false), &v, &why), FS_STATUS_TOO_MANY_ATTEMPTS);
  EXPECT_EQ(why.reason, EVolumeFailure::Unlock);
  EXPECT_TRUE(why.facts.loaded);
  bool permanent = false;
  EXPECT_EQ(why.facts.failures, 5u);
  EXPECT_EQ(why.facts.AttemptsLeft(&permanent), 4);
  EXPECT_TRUE(permanent);
  EXPECT_NE(why.facts.TemporaryLockEnd(), 0u);

  std::string m2 = MakeMedium("vol_readonly");
  g_password = u"Reader-1";
  EXPECT_EQ(CVolume::Open(Request(m2, true), &v, &why), FS_STATUS_CONTAINER_OPEN_FAILED);
  EXPECT_EQ(why.reason, EVolumeFailure::ReadOnly);
  EXPECT_EQ(why.readOnly, EReadOnlyReason::ReadOnlyPassword);
  ASSERT_EQ(CVolume::Open(Request(m2, false), &v, &why), FS_STATUS_SUCCESS);
  EXPECT_EQ(v->ReadOnlyReason(), EReadOnlyReason::ReadOnlyPassword);
  EXPECT_FALSE(v->Record(AUDIT_ACTION_CREATE, u"\\x", u""));
  // The read-only session let go of the exclusive lock.
  auto* io = static_cast<DVRemIO*>(v->Fat()->Device());
  EXPECT_FALSE(io->MediumLockExclusive());
}

// Copies cut off outright leave files under the copy engine's temporary
// name; a writable session frees those whose original is there and keeps the
// others, a read-only one touches nothing.
TEST(VolumeOpen, WritableSessionFreesLeftoversOfCutOffCopies) {
  std::string m = MakeMedium("vol_leftovers");
  g_password = u"Secret-1";
  std::unique_ptr<CVolume> v;
  SVolumeFailure why;
  SVolumeRequest req = Request(m, true);
  req.sweepLeftovers = false;
  ASSERT_EQ(CVolume::Open(req, &v, &why), FS_STATUS_SUCCESS);
  IFilesystem* fs = v->FileSystem();
  for (const char16_t* name : {u"\\random.bin.qvf-partial", u"\\Reports\\gone.txt.qvf-partial"}) {
    QXHANDLE h = fs->CreateFile(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0);
    ASSERT_NE(h, QX_INVALID_HANDLE);
    DWORD put = 0;
    ASSERT_TRUE(fs->WriteFile(h, "half", 4, &put));
    fs->CloseHandle(h);
  }
  ASSERT_TRUE(v->Close());
  v.reset();

  ASSERT_EQ(CVolume::Open(Request(m, false, true), &v, &why), FS_STATUS_SUCCESS);
  EXPECT_TRUE(v->LeftoversFreed().empty());
  EXPECT_NE(v->FileSystem()->GetFileAttributes(u"\\random.bin.qvf-partial"), INVALID_FILE_ATTRIBUTES);
  v.reset();

  ASSERT_EQ(CVolume::Open(Request(m, true), &v, &why), FS_STATUS_SUCCESS);
  EXPECT_EQ(v->LeftoversFreed(), std::vector<std::u16string>{u"\\random.bin.qvf-partial"});
  EXPECT_EQ(v->LeftoversKept(), std::vector<std::u16string>{u"\\Reports\\gone.txt.qvf-partial"});
  fs = v->FileSystem();
  EXPECT_EQ(fs->GetFileAttributes(u"\\random.bin.qvf-partial"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(fs->GetFileSizeByName(u"\\random.bin"), 700001u);
  EXPECT_EQ(fs->GetFileSizeByName(u"\\Reports\\gone.txt.qvf-partial"), 4u);
}

}  // namespace
