// Open in place without windows: the change watcher over a scripted host
// and clock, the write-back queue and the timer's decisions, the temporary
// folder of a copy, and the open and write-back copies over a FAT medium.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "FakeFs.h"
#include "OpsTestSupport.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "ui/FrameMessages.h"
#include "ui/ops/FileChangeWatcher.h"
#include "ui/ops/OpenInPlace.h"
#include "ui/ops/WriteBackQueue.h"

namespace {

// Host copies with a last-write time each, which an "editor" may hold open
// without sharing (exclusive opens then fail).
class CWatchHost : public CFakeFs {
 public:
  struct File {
    uint64_t time = 0;
    bool locked = false;
  };
  std::map<std::u16string, File> files;
  std::vector<std::string> opens;  // "X:" exclusive or "S:" shared, then the path

  QXHANDLE CreateFile(const char16_t* path, DWORD, DWORD share, void*, DWORD, DWORD) override {
    opens.push_back((share == 0 ? "X:" : "S:") + Utf16ToUtf8(path));
    auto it = files.find(path);
    if (it == files.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return QX_INVALID_HANDLE;
    }
    if (share == 0 && it->second.locked) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return QX_INVALID_HANDLE;
    }
    handles_[next_] = path;
    return next_++;
  }
  bool GetFileTime(QXHANDLE h, FILETIME*, FILETIME*, FILETIME* write) override {
    auto it = handles_.find(h);
    if (it == handles_.end()) return false;
    *write = U64ToFileTime(files[it->second].time);
    return true;
  }
  bool CloseHandle(QXHANDLE h) override { return handles_.erase(h) == 1; }
  size_t OpenHandles() const { return handles_.size(); }

 private:
  std::map<QXHANDLE, std::u16string> handles_;
  QXHANDLE next_ = 1;
};

// Each wait runs the script's step for it; a stop makes every later wait
// report the stop.
class CScriptClock : public IWatchClock {
 public:
  std::function<void(int)> onWait;
  bool stop = false;
  int waits = 0;
  bool Wait(uint32_t ms) override {
    EXPECT_EQ(ms, CFileChangeWatcher::kIntervalMs);
    if (stop) return false;
    if (onWait) onWait(waits);
    ++waits;
    return !stop;
  }
};

class CReports : public IChangeReporter {
 public:
  void FileChanged(const std::u16string& medium, const std::u16string& temp) override {
    seen.push_back(Utf16ToUtf8(medium) + " <- " + Utf16ToUtf8(temp));
  }
  std::vector<std::string> seen;
};

const std::u16string kTemp = u"C:\\Tmp\\QVF1.tmp\\Docs\\a.txt";
const std::u16string kMedium = u"\\Docs\\a.txt";
const std::string kReport = "\\Docs\\a.txt <- C:\\Tmp\\QVF1.tmp\\Docs\\a.txt";
enum { kPass, kFinal, kDeactivate, kReactivate, kUnlock };

