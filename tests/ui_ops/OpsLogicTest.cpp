// The file operations over real back ends: the host file system and the FAT
// engine on a medium in memory, with a recording sink and scripted answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "OpsTestSupport.h"
#include "platform/LastError.h"
#include "platform/Utf.h"
#include "ui/FolderModel.h"
#include "ui/FrameMessages.h"
#include "ui/UiServices.h"

namespace {

// Each test gets a fresh FAT medium in memory and an empty host folder named after the test. Paths
// on either side are built by appending to these.
class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallEnglishTexts();
    medium_ = NewMedium();
    ASSERT_TRUE(medium_);
    // host_dir_ ends with a separator: names are appended to it directly, as in host_dir_ +
    // u"top.bin".
    host_dir_ = FreshHostFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // A small tree on the medium:
  //   \Docs\a.bin (0 bytes), \Docs\b.bin (65536), \Docs\Sub\c.bin (200000)
  //   \top.bin (100000), \qxsectormap.hidden (the audit log, 40 bytes)
  void MakeMediumTree() {
    ASSERT_TRUE(medium_->CreateDirectory(u"\\Docs", nullptr));
    ASSERT_TRUE(medium_->CreateDirectory(u"\\Docs\\Sub", nullptr));
    ASSERT_TRUE(PutFile(M(), u"\\Docs\\a.bin", {}));
    ASSERT_TRUE(PutFile(M(), u"\\Docs\\b.bin", Pattern(65536, 1)));
    ASSERT_TRUE(PutFile(M(), u"\\Docs\\Sub\\c.bin", Pattern(200000, 2)));
    ASSERT_TRUE(PutFile(M(), u"\\top.bin", Pattern(100000, 3)));
    // Copies and extracts must never carry this file off the medium.
    ASSERT_TRUE(PutFile(M(), u"\\qxsectormap.hidden", Pattern(40, 4)));
  }
  IFilesystem* M() { return medium_.get(); }
  // An extract from the medium into host_dir_, with the drive letter E and overwrite confirmation
  // on.
  COperationContext Extract(std::vector<std::u16string> folders, std::vector<std::u16string> files) {
    COperationContext ctx;
    ctx.m_pSrcFs = M();
    ctx.m_pDstFs = &host_;
    ctx.m_lstFolders = std::move(folders);
    ctx.m_lstFiles = std::move(files);
    ctx.m_strDestFolder = host_dir_;
    ctx.m_chDrive = u'E';
    ctx.m_nKind = OP_EXTRACT;
    ctx.m_bConfirmOverwrite = 1;
    return ctx;
  }
  // Reads both files whole and compares them byte for byte. A failed read ends only this helper,
  // not the calling test.
  void ExpectSame(IFilesystem* a, const std::u16string& pa, IFilesystem* b, const std::u16string& pb) {
    std::vector<uint8_t> x, y;
    ASSERT_TRUE(GetFile(a, pa, &x)) << Utf16ToUtf8(pa);
    ASSERT_TRUE(GetFile(b, pb, &y)) << Utf16ToUtf8(pb);
    EXPECT_EQ(x, y) << Utf16ToUtf8(pb);
  }

  std::unique_ptr<CFATFileSystem> medium_;
  CWin32FileSystem host_;
  std::u16string host_dir_;
  CRecordingSink sink_;
  CScriptedPrompter prompter_;
};

// ---------------------------------------------------------------------------
// Callback

TEST_F(OpsTest, ProgressRangeIsScaledToAtMost65536Steps) {
  // The divisor is total / 65536 + 1. For example, 65536 gives 2, so the range is 32768, and 10^12
  // gives 15,258,789 + 1 = 15,258,790.
  struct Case {
    uint64_t total;
    uint32_t divisor;
  } cases[] = {{0, 1}, {1, 1}, {65535, 1}, {65536, 2}, {131071, 2}, {131072, 3}, {1ull << 32, 65537},
               {1000000000000ull, 15258790}};
  for (const Case& c : cases) {
    CRecordingSink sink;
    CUICallback cb(&sink, &prompter_);
    // BeginProgress picks the divisor and posts the scaled range, total / divisor, which never
    // exceeds 65536.
    cb.BeginProgress(c.total);
    EXPECT_EQ(cb.Divisor(), c.divisor) << c.total;
    ASSERT_EQ(sink.m_sent.back().msg, unsigned(UM_PROGRESS_BEGIN));
    EXPECT_LE(sink.m_sent.back().value, 65536) << c.total;
    EXPECT_EQ(uint64_t(sink.m_sent.back().value), c.total / c.divisor);
    // Adding the whole total posts the same scaled value as the range, so the bar ends full.
    cb.AddProgress(c.total);
    EXPECT_EQ(sink.m_sent.back().msg, unsigned(UM_PROGRESS_POS));
    EXPECT_EQ(uint64_t(sink.m_sent.back().value), c.total / c.divisor) << "full bar at the end";
    // EndProgress restores the divisor to 1 and the done count to 0, ready for the next operation.
    cb.EndProgress();
    EXPECT_EQ(sink.m_sent.back().msg, unsigned(UM_PROGRESS_END));
    EXPECT_EQ(cb.Divisor(), 1u);
    EXPECT_EQ(cb.Done(), 0u);
  }
}

TEST_F(OpsTest, ItemStartingSkipsTheAuditLogByEitherName) {
  CUICallback cb(&sink_, &prompter_);
  // The audit log is recognised by its long name in any case and by its short name QXSECT~0.HID in
  // any folder. QXSECT~1.HID and longer names are ordinary files.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"\\qxsectormap.hidden", false}, {u"\\QXSectorMap.HIDDEN", false}, {u"\\QXSECT~0.HID", false},
      {u"\\dir\\qxsect~0.hid", false},  {u"\\qxsectormap.hidden.txt", true}, {u"\\QXSECT~1.HID", true},
      {u"\\Reports\\q3.xls", true}};
  for (const auto& c : cases) {
    // Each name is tried as the source and again as the destination; a skip returns false.
    EXPECT_EQ(cb.ItemStarting(c.first, u"C:\\out\\x"), c.second) << Utf16ToUtf8(c.first);
    EXPECT_EQ(cb.ItemStarting(u"C:\\in\\x", c.first), c.second) << Utf16ToUtf8(c.first);
  }
  // Only the three ordinary names post UM_ITEM_STARTED, twice each: 3 × 2 = 6. Skipped items post
  // nothing.
  EXPECT_EQ(sink_.Count(UM_ITEM_STARTED), 6u);
}

