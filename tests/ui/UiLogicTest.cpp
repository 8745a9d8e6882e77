// Window logic without windows: folder model, sorting, texts, command rules,
// the user-data record and the open and password decisions.
#include <gtest/gtest.h>

#include <set>

#include "EnglishTexts.h"
#include "FakeFs.h"
#include "media/IFilesystem.h"
#include "platform/Utf.h"
#include "ui/CommandRules.h"
#include "ui/FolderModel.h"
#include "ui/OpenStatus.h"
#include "ui/StatusPanes.h"
#include "ui/UiServices.h"
#include "ui/UserDataRecord.h"
#include "ui/res/ui_resource.h"

namespace {

std::vector<std::u16string> Names(const TDirectory& d) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < d.RowCount(); ++i) out.push_back(d.Row(i)->m_strName);
  return out;
}

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// Texts come from the English language file, as users see them.
const bool kEnglishLoaded = LoadEnglishTexts();

// A folder as the file system enumerated it: two subfolders, four files.
struct ModelFixture : ::testing::Test {
  CFakeFs fs;
  CFolderModel model;
  void SetUp() override {
    fs.Add(u"\\beta", true, 0, 300);
    fs.Add(u"\\Alpha", true, 0, 100);
    fs.Add(u"\\b.txt", false, 5000, 20);
    fs.Add(u"\\C.doc", false, 10, 40);
    fs.Add(u"\\a.txt", false, 5000, 30);
    fs.Add(u"\\d.bin", false, 0, 10);
    fs.Add(u"\\qxsectormap.hidden", false, 4096, 1);
    fs.Add(u"\\Alpha\\QXSECT~0.HID", false, 1, 1);
    fs.Add(u"\\Alpha\\QxSectorMap.HIDDEN", false, 1, 1);
    fs.Add(u"\\Alpha\\inner", true);
    fs.Add(u"\\Alpha\\inner\\deep.txt", false, 1);
    fs.Add(u"\\beta\\x.txt", false, 7);
    model.SetTypeNamer([](const std::u16string& name, bool folder) -> std::u16string {
      if (folder) return u"";
      size_t dot = name.rfind(u'.');
      return dot == std::u16string::npos ? u"" : name.substr(dot + 1) + u" file";
    });
  }
};

TEST_F(ModelFixture, FreshFolderKeepsEnumerationOrderAndHidesTheLog) {
  ASSERT_TRUE(model.ReadFolder(&fs, &model.Root()));
  EXPECT_TRUE(model.Root().m_bLoaded);
  // Folders first, each group in the order the file system gave them; the
  // audit log never appears.
  EXPECT_EQ(Names(model.Root()),
            (std::vector<std::u16string>{u"beta", u"Alpha", u"b.txt", u"C.doc", u"a.txt", u"d.bin"}));
  TDirectory* alpha = model.Root().FindSubdir(u"ALPHA");
  ASSERT_NE(alpha, nullptr);
  ASSERT_TRUE(model.ReadFolder(&fs, alpha));
  // "." and ".." are not entries, nor the log in any letter case.
  EXPECT_EQ(Names(*alpha), (std::vector<std::u16string>{u"inner"}));
  EXPECT_EQ(CFolderModel::PathOf(alpha->FindSubdir(u"inner")), u"\\Alpha\\inner");
  EXPECT_EQ(CFolderModel::PathOf(&model.Root()), u"\\");
  // Types: the namer's text, else the localised defaults.
  EXPECT_EQ(alpha->m_strType, u"Folder");
  EXPECT_EQ(model.Root().m_files[0]->m_strType, u"txt file");
}

TEST_F(ModelFixture, ClickRuleAndSortOrders) {
  ASSERT_TRUE(model.ReadFolder(&fs, &model.Root()));
  TDirectory& root = model.Root();
  // The first click on the name of a fresh folder sorts Z to A ...
  CFolderModel::ClickColumn(&root, 0);
  EXPECT_EQ(root.m_nSortDirection, -1);
  EXPECT_EQ(Names(root), (std::vector<std::u16string>{u"beta", u"Alpha", u"d.bin", u"C.doc", u"b.txt", u"a.txt"}));
  // ... the second A to Z (case-insensitive) ...
  CFolderModel::ClickColumn(&root, 0);
  EXPECT_EQ(Names(root), (std::vector<std::u16string>{u"Alpha", u"beta", u"a.txt", u"b.txt", u"C.doc", u"d.bin"}));
  // ... and another column then sorts ascending, folders still on top;
  // equal sizes keep their previous order (stable).
  CFolderModel::ClickColumn(&root, 2);
  EXPECT_EQ(root.m_nSortDirection, 1);
  EXPECT_EQ(Names(root), (std::vector<std::u16string>{u"Alpha", u"beta", u"d.bin", u"C.doc", u"a.txt", u"b.txt"}));
  CFolderModel::ClickColumn(&root, 2);
  EXPECT_EQ(Names(root), (std::vector<std::u16string>{u"Alpha", u"beta", u"a.txt", u"b.txt", u"C.doc", u"d.bin"}));
  // Modified column: time order within each group.
  CFolderModel::ClickColumn(&root, 3);
  EXPECT_EQ(Names(root), (std::vector<std::u16string>{u"Alpha", u"beta", u"d.bin", u"b.txt", u"a.txt", u"C.doc"}));
  // Type column.
  CFolderModel::ClickColumn(&root, 1);
  EXPECT_EQ(Names(root)[2], u"d.bin");
  EXPECT_EQ(Names(root)[3], u"C.doc");
}

