// The lock-out through the one door, on real containers: a password is
// counted on the medium before the program can know whether it was right,
// wherever the program is stopped; a success leaves the container as it was;
// read-only sessions count; only one session at a time may try passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>

#include "ContainerWriter.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/BlobAuthoring.h"
#include "crypto/vlt/MediumKeys.h"
#include "media/DVRemIO.h"
#include "media/HostFile.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/Utf.h"
#include "volume/Volume.h"

namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

// Full-access "Secret-1", read-only "Reader-1"; locked for good after 9
// wrong passwords, no temporary lock.
std::string MakeMedium(const std::string& name, bool series = false) {
  c_loader_Init();
  CBlobAuthor author(TestKey().data(), TestKey().size());
  EXPECT_TRUE(author.AddPasswordRecord(1, u"Secret-1", "SHA-256", 10));
  EXPECT_TRUE(author.AddPasswordRecord(8, u"Reader-1", "SHA-256", 10));
  CPropertyNode policy;
  policy.SetInt("Vantrix/LockAttempts", 9);
  EXPECT_TRUE(author.SetPolicy(policy));
  TestContainerParams params;
  params.series = series;
  params.seriesSizes = {512 + 65536 + 1500 * 512, 3000 * 512, 0};
  EXPECT_TRUE(author.Build(&params.blob));
  std::vector<uint8_t> image = LoadFixtureImage();
  EXPECT_FALSE(image.empty());
  std::string folder = FreshFolder(name);
  EXPECT_FALSE(WriteTestContainer(folder, image, params).empty());
  return folder;
}

// The count on the medium in the folder, read as another program would;
// -1 when no key blob can be read.
int64_t CountOnMedium(const std::string& folder) {
  DVRemIO io;
  if (io.Open(false, U(folder).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING) !=
      DVREM_OPEN_OK)
    return -1;
  std::vector<uint8_t> blob, v;
  if (!io.CopyKeyBlob(&blob)) return -1;
  if (!QxGetMediumBlobValue(&io, u"PWDFailures", &v)) return 0;
  return v.size() == 4 ? LoadLE32(v.data()) : 0;
}

QxPasswordPrompt Answers(std::deque<std::u16string>* answers, std::function<void()> onCall = nullptr) {
  return [answers, onCall](char16_t* buf, bool, bool, const char16_t*) -> int {
    if (onCall) onCall();
    if (answers->empty()) return 0;
    std::u16string a = answers->front();
    answers->pop_front();
    std::copy(a.begin(), a.end(), buf);
    buf[a.size()] = 0;
    return 1;
  };
}

// What an outside observer of the program sees, in order: it asks for a
// password, it writes to the container file, it flushes, it is done.
struct Event {
  enum Kind { Prompt, Write, Flush, Done } kind;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  bool SameShape(const Event& o) const {
    return kind == o.kind && offset == o.offset && bytes.size() == o.bytes.size();
  }
};

class CEventLog : public IQxHostFileObserver {
 public:
  std::vector<Event> events;
  void Wrote(const CQxHostFile*, uint64_t off, const void* buf, uint32_t len) override {
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    Event e{Event::Write, off, std::vector<uint8_t>(p, p + len)};
    events.push_back(std::move(e));
  }
  void Flushed(const CQxHostFile*) override { events.push_back(Event{Event::Flush, 0, {}}); }
};

// One unlock of the medium in the folder with these answers, every event
// recorded.
std::vector<Event> RecordUnlock(const std::string& folder, std::vector<std::u16string> answers, bool policy,
                                uint32_t* status) {
  CEventLog log;
  std::deque<std::u16string> queue(answers.begin(), answers.end());
  SVolumeRequest req;
  req.location = U(folder);
  req.openReadOnly = policy;
  std::unique_ptr<CMediumContainer> c;
  SVolumeFailure why;
  EXPECT_EQ(CMediumContainer::Open(req, &c, &why), FS_STATUS_SUCCESS);
  if (!c) return {};
  QxSetHostFileObserver(&log);
  bool ro = false;
  *status = c->Unlock(Answers(&queue, [&log] { log.events.push_back(Event{Event::Prompt, 0, {}}); }), &ro);
  QxSetHostFileObserver(nullptr);
  log.events.push_back(Event{Event::Done, 0, {}});
  return log.events;
}

