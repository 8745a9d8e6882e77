// The exit wipe's rules (the remembered choice, the refused folders), the
// Properties texts and the About text, as users see them in English.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "EnglishTexts.h"
#include "platform/Utf.h"
#include "ui/AboutText.h"
#include "ui/ExitWipe.h"
#include "ui/PropertiesText.h"
#include "ui/UserDataRecord.h"

namespace {

// Loaded during static initialisation, before any test body runs, so every text compared below is
// the English one.
const bool kEnglishLoaded = LoadEnglishTexts();

// gtest compares and prints narrow strings, so each UTF-16 result is converted to UTF-8 before it
// is checked against a narrow literal.
std::string N(const std::u16string& s) { return Utf16ToUtf8(s); }

// Dialog results as ApplyWipeAnswer receives them; the table below shows that only kYes returns
// yes, and kNo and kCancel both return no.
constexpr int kYes = 6, kNo = 7, kCancel = 2;

// Any one of the three inputs is enough to ask; only false with both counts at zero skips the
// question.
TEST(ExitWipe, AsksOnlyWhenSomethingWasExtractedOrDraggedOut) {
  EXPECT_FALSE(ExitWipeConcernsUser(false, 0, 0));  // open in place only: no question
  EXPECT_TRUE(ExitWipeConcernsUser(true, 0, 0));
  EXPECT_TRUE(ExitWipeConcernsUser(false, 1, 0));
  EXPECT_TRUE(ExitWipeConcernsUser(false, 0, 1));
}

TEST(ExitWipe, RememberRule) {
  struct Case {
    int result;
    bool ticked;
    // Expected outcomes: the return value, then the record's three fields after the call; dirty is
    // expected only where a choice gets stored.
    bool yes, remembered, answer, dirty;
  } cases[] = {
      {kYes, false, true, false, false, false},    // not ticked: nothing stored
      {kNo, false, false, false, false, false},
      {kYes, true, true, true, true, true},        // ticked: the answer is stored
      {kNo, true, false, true, false, true},
      {kCancel, true, false, false, false, false}, // Cancel is No and never stored
      {kCancel, false, false, false, false, false},
  };
  // Each case starts from a fresh record, so nothing remembered by an earlier case can leak into
  // the next.
  for (const auto& c : cases) {
    CUserDataRecord r;
    const bool yes = ApplyWipeAnswer(&r, c.result, c.ticked);
    // Names the failing case by its result code and tick, because the cases have no names of their
    // own.
    SCOPED_TRACE(testing::Message() << "result " << c.result << " ticked " << c.ticked);
    EXPECT_EQ(yes, c.yes);
    EXPECT_EQ(r.m_bWipeRemembered, c.remembered);
    EXPECT_EQ(r.m_bWipeAnswer, c.answer);
    EXPECT_EQ(r.m_bDirty, c.dirty);
  }
  // A stored choice survives the record's round trip, so the next run asks
  // nothing; Restore All Warnings forgets it.
  CUserDataRecord r;
  // A ticked Yes: by the table above this sets both m_bWipeRemembered and m_bWipeAnswer.
  ApplyWipeAnswer(&r, kYes, true);
  CUserDataRecord next;
  // Serialize and Parse into a second record stand for saving at exit and loading at the next
  // start.
  ASSERT_TRUE(next.Parse(r.Serialize()));
  EXPECT_TRUE(next.m_bWipeRemembered);
  EXPECT_TRUE(next.m_bWipeAnswer);
  // RestoreAllWarnings clears the remembered flag, so the question is asked again.
  next.RestoreAllWarnings();
  EXPECT_FALSE(next.m_bWipeRemembered);
}

TEST(ExitWipe, AddedPathsAreListedOnce) {
  std::vector<std::u16string> list;
  EXPECT_TRUE(AddWipePath(&list, u"C:\\Users\\me\\Desktop\\q3.xls"));
  EXPECT_FALSE(AddWipePath(&list, u"c:\\users\\ME\\desktop\\Q3.XLS"));
  EXPECT_TRUE(AddWipePath(&list, u"C:\\Users\\me\\Desktop\\q4.xls"));
  EXPECT_EQ(list.size(), 2u);
}

TEST(ExitWipe, RefusedFolders) {
  // The folders the wipe refuses: the Windows folder, the program folders and the user profile,
  // along with any drive or share root and, by the cases below, any folder that contains one of
  // them.
  SWipeProtectedFolders p;
  p.windows = u"C:\\Windows";
  p.programs = {u"C:\\Program Files", u"C:\\Program Files (x86)", u"C:\\ProgramData"};
  p.profile = u"C:\\Users\\me";
  struct Case {
    const char16_t* path;
    bool refused;
  } cases[] = {
      {u"C:\\", true},
      {u"c:", true},
      {u"D:\\", true},
      {u"D:\\\\", true},
      {u"\\\\server\\share", true},
      {u"\\\\server\\share\\", true},
      {u"\\\\?\\C:\\", true},
      {u"C:\\Windows", true},
      {u"c:\\WINDOWS\\", true},
      {u"C:\\Windows\\System32", true},
      {u"C:\\Windows\\Temp\\..\\System32", true},
      {u"C:\\Program Files", true},
      {u"C:\\Program Files (x86)\\Vendor", true},
      {u"C:\\ProgramData", true},
      {u"C:\\Users", true},             // holds the profile
      {u"C:\\Users\\me", true},
      {u"C:\\Users\\ME\\.", true},
      {u"C:/Users/me/", true},
      {u"C:\\Users\\me\\Documents\\..", true},
      {u"C:\\Users\\me.", true},        // Windows drops trailing dots
      {u"", true},
      // What users extract to and drag to.
      {u"C:\\Users\\me\\Desktop\\Reports", false},
      {u"C:\\Users\\me\\Documents", false},
      {u"C:\\Users\\other", false},
      {u"D:\\Extracted", false},
      {u"\\\\server\\share\\Reports", false},
      {u"C:\\Windowsfiles", false},     // a name that only begins like one
      {u"C:\\Program Files Backup\\x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(N(c.path));
    // Only whether the result is null is checked: non-null means refused.
    EXPECT_EQ(WipeRefusal(c.path, p) != nullptr, c.refused);
  }
  // The refusal text quotes the path exactly as it was given.
  const std::string text = N(WipeRefusalText(u"C:\\Windows"));
  EXPECT_EQ(text,
            "'C:\\Windows' cannot be securely erased: it is a drive, or a folder that Windows, installed programs or "
            "your user profile need.");
}

TEST(Properties, Texts) {
  struct Case {
    const char* what;
    SPropertiesInput in;
    const char *caption, *name, *type, *location, *size, *modified;
    bool enabled, system;
  };
  // The device root, written as a single backslash. A 16 MiB size shows as "16,384 KB" and 5,000
  // KiB of free space as "5,000 KB Free".
  SPropertiesInput root;
  root.path = u"\\";
  root.size = 16u * 1024 * 1024;
  root.freeSpace = 5000 * 1024;
  root.attributes = FILE_ATTRIBUTE_DIRECTORY;
  SPropertiesInput rootUnknownFree = root;
  // A free space of -1 means unknown and shows as "N/A Free".
  rootUnknownFree.freeSpace = -1;
  SPropertiesInput inRoot;
  inRoot.path = u"\\readme.txt";
  inRoot.shellType = u"Text Document";
  // 2048 bytes shows as "2 KB".
  inRoot.size = 2048;
  inRoot.modified = u"01/02/2026 10:00";
  inRoot.attributes = FILE_ATTRIBUTE_ARCHIVE;
  SPropertiesInput deep = inRoot;
  // A deeper entry's location is its parent path, "\Reports\2026". Entries directly under the root
  // show "Root Folder" instead.
  deep.path = u"\\Reports\\2026\\plan";
  // With no shell type the type falls back to "File".
  deep.shellType.clear();
  // 100 bytes shows as "1 KB", and the folder below with 1,234,567 bytes (about 1,205.6 KB) shows
  // as "1,206 KB".
  deep.size = 100;
  SPropertiesInput folder;
  folder.path = u"\\Reports";
  folder.folder = true;
  folder.size = 1234567;
  // The modified text is shown exactly as it was given, even "x".
  folder.modified = u"x";
  folder.attributes = FILE_ATTRIBUTE_DIRECTORY;
  SPropertiesInput readOnly = inRoot;
  // A read-only frame disables the attribute boxes but leaves every text unchanged.
  readOnly.readOnlyFrame = true;
  // The last two columns are boxesEnabled and systemBox. The boxes are disabled for the root and
  // for a read-only frame, and systemBox is expected only for the two files.
  const Case cases[] = {
      {"root", root, "Encrypted Device Properties", "Encrypted Device", "Folder", "Root Folder",
       "16,384 KB (5,000 KB Free)", "N/A", false, false},
      {"root, free unknown", rootUnknownFree, "Encrypted Device Properties", "Encrypted Device", "Folder",
       "Root Folder", "16,384 KB (N/A Free)", "N/A", false, false},
      {"file in the root", inRoot, "readme.txt Properties", "readme.txt", "Text Document", "Root Folder", "2 KB",
       "01/02/2026 10:00", true, true},
      {"file deeper, no shell type", deep, "plan Properties", "plan", "File", "\\Reports\\2026", "1 KB",
       "01/02/2026 10:00", true, true},
      {"folder", folder, "Reports Properties", "Reports", "Folder", "Root Folder", "1,206 KB", "x", true, false},
      {"read-only frame", readOnly, "readme.txt Properties", "readme.txt", "Text Document", "Root Folder", "2 KB",
       "01/02/2026 10:00", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SPropertiesTexts t = BuildPropertiesTexts(c.in);
    EXPECT_EQ(N(t.caption), c.caption);
    EXPECT_EQ(N(t.name), c.name);
    EXPECT_EQ(N(t.type), c.type);
    EXPECT_EQ(N(t.location), c.location);
    EXPECT_EQ(N(t.size), c.size);
    EXPECT_EQ(N(t.modified), c.modified);
    EXPECT_EQ(t.boxesEnabled, c.enabled);
    EXPECT_EQ(t.systemBox, c.system);
  }
  // The root of a read-only frame shows the read-only bit.
  SPropertiesInput roRoot = root;
  roRoot.readOnlyFrame = true;
  // The root's attributes gain FILE_ATTRIBUTE_READONLY in a read-only frame.
  EXPECT_TRUE(BuildPropertiesTexts(roRoot).attributes & FILE_ATTRIBUTE_READONLY);
}

TEST(Properties, BoxesKeepOtherBitsAndErrorsShortenThePath) {
  // 0x100 is a bit that none of the four boxes covers; it must pass through unchanged.
  const DWORD old = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | 0x100;
  // The boxes come in this order: read-only, archive, hidden, system. Clearing read-only and
  // setting archive and hidden keeps the directory bit and 0x100.
  EXPECT_EQ(ApplyAttributeBoxes(old, false, true, true, false),
            DWORD(FILE_ATTRIBUTE_DIRECTORY | 0x100 | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(ApplyAttributeBoxes(0, true, false, false, true), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(N(SetAttributesErrorText(u"E:\\a.txt")), "Unable to change attributes for 'E:\\a.txt'");
  // A long path is cut to "..." plus its last 30 characters: "26\Quarterly\figures-final.xls" is
  // exactly 30.
  EXPECT_EQ(N(SetAttributesErrorText(u"E:\\Reports\\2026\\Quarterly\\figures-final.xls")),
            "Unable to change attributes for '...26\\Quarterly\\figures-final.xls'");
}

// A version resource as the resource compiler lays it out: the block's
// header and key, then the fixed information on a double-word boundary.
std::vector<uint8_t> VersionBlock(uint32_t ms, uint32_t ls) {
  // A 40-byte header followed by 52 bytes of fixed information, all zero except what put writes.
  std::vector<uint8_t> b(40 + 52, 0);
  const char16_t key[] = u"VS_VERSION_INFO";
  // The key follows the three 16-bit header words. Its 16 UTF-16 units, terminator included, fill
  // bytes 6 to 37, so the fixed information starts on the double-word boundary at 40.
  memcpy(b.data() + 6, key, sizeof key);
  // Writes v in little-endian order, lowest byte first.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  // The signature, then the structure version, then the file version's most and least significant
  // words.
  put(40, 0xFEEF04BDu);
  put(44, 0x00010000u);
  put(48, ms);
  put(52, ls);
  return b;
}

TEST(About, VersionFromTheResourceAndItsFallback) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool found;
    const char* text;
  } cases[] = {
      {"8.0.0.1", VersionBlock(0x00080000u, 0x00000001u), true,
       "Ardentis Obrisk QVF Explorer, version 8.0.1\nCopyright (C) Tarnwell. All rights reserved."},
      {"9.3.2.7", VersionBlock(0x00090003u, 0x00020007u), true,
       "Ardentis Obrisk QVF Explorer, version 9.3.7\nCopyright (C) Tarnwell. All rights reserved."},
      {"no signature", std::vector<uint8_t>(200, 0), false,
       "Ardentis Obrisk QVF Explorer, version 8.0.0\nCopyright (C) Tarnwell. All rights reserved."},
      {"cut short", [] { auto b = VersionBlock(0x00090003u, 0); b.resize(60); return b; }(), false,
       "Ardentis Obrisk QVF Explorer, version 8.0.0\nCopyright (C) Tarnwell. All rights reserved."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SFileVersion v;
    // v is passed to AboutText whether or not the parse succeeded. After a failure the text
    // carries the fallback version.
    EXPECT_EQ(ParseFileVersion(c.bytes.data(), c.bytes.size(), &v), c.found);
    EXPECT_EQ(N(AboutText(v)), c.text);
  }
  SFileVersion v;
  // A null buffer with length zero is rejected rather than read.
  EXPECT_FALSE(ParseFileVersion(nullptr, 0, &v));
}

}  // namespace