TEST(FolderSort, LargeFolderSortsStablyAndAtOnce) {
  TDirectory dir;
  for (int i = 0; i < 20000; ++i) {
    auto f = std::make_unique<TFATEntry>();
    f->m_strName = Utf8ToUtf16("f" + std::to_string(i));
    f->m_nSize = uint64_t(i % 7);
    dir.m_files.push_back(std::move(f));
  }
  CFolderModel::ClickColumn(&dir, 2);  // size ascending
  for (size_t i = 1; i < dir.m_files.size(); ++i) {
    const auto& a = *dir.m_files[i - 1];
    const auto& b = *dir.m_files[i];
    ASSERT_LE(a.m_nSize, b.m_nSize);
    if (a.m_nSize == b.m_nSize) {  // enumeration order kept among equals
      ASSERT_LT(std::stoi(Utf16ToUtf8(a.m_strName.substr(1))), std::stoi(Utf16ToUtf8(b.m_strName.substr(1))));
    }
  }
}

QX_FIND_DATAW Found(const std::u16string& name, bool folder, uint32_t size, uint32_t time) {
  QX_FIND_DATAW fd{};
  fd.dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  fd.nFileSizeLow = size;
  fd.ftLastWriteTime.dwLowDateTime = time;
  std::copy(name.begin(), name.end(), fd.cFileName);
  return fd;
}

// Sorting makes each row's key once; the order must still be the
// comparison's own, letter case and accents of every script it folds
// included, and a row added by a worker must land where a full sort puts it.
TEST(FolderSort, KeyedSortAndPlacedRowsMatchAFullSort) {
  const std::vector<std::u16string> names = {u"\u00e9t\u00e9", u"\u00c9T\u00c9", u"Zulu", u"zulu", u"alpha",
                                             u"\u03a9mega", u"\u03c9mega", u"\u0414\u043e\u043c", u"\u0434\u043e\u043c",
                                             u"_x", u"a", u"A", u"ab", u"b"};
  for (int column = 0; column < 4; ++column) {
    for (int direction : {1, -1}) {
      // Rows with repeated sizes, times and types, in enumeration order.
      TDirectory dir;
      for (size_t i = 0; i < names.size(); ++i) {
        auto f = std::make_unique<TFATEntry>();
        f->m_strName = names[i];
        f->m_strType = i % 3 ? names[(i * 5) % names.size()] : u"Text";
        f->m_nSize = i % 4;
        f->m_ftWrite.dwLowDateTime = DWORD(i % 3);
        dir.m_files.push_back(std::move(f));
      }
      std::vector<std::u16string> want;
      {
        std::vector<const TFATEntry*> rows;
        for (auto& f : dir.m_files) rows.push_back(f.get());
        std::stable_sort(rows.begin(), rows.end(), [&](const TFATEntry* a, const TFATEntry* b) {
          int c = column == 0   ? CFolderModel::CompareNoCase(a->m_strName, b->m_strName)
                  : column == 1 ? CFolderModel::CompareNoCase(a->m_strType, b->m_strType)
                  : column == 2 ? (a->m_nSize < b->m_nSize ? -1 : a->m_nSize > b->m_nSize)
                                : (a->m_ftWrite.dwLowDateTime < b->m_ftWrite.dwLowDateTime ? -1
                                   : a->m_ftWrite.dwLowDateTime > b->m_ftWrite.dwLowDateTime);
          return direction > 0 ? c < 0 : c > 0;
        });
        for (auto* r : rows) want.push_back(r->m_strName);
      }
      dir.m_nSortColumn = column;
      dir.m_nSortDirection = direction;
      CFolderModel::Sort(&dir);
      ASSERT_EQ(Names(dir), want) << "column " << column << " direction " << direction;

      // Worker updates: new rows, and known rows whose size and time changed
      // (equal keys keep the order they had), against the same updates
      // followed by a sort of the whole folder.
      CFolderModel placed, sorted;
      TDirectory copy;
      copy.m_nSortColumn = column;
      copy.m_nSortDirection = direction;
      for (auto& f : dir.m_files) {
        auto c = std::make_unique<TFATEntry>(*f);
        copy.m_files.push_back(std::move(c));
      }
      const QX_FIND_DATAW updates[] = {Found(u"mid", false, 2, 1), Found(u"ALPHA", false, 3, 0),
                                       Found(u"\u00c9t\u00e9", false, 0, 2), Found(u"zz", false, 9, 9),
                                       Found(u"", false, 1, 1), Found(u"a0", false, 0, 0)};
      for (const auto& u : updates) {
        placed.AddEntryInPlace(&dir, u, false);
        sorted.AddEntry(&copy, u, false);
        CFolderModel::Sort(&copy);
        ASSERT_EQ(Names(dir), Names(copy)) << "column " << column << " direction " << direction << " after "
                                           << Utf16ToUtf8(u.cFileName);
      }
    }
  }
  // Folders are placed among folders.
  TDirectory dir;
  dir.m_nSortColumn = 0;
  dir.m_nSortDirection = 1;
  CFolderModel model;
  for (const char16_t* n : {u"m", u"c", u"x", u"a"}) model.AddEntryInPlace(&dir, Found(n, true, 0, 0), false);
  model.AddEntryInPlace(&dir, Found(u"b", false, 0, 0), false);
  EXPECT_EQ(Names(dir), (std::vector<std::u16string>{u"a", u"c", u"m", u"x", u"b"}));
}

