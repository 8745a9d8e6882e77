// Password policy: stored text, keys and defaults, character ranges, simple
// check and rule engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/keyblob/PropertyStream.h"
#include "crypto/policy/Base64.h"
#include "crypto/policy/PasswordPolicy.h"

typedef std::vector<uint8_t> Bytes;

// Policies are stored as the Base64 text of a property stream; this builds that text from a tree.
static Bytes PolicyText(const CPropertyNode& root) {
  QxSecureBytes s;
  EXPECT_EQ(CPropertyStreamWriter::WriteNode(root, &s), QX_S_OK);
  return QxEncodePolicyStream(Bytes(s.begin(), s.end()));
}

// A parse failure is reported through the EXPECT, and a default-constructed policy is returned.
static PasswordPolicy Parse(const CPropertyNode& root) {
  Bytes t = PolicyText(root);
  PasswordPolicy p;
  EXPECT_TRUE(QxParsePasswordPolicy(t.data(), t.size(), &p));
  return p;
}

// Passes empty strings for both name arguments.
static bool Meets(const PasswordPolicy& p, const std::u16string& pw) {
  return QxPasswordMeetsPolicy(p, pw.data(), pw.size(), u"", u"");
}

TEST(Base64, DecodeWithSkipsAndPadding) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"TWFu", true, "Man"},
      {"TW\r\nF u\t", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"TQ", true, "M"},
      {"TQ== \n", true, "M"},
      {"T", false, ""},
      {"TQ==TQ==", false, ""},
      {"TW-u", false, ""},
      {"TWFu\x01", false, ""},
      {"////", true, "\xff\xff\xff"},
  };
  // Whitespace, including CR, LF and tabs, is skipped anywhere and padding is optional, but a
  // single character, data after padding, '-' or a control byte fail.
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(QxBase64Decode(c.text, std::strlen(c.text), &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
  }
  Bytes enc;
  const uint8_t m[] = {'M', 'a'};
  // Encoding pads to a multiple of four characters: two bytes give "TWE=".
  QxBase64Encode(m, 2, &enc);
  EXPECT_EQ(std::string(enc.begin(), enc.end()), "TWE=");
}

TEST(CharacterRanges, Syntax) {
  struct Case {
    std::u16string text;
    bool ok;
    size_t groups;
  } cases[] = {
      {u"0-\t!-~", true, 1},
      {u"2\tA-Z\n1\t0-9", true, 2},
      {u"2\tA-Z\n", true, 1},
      {u"  3-5  \tabc", true, 1},
      {u"3 - 5\tabc", false, 0},
      {u"2 A-Z", false, 0},
      {u"2\tA-Z\n\n1\t0-9", false, 0},
      {u"1\tA-", false, 0},
      {u"1\tA-\nB", false, 0},
      {u"\t-x-z", true, 1},
  };
  // Each line is a count, a tab, then characters or ranges; by the cases, "2" sets only a minimum
  // and "0-" leaves the maximum open; spaces may surround the count but not sit inside it, the tab
  // is required, and a blank line between groups or a dangling "A-" fails.
  for (const Case& c : cases) {
    std::vector<CharRangeGroup> g;
    EXPECT_EQ(QxParseCharacterRanges(c.text, &g), c.ok);
    if (c.ok) {
      EXPECT_EQ(g.size(), c.groups);
    }
  }
  std::vector<CharRangeGroup> g;
  ASSERT_TRUE(QxParseCharacterRanges(u"0-\t!-~", &g));
  EXPECT_EQ(g[0].minCount, 0u);
  EXPECT_EQ(g[0].maxCount, kRangeNoMaximum);
  ASSERT_EQ(g[0].ranges.size(), 1u);
  EXPECT_EQ(g[0].ranges[0].first, u'!');
  EXPECT_EQ(g[0].ranges[0].last, u'~');
  // Each single character becomes its own range, so "abc" gives three.
  ASSERT_TRUE(QxParseCharacterRanges(u"  3-5  \tabc", &g));
  EXPECT_EQ(g[0].minCount, 3u);
  EXPECT_EQ(g[0].maxCount, 5u);
  EXPECT_EQ(g[0].ranges.size(), 3u);
  // A leading '-' is literal, so "-x-z" gives '-' and then x..z.
  ASSERT_TRUE(QxParseCharacterRanges(u"\t-x-z", &g));
  ASSERT_EQ(g[0].ranges.size(), 2u);  // "-" itself, then x..z
  EXPECT_EQ(g[0].ranges[0].first, u'-');
  EXPECT_EQ(g[0].ranges[1].last, u'z');
}

