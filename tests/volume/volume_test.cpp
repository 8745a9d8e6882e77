// The one door into a medium: where it finds the container, who may hold it
// at the same time, what an unlock failure tells, and the audit log bound to
// a writable session.
#include <gtest/gtest.h>

#include <cstdio>

#include "ContainerWriter.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "audit/AuditRecordText.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/BlobAuthoring.h"
#include "crypto/vlt/KeyBlobStore.h"
#include "crypto/vlt/MediumKeys.h"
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
    EXPECT_EQ(v->Container()->GetFileCount(), c.files);
    EXPECT_EQ(v->FileSystem()->GetFileSizeByName(u"\\random.bin"), 700001u);
  }
}

TEST(VolumeOpen, AWriterHasTheMediumToItselfAndReadersShareWithLookers) {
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
  std::unique_ptr<CVolume> r1;
  ASSERT_EQ(CVolume::Open(Request(m, false, true), &r1, &why), FS_STATUS_SUCCESS);
  EXPECT_TRUE(r1->IsReadOnly());
  EXPECT_EQ(r1->AuditLog(), nullptr);
  EXPECT_NE(r1->FileSystem()->GetFileAttributes(u"\\Mine"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(CVolume::Open(Request(m, true), &other, &why), FS_STATUS_CONTAINER_OPEN_FAILED);
  EXPECT_EQ(why.reason, EVolumeFailure::InUse);
  // A second reader would have to count its password: it waits for the
  // first (tests/volume/lockout_test.cpp). A look at the container without a
  // password shares the medium, and a key-blob write of the reader then
  // needs the medium alone.
  std::unique_ptr<CMediumContainer> r2;
  ASSERT_EQ(CMediumContainer::Open(Request(m, false, true), &r2, &why), FS_STATUS_SUCCESS);
  DVRemIO* io = r1->Container();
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
  // From the retry count on, every wrong password starts another temporary
  // lock.
  EXPECT_EQ(why.facts.AttemptsLeft(&permanent), 1);
  EXPECT_FALSE(permanent);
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
  EXPECT_FALSE(v->Container()->MediumLockExclusive());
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

// The attempts the facts promise are the attempts the key manager allows:
// with every policy, after that many wrong passwords (each after any
// temporary lock has run out) the next one is refused by the lock the facts
// named, and not one attempt earlier.
TEST(BlobFacts, AttemptsLeftMatchesTheLock) {
  struct Case {
    int retry, blockSec, lock;
  } cases[] = {{3, 300, 5}, {3, 300, 3}, {0, 300, 4}, {2, 0, 3}, {5, 300, 0}};
  c_loader_Init();
  for (const Case& c : cases) {
    CBlobAuthor author(TestKey().data(), TestKey().size());
    ASSERT_TRUE(author.AddPasswordRecord(1, u"Secret-1", "SHA-256", 10));
    CPropertyNode policy;
    policy.SetInt("Vantrix/RetryAttempts", c.retry);
    policy.SetInt("Vantrix/BlockSec", c.blockSec);
    policy.SetInt("Vantrix/LockAttempts", c.lock);
    ASSERT_TRUE(author.SetPolicy(policy));
    std::vector<uint8_t> blob;
    ASSERT_TRUE(author.Build(&blob));
    CMemoryKeyBlobStore store(blob);
    uint64_t now = 133000000000000000ull;
    QxUtcClock clock = [&now]() { return now; };
    const std::string what = std::to_string(c.retry) + "/" + std::to_string(c.blockSec) + "/" + std::to_string(c.lock);
    for (int round = 0; round < 8; ++round) {
      SBlobFacts f = QxReadBlobFacts(&store);
      bool permanent = false;
      int left = f.AttemptsLeft(&permanent);
      if (c.lock == 0 && c.retry == 0) {
        EXPECT_EQ(left, -1);
        break;
      }
      ASSERT_GT(left, 0) << what << " round " << round;
      for (int i = 1; i <= left; ++i) {
        now += 301ull * 10000000ull;  // past any temporary lock
        int answers = 0;
        QxPasswordPrompt wrongOnce = [&answers](char16_t* b, bool, bool, const char16_t*) {
          if (answers++) return 0;
          b[0] = u'x', b[1] = 0;
          return 1;
        };
        uint32_t status = QxUnlockMediumKey(&store, false, wrongOnce, nullptr, nullptr, VLT_MEDIUM_CONTAINER, clock);
        uint32_t expected = i < left ? FS_STATUS_ACCESS_DENIED
                                     : permanent ? FS_STATUS_LOCKED_NO_HELP : FS_STATUS_TOO_MANY_ATTEMPTS;
        ASSERT_EQ(status, expected) << what << " round " << round << " attempt " << i << " of " << left;
      }
      if (permanent) break;
    }
  }
}

// A series that lost a part: a gap in the numbered names, or a last part
// gone so that the boot sector claims more than the files hold. Either way
// the medium opens for reading only, names what is missing, and no write
// reaches it.
TEST(VolumeOpen, IncompleteSeriesOpensReadOnlyAndRefusesWrites) {
  struct Case {
    const char* what;
    const char* removed;
    bool namesMissingFile;
  } cases[] = {
      {"middle part missing", "DVREM001.QVF", true},
      {"last part missing", "DVREM002.QVF", false},
  };
  for (const Case& c : cases) {
    std::string m = MakeMedium(std::string("vol_gap_") + c.removed, true);
    ASSERT_EQ(std::remove((m + c.removed).c_str()), 0) << c.what;
    g_password = u"Secret-1";
    std::unique_ptr<CVolume> v;
    SVolumeFailure why;
    EXPECT_EQ(CVolume::Open(Request(m, true), &v, &why), FS_STATUS_CONTAINER_OPEN_FAILED) << c.what;
    EXPECT_EQ(why.reason, EVolumeFailure::Incomplete) << c.what;
    EXPECT_TRUE(why.gap.Any()) << c.what;
    if (c.namesMissingFile) {
      EXPECT_NE(Utf16ToUtf8(why.gap.missingFile).find(c.removed), std::string::npos) << c.what;
    } else {
      EXPECT_GT(why.gap.claimedBytes, why.gap.heldBytes) << c.what;
    }

    ASSERT_EQ(CVolume::Open(Request(m, false), &v, &why), FS_STATUS_SUCCESS) << c.what;
    EXPECT_EQ(v->ReadOnlyReason(), EReadOnlyReason::Incomplete) << c.what;
    EXPECT_EQ(v->AuditLog(), nullptr) << c.what;
    QX_FIND_DATAW fd;
    QXHANDLE find = v->FileSystem()->FindFirstFile(u"\\*", &fd);
    EXPECT_NE(find, QX_INVALID_HANDLE) << c.what;  // what is there still reads
    if (find != QX_INVALID_HANDLE) v->FileSystem()->FindClose(find);
    QXHANDLE h = v->FileSystem()->CreateFile(u"\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0);
    if (h != QX_INVALID_HANDLE) {
      DWORD put = 0;
      EXPECT_FALSE(v->FileSystem()->WriteFile(h, "data", 4, &put) && v->FileSystem()->CloseHandle(h) &&
                   v->Close())
          << c.what;
    }
    v.reset();
    // Nothing was written: a fresh read-only open finds no new file.
    ASSERT_EQ(CVolume::Open(Request(m, false, true), &v, &why), FS_STATUS_SUCCESS) << c.what;
    EXPECT_EQ(v->FileSystem()->GetFileAttributes(u"\\new.txt"), INVALID_FILE_ATTRIBUTES) << c.what;
  }
}

// A session of the read-only password changes that password: only the key
// blob is written, and the new password opens the medium read-only.
TEST(VolumeOpen, ReadOnlyPasswordSessionChangesItsPassword) {
  std::string m = MakeMedium("vol_ro_change");
  g_password = u"Reader-1";
  std::unique_ptr<CVolume> v;
  SVolumeFailure why;
  ASSERT_EQ(CVolume::Open(Request(m, false), &v, &why), FS_STATUS_SUCCESS);
  ASSERT_EQ(v->ReadOnlyReason(), EReadOnlyReason::ReadOnlyPassword);
  static const char16_t* answers[] = {u"Reader-1", u"Reader-2"};
  static int next = 0;
  next = 0;
  PFN_PASSWORD_CALLBACK scripted = [](char16_t* buf, bool, bool, const char16_t*) -> int {
    if (next >= 2) return 0;
    const char16_t* a = answers[next++];
    size_t n = 0;
    while (a[n]) buf[n] = a[n], ++n;
    buf[n] = 0;
    return 1;
  };
  EXPECT_EQ(v->Fat()->ChangePassword(scripted, true), FS_STATUS_SUCCESS);
  EXPECT_TRUE(v->Close());
  v.reset();
  g_password = u"Reader-2";
  ASSERT_EQ(CVolume::Open(Request(m, false), &v, &why), FS_STATUS_SUCCESS);
  EXPECT_TRUE(v->OpenedWithReadOnlyPassword());
  FsBlobValue flag;
  ASSERT_TRUE(v->Fat()->GetKeyBlobValue(u"ROPassword", &flag));
  EXPECT_EQ(flag.bytes, std::vector<uint8_t>{1});
}
