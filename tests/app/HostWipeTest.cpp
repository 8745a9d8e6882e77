// The host side of "no plaintext left behind", on real folders of this
// machine: the wipe's step count, links never followed by a wipe, the run
// marker, and the start-up sweep of folders left by runs that died.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/RunMarker.h"
#include "app/TempLeftovers.h"
#include "media/Win32FileSystem.h"
#include "platform/Utf.h"
#include "ui/ExitWipe.h"

namespace fs = std::filesystem;

namespace {

// Each tree lives in its own fresh folder made by mkdtemp; the path is copied into root before the
// template buffer goes out of scope.
struct TempTree {
  fs::path root;
  TempTree() {
    char tmpl[] = "/tmp/qvf-hostwipe-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root, ec);  // removes links, never what they point to
  }
  // Parent folders are created first, so a nested relative path such as "ex/one/x" works in a
  // single call.
  fs::path Make(const std::string& rel, const std::string& text = "plaintext") const {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }
  fs::path Dir(const std::string& rel) const {
    fs::create_directories(root / rel);
    return root / rel;
  }
};

// The code under test takes UTF-16 paths, so every native path is converted before it is passed
// in.
std::u16string U(const fs::path& p) { return Utf8ToUtf16(p.string()); }

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A listed file counts one step even when it is missing ("gone"). A listed folder counts itself
// and every entry below it, and a link counts as a single entry. For "all three" that is 1 + 5 + 3
// = 9.
TEST(HostWipe, TotalsCountListsAndTreesButNotBehindLinks) {
  TempTree t;
  t.Make("out/a");
  t.Make("out/b");
  t.Make("out/c");
  t.Make("ex/one/x");
  t.Make("ex/one/y");
  t.Make("ex/z");
  t.Make("tmp/copy.doc");
  fs::create_directory_symlink(t.root / "out", t.root / "tmp/link");  // 1 entry, not 4
  t.Make("file1");
  CWin32FileSystem host;
  struct Case {
    const char* what;
    std::vector<std::u16string> files, folders, temps;
    uint64_t total;
  } cases[] = {
      {"nothing", {}, {}, {}, 0},
      {"files only", {U(t.root / "file1"), U(t.root / "gone")}, {}, {}, 2},
      // ex itself + one, x, y, z
      {"an extracted folder", {}, {U(t.root / "ex")}, {}, 5},
      // tmp itself + copy.doc + the link
      {"a temporary folder with a link", {}, {}, {U(t.root / "tmp")}, 3},
      {"all three", {U(t.root / "file1")}, {U(t.root / "ex")}, {U(t.root / "tmp")}, 9},
      {"a folder that is gone", {}, {U(t.root / "nowhere")}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HostWipeTotal(&host, c.files, c.folders, c.temps), c.total);
  }
}

// After the wipe, the folders and files outside that the links pointed to must still read back
// with their original text.
TEST(HostWipe, LinksAreRemovedNeverFollowed) {
  TempTree t;
  const fs::path outside = t.Dir("outside");
  t.Make("outside/keep.txt", "the user's own data");
  t.Make("outside/sub/deep.txt", "more of it");
  const fs::path outsideFile = t.Make("precious.txt", "do not touch");
  const fs::path listed = t.Dir("listed");
  t.Make("listed/copy.txt");
  t.Make("listed/inner/copy2.txt");
  fs::create_directory_symlink(outside, listed / "folder-link");
  fs::create_directory_symlink(outside, listed / "inner" / "nested-link");
  fs::create_symlink(outsideFile, listed / "file-link");
  fs::create_symlink(t.root / "no-such-thing", listed / "broken-link");

  CWin32FileSystem host;
  std::u16string failing;
  EXPECT_TRUE(host.WipeFolder(U(listed).c_str(), nullptr, true, false, false, &failing)) << Utf16ToUtf8(failing);
  // symlink_status is used so that a dangling link left behind would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(listed)));
  // Everything the links pointed to is still there, unchanged.
  EXPECT_EQ(Read(outside / "keep.txt"), "the user's own data");
  EXPECT_EQ(Read(outside / "sub/deep.txt"), "more of it");
  EXPECT_EQ(Read(outsideFile), "do not touch");

  // A listed folder or file that is itself a link goes as a link.
  fs::create_directory_symlink(outside, t.root / "added-folder");
  fs::create_symlink(outsideFile, t.root / "added-file");
  // A listed folder or file that is itself a link is removed as a link, and its target is left as
  // it was.
  EXPECT_TRUE(host.WipeFolder(U(t.root / "added-folder").c_str(), nullptr, true, false, false, &failing));
  EXPECT_TRUE(host.WipeFile(U(t.root / "added-file").c_str(), nullptr, false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root / "added-folder")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.root / "added-file")));
  EXPECT_EQ(Read(outside / "keep.txt"), "the user's own data");
  EXPECT_EQ(Read(outsideFile), "do not touch");
}