// A re-read of a big folder merges by name: each known name refreshed
// once, whatever its case, nothing doubled, new names added.
TEST(FolderSort, BigFolderReadMergesByName) {
  CFakeFs fs;
  for (int i = 0; i < 3000; ++i) fs.Add(Utf8ToUtf16("\\F" + std::to_string(i) + ".txt"), false, uint32_t(i), 1);
  CFolderModel model;
  ASSERT_TRUE(model.ReadFolder(&fs, &model.Root()));
  ASSERT_EQ(model.Root().RowCount(), 3000u);
  CFakeFs again;
  for (int i = 0; i < 3000; i += 2) again.Add(Utf8ToUtf16("\\f" + std::to_string(i) + ".TXT"), false, 7, 1);
  again.Add(u"\\new", false, 1, 1);
  ASSERT_TRUE(model.ReadFolder(&again, &model.Root()));
  ASSERT_EQ(model.Root().RowCount(), 3001u);
  for (size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(Narrow(model.Root().m_files[i]->m_strName), "F" + std::to_string(i) + ".txt");
    ASSERT_EQ(model.Root().m_files[i]->m_nSize, i % 2 ? i : 7u) << i;
  }
}

TEST_F(ModelFixture, EntryUpdatesFindAndRemove) {
  ASSERT_TRUE(model.ReadFolder(&fs, &model.Root()));
  TDirectory& root = model.Root();
  // Re-reading merges: a known name only has its size refreshed.
  fs.root.children[2].size = 9999;
  ASSERT_TRUE(model.ReadFolder(&fs, &root));
  EXPECT_EQ(root.RowCount(), 6u);
  EXPECT_EQ(root.m_files[0]->m_nSize, 9999u);
  // An added entry from a worker.
  QX_FIND_DATAW fd{};
  fd.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  fd.nFileSizeLow = 1;
  std::u16string name = u"new.txt";
  std::copy(name.begin(), name.end(), fd.cFileName);
  model.AddEntry(&root, fd, false);
  EXPECT_EQ(root.RowCount(), 7u);
  // Type-to-select: subfolders from the start row, then files.
  EXPECT_EQ(CFolderModel::FindRow(&root, u"ALPHA"), 1);
  EXPECT_EQ(CFolderModel::FindRow(&root, u"NEW.TXT"), 6);
  EXPECT_EQ(CFolderModel::FindRow(&root, u"alpha", 2), -1);
  EXPECT_EQ(CFolderModel::FindRow(&root, u"missing"), -1);
  // Typed prefixes, case-blind, from the start row on.
  EXPECT_EQ(CFolderModel::FindPrefix(&root, u"AL"), 1);
  EXPECT_EQ(CFolderModel::FindPrefix(&root, u"b"), 0);
  EXPECT_EQ(CFolderModel::FindPrefix(&root, u"B", 1), 2);
  EXPECT_EQ(CFolderModel::FindPrefix(&root, u"b", 3), -1);
  EXPECT_EQ(CFolderModel::FindPrefix(&root, u"new.txt!"), -1);
  EXPECT_EQ(CFolderModel::FindPrefix(&root, u"", 6), 6);
  // Removing the current folder's ancestor moves the current folder up.
  TDirectory* alpha = root.FindSubdir(u"Alpha");
  model.ReadFolder(&fs, alpha);
  model.SetCurrent(alpha->FindSubdir(u"inner"));
  EXPECT_TRUE(model.RemoveEntry(&root, u"alpha"));
  EXPECT_EQ(model.Current(), &root);
  EXPECT_TRUE(model.RemoveEntry(&root, u"B.TXT"));
  EXPECT_FALSE(model.RemoveEntry(&root, u"b.txt"));
  EXPECT_EQ(root.RowCount(), 5u);
}