TEST(FileChangeWatcher, PassesReportWhatTheUserSaved) {
  struct Case {
    const char* name;
    // Prepares the host, watcher and clock.
    std::function<void(CWatchHost&, CFileChangeWatcher&, CScriptClock&)> script;
    std::vector<int> steps;  // passes and what happens between them
    std::vector<std::string> expected;
    uint64_t storedAfter;
  };
  const Case cases[] = {
      {"unchanged", [](CWatchHost&, CFileChangeWatcher&, CScriptClock&) {}, {kPass, kPass}, {}, 10},
      {"changed once: one report, then quiet",
       [](CWatchHost& host, CFileChangeWatcher&, CScriptClock&) { host.files[kTemp].time = 20; },
       {kPass, kPass, kPass},
       {kReport},
       20},
      {"changed while the editor holds it: reported once it lets go",
       [](CWatchHost& host, CFileChangeWatcher&, CScriptClock&) { host.files[kTemp] = {20, true}; },
       {kPass, kPass, kUnlock, kPass},
       {kReport},
       20},
      {"saved between the two reads: the second reading counts",
       [](CWatchHost& host, CFileChangeWatcher&, CScriptClock& clock) {
         host.files[kTemp].time = 20;
         clock.onWait = [&host](int n) {
           if (n == 0) host.files[kTemp].time = 30;
         };
       },
       {kPass, kPass},
       {kReport},
       30},
      {"saved twice before a pass: one report",
       [](CWatchHost& host, CFileChangeWatcher&, CScriptClock&) {
         host.files[kTemp].time = 20;
         host.files[kTemp].time = 30;
       },
       {kPass},
       {kReport},
       30},
      {"deactivated during the read (a write-back started): not reported",
       [](CWatchHost& host, CFileChangeWatcher& w, CScriptClock& clock) {
         host.files[kTemp].time = 20;
         clock.onWait = [&w](int n) {
           if (n == 0) w.Deactivate(kTemp);
         };
       },
       {kPass, kPass},
       {},
       10},
      {"reported, written back, reactivated: not reported again",
       [](CWatchHost& host, CFileChangeWatcher&, CScriptClock&) { host.files[kTemp].time = 20; },
       {kPass, kDeactivate, kPass, kReactivate, kPass},
       {kReport},
       20},
      {"final pass at stop: read once, shared, even while the editor holds it",
       [](CWatchHost& host, CFileChangeWatcher&, CScriptClock&) { host.files[kTemp] = {20, true}; },
       {kPass, kFinal},
       {kReport},
       20},
      {"copy gone: skipped",
       [](CWatchHost& host, CFileChangeWatcher&, CScriptClock&) { host.files.erase(kTemp); },
       {kPass, kFinal},
       {},
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWatchHost host;
    host.files[kTemp].time = 10;
    CFileChangeWatcher watcher(&host);
    watcher.AddOrUpdate(kMedium, kTemp, 10);
    CScriptClock clock;
    CReports reports;
    c.script(host, watcher, clock);
    for (int step : c.steps) {
      if (step == kDeactivate) watcher.Deactivate(kTemp);
      if (step == kReactivate) watcher.Reactivate(kTemp);
      if (step == kUnlock) host.files[kTemp].locked = false;
      if (step == kPass || step == kFinal) {
        EXPECT_TRUE(watcher.Pass(&clock, &reports, step == kFinal));
      }
    }
    EXPECT_EQ(reports.seen, c.expected);
    ASSERT_EQ(watcher.Entries().size(), 1u);
    EXPECT_EQ(watcher.Entries()[0].qwTime, c.storedAfter);
    EXPECT_EQ(host.OpenHandles(), 0u);
  }
}

TEST(FileChangeWatcher, ReadsExclusiveTwiceThenSharedOnceAtTheEnd) {
  CWatchHost host;
  host.files[kTemp].time = 10;
  CFileChangeWatcher watcher(&host);
  watcher.AddOrUpdate(kMedium, kTemp, 10);
  CScriptClock clock;
  CReports reports;
  // Two waits between passes, then the stop arrives during the third.
  clock.onWait = [&clock](int n) {
    if (n == 2) clock.stop = true;
  };
  watcher.Run(&clock, &reports);
  const std::string path = Utf16ToUtf8(kTemp);
  EXPECT_EQ(host.opens, (std::vector<std::string>{"X:" + path, "X:" + path, "S:" + path}));
}

TEST(FileChangeWatcher, EntriesFollowRenamesAndDeletesOnTheMedium) {
  CWatchHost host;
  const std::u16string t1 = u"C:\\T\\A\\x.txt", t2 = u"C:\\T\\A\\y.txt", t3 = u"C:\\T\\AB\\z.txt";
  for (auto* t : {&t1, &t2, &t3}) host.files[*t].time = 1;
  CFileChangeWatcher watcher(&host);
  watcher.AddOrUpdate(u"\\A\\x.txt", t1, 1);
  watcher.AddOrUpdate(u"\\A\\y.txt", t2, 1);
  watcher.AddOrUpdate(u"\\AB\\z.txt", t3, 1);
  // Adding a known pair (any case) updates it instead of adding another.
  watcher.AddOrUpdate(u"\\a\\X.TXT", u"c:\\t\\a\\x.txt", 1);
  EXPECT_EQ(watcher.Entries().size(), 3u);

  watcher.RenameMedium(u"\\A\\x.txt", u"\\A\\renamed.txt");
  watcher.RenameMedium(u"\\A", u"\\Moved");  // the folder: "\AB" is not inside
  watcher.DropMedium(u"\\Moved\\y.txt");
  for (auto* t : {&t1, &t2, &t3}) host.files[*t].time = 2;
  CScriptClock clock;
  CReports reports;
  watcher.Pass(&clock, &reports, false);
  EXPECT_EQ(reports.seen, (std::vector<std::string>{"\\Moved\\renamed.txt <- C:\\T\\A\\x.txt",
                                                     "\\AB\\z.txt <- C:\\T\\AB\\z.txt"}));
  std::u16string medium;
  EXPECT_FALSE(watcher.MediumPathOf(t2, &medium));
  watcher.DropMedium(u"\\Moved");
  watcher.DropMedium(u"\\AB");
  EXPECT_TRUE(watcher.Entries().empty());
}

TEST(WriteBackQueue, PairsQueueOnceHoldAndFollowTheMedium) {
  CWriteBackQueue q;
  // Saving twice before the answer queues one pair.
  EXPECT_TRUE(q.Add(u"C:\\T\\a.txt", u"\\a.txt"));
  EXPECT_FALSE(q.Add(u"c:\\t\\A.TXT", u"\\A.txt"));
  EXPECT_TRUE(q.Add(u"C:\\T\\D\\b.txt", u"\\D\\b.txt"));
  EXPECT_EQ(q.Pairs().size(), 2u);

  // A failed write-back holds its pair: the timer skips it, the close drain
  // takes it, a new save makes it ready again.
  q.Hold(u"C:\\T\\a.txt");
  SWriteBackPair p;
  ASSERT_TRUE(q.Next(false, &p));
  EXPECT_EQ(p.strTemp, u"C:\\T\\D\\b.txt");
  q.RemoveTemp(u"C:\\T\\D\\b.txt");
  EXPECT_FALSE(q.Next(false, &p));
  ASSERT_TRUE(q.Next(true, &p));
  EXPECT_TRUE(p.bHeld);
  EXPECT_FALSE(q.Add(u"C:\\T\\a.txt", u"\\a.txt"));
  ASSERT_TRUE(q.Next(false, &p));
  EXPECT_FALSE(p.bHeld);

  q.Add(u"C:\\T\\D\\b.txt", u"\\D\\b.txt");
  q.RenameMedium(u"\\D", u"\\E");
  q.RenameMedium(u"\\a.txt", u"\\c.txt");
  std::vector<SWriteBackPair> pairs = q.Pairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].strMedium, u"\\c.txt");
  EXPECT_EQ(pairs[1].strMedium, u"\\E\\b.txt");
  q.DropMedium(u"\\E");
  q.DropMedium(u"\\c.txt");
  EXPECT_TRUE(q.Empty());
}