// Only a wrong or missing header line makes the parse fail. A bad copy line is skipped and the
// parse still succeeds: a path with "..", a drive or a leading backslash, a stamp that is not 16
// hex digits, a control character in the path, or a repeated path after its first line.
TEST(RunMarker, ParsesItsOwnTextAndRejectsWhatIsNotSafe) {
  const std::vector<SMarkerCopy> copies = {{u"Docs\\letter.doc", 0x01DC00112233445Full}, {u"a b\\c.txt", 7}};
  std::vector<SMarkerCopy> back;
  ASSERT_TRUE(ParseRunMarker(SerialiseRunMarker(copies), &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].relPath, u"Docs\\letter.doc");
  EXPECT_EQ(back[0].writeTime, 0x01DC00112233445Full);
  EXPECT_EQ(back[1].relPath, u"a b\\c.txt");

  struct Case {
    const char* text;
    bool ok;
    size_t copies;
  } cases[] = {
      {"", false, 0},
      {"not a marker\n", false, 0},
      {"QVF run marker 1\n", true, 0},
      {"QVF run marker 1\r\ncopy 0000000000000001 a.txt\r\n", true, 1},
      {"QVF run marker 1\ncopy 0000000000000001 ..\\..\\Windows\\x\n", true, 0},
      {"QVF run marker 1\ncopy 0000000000000001 C:\\x\n", true, 0},
      {"QVF run marker 1\ncopy 0000000000000001 \\x\n", true, 0},
      {"QVF run marker 1\ncopy 00000000000000zz a.txt\n", true, 0},
      {"QVF run marker 1\ncopy 1 a.txt\n", true, 0},
      {"QVF run marker 1\ncopy 0000000000000001 a.txt\ncopy 0000000000000002 a.txt\n", true, 1},
      // A control character (here a carriage return left after the line's
      // own) would not read back the same: the line is skipped.
      {"QVF run marker 1\r\ncopy 0000000000000001 \r\r\n", true, 0},
      {"QVF run marker 1\ncopy 0000000000000001 a\tb.txt\n", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<SMarkerCopy> got;
    EXPECT_EQ(ParseRunMarker(c.text, &got), c.ok);
    EXPECT_EQ(got.size(), c.copies);
  }
}

// A child process holds the marker, so that killing it shows a marker whose holder died without
// releasing it.
TEST(RunMarker, AliveWhileItsProcessLivesEndedWhenItIsKilled) {
  TempTree t;
  const fs::path folder = t.Dir("QVF1A2B.tmp");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CRunMarker marker;
    const char ok = marker.Hold(U(folder)) ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    // The child waits here until it is killed, keeping its hold on the marker for the whole query.
    for (;;) pause();
  }
  char ok = 0;
  // The parent blocks until the child has reported its Hold result, so the Alive check cannot race
  // the hold.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(QueryRunState(U(folder), nullptr), ERunState::Alive);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::string bytes;
  EXPECT_EQ(QueryRunState(U(folder), &bytes), ERunState::Ended);
  // No copy was recorded, so the marker's bytes are the header line alone.
  EXPECT_EQ(bytes, "QVF run marker 1\n");
  EXPECT_EQ(QueryRunState(U(t.Dir("QVF0000.tmp")), nullptr), ERunState::NoMarker);
  close(ready[0]);
  close(ready[1]);
}

// A leftover run folder: a marker that nobody holds, one copy recorded.
fs::path Leftover(const TempTree& t, const std::string& name, bool changeCopy) {
  const fs::path folder = t.Dir(name);
  const fs::path copy = t.Make(name + "/Docs/letter.doc", "extracted plaintext");
  CWin32FileSystem host;
  FILETIME c{}, a{}, w{};
  EXPECT_TRUE(host.GetFileTimeByName(U(copy).c_str(), &c, &a, &w));
  CRunMarker marker;
  EXPECT_TRUE(marker.Hold(U(folder)));
  // The write time is packed as high << 32 | low, the same 64-bit stamp form that the marker text
  // records.
  marker.RecordCopy(U(copy), (uint64_t(w.dwHighDateTime) << 32) | w.dwLowDateTime);
  marker.Release();
  if (changeCopy) {
    std::ofstream(copy, std::ios::app) << " and an edit";
    // The write time is moved 5 s, so the edited copy's stamp differs from the recorded one even
    // when the append falls in the same timestamp tick.
    fs::last_write_time(copy, fs::last_write_time(copy) + std::chrono::seconds(5));
  }
  return folder;
}

