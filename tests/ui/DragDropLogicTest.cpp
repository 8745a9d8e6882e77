// The file list block of drags and the clipboard, built and read without
// the window system, and the rules of the drop targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/FolderModel.h"
#include "ui/dnd/DropFiles.h"
#include "ui/dnd/DropRules.h"

namespace {

// Reads a 32-bit little-endian value starting at byte offset at, one byte at a time, so the checks
// give the same result on any host byte order. The caller keeps at + 3 inside b.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Builds the 20-byte header: the path offset goes in bytes 0..3 and the wide flag in bytes 16..19,
// both little-endian, and every other byte is zero. For example, Header(20, 1) starts 14 00 00 00
// and ends 01 00 00 00.
std::vector<uint8_t> Header(uint32_t first, uint32_t wide) {
  std::vector<uint8_t> b(20, 0);
  for (int i = 0; i < 4; ++i) {
    b[size_t(i)] = uint8_t(first >> (8 * i));
    b[size_t(16 + i)] = uint8_t(wide >> (8 * i));
  }
  return b;
}

// Appends s as UTF-16LE code units, low byte first, then a two-byte zero. For example, u"C:\\a"
// adds 4 * 2 + 2 = 10 bytes. It never adds the list's closing zero, so each case adds that itself.
void AddWide(std::vector<uint8_t>* b, const std::u16string& s) {
  for (char16_t c : s) {
    b->push_back(uint8_t(c));
    b->push_back(uint8_t(c >> 8));
  }
  b->push_back(0);
  b->push_back(0);
}

// Returns the parsed paths so a case can compare them directly. ParseDropFiles's own result goes
// to ok only when a pointer is given.
std::vector<std::u16string> Parse(const std::vector<uint8_t>& b, bool* ok = nullptr) {
  std::vector<std::u16string> paths;
  bool r = ParseDropFiles(b.data(), b.size(), &paths);
  if (ok) *ok = r;
  return paths;
}

}  // namespace

TEST(DropFilesBlock, FoldersFirstWideAndTheExactLayout) {
  const std::vector<uint8_t> b =
      BuildDropFiles({u"C:\\T\\QVF1.tmp\\Docs"}, {u"C:\\T\\QVF1.tmp\\a.txt", u"C:\\T\\QVF1.tmp\\\u00e9t\u00e9.doc"});
  ASSERT_GE(b.size(), 20u);
  EXPECT_EQ(Le32(b, 0), 20u);  // paths right after the header
  EXPECT_EQ(Le32(b, 4), 0u);
  EXPECT_EQ(Le32(b, 8), 0u);
  EXPECT_EQ(Le32(b, 12), 0u);
  EXPECT_EQ(Le32(b, 16), 1u);  // wide
  // Three paths with their zeros, then the list's zero.
  const size_t chars = 18 + 1 + 19 + 1 + 21 + 1 + 1;
  // Each code unit takes two bytes: 62 units give 20 + 124 = 144 bytes.
  EXPECT_EQ(b.size(), 20 + 2 * chars);
  // The last four bytes are the final path's wide zero and the list's wide zero.
  EXPECT_EQ(b[b.size() - 1], 0);
  EXPECT_EQ(b[b.size() - 2], 0);
  EXPECT_EQ(b[b.size() - 3], 0);
  EXPECT_EQ(b[b.size() - 4], 0);
  EXPECT_EQ(Parse(b), (std::vector<std::u16string>{u"C:\\T\\QVF1.tmp\\Docs", u"C:\\T\\QVF1.tmp\\a.txt",
                                                   u"C:\\T\\QVF1.tmp\\\u00e9t\u00e9.doc"}));
  // Nothing to offer: the header and the list's zero; it reads as empty.
  const std::vector<uint8_t> none = BuildDropFiles({}, {u"", std::u16string(u"a\0b", 3)});
  // The empty path and the path with an embedded zero are both left out, leaving 20 header bytes
  // plus one wide zero.
  EXPECT_EQ(none.size(), 22u);
  bool ok = false;
  EXPECT_TRUE(Parse(none, &ok).empty());
  // An empty list still counts as a good read.
  EXPECT_TRUE(ok);
}