TEST(WriteBackQueue, TimerStepByState) {
  struct Case {
    bool worker, dialog, pair, remembered, answer;
    EWriteBackStep step;
  } cases[] = {
      {true, false, true, false, false, EWriteBackStep::Wait},       // a worker runs
      {false, true, true, true, true, EWriteBackStep::Wait},         // the dialog is open
      {false, false, false, false, false, EWriteBackStep::Idle},     // nothing queued
      {false, false, true, false, true, EWriteBackStep::Ask},        // not remembered
      {false, false, true, true, true, EWriteBackStep::WriteBack},   // remembered yes
      {false, false, true, true, false, EWriteBackStep::Discard},    // remembered no
  };
  for (const Case& c : cases)
    EXPECT_EQ(int(WriteBackStep(c.worker, c.dialog, c.pair, c.remembered, c.answer)), int(c.step))
        << c.worker << c.dialog << c.pair << c.remembered << c.answer;

  bool cancelled = false;
  EXPECT_EQ(StripCancelMark(u"\\D\\a.txt+", &cancelled), u"\\D\\a.txt");
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(StripCancelMark(u"\\D\\a.txt", &cancelled), u"\\D\\a.txt");
  EXPECT_FALSE(cancelled);
}

class OpenInPlaceCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallEnglishTexts();
    host_dir_ = FreshHostFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::u16string Root() const {
    std::u16string r = host_dir_;
    while (!r.empty() && (r.back() == u'\\' || r.back() == u'/')) r.pop_back();
    return r;
  }
  CWin32FileSystem host_;
  std::u16string host_dir_;
  CRecordingSink sink_;
  CScriptedPrompter prompter_;
};