TEST_F(ModelFixture, EmptyFolderAndSubfolderProbe) {
  fs.Add(u"\\empty", true);
  EXPECT_TRUE(CFolderModel::HasSubfolders(&fs, u"\\"));
  EXPECT_TRUE(CFolderModel::HasSubfolders(&fs, u"\\Alpha"));
  EXPECT_FALSE(CFolderModel::HasSubfolders(&fs, u"\\beta"));
  EXPECT_FALSE(CFolderModel::HasSubfolders(&fs, u"\\empty"));
  TDirectory empty;
  empty.m_strName = u"empty";
  empty.m_pParent = &model.Root();
  EXPECT_TRUE(model.ReadFolder(&fs, &empty));
  EXPECT_EQ(empty.RowCount(), 0u);
  EXPECT_EQ(CFolderModel::SelectedBytes(&empty, {}), 0u);
  // A folder that does not exist is not a listing.
  TDirectory gone;
  gone.m_strName = u"gone";
  gone.m_pParent = &model.Root();
  EXPECT_FALSE(model.ReadFolder(&fs, &gone));
}

TEST(FolderTexts, SizeFormatAndSelection) {
  struct { uint64_t size; const char* text; } cases[] = {
      {0, "1 KB"},          {1, "1 KB"},           {1023, "1 KB"},           {2047, "2 KB"},
      {10240, "10 KB"},     {1024000, "1,000 KB"}, {1048576, "1,024 KB"},    {1234567890, "1,205,633 KB"},
      {0x100000000ull, "4,194,304 KB"},
  };
  for (auto& c : cases) EXPECT_EQ(Narrow(CFolderModel::FormatSize(c.size)), c.text) << c.size;

  TDirectory dir;
  auto sub = std::make_unique<TDirectory>();
  sub->m_nSize = 999999;  // folders count 0
  dir.m_subdirs.push_back(std::move(sub));
  for (uint64_t s : {100u, 200u}) {
    auto f = std::make_unique<TFATEntry>();
    f->m_nSize = s;
    dir.m_files.push_back(std::move(f));
  }
  EXPECT_EQ(CFolderModel::SelectedBytes(&dir, {0, 1, 2}), 300u);
  EXPECT_EQ(CFolderModel::SelectedBytes(&dir, {0}), 0u);
  EXPECT_EQ(CFolderModel::SelectedBytes(&dir, {2, 7, -1}), 200u);
  ASSERT_TRUE(kEnglishLoaded);
  EXPECT_EQ(Narrow(UiFormatInt(UiText(u"$IDS_STATUS_ITEMS"), 3)), "3 item(s) selected");
  EXPECT_EQ(Narrow(UiText(u"$NO_SUCH_KEY")), "! Missing translation text '$NO_SUCH_KEY' !");
  EXPECT_EQ(Narrow(UiText(u"plain text")), "plain text");
  EXPECT_EQ(CFolderModel::SplitPath(u"\\A\\\\B\\"), (std::vector<std::u16string>{u"A", u"B"}));
}