TEST(PasswordPolicy, DefaultsForNoPolicy) {
  PasswordPolicy p;
  ASSERT_TRUE(QxParsePasswordPolicy(nullptr, 0, &p));
  // With no policy, the temporary lock is 300 seconds and the retry and lock limits are 0.
  EXPECT_EQ(p.TempLockTime, 300u);
  EXPECT_EQ(p.RetryAttempts, 0);
  EXPECT_EQ(p.LockAttempts, 0);
  EXPECT_FALSE(p.UserData);
  ASSERT_EQ(p.Groups.size(), 1u);
  // Characters outside every group are allowed; the default has no minimum.
  EXPECT_TRUE(Meets(p, u"\u00e4\u00f6"));
  const uint8_t junk[] = "not base64!";
  EXPECT_FALSE(QxParsePasswordPolicy(junk, sizeof(junk) - 1, &p));
  const uint8_t notStream[] = "TWFu";
  // Valid Base64 ("Man") that is not a property stream also fails.
  EXPECT_FALSE(QxParsePasswordPolicy(notStream, 4, &p));
}

TEST(PasswordPolicy, RootKeysAndTwoRangeGroups) {
  CPropertyNode root;
  root.SetInt("MinPassLen", 4);
  root.SetInt("MaxPassLen", 10);
  root.SetText("CharacterRanges", u"2\tA-Z\n1\t0-9");
  root.SetText("Vantrix/PasswordNote", u"Two capitals and a digit");
  // BlockSec under the subkey supplies TempLockTime.
  root.SetInt("Vantrix/BlockSec", 60);
  root.SetInt("Vantrix/RetryAttempts", 3);
  root.SetInt("Vantrix/LockAttempts", 5);
  PasswordPolicy p = Parse(root);
  EXPECT_EQ(p.PasswordNote, u"Two capitals and a digit");
  EXPECT_EQ(p.TempLockTime, 60u);
  EXPECT_EQ(p.RetryAttempts, 3);
  EXPECT_EQ(p.LockAttempts, 5);
  struct Case {
    std::u16string pw;
    bool ok;
  } cases[] = {
      {u"ABc1", true},           {u"ABCDEFGHI1", true}, {u"Abc1", false},      {u"ABcd", false},
      {u"AB1", false},           {u"ABCDEFGHI12", false}, {u"zyAxB9", true}, {u"ABCDEFGHIJ", false},
  };
  // Length 4..10, at least two capitals and one digit: "Abc1" has one capital, "AB1" is too short,
  // "ABCDEFGHI12" is too long and "ABCDEFGHIJ" lacks a digit; "zyAxB9" shows that other characters
  // are allowed.
  for (const Case& c : cases) EXPECT_EQ(Meets(p, c.pw), c.ok) << std::string(c.pw.begin(), c.pw.end());

  // A space in place of the tab makes the whole policy fail to parse.
  root.SetText("CharacterRanges", u"2 A-Z");
  Bytes bad = PolicyText(root);
  EXPECT_FALSE(QxParsePasswordPolicy(bad.data(), bad.size(), &p));
  // Empty range text falls back to the single default group.
  root.SetText("CharacterRanges", u"");
  p = Parse(root);
  EXPECT_EQ(p.Groups.size(), 1u);
}