// Killed at any point of an unlock (before, during or after the key
// derivation of any password, or in the middle of a header write), the
// medium never holds a lower count than the number of wrong passwords the
// program could have judged by then.
//
// A kill is modelled as a cut between two events: what was written before it
// is on the medium, nothing after. When the program has judged a password
// is found without looking inside it: the run with that password wrong is
// compared with a run in which it is right, and the first event in which
// they differ is the first moment anyone (a watcher of the file, of the
// screen, of the exit) can tell. A cut during the key derivation lies
// between the count's last event and that one.
TEST(LockOut, KilledAnywhereTheCountCoversEveryJudgedPassword) {
  struct Case {
    const char* what;
    std::vector<std::u16string> answers;  // wrong ones, then the last
    bool policy;                          // read-only by host policy
    int64_t finalCount;
  } cases[] = {
      {"two wrong, then the full-access password", {u"w1", u"w2", u"Secret-1"}, false, 0},
      {"wrong, then the read-only password", {u"w1", u"Reader-1"}, false, 1},
      {"host policy, two wrong, then right", {u"w1", u"w2", u"Secret-1"}, true, 0},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t wrong = c.answers.size() - 1;
    const std::string base = MakeMedium("lock_kill_base");
    const std::string file = base + "DVRem.qvf";
    const std::vector<uint8_t> before = ReadWholeFile(file);

    auto record = [&](std::vector<std::u16string> answers, uint32_t* status) {
      const std::string m = FreshFolder("lock_kill_run" + std::to_string(run++));
      EXPECT_TRUE(WriteWholeFile(m + "DVRem.qvf", before));
      return RecordUnlock(m, answers, c.policy, status);
    };
    uint32_t status = 0;
    const std::vector<Event> events = record(c.answers, &status);
    EXPECT_EQ(status, FS_STATUS_SUCCESS);
    // judgedAt[k]: the first event that tells whether wrong password k was
    // right.
    std::vector<size_t> judgedAt;
    for (size_t k = 0; k < wrong; ++k) {
      std::vector<std::u16string> alt(c.answers.begin(), c.answers.begin() + k);
      alt.push_back(u"Secret-1");
      uint32_t altStatus = 0;
      const std::vector<Event> other = record(alt, &altStatus);
      size_t d = 0;
      while (d < events.size() && d < other.size() && events[d].SameShape(other[d])) ++d;
      ASSERT_LT(d, events.size());
      judgedAt.push_back(d);
    }
    // From the moment the full-access password is known to be right, the
    // count may be cleared.
    size_t clearedFrom = events.size() + 1;
    if (c.answers.back() == u"Secret-1") {
      std::vector<std::u16string> alt(c.answers.begin(), c.answers.end() - 1);
      alt.push_back(u"not-it");
      uint32_t altStatus = 0;
      const std::vector<Event> other = record(alt, &altStatus);
      clearedFrom = 0;
      while (clearedFrom < events.size() && clearedFrom < other.size() && events[clearedFrom].SameShape(other[clearedFrom]))
        ++clearedFrom;
    }

    const std::string probe = FreshFolder("lock_kill_probe");
    const std::string probeFile = probe + "DVRem.qvf";
    ASSERT_TRUE(WriteWholeFile(probeFile, before));
    std::vector<uint8_t> image = before;
    for (size_t cut = 0; cut <= events.size(); ++cut) {
      if (cut > 0 && events[cut - 1].kind == Event::Write) {
        const Event& e = events[cut - 1];
        ASSERT_LE(e.offset + e.bytes.size(), image.size());
        std::copy(e.bytes.begin(), e.bytes.end(), image.begin() + std::ptrdiff_t(e.offset));
        std::fstream f(probeFile, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(e.offset));
        f.write(reinterpret_cast<const char*>(e.bytes.data()), std::streamsize(e.bytes.size()));
      }
      size_t judged = 0;
      for (size_t d : judgedAt) judged += d <= cut ? 1 : 0;
      const int64_t count = CountOnMedium(probe);
      EXPECT_GE(count, cut >= clearedFrom ? 0 : int64_t(judged)) << "cut before event " << cut << " of "
                                                                    << events.size();
    }
    EXPECT_EQ(CountOnMedium(probe), c.finalCount);
  }
}