// The two selection panes are computed afresh from what is selected now:
// no size kept from an earlier selection, no count without list focus.
TEST(FolderTexts, SelectionStatusPanes) {
  ASSERT_TRUE(kEnglishLoaded);
  TDirectory dir;  // rows: folder "Old", then files of 1,500,000, 100 and 0 bytes
  auto sub = std::make_unique<TDirectory>();
  sub->m_strName = u"Old";
  dir.m_subdirs.push_back(std::move(sub));
  for (uint64_t s : {1500000u, 100u, 0u}) {
    auto f = std::make_unique<TFATEntry>();
    f->m_nSize = s;
    dir.m_files.push_back(std::move(f));
  }
  TDirectory empty;
  struct Case {
    const char* what;
    const TDirectory* dir;
    bool listFocus;
    std::vector<int> rows;
    const char* items;
    const char* size;
  } cases[] = {
      {"a file", &dir, true, {1}, "1 item(s) selected", "1,465 KB"},
      {"then a folder alone", &dir, true, {0}, "1 item(s) selected", ""},
      {"nothing", &dir, true, {}, "0 item(s) selected", ""},
      {"a small file", &dir, true, {2}, "1 item(s) selected", "1 KB"},
      {"an empty file", &dir, true, {3}, "1 item(s) selected", ""},
      {"folder and files", &dir, true, {0, 1, 2, 3}, "4 item(s) selected", "1,465 KB"},
      {"a folder just entered", &empty, true, {}, "0 item(s) selected", ""},
      {"rows of the folder left behind", &empty, true, {0, 1}, "0 item(s) selected", ""},
      {"no current folder", nullptr, true, {}, "0 item(s) selected", ""},
      {"list without focus", &dir, false, {1, 2}, "Ready", ""},
  };
  for (const Case& c : cases) {
    const CStatusPaneTexts t = SelectionStatusTexts(c.dir, c.listFocus, c.rows);
    EXPECT_EQ(Narrow(t.items), c.items) << c.what;
    EXPECT_EQ(Narrow(t.size), c.size) << c.what;
  }
}

TEST(CommandRules, EnableTable) {
  // Contexts: T tree focus on a folder, R tree focus on the root, L0/L1/L2
  // list focus with 0/1/2 rows selected; each also read-only.
  auto ctx = [](char focus, int rows, bool ro) {
    CCommandContext c;
    c.listFocus = focus == 'L';
    c.rootSelected = focus == 'R';
    c.selectedRows = rows;
    c.readOnly = ro;
    c.mediaReadOnly = ro;
    c.fileSystemOpen = true;
    c.selectAllEnabled = true;
    return c;
  };
  struct Row {
    uint32_t id;
    const char* expect;  // T R L0 L1 L2 writable, then the same read-only
  } table[] = {
      {ID_FILE_OPEN, "11111 11111"},   {ID_EXTRACT, "11011 11011"},     {ID_ADD_FILES, "11111 00000"},
      {ID_ADD_FOLDER, "11111 00000"},  {ID_NEW_FOLDER, "00111 00000"},  {ID_NEW_FILE, "00111 00000"},
      {ID_RENAME, "10010 00000"},      {ID_DELETE, "10011 00000"},      {ID_PROPERTIES, "11010 11010"},
      {ID_CHANGE_PASSWORD, "11111 00000"}, {ID_CHANGE_RO_PASSWORD, "11111 00000"},
      {ID_EDIT_COPY, "10011 10011"},   {ID_SELECT_ALL, "00111 00111"},  {ID_RESTORE_WARNINGS, "11111 00000"},
      {ID_VIEW_REFRESH, "11111 11111"}, {ID_UP, "10111 10111"},         {ID_APP_EXIT, "11111 11111"},
  };
  const char focus[] = {'T', 'R', 'L', 'L', 'L'};
  const int rows[] = {0, 0, 0, 1, 2};
  for (auto& r : table) {
    for (int ro = 0; ro < 2; ++ro) {
      for (int k = 0; k < 5; ++k) {
        bool want = r.expect[ro * 6 + k] == '1';
        EXPECT_EQ(IsCommandEnabled(r.id, ctx(focus[k], rows[k], ro != 0)), want)
            << "id " << r.id << " context " << k << " read-only " << ro;
      }
    }
    // A running worker disables everything.
    CCommandContext busy = ctx('L', 1, false);
    busy.workerRunning = true;
    EXPECT_FALSE(IsCommandEnabled(r.id, busy)) << r.id;
  }
  // Opened with the read-only password on a writable medium: writing
  // commands are off, but the remembered choices may still be reset.
  CCommandContext roPwd = ctx('L', 1, false);
  roPwd.readOnly = true;
  EXPECT_FALSE(IsCommandEnabled(ID_DELETE, roPwd));
  EXPECT_TRUE(IsCommandEnabled(ID_RESTORE_WARNINGS, roPwd));
  // The read-only password change writes only the key blob: a read-only-
  // password session reaches it (its own gate then asks "ROUserPwdChange"),
  // the full-access password change it never does.
  EXPECT_TRUE(IsCommandEnabled(ID_CHANGE_RO_PASSWORD, roPwd));
  EXPECT_FALSE(IsCommandEnabled(ID_CHANGE_PASSWORD, roPwd));
  // Paste needs files on the clipboard; default encryption an open medium;
  // Select All waits until the list has had the focus.
  CCommandContext c = ctx('L', 0, false);
  EXPECT_FALSE(IsCommandEnabled(ID_EDIT_PASTE, c));
  c.clipboardHasFiles = true;
  EXPECT_TRUE(IsCommandEnabled(ID_EDIT_PASTE, c));
  // Paste writes to the medium: off on a read-only frame, files or not.
  roPwd.clipboardHasFiles = true;
  EXPECT_FALSE(IsCommandEnabled(ID_EDIT_PASTE, roPwd));
  EXPECT_TRUE(IsCommandEnabled(ID_DEFAULT_ENCRYPTION, c));
  c.fileSystemOpen = false;
  EXPECT_FALSE(IsCommandEnabled(ID_DEFAULT_ENCRYPTION, c));
  c.selectAllEnabled = false;
  EXPECT_FALSE(IsCommandEnabled(ID_SELECT_ALL, c));
}