TEST_F(OpsTest, OperationTexts) {
  CUICallback cb(&sink_, &prompter_);
  // The kind codes 1 and 2 share the moving text; kind 7 gets the bare name pattern.
  EXPECT_EQ(cb.OperationText(0), u"Deleting %s...");
  EXPECT_EQ(cb.OperationText(1), u"Moving %s...");
  EXPECT_EQ(cb.OperationText(2), u"Moving %s...");
  EXPECT_EQ(cb.OperationText(3), u"Securely erasing %s...");
  EXPECT_EQ(cb.OperationText(7), u"%s");
}

// The overwrite questions, answered by script. Files on the medium: plain
// p1, p2 and read-only r1, r2, r3.
TEST_F(OpsTest, OverwriteAnswersToAllAndSpecialDestinations) {
  // Each file holds one byte. Only the last three are made read-only, which makes them special
  // destinations.
  for (const char16_t* n : {u"\\p1", u"\\p2", u"\\r1", u"\\r2", u"\\r3"}) ASSERT_TRUE(PutFile(M(), n, {1}));
  for (const char16_t* n : {u"\\r1", u"\\r2", u"\\r3"}) ASSERT_TRUE(M()->SetFileAttributes(n, FILE_ATTRIBUTE_READONLY));
  {
    // Yes to All: no more overwrite dialogs, but each special destination is
    // asked about once more, until the special question gets Yes to All.
    CUICallback cb(&sink_, &prompter_);
    // Answers are used in order, one per question. Returns: 2 overwrite, 1 skip, 0 cancel.
    prompter_.m_answers = {kConfirmYesToAll, kConfirmYes, kConfirmNo, kConfirmYesToAll};
    // Yes to All covers the plain overwrite question, so p2 is not asked at all.
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\p1", &host_, u"x"), 2);
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\p2", &host_, u"x"), 2);
    // r1 is still asked the special question; Yes overwrites it and clears its read-only bit
    // first.
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\r1", &host_, u"x"), 2);
    EXPECT_EQ(M()->GetFileAttributes(u"\\r1") & FILE_ATTRIBUTE_READONLY, 0u) << "yes resets the attributes";
    // No skips r2 and leaves its attributes as they were. Asking about r2 again brings the special
    // question back, and this time it gets Yes to All.
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\r2", &host_, u"x"), 1);
    EXPECT_NE(M()->GetFileAttributes(u"\\r2") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\r2", &host_, u"x"), 2);
    // After Yes to All on the special question, r3 overwrites without a question.
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\r3", &host_, u"x"), 2);
    // Each question is recorded with a prefix naming its kind, then the path.
    EXPECT_EQ(prompter_.m_asked,
              (std::vector<std::u16string>{u"O:\\p1", u"S0:\\r1", u"S0:\\r2", u"S0:\\r2"}));
    EXPECT_FALSE(cb.Cancelled());
  }
  {
    // No to All: nothing more is asked, special or not.
    prompter_.m_asked.clear();
    // r3 is made hidden, so it is a special destination again.
    ASSERT_TRUE(M()->SetFileAttributes(u"\\r3", FILE_ATTRIBUTE_HIDDEN));
    CUICallback cb(&sink_, &prompter_);
    prompter_.m_answers = {kConfirmNoToAll};
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\p1", &host_, u"x"), 1);
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\r3", &host_, u"x"), 1);
    // Only p1's question was asked: No to All answers the special question for r3 too, returning
    // 1.
    EXPECT_EQ(prompter_.m_asked.size(), 1u);
  }
  {
    // Cancel answers 0 and stops the operation.
    CUICallback cb(&sink_, &prompter_);
    prompter_.m_answers = {kConfirmCancel};
    // Cancel returns 0 and sets both Cancelled and IsCancelled.
    EXPECT_EQ(cb.ConfirmOverwrite(M(), u"\\p1", &host_, u"x"), 0);
    EXPECT_TRUE(cb.Cancelled());
    EXPECT_TRUE(cb.IsCancelled());
  }
}

TEST_F(OpsTest, SpecialDeleteAndWipeAskOnlyForProtectedEntries) {
  ASSERT_TRUE(PutFile(M(), u"\\plain", {1}));
  ASSERT_TRUE(PutFile(M(), u"\\sys", {1}));
  ASSERT_TRUE(M()->SetFileAttributes(u"\\sys", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(M()->CreateDirectory(u"\\HiddenDir", nullptr));
  ASSERT_TRUE(M()->SetFileAttributes(u"\\HiddenDir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
  CUICallback cb(&sink_, &prompter_);
  // Entries with no protecting attribute, including one that does not exist, pass with 2 and no
  // question.
  EXPECT_EQ(cb.ConfirmSpecialDelete(M(), u"\\plain"), 2);
  EXPECT_EQ(cb.ConfirmSpecialDelete(M(), u"\\missing"), 2);
  EXPECT_TRUE(prompter_.m_asked.empty());
  prompter_.m_answers = {kConfirmYes, kConfirmNoToAll};
  // Yes on a hidden folder resets its attributes but keeps the directory bit.
  EXPECT_EQ(cb.ConfirmSpecialDelete(M(), u"\\HiddenDir"), 2);
  EXPECT_EQ(M()->GetFileAttributes(u"\\HiddenDir"), DWORD(FILE_ATTRIBUTE_DIRECTORY)) << "folder keeps the directory bit";
  EXPECT_EQ(cb.ConfirmSpecialWipe(M(), u"\\sys"), 1);
  // No to All answered the first special wipe question. The second call asks nothing and returns 1
  // again.
  EXPECT_EQ(cb.ConfirmSpecialWipe(M(), u"\\sys"), 1) << "stored for all";
  EXPECT_EQ(prompter_.m_asked, (std::vector<std::u16string>{u"S2:\\HiddenDir", u"S1:\\sys"}));
}

// ---------------------------------------------------------------------------
// Copy worker

TEST_F(OpsTest, ExtractFolderAndFileCopiesEverythingButTheAuditLog) {
  MakeMediumTree();
  // The audit log is listed here on purpose: it must still be skipped.
  COperationContext ctx = Extract({u"\\Docs"}, {u"\\top.bin", u"\\qxsectormap.hidden"});
  ctx.m_strStatus = u"Extracting";
  int outcome = 0;
  // The worker writes its outcome through this pointer.
  ctx.m_pnOutcome = &outcome;
  CUICallback cb(&sink_, &prompter_);
  RunCopyWorker(&ctx, &cb, &sink_);

  EXPECT_EQ(outcome, COPY_COMPLETE);
  EXPECT_TRUE(sink_.m_errors.empty());
  ExpectSame(M(), u"\\Docs\\a.bin", &host_, host_dir_ + u"Docs\\a.bin");
  ExpectSame(M(), u"\\Docs\\b.bin", &host_, host_dir_ + u"Docs\\b.bin");
  ExpectSame(M(), u"\\Docs\\Sub\\c.bin", &host_, host_dir_ + u"Docs\\Sub\\c.bin");
  ExpectSame(M(), u"\\top.bin", &host_, host_dir_ + u"top.bin");
  EXPECT_FALSE(Exists(&host_, host_dir_ + u"qxsectormap.hidden"));
  // An audit log listed by name is measured but not copied: 365,536 + 40 = 365,576. Compare the
  // root extract below, whose total leaves it out.
  EXPECT_EQ(ctx.m_qwTotal, 65536u + 200000u + 100000u + 40u);

  // Items done, each with its source and destination; the new folder is
  // registered for the wipe before data lands in it.
  auto done = sink_.Texts(UM_ITEM_DONE);
  // Sorted so the check does not depend on the order of posting. 'S' sorts before 'a', so
  // Sub\c.bin comes first. The empty a.bin is reported like any other file.
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::u16string>{u"\\Docs\\Sub\\c.bin", u"\\Docs\\a.bin", u"\\Docs\\b.bin",
                                               u"\\top.bin"}));
  // Only the folder the extract created is registered for the exit wipe, under its host path.
  EXPECT_EQ(sink_.Texts(UM_REGISTER_EXTRACTED_FOLDER), (std::vector<std::u16string>{host_dir_ + u"Docs"}));
  EXPECT_EQ(sink_.Count(UM_ENTRY_ADDED), 0u) << "no destination model on the host";
  // The last three messages are always the status text, the end of the progress and the end of the
  // operation, in that order.
  ASSERT_GE(sink_.m_sent.size(), 3u);
  EXPECT_EQ(sink_.m_sent[sink_.m_sent.size() - 3].msg, unsigned(UM_STATUS_TEXT));
  EXPECT_EQ(sink_.m_sent[sink_.m_sent.size() - 2].msg, unsigned(UM_PROGRESS_END));
  EXPECT_EQ(sink_.m_sent.back().msg, unsigned(UM_OPERATION_DONE));
  EXPECT_EQ(cb.Done(), 0u) << "reset by the end of the progress";
}

TEST_F(OpsTest, ExtractOfTheRootLeavesTheAuditLogBehind) {
  MakeMediumTree();
  COperationContext ctx = Extract({u"\\"}, {});
  CUICallback cb(&sink_, &prompter_);
  RunCopyWorker(&ctx, &cb, &sink_);
  EXPECT_TRUE(sink_.m_errors.empty());
  ExpectSame(M(), u"\\top.bin", &host_, host_dir_ + u"top.bin");
  ExpectSame(M(), u"\\Docs\\Sub\\c.bin", &host_, host_dir_ + u"Docs\\Sub\\c.bin");
  EXPECT_FALSE(Exists(&host_, host_dir_ + u"qxsectormap.hidden"));
  // Walking the root never measures the audit log: 65,536 + 200,000 + 100,000 = 365,536.
  EXPECT_EQ(ctx.m_qwTotal, 365536u) << "the audit log is not measured";
  // host_dir_ itself is the destination and already existed, so there is no new folder to
  // register.
  EXPECT_TRUE(sink_.Texts(UM_REGISTER_EXTRACTED_FOLDER).empty()) << "the chosen folder existed";
}

TEST_F(OpsTest, CopyInReportsAddedEntriesToTheDestinationModel) {
  std::u16string in = host_dir_ + u"In";
  ASSERT_TRUE(host_.CreateDirectory(in.c_str(), nullptr));
  ASSERT_TRUE(PutFile(&host_, in + u"\\one.txt", Pattern(70000, 5)));
  ASSERT_TRUE(PutFile(&host_, host_dir_ + u"two.txt", Pattern(10, 6)));
  ASSERT_TRUE(M()->CreateDirectory(u"\\Target", nullptr));
  TDirectory model;
  COperationContext ctx;
  ctx.m_pSrcFs = &host_;
  ctx.m_pDstFs = M();
  ctx.m_lstFolders = {in};
  ctx.m_lstFiles = {host_dir_ + u"two.txt"};
  // The destination folder ends with a separator, and the names are joined under it as \Target\In
  // and \Target\two.txt.
  ctx.m_strDestFolder = u"\\Target\\";
  ctx.m_pDestDir = &model;
  ctx.m_nKind = OP_COPY_IN;
  CUICallback cb(&sink_, &prompter_);
  RunCopyWorker(&ctx, &cb, &sink_);
  EXPECT_TRUE(sink_.m_errors.empty());
  ExpectSame(&host_, in + u"\\one.txt", M(), u"\\Target\\In\\one.txt");
  ExpectSame(&host_, host_dir_ + u"two.txt", M(), u"\\Target\\two.txt");
  // With m_pDestDir set, each top-level item is posted by its bare name. The file inside In is not
  // posted.
  EXPECT_EQ(sink_.Texts(UM_ENTRY_ADDED), (std::vector<std::u16string>{u"In", u"two.txt"}));
  for (const auto& m : sink_.m_sent) {
    if (m.msg == UM_ENTRY_ADDED) {
      // Each UM_ENTRY_ADDED carries the destination model's address as its value.
      EXPECT_EQ(m.value, reinterpret_cast<intptr_t>(&model));
    }
  }
  EXPECT_EQ(sink_.m_sent.back().value, 0);
  // Copying in is not an extract, so nothing is registered for the wipe.
  EXPECT_TRUE(sink_.Texts(UM_REGISTER_EXTRACTED_FOLDER).empty());
}

// Stop at several points: whatever exists at the destination afterwards is
// complete, nothing is half written, and the operation ends normally.
TEST_F(OpsTest, StopAtSeveralPointsLeavesNoPartialFile) {
  MakeMediumTree();
  // Each pair stops the sink after that many queries, or after that many posts; -1 disables that
  // trigger.
  const std::pair<int, int> stops[] = {{0, -1}, {1, -1}, {3, -1}, {-1, 1}, {-1, 2}, {-1, 4}, {-1, 5}};
  int n = 0;
  for (const auto& stop : stops) {
    // A separate host folder per stop, so one stop's leftovers cannot hide another's partial file.
    std::u16string dir = FreshHostFolder("stop" + std::to_string(n++));
    CRecordingSink sink;
    sink.m_nStopAfterQueries = stop.first;
    sink.m_nStopAfterPosts = stop.second;
    COperationContext ctx = Extract({u"\\Docs"}, {u"\\top.bin"});
    ctx.m_strDestFolder = dir;
    int outcome = 0;
    ctx.m_pnOutcome = &outcome;
    CUICallback cb(&sink, &prompter_);
    RunCopyWorker(&ctx, &cb, &sink);
    EXPECT_EQ(outcome, COPY_STOPPED) << stop.first << "/" << stop.second;
    const std::pair<const char16_t*, const char16_t*> files[] = {{u"\\Docs\\a.bin", u"Docs\\a.bin"},
                                                                {u"\\Docs\\b.bin", u"Docs\\b.bin"},
                                                                {u"\\Docs\\Sub\\c.bin", u"Docs\\Sub\\c.bin"},
                                                                {u"\\top.bin", u"top.bin"}};
    int present = 0;
    for (const auto& f : files) {
      // Any file that exists afterwards must match its source byte for byte.
      if (!Exists(&host_, dir + f.second)) continue;
      ++present;
      ExpectSame(M(), f.first, &host_, dir + f.second);
    }
    // Every stop point comes before the last file is finished, so never all four are present.
    EXPECT_LT(present, 4) << stop.first << "/" << stop.second;
    EXPECT_TRUE(sink.m_errors.empty()) << "a stop is not a failure";
    // Even a stopped operation ends its progress exactly once.
    EXPECT_EQ(sink.Count(UM_PROGRESS_END), 1u);
    EXPECT_EQ(sink.m_sent.back().msg, unsigned(UM_OPERATION_DONE));
  }
}

TEST_F(OpsTest, NoInTheOverwriteDialogSkipsTheFileButAdvancesProgress) {
  MakeMediumTree();
  // A three-byte file in the way makes the overwrite question come up.
  ASSERT_TRUE(PutFile(&host_, host_dir_ + u"top.bin", {9, 9, 9}));
  COperationContext ctx = Extract({}, {u"\\top.bin"});
  prompter_.m_answers = {kConfirmNo};
  int outcome = 0;
  ctx.m_pnOutcome = &outcome;
  CUICallback cb(&sink_, &prompter_);
  // Watch the progress position just before the end.
  RunCopyWorker(&ctx, &cb, &sink_);
  EXPECT_EQ(outcome, COPY_COMPLETE) << "a skip at the user's answer is no failure";
  std::vector<uint8_t> kept;
  ASSERT_TRUE(GetFile(&host_, host_dir_ + u"top.bin", &kept));
  EXPECT_EQ(kept, (std::vector<uint8_t>{9, 9, 9}));
  intptr_t lastPos = -1;
  for (const auto& m : sink_.m_sent)
    if (m.msg == UM_PROGRESS_POS) lastPos = m.value;
  // 100000 / 65536 + 1 gives a divisor of 2, so the skipped file still moves the bar to 50,000.
  EXPECT_EQ(lastPos, 100000 / 2) << "the skipped file's size is counted (divisor 2)";
  // A skipped file posts no UM_ITEM_DONE.
  EXPECT_EQ(sink_.Count(UM_ITEM_DONE), 0u);
  EXPECT_TRUE(sink_.m_errors.empty());
}

TEST_F(OpsTest, CancelInTheOverwriteDialogEndsQuietly) {
  MakeMediumTree();
  ASSERT_TRUE(PutFile(&host_, host_dir_ + u"top.bin", {9}));
  COperationContext ctx = Extract({}, {u"\\top.bin", u"\\Docs\\b.bin"});
  // Cancel on the first question, top.bin, ends the operation before b.bin is reached.
  prompter_.m_answers = {kConfirmCancel};
  int outcome = 0;
  ctx.m_pnOutcome = &outcome;
  CUICallback cb(&sink_, &prompter_);
  RunCopyWorker(&ctx, &cb, &sink_);
  EXPECT_EQ(outcome, COPY_STOPPED);
  EXPECT_TRUE(sink_.m_errors.empty());
  // The existing top.bin is still in place.
  EXPECT_TRUE(Exists(&host_, host_dir_ + u"top.bin"));
  EXPECT_FALSE(Exists(&host_, host_dir_ + u"b.bin")) << "the operation stopped";
  EXPECT_EQ(sink_.m_sent.back().msg, unsigned(UM_OPERATION_DONE));
}

// Data moves in blocks of 64 KiB, the last one shorter.
TEST_F(OpsTest, CopiesAndWipesWrite64KiBBlocks) {
  MakeMediumTree();
  // Records the size of each write passed to the host.
  CCountingHostFs host;
  COperationContext ctx = Extract({}, {u"\\Docs\\Sub\\c.bin", u"\\Docs\\a.bin"});
  ctx.m_pDstFs = &host;
  CUICallback cb(&sink_, &prompter_);
  RunCopyWorker(&ctx, &cb, &sink_);
  // c.bin's 200,000 bytes are 3 × 65,536 + 3,392. a.bin writes nothing, yet it is still created.
  EXPECT_EQ(host.m_writes, (std::vector<DWORD>{65536, 65536, 65536, 3392})) << "an empty file writes nothing";
  EXPECT_EQ(host.GetFileSizeByName((host_dir_ + u"a.bin").c_str()), 0u);

  // Wiping 100,000 bytes: two passes of 65,536 + 34,464; 0 bytes: none.
  host.m_writes.clear();
  ASSERT_TRUE(PutFile(&host_, host_dir_ + u"w100k", Pattern(100000, 3)));
  ASSERT_TRUE(PutFile(&host_, host_dir_ + u"w0", {}));
  COperationContext wipe;
  wipe.m_pSrcFs = &host;
  wipe.m_lstFiles = {host_dir_ + u"w100k", host_dir_ + u"w0"};
  // The wipe's total counts files, one each, not bytes.
  wipe.m_qwTotal = 2;
  wipe.m_nKind = OP_WIPE_HOST;
  CUICallback wcb(&sink_, &prompter_);
  RunHostWipeWorker(&wipe, &wcb, &sink_);
  // w0 adds no writes but is still deleted.
  EXPECT_EQ(host.m_writes, (std::vector<DWORD>{65536, 34464, 65536, 34464}));
  EXPECT_FALSE(Exists(&host_, host_dir_ + u"w100k"));
  EXPECT_FALSE(Exists(&host_, host_dir_ + u"w0"));
  EXPECT_TRUE(sink_.m_errors.empty());
}

TEST_F(OpsTest, OverwriteYesReplacesAReadOnlyDestinationAfterTheSecondQuestion) {
  MakeMediumTree();
  std::u16string dst = host_dir_ + u"top.bin";
  ASSERT_TRUE(PutFile(&host_, dst, {9}));
  ASSERT_TRUE(host_.SetFileAttributes(dst.c_str(), FILE_ATTRIBUTE_READONLY));
  COperationContext ctx = Extract({}, {u"\\top.bin"});
  // Yes to All answers only the overwrite question. The read-only destination still gets the
  // special question, and Yes replaces it.
  prompter_.m_answers = {kConfirmYesToAll, kConfirmYes};
  CUICallback cb(&sink_, &prompter_);
  RunCopyWorker(&ctx, &cb, &sink_);
  EXPECT_TRUE(sink_.m_errors.empty());
  ExpectSame(M(), u"\\top.bin", &host_, dst);
  EXPECT_EQ(prompter_.m_asked, (std::vector<std::u16string>{u"O:" + dst, u"S0:" + dst}));
}

// A file larger than the medium's free space fails before any data is
// written; the failure is shown with the shortened paths and ends the
// operation (the next file is not copied).
TEST_F(OpsTest, FailedCopyStopsTheOperationWithItsMessage) {
  // A 1,440 KiB medium cannot hold the 2 MiB file.
  auto small = NewMedium(1440 * 1024);
  ASSERT_TRUE(small);
  std::u16string big = host_dir_ + u"a_rather_long_file_name_for_the_message.bin";
  ASSERT_TRUE(PutFile(&host_, big, Pattern(2 << 20, 7)));
  ASSERT_TRUE(PutFile(&host_, host_dir_ + u"small.txt", Pattern(10, 8)));
  COperationContext ctx;
  ctx.m_pSrcFs = &host_;
  ctx.m_pDstFs = small.get();
  ctx.m_lstFiles = {big, host_dir_ + u"small.txt"};
  ctx.m_strDestFolder = u"\\";
  ctx.m_chDrive = u'E';
  ctx.m_nKind = OP_COPY_IN;
  int outcome = 0;
  ctx.m_pnOutcome = &outcome;
  CUICallback cb(&sink_, &prompter_);
  RunCopyWorker(&ctx, &cb, &sink_);
  EXPECT_EQ(outcome, COPY_FAILED);
  ASSERT_EQ(sink_.m_errors.size(), 1u);
  EXPECT_EQ(sink_.m_errorCodes[0], uint32_t(ERROR_DISK_FULL));
  // Both paths are cut to "..." plus their last 30 characters: the destination keeps
  // "_file_name_for_the_message.bin".
  EXPECT_EQ(sink_.m_errors[0], u"Unable to copy '..." + big.substr(big.size() - 30) +
                                   u"' to '..._file_name_for_the_message.bin'");
  // The copy fails before writing, so no entry for the big file is left behind.
  EXPECT_FALSE(Exists(small.get(), u"\\a_rather_long_file_name_for_the_message.bin"));
  // small.txt would fit, but the failure ends the operation before it is tried.
  EXPECT_FALSE(Exists(small.get(), u"\\small.txt"));
  EXPECT_EQ(sink_.m_sent.back().msg, unsigned(UM_OPERATION_DONE));
}

TEST_F(OpsTest, FailedWriteBackReportsTheItemAndCancelsTheClose) {
  COperationContext ctx;
  ctx.m_pSrcFs = &host_;
  ctx.m_pDstFs = M();
  ctx.m_lstFiles = {host_dir_ + u"vanished.doc"};
  ctx.m_strDestFolder = u"\\Reports\\";
  ctx.m_nKind = OP_WRITE_BACK;
  // 2 answers the copy error with Cancel.
  sink_.m_nErrorAnswer = 2;
  CUICallback cb(&sink_, &prompter_);
  RunCopyWorker(&ctx, &cb, &sink_);
  EXPECT_EQ(sink_.m_errors.size(), 1u);
  EXPECT_EQ(sink_.Count(UM_CANCEL_CLOSE), 1u);
  ASSERT_EQ(sink_.Count(UM_ITEM_DONE), 1u);
  for (const auto& m : sink_.m_sent) {
    if (m.msg == UM_ITEM_DONE) {
      // The completion still arrives for the failed write-back. It names the destination with the
      // cancel mark "+" appended.
      EXPECT_EQ(m.b, u"\\Reports\\vanished.doc+");
    }
  }
}

TEST_F(OpsTest, MessagePaths) {
  EXPECT_EQ(ShortenPath(u"C:\\short"), u"C:\\short");
  std::u16string thirty(30, u'x');
  EXPECT_EQ(ShortenPath(thirty), thirty);
  // Up to 30 characters are shown whole; 31 become "..." plus the last 30.
  EXPECT_EQ(ShortenPath(u"y" + thirty), u"..." + thirty);
  EXPECT_EQ(ShownPath(u"\\Reports\\q3.xls", true, u'F'), u"F:\\Reports\\q3.xls");
  // The drive letter is added only to the medium side: the source for an extract, the destination
  // for a copy in.
  EXPECT_EQ(CopyErrorText(u"\\Reports\\q3.xls", u"C:\\Out\\q3.xls", OP_EXTRACT, u'F'),
            u"Unable to copy 'F:\\Reports\\q3.xls' to 'C:\\Out\\q3.xls'");
  EXPECT_EQ(CopyErrorText(u"C:\\In\\q3.xls", u"\\q3.xls", OP_COPY_IN, u'F'),
            u"Unable to copy 'C:\\In\\q3.xls' to 'F:\\q3.xls'");
}

// ---------------------------------------------------------------------------
// Delete worker

TEST_F(OpsTest, DeleteCountsAndRemovesFoldersThenFiles) {
  // Three files and a folder with five entries: 9 items.
  for (const char16_t* f : {u"\\f1", u"\\f2", u"\\f3"}) ASSERT_TRUE(PutFile(M(), f, {1}));
  ASSERT_TRUE(M()->CreateDirectory(u"\\D", nullptr));
  ASSERT_TRUE(M()->CreateDirectory(u"\\D\\E", nullptr));
  for (const char16_t* f : {u"\\D\\1", u"\\D\\2", u"\\D\\E\\3", u"\\D\\E\\4"}) ASSERT_TRUE(PutFile(M(), f, {1}));
  std::vector<std::u16string> folders = {u"\\D"}, files = {u"\\f1", u"\\f2", u"\\f3"};
  const uint64_t total = DeleteTotal(M(), folders, files);
  // A listed folder counts itself and every entry below it. D, 1, 2, E, 3 and 4 make 6, and 6 + 3
  // files = 9.
  EXPECT_EQ(total, 9u);
  // A total of 1 names the item; any other count gives the number.
  EXPECT_EQ(DeleteConfirmText(total, u"f1"), u"Are you sure you want to delete 9 items?");
  EXPECT_EQ(DeleteConfirmText(1, u"f1"), u"Are you sure you want to delete f1?");

  // The first file is read-only and the user says No; the others go.
  ASSERT_TRUE(M()->SetFileAttributes(u"\\f1", FILE_ATTRIBUTE_READONLY));
  prompter_.m_answers = {kConfirmNo};
  COperationContext ctx;
  ctx.m_pSrcFs = M();
  ctx.m_lstFolders = folders;
  ctx.m_lstFiles = files;
  ctx.m_qwTotal = total;
  ctx.m_nKind = OP_DELETE;
  CUICallback cb(&sink_, &prompter_);
  RunDeleteWorker(&ctx, &cb, &sink_);
  EXPECT_TRUE(sink_.m_errors.empty()) << "a declined entry shows no message";
  // Only listed items are posted, folders before files. The declined f1 is missing from the list.
  EXPECT_EQ(sink_.Texts(UM_ENTRY_DELETED), (std::vector<std::u16string>{u"\\D", u"\\f2", u"\\f3"}));
  EXPECT_TRUE(Exists(M(), u"\\f1"));
  EXPECT_FALSE(Exists(M(), u"\\D"));
  intptr_t lastPos = -1;
  for (const auto& m : sink_.m_sent)
    if (m.msg == UM_PROGRESS_POS) lastPos = m.value;
  // 9 items minus the declined f1 is 8. The divisor is 1, so positions are entry counts.
  EXPECT_EQ(lastPos, 8) << "one step per removed entry";
  EXPECT_EQ(sink_.m_sent.back().msg, unsigned(UM_OPERATION_DONE));
}

TEST_F(OpsTest, FailedDeleteGoesOnWithTheNextItem) {
  ASSERT_TRUE(PutFile(M(), u"\\keep_going", {1}));
  COperationContext ctx;
  ctx.m_pSrcFs = M();
  ctx.m_lstFiles = {u"\\missing.txt", u"\\keep_going"};
  ctx.m_qwTotal = 2;
  ctx.m_nKind = OP_DELETE;
  CUICallback cb(&sink_, &prompter_);
  RunDeleteWorker(&ctx, &cb, &sink_);
  // The message names the entry without its leading separator, and the worker goes on to the next
  // file.
  EXPECT_EQ(sink_.m_errors, (std::vector<std::u16string>{u"Unable to delete 'missing.txt'"}));
  EXPECT_FALSE(Exists(M(), u"\\keep_going"));
}

// ---------------------------------------------------------------------------
// Host wipe worker

TEST_F(OpsTest, HostWipeRemovesFilesFoldersAndTemporaryFolders) {
  std::u16string empty = host_dir_ + u"empty.bin", full = host_dir_ + u"full.bin";
  ASSERT_TRUE(PutFile(&host_, empty, {}));
  ASSERT_TRUE(PutFile(&host_, full, Pattern(100000, 9)));
  std::u16string folder = host_dir_ + u"Extracted", temp = host_dir_ + u"QVF1234";
  ASSERT_TRUE(host_.CreateDirectory(folder.c_str(), nullptr));
  ASSERT_TRUE(host_.CreateDirectory((folder + u"\\Sub").c_str(), nullptr));
  ASSERT_TRUE(PutFile(&host_, folder + u"\\Sub\\x.bin", Pattern(5000, 1)));
  ASSERT_TRUE(host_.CreateDirectory(temp.c_str(), nullptr));
  ASSERT_TRUE(PutFile(&host_, temp + u"\\doc.txt", Pattern(300, 2)));
  // The read-only file inside the temporary folder must not stop that folder's wipe.
  ASSERT_TRUE(host_.SetFileAttributes((temp + u"\\doc.txt").c_str(), FILE_ATTRIBUTE_READONLY));

  COperationContext ctx;
  ctx.m_pSrcFs = &host_;
  // The last file was never created; the worker treats it as already wiped.
  ctx.m_lstFiles = {empty, full, host_dir_ + u"already_gone.bin"};
  ctx.m_lstFolders = {folder};
  ctx.m_lstTempFolders = {temp};
  ctx.m_nKind = OP_WIPE_HOST;
  uint32_t below = 0;
  host_.CountTree(folder.c_str(), &below);
  host_.CountTree(temp.c_str(), &below);
  // Each of the three files and two folders counts one, plus the entries CountTree adds for what
  // lies below the two folders.
  ctx.m_qwTotal = 5 + below;
  CUICallback cb(&sink_, &prompter_);
  RunHostWipeWorker(&ctx, &cb, &sink_);
  EXPECT_TRUE(sink_.m_errors.empty()) << "a file already gone is not an error";
  EXPECT_TRUE(prompter_.m_asked.empty()) << "temporary folders are wiped without asking";
  for (const auto& p : {empty, full, folder, temp}) EXPECT_FALSE(Exists(&host_, p)) << Utf16ToUtf8(p);
  EXPECT_EQ(sink_.m_sent.back().msg, unsigned(UM_OPERATION_DONE));
  // The host wipe ends with value 1, where the copy in above ended with 0.
  EXPECT_EQ(sink_.m_sent.back().value, 1);
  intptr_t lastPos = -1;
  for (const auto& m : sink_.m_sent)
    if (m.msg == UM_PROGRESS_POS) lastPos = m.value;
  EXPECT_LE(uint64_t(lastPos), ctx.m_qwTotal) << "progress does not run past its total";
}

// ---------------------------------------------------------------------------
// Frame side

TEST_F(OpsTest, PerItemCompletionTable) {
  struct Case {
    int kind, action;
    bool second, wipeList, open, writeBack;
  } cases[] = {{OP_EXTRACT, 7, true, true, false, false},     {OP_OPEN, 9, false, false, true, false},
               {OP_COPY_IN, 8, true, false, false, false},    {OP_COPY_OUT_DRAG, 7, true, false, false, false},
               {OP_WRITE_BACK, 8, true, false, false, true},  {OP_DELETE, 0, false, false, false, false}};
  for (const Case& c : cases) {
    CItemDoneAction a = ItemDoneAction(c.kind, u"\\src", u"C:\\dst");
    EXPECT_EQ(a.nAuditAction, c.action) << c.kind;
    // With no audit action the first name is not checked.
    if (c.action) {
      EXPECT_EQ(a.strFirst, u"\\src");
    }
    // Only extract, copy in, drag out and write-back keep the second name.
    EXPECT_EQ(a.strSecond, c.second ? u"C:\\dst" : u"") << c.kind;
    EXPECT_EQ(a.bAddToExtractedFiles, c.wipeList) << c.kind;
    EXPECT_EQ(a.bOpenAndWatch, c.open) << c.kind;
    EXPECT_EQ(a.bWriteBack, c.writeBack) << c.kind;
  }
  EXPECT_EQ(ItemStartedText(OP_OPEN, u"\\A\\q3.xls"), u"Opening q3.xls...");
  EXPECT_EQ(ItemStartedText(OP_EXTRACT, u"\\A\\q3.xls"), u"Copying q3.xls...");
  EXPECT_EQ(ItemStartedText(OP_COPY_IN, u"C:\\x\\q3.xls"), u"Copying q3.xls...");
  // A write-back shows no start text.
  EXPECT_EQ(ItemStartedText(OP_WRITE_BACK, u"C:\\x\\q3.xls"), u"");
}

TEST_F(OpsTest, NewNamesAreNumberedAndRenameWritesTheRightRecord) {
  ASSERT_TRUE(M()->CreateDirectory(u"\\W", nullptr));
  ASSERT_TRUE(M()->CreateDirectory(u"\\W\\New Folder", nullptr));
  ASSERT_TRUE(M()->CreateDirectory(u"\\W\\New Folder1", nullptr));
  std::u16string name, error;
  ASSERT_TRUE(CreateNewEntry(M(), u"\\W", true, &name, &error));
  // Numbering starts with the plain name, then 1, then 2. New Folder and New Folder1 exist, so the
  // new one is New Folder2.
  EXPECT_EQ(name, u"New Folder2");
  EXPECT_NE(M()->GetFileAttributes(u"\\W\\New Folder2") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  ASSERT_TRUE(CreateNewEntry(M(), u"\\", false, &name, &error));
  EXPECT_EQ(name, u"New File");
  EXPECT_EQ(M()->GetFileSizeByName(u"\\New File"), 0u);
  ASSERT_TRUE(CreateNewEntry(M(), u"\\", false, &name, &error));
  EXPECT_EQ(name, u"New File1");

  bool justCreated = true;
  // An empty edit renames nothing, shows no error and leaves justCreated set.
  CRenameResult r = RenameEntry(M(), u"\\", u"New File1", u"", &justCreated);
  EXPECT_FALSE(r.bRenamed);
  EXPECT_TRUE(r.strError.empty());
  EXPECT_TRUE(justCreated) << "an empty edit changes nothing";
  // The first rename of a just-created entry records action 12 with only the new name, then clears
  // justCreated.
  r = RenameEntry(M(), u"\\", u"New File1", u"Budget.xls", &justCreated);
  ASSERT_TRUE(r.bRenamed);
  EXPECT_EQ(r.nAuditAction, 12);
  EXPECT_EQ(r.strFirst, u"\\Budget.xls");
  EXPECT_FALSE(justCreated);
  // With justCreated cleared, a rename is a plain action 10 with both the old and new paths.
  r = RenameEntry(M(), u"\\W", u"New Folder2", u"Plans", &justCreated);
  ASSERT_TRUE(r.bRenamed);
  EXPECT_EQ(r.nAuditAction, 10);
  EXPECT_EQ(r.strFirst, u"\\W\\New Folder2");
  EXPECT_EQ(r.strSecond, u"\\W\\Plans");
  r = RenameEntry(M(), u"\\W", u"nothing here", u"x", &justCreated);
  EXPECT_FALSE(r.bRenamed);
  // The error names the entry as it was typed, without its folder.
  EXPECT_EQ(r.strError, u"Unable to rename nothing here");

  std::u16string attrError;
  EXPECT_TRUE(SetEntryAttributes(M(), u"\\Budget.xls", FILE_ATTRIBUTE_READONLY, &attrError));
  EXPECT_FALSE(SetEntryAttributes(M(), u"\\gone.txt", FILE_ATTRIBUTE_READONLY, &attrError));
  // The error shows the path without its leading separator.
  EXPECT_EQ(attrError, u"Unable to change attributes for 'gone.txt'");
}

// Every end of a label edit ends the "just created" state: a new entry is
// recorded once under the name it keeps, whatever the edit did, and the
// next rename of another entry is a plain rename with both names.
TEST_F(OpsTest, EveryEndOfANewEntrysEditRecordsItAndClearsTheState) {
  ASSERT_TRUE(M()->CreateDirectory(u"\\Docs", nullptr));
  struct Step {
    const char* what;
    int create;               // 0 none, 1 new folder, 2 new file (edited)
    const char16_t* oldName;  // edited entry when nothing is created
    const char16_t* text;     // null: the edit was cancelled
    int action;
    const char16_t* first;
    const char16_t* second;
    bool renamed;
    bool error;
  } steps[] = {
      {"new folder, edit cancelled", 1, nullptr, nullptr, 12, u"\\New Folder", u"", false, false},
      {"then another entry renamed", 0, u"Docs", u"Papers", 10, u"\\Docs", u"\\Papers", true, false},
      {"new file, name unchanged", 2, nullptr, u"New File", 12, u"\\New File", u"", false, false},
      {"then another entry renamed", 0, u"Papers", u"Docs", 10, u"\\Papers", u"\\Docs", true, false},
      {"new folder, named", 1, nullptr, u"Trips", 12, u"\\Trips", u"", true, false},
      {"then another entry renamed", 0, u"Docs", u"Notes", 10, u"\\Docs", u"\\Notes", true, false},
      {"new file, name FAT refuses", 2, nullptr, u"a?b", 12, u"\\New File1", u"", false, true},
      {"then another entry renamed", 0, u"Notes", u"Docs", 10, u"\\Notes", u"\\Docs", true, false},
      {"another entry, edit emptied", 0, u"Docs", u"", 0, u"", u"", false, false},
      {"another entry, edit cancelled", 0, u"Docs", nullptr, 0, u"", u"", false, false},
  };
  // Holds the full medium path of the entry just created; EndLabelEdit must clear it on every
  // step.
  std::u16string justCreated;
  for (const Step& st : steps) {
    // Steps that edit an existing entry start from its current name.
    std::u16string name = st.oldName ? st.oldName : u"";
    if (st.create) {
      std::u16string error;
      ASSERT_TRUE(CreateNewEntry(M(), u"\\", st.create == 1, &name, &error)) << st.what;
      // Joining with the root gives "\New Folder", the name the action 12 record carries.
      justCreated = JoinPath(u"\\", name);
    }
    // A null text means the edit was cancelled, and an empty one that it was emptied. Neither
    // produces a record for an existing entry.
    CRenameResult r = EndLabelEdit(M(), u"\\", name, st.text, &justCreated);
    EXPECT_TRUE(justCreated.empty()) << st.what;
    EXPECT_EQ(r.nAuditAction, st.action) << st.what;
    EXPECT_EQ(r.strFirst, st.first) << st.what;
    EXPECT_EQ(r.strSecond, st.second) << st.what;
    EXPECT_EQ(r.bRenamed, st.renamed) << st.what;
    EXPECT_EQ(!r.strError.empty(), st.error) << st.what;
  }
  // What the records name is on the medium.
  for (const char16_t* p : {u"\\New Folder", u"\\New File", u"\\Trips", u"\\New File1", u"\\Docs"})
    EXPECT_TRUE(Exists(M(), p)) << Utf16ToUtf8(p);
}

}  // namespace

#ifndef _WIN32
#include <unistd.h>

#include <cstdlib>

#include "FatTestSupport.h"

namespace {

// The volume after a copy in, a delete, a new folder and a rename passes
// fsck.fat (read-only check).
TEST(OpsOracleTest, VolumeAfterOperationsPassesFsck) {
  // Skipped where fsck.fat is not on the path.
  if (std::system("command -v fsck.fat > /dev/null 2>&1") != 0) GTEST_SKIP() << "fsck.fat not installed";
  InstallEnglishTexts();
  // A 16 MiB formatted image in memory. The medium below reaches it through CSharedDevice, so the
  // bytes are still there after the medium goes out of scope.
  std::unique_ptr<CMemDevice> bytes(NewFormatted(16u << 20, 0, 0));
  ASSERT_TRUE(bytes);
  {
    CFATFileSystem medium(new CSharedDevice(bytes.get()));
    ASSERT_TRUE(medium.Mount());
    CWin32FileSystem host;
    std::u16string dir = FreshHostFolder("fsck");
    ASSERT_TRUE(host.CreateDirectory((dir + u"Tree").c_str(), nullptr));
    ASSERT_TRUE(host.CreateDirectory((dir + u"Tree\\Deeper").c_str(), nullptr));
    // Thirty files of i × 9,001 bytes. Their long names need long file name entries in the
    // directory.
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(PutFile(&host, dir + u"Tree\\file with a long name " + Utf8ToUtf16(std::to_string(i)) + u".dat",
                          Pattern(size_t(i) * 9001, uint8_t(i))));
    ASSERT_TRUE(PutFile(&host, dir + u"Tree\\Deeper\\big.bin", Pattern(3u << 20, 1)));
    CRecordingSink sink;
    CScriptedPrompter prompter;
    COperationContext in;
    in.m_pSrcFs = &host;
    in.m_pDstFs = &medium;
    in.m_lstFolders = {dir + u"Tree"};
    in.m_strDestFolder = u"\\";
    in.m_nKind = OP_COPY_IN;
    CUICallback cb(&sink, &prompter);
    RunCopyWorker(&in, &cb, &sink);
    ASSERT_TRUE(sink.m_errors.empty());

    COperationContext del;
    del.m_pSrcFs = &medium;
    del.m_lstFolders = {u"\\Tree\\Deeper"};
    // Every third file, i = 0, 3 … 27: ten files.
    for (int i = 0; i < 30; i += 3)
      del.m_lstFiles.push_back(u"\\Tree\\file with a long name " + Utf8ToUtf16(std::to_string(i)) + u".dat");
    del.m_qwTotal = DeleteTotal(&medium, del.m_lstFolders, del.m_lstFiles);
    CUICallback dcb(&sink, &prompter);
    RunDeleteWorker(&del, &dcb, &sink);
    ASSERT_TRUE(sink.m_errors.empty());
    // Ten files plus the Deeper folder make 11. The big.bin inside Deeper is not posted on its
    // own.
    EXPECT_EQ(sink.Count(UM_ENTRY_DELETED), 11u);

    std::u16string name, error;
    ASSERT_TRUE(CreateNewEntry(&medium, u"\\Tree", true, &name, &error));
    bool justCreated = true;
    // A new folder renamed right after creation, as a label edit does it.
    ASSERT_TRUE(RenameEntry(&medium, u"\\Tree", name, u"A folder named by the user", &justCreated).bRenamed);
    // Unmounted inside the block, before the bytes are copied to the image file.
    medium.Unmount();
  }
  // The process id in the name keeps concurrent runs from sharing one image.
  const std::string image = "/tmp/qvf_uiops_fsck_" + std::to_string(::getpid()) + ".img";
  ASSERT_TRUE(WriteHostFile(image, bytes->m_data));
  // -n checks without repairing. Exit code 0 means no problems were found.
  int rc = std::system(("fsck.fat -n " + image + " > /dev/null 2>&1").c_str());
  // Removed before the result is checked, so a failure leaves no image behind.
  std::remove(image.c_str());
  EXPECT_EQ(rc, 0);
}

}  // namespace
#endif