// A success leaves the container file exactly as it was, the header's time
// stamp included; a wrong password before it leaves only what the count
// needs.
TEST(LockOut, SuccessLeavesTheContainerAsItWas) {
  struct Case {
    const char* what;
    bool series;
    const char16_t* password;
    bool policy;
  } cases[] = {
      {"single file, full access", false, u"Secret-1", false},
      {"series, full access", true, u"Secret-1", false},
      {"single file, read-only password", false, u"Reader-1", false},
      {"single file, host policy", false, u"Secret-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string m = MakeMedium("lock_same", c.series);
    const std::string first = m + (c.series ? "dvrem000.qvf" : "DVRem.qvf");
    const std::vector<uint8_t> before = ReadWholeFile(first);
    uint32_t status = 0;
    std::vector<Event> events = RecordUnlock(m, {c.password}, c.policy, &status);
    EXPECT_EQ(status, FS_STATUS_SUCCESS);
    // It was counted on the way (the writes happened) and taken back.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Write; }));
    EXPECT_TRUE(ReadWholeFile(first) == before);
  }
}

// Every session counts, whatever makes it read-only; only the full-access
// password ends the count.
TEST(LockOut, ReadOnlySessionsCount) {
  struct Case {
    const char* what;
    bool readOnly, policy;       // requested, host write-protection policy
    const char16_t* last;        // after two wrong passwords
    uint32_t status;
    int64_t count;
  } cases[] = {
      {"requested read-only, then right", true, false, u"Secret-1", FS_STATUS_SUCCESS, 0},
      {"host policy, then right", false, true, u"Secret-1", FS_STATUS_SUCCESS, 0},
      {"host policy, then cancel", false, true, nullptr, FS_STATUS_ACCESS_DENIED, 2},
      {"read-only password session", false, false, u"Reader-1", FS_STATUS_SUCCESS, 2},
      {"read-only password on a policy session", false, true, u"Reader-1", FS_STATUS_SUCCESS, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string m = MakeMedium("lock_ro");
    std::deque<std::u16string> answers = {u"w1", u"w2"};
    if (c.last) answers.push_back(c.last);
    SVolumeRequest req;
    req.location = U(m);
    req.readOnly = c.readOnly;
    req.openReadOnly = c.policy;
    req.prompt = Answers(&answers);
    std::unique_ptr<CVolume> v;
    SVolumeFailure why;
    ASSERT_EQ(CVolume::Open(req, &v, &why), c.status);
    if (v) {
      EXPECT_TRUE(v->IsReadOnly());
      EXPECT_EQ(v->AuditLog(), nullptr);
      v.reset();
    }
    EXPECT_EQ(CountOnMedium(m), c.count);
  }
}

// Passwords are tried by one session at a time: while a session holds the
// medium, another is refused before it asks (a count it could not write
// would let guesses through uncounted).
TEST(LockOut, NoPasswordIsAskedWhileAnotherSessionReads) {
  const std::string m = MakeMedium("lock_two");
  std::deque<std::u16string> first = {u"Secret-1"};
  SVolumeRequest req;
  req.location = U(m);
  req.readOnly = true;
  req.prompt = Answers(&first);
  std::unique_ptr<CVolume> reader;
  SVolumeFailure why;
  ASSERT_EQ(CVolume::Open(req, &reader, &why), FS_STATUS_SUCCESS);

  int asked = 0;
  std::deque<std::u16string> second = {u"guess"};
  req.prompt = Answers(&second, [&asked] { ++asked; });
  std::unique_ptr<CVolume> other;
  EXPECT_EQ(CVolume::Open(req, &other, &why), FS_STATUS_CONTAINER_OPEN_FAILED);
  EXPECT_EQ(why.reason, EVolumeFailure::InUse);
  EXPECT_EQ(asked, 0);
  // Looking at the container without a password still shares it.
  std::unique_ptr<CMediumContainer> look;
  EXPECT_EQ(CMediumContainer::Open(req, &look, &why), FS_STATUS_SUCCESS);
  look.reset();
  reader.reset();
  EXPECT_EQ(CountOnMedium(m), 0);
  EXPECT_EQ(CVolume::Open(req, &other, &why), FS_STATUS_ACCESS_DENIED);
  EXPECT_EQ(asked, 2);  // the guess, then no more answers
  other.reset();
  EXPECT_EQ(CountOnMedium(m), 1);
}

}  // namespace