TEST(CommandRules, NewNameNumbering) {
  std::set<std::u16string> taken;
  auto exists = [&](const std::u16string& n) { return taken.count(n) != 0; };
  EXPECT_EQ(NextNewName(u"New Folder", exists), u"New Folder");
  taken = {u"New Folder", u"New Folder1"};
  EXPECT_EQ(NextNewName(u"New Folder", exists), u"New Folder2");
  taken = {u"New Folder"};
  for (int i = 1; i <= 997; ++i) taken.insert(u"New Folder" + Utf8ToUtf16(std::to_string(i)));
  EXPECT_EQ(NextNewName(u"New Folder", exists), u"New Folder998");
  taken.insert(u"New Folder998");
  // The candidate with 999 is never used.
  EXPECT_EQ(NextNewName(u"New Folder", exists), u"");
}

TEST(UserDataRecord, LayoutLoadAndSave) {
  CFakeFs fs;
  CUserDataRecord rec;
  rec.Load(&fs);  // nothing stored
  EXPECT_FALSE(rec.m_bWipeRemembered || rec.m_bReadOnlyPasswordExists || rec.m_bUserMayChangeReadOnlyPassword);

  rec.m_bWipeRemembered = true;
  rec.m_bWipeAnswer = false;
  rec.m_bUpdateRemembered = true;
  rec.m_bUpdateAnswer = true;
  rec.m_bDirty = true;
  EXPECT_FALSE(rec.Save(&fs, true));  // read-only medium: nothing written
  EXPECT_EQ(fs.setCount, 0);
  EXPECT_TRUE(rec.m_bDirty);
  fs.failSet = true;
  EXPECT_FALSE(rec.Save(&fs, false));  // failed write keeps the dirty flag
  EXPECT_TRUE(rec.m_bDirty);
  fs.failSet = false;
  ASSERT_TRUE(rec.Save(&fs, false));
  EXPECT_FALSE(rec.m_bDirty);
  EXPECT_EQ(fs.values[u"QvfExplorerUserData"],
            (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));

  fs.values[u"ROPassword"] = {1};
  fs.values[u"ROUserPwdChange"] = {0};
  CUserDataRecord back;
  back.Load(&fs);
  EXPECT_TRUE(back.m_bWipeRemembered && back.m_bUpdateRemembered && back.m_bUpdateAnswer);
  EXPECT_FALSE(back.m_bWipeAnswer);
  EXPECT_TRUE(back.m_bReadOnlyPasswordExists);
  EXPECT_FALSE(back.m_bUserMayChangeReadOnlyPassword);

  back.RestoreAllWarnings();
  EXPECT_TRUE(back.m_bDirty);
  EXPECT_FALSE(back.m_bWipeRemembered || back.m_bUpdateRemembered);

  // Stored values that are not used: too short, version 2 and above.
  struct { std::vector<uint8_t> bytes; bool used; } values[] = {
      {{0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, true},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 9}, true},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, false},
      {{2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, false},
  };
  for (auto& v : values) {
    CUserDataRecord r;
    EXPECT_EQ(r.Parse(v.bytes), v.used);
    EXPECT_EQ(r.m_bWipeRemembered, v.used);
  }
  // Flags count only as exactly one non-zero byte.
  EXPECT_TRUE(CUserDataRecord::FlagValue({7}));
  EXPECT_FALSE(CUserDataRecord::FlagValue({0}));
  EXPECT_FALSE(CUserDataRecord::FlagValue({1, 1}));
  EXPECT_FALSE(CUserDataRecord::FlagValue({}));
}