TEST(PasswordPolicy, RangeMaximumAndReversedRange) {
  CPropertyNode root;
  // The reversed range 9-0 still covers the digits: "abc5", with one digit, meets the 0-1 limit,
  // and "a55", with two, does not.
  root.SetText("CharacterRanges", u"0-1\t9-0");
  PasswordPolicy p = Parse(root);
  EXPECT_TRUE(Meets(p, u"abc5"));
  EXPECT_FALSE(Meets(p, u"a55"));
}

TEST(PasswordPolicy, UserDataEnforceFlags) {
  struct Case {
    CPropertyValue enforce;
    uint32_t lockSeconds;
  } cases[] = {
      {CPropertyValue::FromText(u"yes"), 300},  {CPropertyValue::FromText(u"No"), 0},
      {CPropertyValue::FromText(u"TRUE"), 300}, {CPropertyValue::FromText(u"2"), 300},
      {CPropertyValue::FromInt(1), 300},        {CPropertyValue::FromInt(0), 0},
      {CPropertyValue::FromBytes((const uint8_t*)"\x01", 1), 300},
      {CPropertyValue::FromBytes((const uint8_t*)"\x00", 1), 0},
  };
  // With a UserData node, BlockSec 999 is ignored; the lock time is 300 when EnforceTempLockTime
  // is true in any form ("yes", "TRUE", "2", 1, byte 1) and 0 otherwise, whatever
  // UserData/TempLockTime holds, and the retry and lock limits stay -1.
  for (const Case& c : cases) {
    CPropertyNode root;
    root.SetInt("Vantrix/BlockSec", 999);
    root.FindPath("UserData/EnforceTempLockTime", true)->SetValue(c.enforce);
    root.SetInt("UserData/TempLockTime", 5);
    PasswordPolicy p = Parse(root);
    EXPECT_TRUE(p.UserData);
    EXPECT_EQ(p.TempLockTime, c.lockSeconds);
    EXPECT_EQ(p.RetryAttempts, -1);
    EXPECT_EQ(p.LockAttempts, -1);
  }
  CPropertyNode root;
  root.SetInt("MinPassLen", 3);
  root.SetInt("UserData/flagsParsed", 0x80);
  root.SetInt("UserData/EnforceTempLogonMax", 1);
  root.SetInt("UserData/TempLogonMax", 4);
  root.SetText("UserData/EnforceFailedLogonMax", u"Yes");
  root.SetInt("UserData/FailedLogonMax", 9);
  PasswordPolicy p = Parse(root);
  // Enforced TempLogonMax and FailedLogonMax supply the retry and lock limits.
  EXPECT_EQ(p.RetryAttempts, 4);
  EXPECT_EQ(p.LockAttempts, 9);
  // The root MinPassLen applies until UserData/minLength overrides it.
  EXPECT_EQ(p.MinLen, 3u);
  EXPECT_EQ(p.RuleFlags, 0x80u);
  root.SetInt("UserData/minLength", 8);
  EXPECT_EQ(Parse(root).MinLen, 8u);
}

struct CRefusingHistory : KX::PasswordRules::CHistoryValidator {
  // Refuses every password, so the history rule always reports a violation.
  bool Check(const char16_t*, size_t) override { return false; }
};

