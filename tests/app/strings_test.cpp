/*
 * Tests the language text tables and the choice of language. CQxStringTable::Parse reads
 * "$KEY=text" lines with escapes, aliases, continuations and comments, and Lookup adds fallbacks
 * for missing or empty texts. The shipped language files are then checked against every "$KEY"
 * literal found in the sources and against the English file's placeholders. Finally, the language
 * code is chosen from registry values and the UI language, and each code is mapped to a resource
 * id.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "TestUtil.h"
#include "app/LanguageChoice.h"
#include "app/StringTable.h"
#include "platform/Utf.h"

namespace {

// Ignores the result of Parse; the tests check the table's contents instead.
CQxStringTable Parsed(const std::string& text) {
  CQxStringTable t;
  t.Parse(text.data(), text.size());
  return t;
}

// The language files and their resource ids.
const struct {
  const char* file;
  int id;
} kLanguageFiles[] = {
    {"en.txt", 234},    {"fr.txt", 237},    {"ja.txt", 239}, {"fr-CA.txt", 240}, {"zh-CN.txt", 241}, {"zh-TW.txt", 242},
    {"es.txt", 243},    {"it.txt", 244},    {"de.txt", 245}, {"ru.txt", 246},    {"cs.txt", 247},    {"pl.txt", 343},
};

// A failed parse is recorded as a test failure, but the table is still returned so later checks
// can run.
CQxStringTable LoadLanguageFile(const char* name) {
  const std::string text = apptest::ReadAll(apptest::SourceDir() / "resources" / "lang" / name);
  CQxStringTable t;
  EXPECT_TRUE(t.Parse(text.data(), text.size())) << name;
  return t;
}

// printf conversions of a text, in order ("%s", "%i", ...).
std::vector<std::string> Placeholders(const std::u16string& text) {
  std::vector<std::string> out;
  const std::string s = Utf16ToUtf8(text);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    size_t j = i + 1;
    while (j < s.size() && strchr("-+ #0123456789.", s[j])) ++j;
    while (j < s.size() && strchr("hlwI64", s[j])) ++j;
    if (j < s.size()) out.push_back(s.substr(i, j - i + 1));
    // Moving i to the conversion character keeps "%%" from being seen twice.
    i = j;
  }
  return out;
}

// Every "$KEY" literal in the program's sources and resource scripts.
std::set<std::string> KeysUsedInSources() {
  namespace fs = std::filesystem;
  std::set<std::string> keys;
  const fs::path root = apptest::SourceDir();
  // Folders that do not exist are skipped, so a partial tree does not fail the scan.
  for (const char* sub : {"app", "ui", "ntfs", "media", "crypto", "fat", "audit", "tools", "resources"}) {
    if (!fs::exists(root / sub)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / sub)) {
      if (!e.is_regular_file()) continue;
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".rc" && ext != ".rc2" && ext != ".in") continue;
      const std::string text = apptest::ReadAll(e.path());
      // "$KEY" followed by the closing quote, or by "\t" in a menu text.
      for (size_t pos = text.find("\"$"); pos != std::string::npos; pos = text.find("\"$", pos + 1)) {
        size_t end = pos + 2;
        while (end < text.size() && (isalnum((unsigned char)text[end]) || text[end] == '_')) ++end;
        // The name after "$ must be non-empty and end at a quote or a backslash (the "\t" of a
        // menu text). The stored key keeps its '$', so "$IDS_OK" is kept as "$IDS_OK".
        if (end > pos + 2 && end < text.size() && (text[end] == '"' || text[end] == '\\'))
          keys.insert(text.substr(pos + 1, end - pos - 1));
      }
    }
  }
  return keys;
}

}  // namespace

TEST(StringTable, ParsesEntriesEscapesAliasesAndComments) {
  // The BOM is skipped and spaces around keys and values are trimmed. "^$A" copies $A's text, a
  // repeated key replaces the earlier one, and a value splits at its first '='. A trailing
  // backslash joins the next line with its indent dropped, which gives "first second". Lines
  // without '=' or starting with "//" or ";" are ignored, which leaves 7 keys.
  const CQxStringTable t = Parsed(
      "\xEF\xBB\xBF// Common messages\r\n"
      "$A=x\\ny\r\n"
      "   $B   =   spaced text   \r\n"
      "$C=^$A\n"
      "$EMPTY=\n"
      "line without equals sign\n"
      "; a comment = not an entry\n"
      "$D=tab\\there, back\\\\slash, \\\\n\n"
      "$E=first \\\n"
      "   second\n"
      "$B=replaced\n"
      "$F=a=b\n");
  EXPECT_EQ(t.Lookup(u"$A"), u"x\ny");
  EXPECT_EQ(t.Lookup(u"$B"), u"replaced");
  EXPECT_EQ(t.Lookup(u"$C"), u"x\ny");
  EXPECT_EQ(t.Lookup(u"$D"), u"tab\there, back\\slash, \\\n");
  EXPECT_EQ(t.Lookup(u"$E"), u"first second");
  EXPECT_EQ(t.Lookup(u"$F"), u"a=b");
  EXPECT_EQ(t.Size(), 7u);
  EXPECT_FALSE(t.Contains(u"// Common messages"));
  EXPECT_FALSE(t.Contains(u"; a comment"));
}

TEST(StringTable, LookupOfMissingAndEmptyTexts) {
  const CQxStringTable t = Parsed("$EMPTY=\n$X=text\n$ALIAS_OF_EMPTY=^$EMPTY\n");
  // A missing key comes back as itself, or as the given default.
  EXPECT_EQ(t.Lookup(u"$NOT_THERE"), u"$NOT_THERE");
  EXPECT_EQ(t.Lookup(u"$NOT_THERE", u"default"), u"default");
  // An empty text, or an empty default, gives the marker instead.
  EXPECT_EQ(t.Lookup(u"$EMPTY"), u"! Missing translation text '$EMPTY' !");
  EXPECT_EQ(t.Lookup(u"$NOT_THERE", u""), u"! Missing translation text '$NOT_THERE' !");
  // An alias stores the marker it found, not the key.
  EXPECT_EQ(t.Lookup(u"$ALIAS_OF_EMPTY"), u"! Missing translation text '$EMPTY' !");
  // An empty key gives an empty string.
  EXPECT_EQ(t.Lookup(u""), u"");
  // An empty or zero-led text is no language file.
  CQxStringTable empty;
  EXPECT_FALSE(empty.Parse("", 0));
  EXPECT_FALSE(empty.Parse("\0$A=b\n", 6));
  // A multi-byte text survives, and the text ends at a zero byte.
  const std::string utf8 = "$Z=Fran\xC3\xA7" "ais\n$Y=z\n";
  CQxStringTable z;
  // The length covers the zero byte plus the 8 bytes of "$W=late\n", but parsing stops at the zero
  // byte.
  ASSERT_TRUE(z.Parse((utf8 + std::string(1, '\0') + "$W=late\n").data(), utf8.size() + 9));
  EXPECT_EQ(z.Lookup(u"$Z"), u"Fran\u00e7ais");
  EXPECT_FALSE(z.Contains(u"$W"));
}

// Each language must give a non-empty text for every key the sources use, and for every English
// key, with the same placeholders in the same order. Since all English keys must be present, an
// equal size rules out extra keys.
TEST(LanguageFiles, EveryKeyUsedExistsInEveryLanguageWithTheSamePlaceholders) {
  const CQxStringTable english = LoadLanguageFile("en.txt");
  // These lower bounds guard against an empty file or a scan that found nothing.
  EXPECT_GE(english.Size(), 241u);
  const std::set<std::string> used = KeysUsedInSources();
  EXPECT_GT(used.size(), 20u);
  for (const auto& lang : kLanguageFiles) {
    const CQxStringTable t = LoadLanguageFile(lang.file);
    for (const std::string& key : used) {
      const std::u16string k = Utf8ToUtf16(key);
      EXPECT_TRUE(t.Contains(k) && !t.Entries().at(k).empty()) << lang.file << " lacks " << key;
    }
    for (const auto& [key, text] : english.Entries()) {
      auto it = t.Entries().find(key);
      if (it == t.Entries().end() || it->second.empty()) {
        ADD_FAILURE() << lang.file << " lacks " << Utf16ToUtf8(key);
        continue;
      }
      EXPECT_EQ(Placeholders(it->second), Placeholders(text)) << lang.file << " " << Utf16ToUtf8(key);
    }
    EXPECT_EQ(t.Size(), english.Size()) << lang.file << " has keys English does not";
  }
}

TEST(LanguageChoice, RegistryValuesThenUiLanguage) {
  struct Case {
    bool hasLcid;
    uint32_t lcid;
    bool hasLanguage;
    const char* language;
    uint16_t ui;
    const char* code;
    int index;
  } cases[] = {
      {true, 0x40C, false, "", 0x409, "FR", 2},
      {true, 0xC0C, true, "DE", 0x409, "FR", 2},
      {true, 0x10411, false, "", 0x409, "JP", 1},
      {true, 0x415, false, "", 0x409, "PL", 11},
      {true, 0x411, true, "RU", 0x409, "RU", 9},  // not in the table: on to "Language"
      {true, 0x411, false, "", 0x407, "DE", 4},   // then the UI language
      {false, 0, true, "xX", 0x410, "IT", 6},
      {false, 0, true, "XXYY", 0x40C, "FR", 2},
      {false, 0, true, "fr", 0x409, "fr", 0},  // taken unchanged; no row matches
      {false, 0, true, "CZech", 0x409, "CZ", 10},
      {false, 0, false, "", 0xC04, "XX", 0},  // Chinese (Hong Kong)
      {false, 0, false, "", 0x804, "CS", 7},
      {false, 0, false, "", 0x404, "CT", 8},
      {false, 0, false, "", 0xC0C, "CA", 3},
      {false, 0, false, "", 0x80C, "FR", 2},
      {false, 0, false, "", 0x419, "EN", 0},  // Russian UI: English
      {false, 0, false, "", 0x405, "EN", 0},
      {false, 0, false, "", 0x415, "PL", 11},
  };
  // The registry LCID is tried first; when it maps to no row, the Language value is tried, and
  // then the UI language. index receives the table row of the chosen code, and 0 when no row
  // matches.
  for (const auto& c : cases) {
    QxLanguageSources src;
    src.bHasLcid = c.hasLcid;
    src.uLcid = c.lcid;
    src.bHasLanguage = c.hasLanguage;
    src.strLanguage = c.language;
    src.uUiLanguage = c.ui;
    int index = -1;
    EXPECT_EQ(QxChooseLanguageCode(src, &index), c.code) << c.lcid << " " << c.language << " " << c.ui;
    EXPECT_EQ(index, c.index) << c.code;
  }
}

TEST(LanguageChoice, CodesMapToLanguageFiles) {
  struct Case {
    const char* code;
    int id;
  } cases[] = {{"XX", 234}, {"EN", 234}, {"FR", 237}, {"CA", 240}, {"DE", 245}, {"IT", 244}, {"ES", 243},
               {"CS", 241}, {"CT", 242}, {"JP", 239}, {"RU", 246}, {"CZ", 247}, {"PL", 343}, {"fr", 0},
               {"en", 0},   {"E", 0},    {"", 0},     {"ENG", 234}};
  // Only the first two characters count ("ENG" acts as "EN"). Lower-case, one-letter and empty
  // codes give 0, and "XX" maps like "EN".
  for (const auto& c : cases) EXPECT_EQ(QxLanguageResourceId(c.code), c.id) << c.code;
  for (const auto& f : kLanguageFiles) {
    bool known = false;
    // Each shipped language file's resource id must appear in kQxLanguageResourceIds.
    for (int id : kQxLanguageResourceIds) known |= id == f.id;
    EXPECT_TRUE(known) << f.file;
  }
}
