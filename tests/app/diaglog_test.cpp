/*
 * Tests the diagnostic log and the printf-style formatter it is built on. Each log test opens a
 * CQxDiagLog on a file in a fresh TempDir, sets the prefix flags, writes, and then reads the file
 * back byte for byte, so the checks cover line-end rewriting, prefixes, continuation of open
 * lines, append and truncate on open, rotation into ".bak", the cut of long messages and whole
 * lines under concurrent writers. A log that was never opened, or whose Open failed, must stay
 * silent and leave the thread's last error unchanged. The closing test checks QxFormat and
 * QxFormatW conversions directly.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TestUtil.h"
#include "app/DiagLog.h"
#include "app/QxFormat.h"
#include "platform/LastError.h"

using apptest::ReadAll;
using apptest::TempDir;

namespace {

// Splits only on "\r\n", so any bare "\n" or "\r" the log failed to rewrite stays inside a line
// and fails the comparison; "a\r\nb\r\n" gives {"a", "b"}, with no empty last element.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0, end;
  while ((end = s.find("\r\n", pos)) != std::string::npos) {
    out.push_back(s.substr(pos, end - pos));
    pos = end + 2;
  }
  // Text after the last CRLF becomes a final line, and empty input gives an empty vector.
  if (pos < s.size()) out.push_back(s.substr(pos));
  return out;
}

// "PID=0x....\tTID=0x....\t" with this process's and thread's ids.
bool HasPidTidPrefix(const std::string& line, const std::string& rest) {
  const size_t p = line.find("PID=0x");
  const size_t t = line.find("\tTID=0x");
  // "PID=0x" is 6 characters, so requiring "\tTID=0x" at p + 10 demands exactly four hex digits of
  // PID.
  if (p == std::string::npos || t != p + 10) return false;
  // The search starts past the tab before "TID", so the tab found is the one ending the TID, and
  // the rest must equal the body exactly.
  const size_t body = line.find('\t', t + 1);
  return body != std::string::npos && line.substr(body + 1) == rest;
}

}  // namespace

TEST(DiagLog, EachLineOfAMessageGetsThePrefixAndCrLf) {
  TempDir dir;
  CQxDiagLog log;
  const std::u16string path = dir.file16("OfflineUtil.log");
  ASSERT_TRUE(log.Open(nullptr, path.c_str(), nullptr));
  // Flags 11 ask for date and time as well as PID and TID, as the checks below confirm.
  log.SetFlags(11);
  // One call with two "\n" yields two prefixed lines; %ws takes a UTF-16 string and is written as
  // UTF-8, so the é becomes C3 A9, and the space before the last "\n" is kept.
  log.Write("first %d\nsecond '%ws' \n", 7, u"w\u00e9");
  const auto lines = Lines(ReadAll(dir.path() / "OfflineUtil.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(HasPidTidPrefix(lines[0], "first 7")) << lines[0];
  EXPECT_TRUE(HasPidTidPrefix(lines[1], "second 'w\xC3\xA9' ")) << lines[1];
  // Date and time come first, ended by " \t" before the ids.
  EXPECT_NE(lines[0].find(" \tPID=0x"), std::string::npos);
  // The first character not being 'P' shows that something precedes the ids.
  EXPECT_NE(lines[0][0], 'P');
}

TEST(DiagLog, LineEndsAndContinuation) {
  struct Case {
    const char* first;
    const char* second;
    const char* expected;  // flags 0: no prefix, so the raw layout shows
  } cases[] = {
      {"a\rb\r\nc\n\rd\n", "", "a\r\nb\r\nc\r\nd\r\n"},
      {"no end ", "continues\n", "no end continues\r\n"},
      {"x\n\ny\n", "", "x\r\n\r\ny\r\n"},
      {"", "", ""},
  };
  // A lone "\r", "\r\n" and "\n\r" each become a single CRLF, while "\n\n" keeps its blank line. A
  // write without a newline leaves the line open for the next write, and empty writes produce no
  // bytes.
  for (const auto& c : cases) {
    // Each case gets its own folder and log, so the outputs cannot mix.
    TempDir dir;
    CQxDiagLog log;
    ASSERT_TRUE(log.Open(nullptr, dir.file16("l.log").c_str(), nullptr));
    log.SetFlags(0);
    log.Write("%s", c.first);
    log.Write("%s", c.second);
    EXPECT_EQ(ReadAll(dir.path() / "l.log"), c.expected) << c.first;
  }
  // With a prefix, the continued line carries only one.
  TempDir dir;
  CQxDiagLog log;
  ASSERT_TRUE(log.Open(nullptr, dir.file16("p.log").c_str(), nullptr));
  // Flags 1 give a prefix that starts with "PID=0x", as the last check shows.
  log.SetFlags(1);
  log.Write("part one, ");
  log.Write("part two\nnext\n");
  const auto lines = Lines(ReadAll(dir.path() / "p.log"));
  ASSERT_EQ(lines.size(), 2u);
  // Everything up to the first tab is the prefix; the two writes share it.
  EXPECT_EQ(lines[0].substr(lines[0].find('\t') + 1), "part one, part two");
  EXPECT_EQ(lines[1].substr(0, 6), "PID=0x");
}

TEST(DiagLog, AppendsToAnExistingFileAndTruncatesOnlyWhenAsked) {
  TempDir dir;
  const auto path = dir.file16("a.log");
  {
    CQxDiagLog log;
    ASSERT_TRUE(log.Open(nullptr, path.c_str(), nullptr));
    log.SetFlags(0);
    log.Write("one\n");
  }
  {
    CQxDiagLog log;
    // Flags are set before Open here, and the file still gets appended to; the truncate flag below
    // is also set before Open, the call at which the file is expected to be emptied.
    log.SetFlags(0);
    ASSERT_TRUE(log.Open(nullptr, path.c_str(), nullptr));
    log.Write("two\n");
  }
  EXPECT_EQ(ReadAll(dir.path() / "a.log"), "one\r\ntwo\r\n");
  CQxDiagLog log;
  log.SetFlags(CQxDiagLog::kFlagTruncateFirst);
  ASSERT_TRUE(log.Open(nullptr, path.c_str(), nullptr));  // unnamed lock: always first
  log.Write("three\n");
  EXPECT_EQ(ReadAll(dir.path() / "a.log"), "three\r\n");
}

TEST(DiagLog, RotatesPast20MiBIntoBak) {
  TempDir dir;
  const auto file = dir.path() / "big.log";
  {
    std::ofstream f(file, std::ios::binary);
    f << "old content\r\n";
  }
  // resize_file pads with zero bytes, so the file sits at exactly kRotateSize.
  std::filesystem::resize_file(file, CQxDiagLog::kRotateSize);
  { std::ofstream bak(dir.path() / "big.log.bak", std::ios::binary); bak << "older backup"; }
  CQxDiagLog log;
  ASSERT_TRUE(log.Open(nullptr, file.u16string().c_str(), nullptr));
  log.SetFlags(0);
  log.Write("still fits");  // lands exactly on the limit plus these bytes
  // At exactly kRotateSize the first write still appended. Now that the file is 10 bytes past the
  // limit, this write first moves the file to ".bak", replacing the old backup, and then writes
  // into a new file.
  log.Write("\nafter\n");
  EXPECT_TRUE(log.IsEnabled());
  const auto bak = dir.path() / "big.log.bak";
  ASSERT_TRUE(std::filesystem::exists(bak));
  // 10 is the length of "still fits".
  EXPECT_EQ(std::filesystem::file_size(bak), CQxDiagLog::kRotateSize + 10);
  EXPECT_EQ(ReadAll(bak).substr(0, 11), "old content");
  // The CRLF that closes the open line is written after rotation, so the new file starts with it.
  EXPECT_EQ(ReadAll(file), "\r\nafter\r\n");
}

TEST(DiagLog, PreservesLastErrorAndStaysSilentWhenDisabled) {
  TempDir dir;
  CQxDiagLog log;
  SetLastError(1234);
  // The log is not open yet, so this write must do nothing and leave the last error untouched.
  log.Write("nothing %d\n", 1);
  EXPECT_EQ(GetLastError(), 1234u);
  const auto missing = dir.file16("no/such/dir/x.log");
  // Open fails because the folder does not exist, and it too leaves the last error unchanged.
  EXPECT_FALSE(log.Open(nullptr, missing.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_FALSE(log.IsEnabled());
  ASSERT_TRUE(log.Open(nullptr, dir.file16("e.log").c_str(), nullptr));
  SetLastError(87);
  log.Write("text\n");
  EXPECT_EQ(GetLastError(), 87u);
  // An enable value that cannot be read keeps the log off.
  CQxDiagLog gated;
  // The first argument names an enable value; when it cannot be read, Open returns false without
  // creating the file.
  EXPECT_FALSE(gated.Open(u"HKLM\\SOFTWARE\\Tarnwell\\NoSuchKey\\Enabled", dir.file16("g.log").c_str(), nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "g.log"));
}

TEST(DiagLog, LongMessagesAreCutAt4095Bytes) {
  TempDir dir;
  CQxDiagLog log;
  ASSERT_TRUE(log.Open(nullptr, dir.file16("c.log").c_str(), nullptr));
  log.SetFlags(0);
  std::string big(6000, 'z');
  log.Write("%s", big.c_str());
  // The formatted message is cut to its first 4095 bytes, and with no newline nothing further is
  // added.
  EXPECT_EQ(ReadAll(dir.path() / "c.log"), std::string(4095, 'z'));
}

TEST(DiagLog, ConcurrentWritersKeepLinesWhole) {
  TempDir dir;
  CQxDiagLog log;
  ASSERT_TRUE(log.Open(nullptr, dir.file16("t.log").c_str(), nullptr));
  // Flags 2 give a prefix that starts with "TID=0x".
  log.SetFlags(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.Write("[T%d] line %d of a message \n", t, i);
    });
  for (auto& th : threads) th.join();
  const auto lines = Lines(ReadAll(dir.path() / "t.log"));
  // 4 threads × 200 writes = 800 lines; each one must begin with its prefix, hold its body and end
  // with " message ", so no write was split by another.
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) {
    ASSERT_EQ(l.substr(0, 6), "TID=0x") << l;
    ASSERT_NE(l.find("] line "), std::string::npos) << l;
    ASSERT_EQ(l.substr(l.size() - 9), " message ") << l;
  }
}

TEST(QxFormat, ConversionsOfTheLogAndTheMessages) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {[] { char b[64]; QxFormat(b, sizeof b, "PID=0x%4.4x|%d|%u|%X", 0x1a, -5, 7u, 0xbeefu); return std::string(b); }(),
       "PID=0x001a|-5|7|BEEF"},
      {[] { char b[64]; QxFormat(b, sizeof b, "'%ws' %s %%", u"\u4e2d", "a"); return std::string(b); }(),
       "'\xE4\xB8\xAD' a %"},
      {[] { char b[64]; QxFormat(b, sizeof b, "%I64d %lld %5s|%-3d|", -1ll, 1ll << 40, "ab", 4); return std::string(b); }(),
       "-1 1099511627776    ab|4  |"},
      {[] { char b[64]; QxFormat(b, sizeof b, "%ws %S", (const char16_t*)nullptr, u"x"); return std::string(b); }(),
       "(null) x"},
      {[] { char b[6]; QxFormat(b, sizeof b, "%s", "abcdefgh"); return std::string(b); }(), "abcde"},
  };
  // "%4.4x" zero-pads to four hex digits, "%X" is upper case, "%ws" becomes UTF-8, "%I64d" and
  // "%lld" take 64-bit values, "%5s" right-aligns and "%-3d" left-aligns. A null "%ws" prints
  // "(null)", "%S" also takes UTF-16, and a 6-byte buffer keeps 5 characters plus the terminator.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // In the wide form, "%s" takes UTF-16 and "%hs" takes a narrow string.
  EXPECT_EQ(QxFormatW(u"%s has %i items, %hs", u"caf\u00e9", 9, "x"), u"caf\u00e9 has 9 items, x");
  // "%2.2d" zero-pads 5 to "05".
  EXPECT_EQ(QxFormatW(u"%4d.%2.2ds", 3, 5), u"   3.05s");
}