TEST_F(OpenInPlaceCopyTest, CopyFolderMirrorsTheMediumFolder) {
  EXPECT_EQ(TempCopyFolder(u"C:\\T\\QVF1.tmp", u"\\"), u"C:\\T\\QVF1.tmp");
  EXPECT_EQ(TempCopyFolder(u"C:\\T\\QVF1.tmp\\", u"\\A\\B"), u"C:\\T\\QVF1.tmp\\A\\B");
  std::u16string folder, name;
  SplitMediumPath(u"\\A\\B\\c.txt", &folder, &name);
  EXPECT_EQ(folder, u"\\A\\B");
  EXPECT_EQ(name, u"c.txt");
  SplitMediumPath(u"\\c.txt", &folder, &name);
  EXPECT_EQ(folder, u"\\");

  // Two levels deep, made one component at a time; made again, accepted.
  std::u16string made;
  ASSERT_TRUE(MakeTempCopyFolder(&host_, Root(), u"\\Reports\\2024", &made));
  EXPECT_EQ(made, Root() + u"\\Reports\\2024");
  EXPECT_NE(host_.GetFileAttributes(made.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(MakeTempCopyFolder(&host_, Root(), u"\\Reports\\2024", &made));
  // A file in the way of a component is a failure.
  ASSERT_TRUE(PutFile(&host_, Root() + u"\\Blocked", {1}));
  EXPECT_FALSE(MakeTempCopyFolder(&host_, Root(), u"\\Blocked\\Sub", &made));
}

TEST_F(OpenInPlaceCopyTest, OpenCopyAndWriteBackUnderTheCurrentName) {
  std::unique_ptr<CFATFileSystem> medium = NewMedium();
  ASSERT_TRUE(medium->CreateDirectory(u"\\Docs", nullptr));
  ASSERT_TRUE(PutFile(medium.get(), u"\\Docs\\a.txt", Pattern(3000, 1)));
  std::u16string folder;
  ASSERT_TRUE(MakeTempCopyFolder(&host_, Root(), u"\\Docs", &folder));
  const std::u16string temp = folder + u"\\a.txt";

  // Opened twice: the second copy replaces the first without asking.
  for (int i = 0; i < 2; ++i) {
    COperationContext open;
    FillOpenCopy(&open, medium.get(), &host_, u"\\Docs\\a.txt", folder, u'Q');
    CUICallback cb(&sink_, &prompter_);
    RunOperation(&open, &cb, &sink_);
    EXPECT_EQ(open.m_bItemFailed, 0);
  }
  EXPECT_TRUE(prompter_.m_asked.empty());
  EXPECT_EQ(sink_.Texts(UM_ITEM_DONE), (std::vector<std::u16string>{u"\\Docs\\a.txt", u"\\Docs\\a.txt"}));

  // Edited on the host; meanwhile renamed on the medium.
  ASSERT_TRUE(PutFile(&host_, temp, Pattern(5000, 2)));
  ASSERT_TRUE(medium->MoveFile(u"\\Docs\\a.txt", u"\\Docs\\b.txt"));
  COperationContext back;
  FillWriteBackCopy(&back, &host_, medium.get(), temp, u"\\Docs\\b.txt", u'Q');
  CUICallback cb(&sink_, &prompter_);
  RunOperation(&back, &cb, &sink_);
  EXPECT_EQ(back.m_bItemFailed, 0);
  std::vector<uint8_t> data;
  ASSERT_TRUE(GetFile(medium.get(), u"\\Docs\\b.txt", &data));
  EXPECT_EQ(data, Pattern(5000, 2));
  EXPECT_FALSE(Exists(medium.get(), u"\\Docs\\a.txt"));  // the old name does not come back
}

TEST_F(OpenInPlaceCopyTest, FailedCopiesAreMarkedAndKeepTheMediumVersion) {
  // Open of a file that is gone: the completion comes, marked failed.
  std::unique_ptr<CFATFileSystem> medium = NewMedium(1u << 20);
  std::u16string folder;
  ASSERT_TRUE(MakeTempCopyFolder(&host_, Root(), u"\\", &folder));
  COperationContext open;
  FillOpenCopy(&open, medium.get(), &host_, u"\\gone.txt", folder, u'Q');
  CUICallback cb1(&sink_, &prompter_);
  RunOperation(&open, &cb1, &sink_);
  EXPECT_EQ(open.m_bItemFailed, 1);
  EXPECT_EQ(sink_.m_errors.size(), 1u);

  // A write-back larger than the medium's free space fails; the medium
  // keeps its version and no partial file is left beside it.
  ASSERT_TRUE(PutFile(medium.get(), u"\\doc.bin", Pattern(4000, 3)));
  const std::u16string temp = folder + u"\\doc.bin";
  ASSERT_TRUE(PutFile(&host_, temp, Pattern(2u << 20, 4)));
  COperationContext back;
  FillWriteBackCopy(&back, &host_, medium.get(), temp, u"\\doc.bin", u'Q');
  sink_.m_nErrorAnswer = 2;  // Cancel in the copy error
  CUICallback cb2(&sink_, &prompter_);
  RunOperation(&back, &cb2, &sink_);
  EXPECT_EQ(back.m_bItemFailed, 1);
  std::vector<uint8_t> data;
  ASSERT_TRUE(GetFile(medium.get(), u"\\doc.bin", &data));
  EXPECT_EQ(data, Pattern(4000, 3));
  // The completion names the destination with the cancel mark, and the
  // close is abandoned.
  std::vector<CSentMessage> done;
  for (const auto& m : sink_.m_sent)
    if (m.msg == UM_ITEM_DONE) done.push_back(m);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back().b, u"\\doc.bin+");
  EXPECT_EQ(sink_.Count(UM_CANCEL_CLOSE), 1u);
  QX_FIND_DATAW fd;
  QXHANDLE h = medium->FindFirstFile(u"\\*", &fd);
  int entries = 0;
  if (h != QX_INVALID_HANDLE) {
    do {
      ++entries;
    } while (medium->FindNextFile(h, &fd));
    medium->FindClose(h);
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