// Blocks other programs make: every read stays inside the block.
TEST(DropFilesBlock, ReadingOutsideBlocks) {
  // Each case holds a label for the failure message, the raw block, the expected result of the
  // read and the expected paths.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool ok;
    std::vector<std::u16string> paths;
  };
  std::vector<Case> cases;
  cases.push_back({"shorter than the header", std::vector<uint8_t>(19, 0), false, {}});
  // The offset points back into the 20-byte header, so the read is rejected.
  cases.push_back({"offset inside the header", Header(8, 1), false, {}});
  {
    auto b = Header(20, 1);
    // The offset equals the block size, so there is no room even for the list's zero.
    cases.push_back({"offset at the end", b, false, {}});
  }
  {
    // The offset lies far past the 30-byte block and must be rejected without any read there.
    auto b = Header(0x7FFFFFF0u, 1);
    AddWide(&b, u"C:\\a");
    cases.push_back({"offset far outside", b, false, {}});
  }
  {
    // Some programs leave room after the header.
    auto b = Header(28, 1);
    // Bytes 20..27 are filler, so the paths must be read from the offset in the header, not from
    // byte 20.
    b.resize(28, 0xEE);
    AddWide(&b, u"C:\\a");
    AddWide(&b, u"D:\\b c");
    b.push_back(0), b.push_back(0);
    cases.push_back({"gap after the header", b, true, {u"C:\\a", u"D:\\b c"}});
  }
  {
    auto b = Header(20, 1);
    AddWide(&b, u"C:\\whole");
    // The unterminated "C:" at the end is dropped, while the whole path before it is kept and the
    // read still succeeds.
    b.push_back('C'), b.push_back(0), b.push_back(':'), b.push_back(0);
    cases.push_back({"last path cut off by the end", b, true, {u"C:\\whole"}});
  }
  {
    auto b = Header(20, 1);
    AddWide(&b, u"C:\\x");
    // A single trailing byte cannot form a code unit and is ignored.
    b.push_back('C');  // odd byte
    cases.push_back({"odd length, no final zero", b, true, {u"C:\\x"}});
  }
  {
    auto b = Header(20, 1);
    AddWide(&b, u"C:\\x");
    b.push_back(0), b.push_back(0);
    // Reading stops at the list's zero, so the path after it is never returned.
    AddWide(&b, u"C:\\after-the-end");
    cases.push_back({"paths after the list's zero", b, true, {u"C:\\x"}});
  }
  {
    auto b = Header(20, 1);
    // A path of kDropFilesMaxPath + 3 units is skipped whole, while one of exactly
    // kDropFilesMaxPath units (3 + (max - 3)) is kept.
    AddWide(&b, u"C:\\" + std::u16string(kDropFilesMaxPath, u'a'));
    AddWide(&b, u"C:\\" + std::u16string(kDropFilesMaxPath - 3, u'b'));
    AddWide(&b, u"C:\\short");
    b.push_back(0), b.push_back(0);
    cases.push_back({"too long left out, never cut", b, true,
                     {u"C:\\" + std::u16string(kDropFilesMaxPath - 3, u'b'), u"C:\\short"}});
  }
  {
    // A wide flag of 0 means one byte per character. The test expects byte 0xE9 to come back as
    // U+00E9.
    auto b = Header(20, 0);
    for (char c : std::string("C:\\caf\xe9.txt")) b.push_back(uint8_t(c));
    b.push_back(0);
    for (char c : std::string("C:\\b")) b.push_back(uint8_t(c));
    b.push_back(0);
    b.push_back(0);
    cases.push_back({"8-bit paths", b, true, {u"C:\\caf\u00e9.txt", u"C:\\b"}});
  }
  for (const Case& c : cases) {
    // ok starts as the opposite of the expected value, so a parser that never sets it fails the
    // check.
    bool ok = !c.ok;
    EXPECT_EQ(Parse(c.block, &ok), c.paths) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
  }
}