TEST(PasswordPolicy, RuleEngine) {
  struct Case {
    uint32_t flags;
    std::u16string pw;
    uint32_t violated;
  } cases[] = {
      {0x1, u"abc", 0x1},          {0x1, u"ab{c", 0},         {0x1, u"a@", 0},
      {0x2, u"abc", 0x2},          {0x2, u"a1", 0},           {0x4 | 0x8, u"abc", 0x4},
      {0x4 | 0x8, u"ABC", 0x8},    {0x40, u"aaab", 0x40},     {0x40, u"aabb", 0},
      {0x1000, u"aabb", 0x1000},   {0x1000, u"abab", 0},      {0x80, u"abcde", 0x80},
      {0x80, u"abcdef", 0},        {0x100, u"abcdefghi", 0x100}, {0x100, u"abcdefgh", 0},
      {0x10 | 0x20, u"bob", 0},    {0x400 | 0x800, u"x", 0},
      // complexity: at least 6 characters and three of the four classes
      {0x200 | 0x1, u"Abcde1", 0},  {0x200, u"abcdef1", 0x200}, {0x200, u"Ab1!", 0x200},
      {0x200, u"ab!1cd", 0},
  };
  // Limits 6..8 apply to every case; by these cases, 0x80 marks a password shorter than MinLen and
  // 0x100 one longer than MaxLen.
  for (const Case& c : cases) {
    PasswordPolicy p;
    p.UserData = true;
    p.RuleFlags = c.flags;
    p.MinLen = 6;
    p.MaxLen = 8;
    VLTCryptoNS::MyHistoryValidator h;
    VLTCryptoNS::MyChangeIntervalValidator i;
    EXPECT_EQ(QxPasswordRuleViolations(p, c.pw.data(), c.pw.size(), u"", u"", &h, &i), c.violated)
        << std::hex << c.flags << " " << std::string(c.pw.begin(), c.pw.end());
  }
  PasswordPolicy p;
  p.UserData = true;
  p.RuleFlags = 0x10 | 0x20 | 0x400 | 0x800;
  std::u16string pw = u"xBobsy";
  // Null validators count as violations and add 0x400 and 0x800 (0xC00); "bobs" inside "xBobsy"
  // matches in any case and sets 0x10.
  EXPECT_EQ(QxPasswordRuleViolations(p, pw.data(), pw.size(), u"bobs", u"", nullptr, nullptr), 0x10u | 0xC00u);
  pw = u"xbobyy";
  // The second name "yb" sets 0x20 even though the password does not contain it literally.
  EXPECT_EQ(QxPasswordRuleViolations(p, pw.data(), pw.size(), u"", u"yb", nullptr, nullptr), 0x20u | 0xC00u);
  CRefusingHistory refuse;
  VLTCryptoNS::MyChangeIntervalValidator ok;
  p.RuleFlags = 0x400 | 0x800;
  // A refusing history validator gives 0x400 alone when the interval validator accepts.
  EXPECT_EQ(QxPasswordRuleViolations(p, pw.data(), pw.size(), u"", u"", &refuse, &ok), 0x400u);
}

TEST(PasswordPolicy, CheckNewPasswordUsesTheRuleEngineWithUserData) {
  CPropertyNode root;
  root.SetInt("UserData/flagsParsed", 0x200);
  Bytes t = PolicyText(root);
  std::u16string good = u"Abcde1", bad = u"abcdef1";
  // flagsParsed 0x200 under UserData sends the check through the rule engine, so complexity
  // decides and "abcdef1" fails.
  EXPECT_TRUE(QxCheckNewPassword(t.data(), t.size(), good.data(), good.size(), nullptr, nullptr));
  EXPECT_FALSE(QxCheckNewPassword(t.data(), t.size(), bad.data(), bad.size(), nullptr, nullptr));
  // A remembered reference name keeps applying to later calls without one.
  std::u16string named = u"Alice1x";
  EXPECT_FALSE(QxCheckNewPassword(t.data(), t.size(), named.data(), named.size(), u"alice", nullptr));
  // A null reference name reuses "alice" from the call before; the empty name in the next call
  // clears it.
  EXPECT_FALSE(QxCheckNewPassword(t.data(), t.size(), named.data(), named.size(), nullptr, nullptr));
  EXPECT_TRUE(QxCheckNewPassword(t.data(), t.size(), named.data(), named.size(), u"", nullptr));
}