// Only folders named like a run's temporary folder that hold an ended marker are wiped. Judging by
// "qvf2.tmp", the name matches in any case. A folder with changed copies is wiped only when the
// callback agrees. Live runs, folders without a marker, other names, links and plain files are
// left alone.
TEST(LeftoverSweep, WipesEndedRunsAndLeavesLiveAndForeignFolders) {
  TempTree t;
  const fs::path ended = Leftover(t, "QVF1.tmp", false);
  const fs::path changed = Leftover(t, "qvf2.tmp", true);
  const fs::path live = t.Dir("QVF3.tmp");
  t.Make("QVF3.tmp/open.doc");
  CRunMarker liveMarker;
  ASSERT_TRUE(liveMarker.Hold(U(live)));
  const fs::path noMarker = t.Make("QVF4.tmp/someone-elses.txt").parent_path();
  const fs::path foreign = Leftover(t, "Other.tmp", false);
  // A link named like a run folder, to an ended run's folder elsewhere.
  const fs::path elsewhere = Leftover(t, "elsewhere/QVF6.tmp", false);
  // The link carries a run folder's name, yet the ended run it points to must survive, so the
  // sweep does not follow links.
  fs::create_directory_symlink(elsewhere, t.root / "QVF5.tmp");
  const fs::path aFile = t.Make("QVF7.tmp", "a file, not a folder");

  CWin32FileSystem host;
  std::vector<std::vector<std::u16string>> asked;
  std::string log;
  auto sweep = [&](bool answer) {
    return SweepTempLeftovers(
        &host, U(t.root),
        [&](const std::vector<std::u16string>& c) {
          asked.push_back(c);
          return answer;
        },
        [&](const std::string& line) { log += line; });
  };

  // Keep the changed copy for now.
  SLeftoverSweep first = sweep(false);
  EXPECT_FALSE(fs::exists(ended));
  ASSERT_EQ(first.wiped.size(), 1u);
  EXPECT_EQ(first.wiped[0], U(ended));
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].size(), 1u);
  EXPECT_EQ(asked[0][0], U(changed / "Docs/letter.doc"));
  EXPECT_EQ(Read(changed / "Docs/letter.doc"), "extracted plaintext and an edit");
  EXPECT_EQ(first.kept.size(), 1u);
  EXPECT_EQ(first.alive.size(), 1u);
  EXPECT_TRUE(fs::exists(live / "open.doc"));
  EXPECT_TRUE(fs::exists(noMarker / "someone-elses.txt"));
  EXPECT_TRUE(fs::exists(foreign / "Docs/letter.doc"));
  EXPECT_TRUE(fs::exists(elsewhere / "Docs/letter.doc"));
  EXPECT_TRUE(fs::exists(aFile));
  EXPECT_NE(log.find("Wiped leftover temporary folder '" + ended.string() + "'"), std::string::npos) << log;
  EXPECT_NE(log.find("Kept leftover temporary folder '" + changed.string() + "'"), std::string::npos) << log;

  // Asked again at the next start; this time wiped.
  SLeftoverSweep second = sweep(true);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(fs::exists(changed));
  EXPECT_EQ(second.wiped.size(), 1u);
  // The live run's folder outlives every sweep; once its run lets go, it is
  // a leftover like any other.
  EXPECT_TRUE(fs::exists(live / "open.doc"));
  // Once the hold is released, the live run's folder becomes an ended run and the next sweep wipes
  // it.
  liveMarker.Release();
  sweep(true);
  EXPECT_FALSE(fs::exists(live));
  EXPECT_TRUE(fs::exists(noMarker / "someone-elses.txt"));
}

TEST(LeftoverSweep, AWrittenBackCopyIsNoUnsavedEdit) {
  TempTree t;
  const fs::path folder = t.Dir("QVF8.tmp");
  const fs::path copy = t.Make("QVF8.tmp/Docs/a.txt", "v1");
  CWin32FileSystem host;
  CRunMarker marker;
  ASSERT_TRUE(marker.Hold(U(folder)));
  auto stamp = [&] {
    FILETIME c{}, a{}, w{};
    host.GetFileTimeByName(U(copy).c_str(), &c, &a, &w);
    return (uint64_t(w.dwHighDateTime) << 32) | w.dwLowDateTime;
  };
  marker.RecordCopy(U(copy), stamp());
  // Edited, then written back: the record follows the copy.
  std::ofstream(copy) << "v2";
  // The stamp is moved 3 s so that the second record differs from the first.
  fs::last_write_time(copy, fs::last_write_time(copy) + std::chrono::seconds(3));
  marker.RecordCopy(U(copy), stamp());
  marker.Release();
  std::string bytes;
  ASSERT_EQ(QueryRunState(U(folder), &bytes), ERunState::Ended);
  // The second RecordCopy for the same path replaces the first, so the copy matches its record and
  // is not reported as changed.
  EXPECT_TRUE(ChangedLeftoverCopies(&host, U(folder), bytes).empty());
}

}  // namespace