// The effect a drop target answers: copy or none, never a move.
TEST(DropRules, EffectTable) {
  const uint32_t kNone = kDropEffectNone, kCopy = kDropEffectCopy, kMove = kDropEffectMove, kLink = kDropEffectLink;
  // kButton is set in the acceptable rows to show that a held button alone leaves the effect at
  // copy.
  const uint32_t kCtrl = kDropKeyControl, kShift = kDropKeyShift, kButton = 0x1;
  struct Case {
    bool acceptable;
    uint32_t keys, allowed, effect;
  } cases[] = {
      {false, 0, kCopy | kMove | kLink, kNone},
      {true, kButton, kCopy, kCopy},
      {true, kButton, kCopy | kMove | kLink, kCopy},
      {true, kButton, kMove, kNone},  // a move-only source gets nothing
      {true, kButton, kLink, kNone},
      {true, kButton | kCtrl, kCopy | kMove, kCopy},
      {true, kButton | kCtrl, kMove, kNone},
      {true, kButton | kShift, kCopy | kMove, kCopy},  // asked to move: served as a copy
      {true, kButton | kShift, kMove, kNone},
      {true, kButton | kCtrl | kShift, kCopy | kMove | kLink, kNone},  // a link: none
      {true, kButton, kNone, kNone},
  };
  // In every row the effect is copy only when the data is acceptable, copy is among the allowed
  // effects and Ctrl and Shift are not both held; otherwise it is none.
  for (const Case& c : cases)
    EXPECT_EQ(DropEffectFor(c.acceptable, c.keys, c.allowed), c.effect)
        << c.acceptable << " keys " << c.keys << " allowed " << c.allowed;
}

// Going by the argument comments, a drop is refused only when all three are true: this window's
// own drag, over its own tree or list, with one of them focused.
TEST(DropRules, OwnDragDoesNotLandOnItsOwnViews) {
  EXPECT_TRUE(DropAllowed(false, true, true));   // no drag of this window
  EXPECT_FALSE(DropAllowed(true, true, true));   // its drag over its tree or list
  EXPECT_TRUE(DropAllowed(true, false, true));   // over another window
  EXPECT_TRUE(DropAllowed(true, true, false));   // neither view has the focus
}

TEST(DropRules, ListRowsAndSorting) {
  TDirectory cur;
  cur.m_strName = u"Cur";
  auto sub = std::make_unique<TDirectory>();
  sub->m_strName = u"Sub";
  sub->m_pParent = &cur;
  TDirectory* subPtr = sub.get();
  cur.m_subdirs.push_back(std::move(sub));
  auto file = std::make_unique<TFATEntry>();
  file->m_strName = u"f.txt";
  cur.m_files.push_back(std::move(file));
  // Row -1 means no row, and the drop goes to the current folder itself.
  EXPECT_EQ(ListDropFolder(&cur, -1), &cur);
  // Subfolder rows come before file rows, so row 0 is the first subfolder.
  EXPECT_EQ(ListDropFolder(&cur, 0), subPtr);  // a subfolder row
  EXPECT_EQ(ListDropFolder(&cur, 1), &cur);    // a file row
  EXPECT_EQ(ListDropFolder(&cur, 7), &cur);    // out of range
  EXPECT_EQ(ListDropFolder(nullptr, 0), nullptr);

  // The lambda marks a path as a folder by its fourth character. The test expects each group to
  // keep its input order.
  const SDropLists l = SortDropPaths({u"C:\\a.txt", u"C:\\D1", u"C:\\b.txt", u"C:\\D2"},
                                     [](const std::u16string& p) { return p[3] == u'D'; });
  EXPECT_EQ(l.folders, (std::vector<std::u16string>{u"C:\\D1", u"C:\\D2"}));
  EXPECT_EQ(l.files, (std::vector<std::u16string>{u"C:\\a.txt", u"C:\\b.txt"}));
  EXPECT_FALSE(l.Empty());
  // With no input both lists are empty, whatever the lambda says.
  EXPECT_TRUE(SortDropPaths({}, [](const std::u16string&) { return true; }).Empty());
}