TEST(OpenDecisions, StatusMessages) {
  struct { uint32_t status; COpenAction::Kind kind; const char* key; bool err; } table[] = {
      {0x8001, COpenAction::kAccessDenied, "", false},
      {0x8006, COpenAction::kAccessDenied, "", false},
      {0x8007, COpenAction::kAccessDenied, "", false},
      {0x8008, COpenAction::kClientOpenDrive, "", false},
      {0x8002, COpenAction::kMessage, "$IDS_ERR_POLICY_FORBIDDEN", true},
      {0x8003, COpenAction::kMessage, "$IDS_ERR_BAD_QVF", true},
      {0x8004, COpenAction::kMessage, "$IDS_ERR_DECRYPT", true},
      {0x8005, COpenAction::kMessage, "$IDS_ERR_PASSWORD_ATTEMPT_EXCEED", true},
      {0x8009, COpenAction::kMessage, "$IDS_ERR_FILESYSTEM", true},
      {0x800E, COpenAction::kMessage, "$ID_AD_ADTTD", true},
      {0x800F, COpenAction::kMessage, "$IDS_QVF_AUTO_ONLY", false},
      {0x8010, COpenAction::kMessage, "$IDS_QVF_USELESS", false},
      {0x800A, COpenAction::kMessage, "$IDS_ERR_UNKNOWN", true},
      {0x800C, COpenAction::kMessage, "$IDS_ERR_UNKNOWN", true},
  };
  for (auto& t : table) {
    COpenAction a = OpenStatusAction(t.status);
    EXPECT_EQ(a.kind, t.kind) << std::hex << t.status;
    EXPECT_EQ(Narrow(a.key), t.key) << std::hex << t.status;
    EXPECT_EQ(a.withErrorText, t.err) << std::hex << t.status;
  }
  // A medium held by another program says so instead of asking the client.
  COpenAction inUse = OpenStatusAction(FS_STATUS_CONTAINER_OPEN_FAILED, true);
  EXPECT_EQ(inUse.kind, COpenAction::kMessage);
  EXPECT_EQ(Narrow(inUse.key), "$IDS_ERR_MEDIUM_IN_USE");
  EXPECT_EQ(OpenStatusAction(FS_STATUS_CONTAINER_OPEN_FAILED, false).kind, COpenAction::kClientOpenDrive);
}

TEST(OpenDecisions, PasswordChangeAndRecoveryResults) {
  struct { uint32_t status; bool ro; const char* key; bool info; bool close; } table[] = {
      {0x8000, false, "$IDS_PASSWORD_CHANGED", true, false}, {0x8001, false, "", false, false},
      {0x8002, true, "$IDS_ERR_PWDPOLICY", false, false},     {0x8005, false, "$IDS_ERR_PASSWORD_ATTEMPT_EXCEED", false, true},
      {0x8007, true, "$IDS_ERR_PASSWORD_LOCKED", false, true}, {0x800D, false, "$IDS_FA_PASSWORD_EQUAL", false, false},
      {0x800D, true, "$IDS_RO_PASSWORD_EQUAL", false, false},  {0x8004, false, "$IDS_ERR_CHANGEPWD", false, false},
  };
  for (auto& t : table) {
    CChangeResult r = ChangePasswordResult(t.status, t.ro);
    EXPECT_EQ(Narrow(r.key), t.key) << std::hex << t.status;
    EXPECT_EQ(r.information, t.info);
    EXPECT_EQ(r.closeFrame, t.close);
  }
  EXPECT_EQ(Narrow(KeyRecoveryResult(0x8000).key), "$IDS_KEYREC_PWDSET");
  EXPECT_TRUE(KeyRecoveryResult(0x8000).information);
  EXPECT_EQ(Narrow(KeyRecoveryResult(0x8001).key), "");
  EXPECT_EQ(Narrow(KeyRecoveryResult(0x8002).key), "$IDS_ERR_PWDPOLICY");
  EXPECT_EQ(Narrow(KeyRecoveryResult(0x800B).key), "$IDS_ERR_CHANGEPWD");

  // The read-only password: refused on a read-only medium, and to a user of
  // the read-only password unless "ROUserPwdChange" allows it; a full-access
  // user may always change it.
  EXPECT_EQ(Narrow(ReadOnlyPasswordChangeRefusal(true, false, true)), "$IDS_READ_ONLY_MEDIA");
  EXPECT_EQ(Narrow(ReadOnlyPasswordChangeRefusal(false, true, false)), "$IDS_RO_PASSWORD_CANNOT_CHANGE");
  EXPECT_EQ(Narrow(ReadOnlyPasswordChangeRefusal(false, true, true)), "");
  EXPECT_EQ(Narrow(ReadOnlyPasswordChangeRefusal(false, false, false)), "");
}

TEST(OpenDecisions, NewPasswordAndBuffer) {
  EXPECT_EQ(Narrow(NewPasswordRefusal(u"Secret", u"secret")), "$IDS_ERR_DIFFPWD");
  EXPECT_EQ(Narrow(NewPasswordRefusal(u"", u"")), "$IDS_ERR_EMPTYPWD");
  EXPECT_EQ(Narrow(NewPasswordRefusal(u"x", u"")), "$IDS_ERR_DIFFPWD");
  EXPECT_EQ(Narrow(NewPasswordRefusal(u"same", u"same")), "");
  char16_t buffer[300];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  CopyPasswordOut(std::u16string(300, u'p'), buffer);
  EXPECT_EQ(std::u16string(buffer), std::u16string(255, u'p'));
  EXPECT_EQ(buffer[256], u'#');
}

TEST(OpenDecisions, CandidateAndSectorSize) {
  struct { uint32_t err; const char* name; } cases[] = {
      {0, "E:\\DVRem000.qvf"},
      {ERROR_FILE_NOT_FOUND, "E:\\DVRem.qvf"},
      {ERROR_PATH_NOT_FOUND, "E:\\DVRem.qvf"},
      {ERROR_SHARING_VIOLATION, "E:\\DVRem000.qvf"},
      {ERROR_ACCESS_DENIED, "E:\\DVRem000.qvf"},
  };
  for (auto& c : cases) {
    std::u16string probed;
    std::u16string name = ContainerCandidate(u"E:", [&](const std::u16string& p) {
      probed = p;
      return c.err;
    });
    EXPECT_EQ(Narrow(probed), "E:\\DVRem000.qvf");
    EXPECT_EQ(Narrow(name), c.name) << c.err;
  }
  EXPECT_EQ(SectorSizeForDriveType(5), 2048u);  // CD-ROM
  EXPECT_EQ(SectorSizeForDriveType(2), 512u);   // removable
  EXPECT_EQ(SectorSizeForDriveType(3), 512u);
}

struct FakePolicies : IPolicyReader {
  std::map<std::pair<bool, std::u16string>, uint32_t> values;
  std::vector<std::u16string> gpos;
  int reads = 0;
  uint32_t ReadDword(bool hkcu, const std::u16string& key, const std::u16string& value) override {
    ++reads;
    auto it = values.find({hkcu, key + u"|" + value});
    return it == values.end() ? 0 : it->second;
  }
  std::vector<std::u16string> SubKeys(bool hkcu, const std::u16string&) override {
    return hkcu ? gpos : std::vector<std::u16string>{};
  }
};

TEST(OpenDecisions, HostWriteProtectionPolicies) {
  const std::u16string rsd = u"Software\\Policies\\Microsoft\\Windows\\RemovableStorageDevices\\";
  struct { bool hkcu; std::u16string key; } sources[] = {
      {false, u"SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies|WriteProtect"},
      {false, rsd + u"{53f56308-b6bf-11d0-94f2-00a0c91efb8b}|Deny_Write"},
      {false, rsd + u"{6AC27878-A6FA-4155-BA85-F98F491D4F33}|Deny_Write"},
      {false, u"SYSTEM\\CurrentControlSet\\Policies\\Microsoft\\FVE|RDVDenyWriteAccess"},
      {true, u"Software\\Microsoft\\Windows\\CurrentVersion\\Group Policy Objects\\{G1}Machine\\" + rsd +
                 u"{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}|Deny_Write"},
  };
  FakePolicies none;
  none.gpos = {u"{G1}Machine"};
  EXPECT_FALSE(HostWriteProtected(none));
  for (auto& s : sources) {
    FakePolicies p;
    p.gpos = {u"{G0}User", u"{G1}Machine"};
    p.values[{s.hkcu, s.key}] = 1;
    EXPECT_TRUE(HostWriteProtected(p)) << Narrow(s.key);
  }
  // Group policy objects are consulted only when the machine says nothing.
  FakePolicies machine;
  machine.values[{false, u"SYSTEM\\CurrentControlSet\\Control\\StorageDevicePolicies|WriteProtect"}] = 1;
  machine.gpos = {u"a", u"b", u"c"};
  EXPECT_TRUE(HostWriteProtected(machine));
  EXPECT_EQ(machine.reads, 7);
}

}  // namespace
