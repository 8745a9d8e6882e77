/*
 * Tests message-box helpers, the uninstall switch and the client pipe request. The icon, the
 * button list and the escape result all come from a single flag word. CPipeRequest is driven
 * through TransactOver against CScriptedStream, which records every byte written and plays back a
 * scripted 16-byte header plus payload, so the wire layout, reply lengths and each write or read
 * failure can be checked without a real pipe.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "app/ClientPipe.h"
#include "app/CommandLine.h"
#include "app/MessageText.h"

// Only the listed values pick Question, Warning or Information, and 0x44 still gives Information,
// so the low bits do not affect the icon; 0 and 0x50 fall back to Error.
TEST(MessageText, IconsFromTheFlagWord) {
  EXPECT_EQ(QxIconForFlags(0x10), QxMessageIcon::Error);
  EXPECT_EQ(QxIconForFlags(0x20), QxMessageIcon::Question);
  EXPECT_EQ(QxIconForFlags(0x30), QxMessageIcon::Warning);
  EXPECT_EQ(QxIconForFlags(0x44), QxMessageIcon::Information);
  EXPECT_EQ(QxIconForFlags(0x00), QxMessageIcon::Error);
  EXPECT_EQ(QxIconForFlags(0x50), QxMessageIcon::Error);
}

TEST(MessageText, ButtonsPerTypeRightToLeft) {
  auto keys = [](uint32_t flags) {
    std::vector<std::u16string> out;
    for (const auto& b : QxButtonsForFlags(flags)) out.push_back(b.key);
    return out;
  };
  using V = std::vector<std::u16string>;
  // 0x10 gives the same buttons as type 0, and 0x23 the same as type 3, so the icon bits do not
  // change the buttons.
  EXPECT_EQ(keys(0x10), V{u"$IDS_OK"});
  EXPECT_EQ(keys(1), (V{u"$IDS_CANCEL", u"$IDS_OK"}));
  EXPECT_EQ(keys(2), (V{u"$IDS_IGNORE", u"$IDS_RETRY", u"$IDS_ABORT"}));
  EXPECT_EQ(keys(0x23), (V{u"$IDS_CANCEL", u"$IDS_NO", u"$IDS_YES"}));
  EXPECT_EQ(keys(4), (V{u"$IDS_NO", u"$IDS_YES"}));
  EXPECT_EQ(keys(5), (V{u"$IDS_CANCEL", u"$IDS_RETRY"}));
  EXPECT_EQ(keys(6), (V{u"$IDS_CONTINUE", u"$IDS_RETRY", u"$IDS_CANCEL"}));
  EXPECT_EQ(keys(9), (V{u"$IDS_IGNORE", u"$IDS_CANCEL"}));
  // Types 7 and 8 produce no buttons.
  EXPECT_TRUE(keys(7).empty());
  EXPECT_TRUE(keys(8).empty());
  // The middle button of type 6 carries kQxIdTryAgain as its result.
  EXPECT_EQ(QxButtonsForFlags(6)[1].result, kQxIdTryAgain);
  EXPECT_EQ(QxEscapeResultForFlags(0), kQxIdOk);
  EXPECT_EQ(QxEscapeResultForFlags(1), kQxIdCancel);
  // Types 4 and 2 have no escape result, so 0 comes back.
  EXPECT_EQ(QxEscapeResultForFlags(4), 0);
  EXPECT_EQ(QxEscapeResultForFlags(2), 0);
}

TEST(MessageText, ErrorTextOnlyWhenAskedAndMeaningful) {
  // The system text has its trailing CRLF stripped and is joined after a "\n".
  EXPECT_EQ(QxComposeMessage(u"Text", true, 5, u"Access is denied.\r\n"), u"Text\nAccess is denied.");
  EXPECT_EQ(QxComposeMessage(u"Text", false, 5, u"Access is denied.\r\n"), u"Text");
  EXPECT_EQ(QxComposeMessage(u"Text", true, 0, u"The operation completed successfully.\r\n"), u"Text");
  // Code 0, code 1223 or not being asked all leave the text alone; an empty system text gives
  // "Unknown error" with the code in upper-case hex.
  EXPECT_EQ(QxComposeMessage(u"Text", true, 1223, u"cancelled"), u"Text");
  EXPECT_EQ(QxComposeMessage(u"Text", true, 0xE0001234, u""), u"Text\nUnknown error (0xE0001234)");
}

TEST(CommandLine, UninstallSwitch) {
  // The argument must begin with '-' followed by 'u' or 'U'; anything after that, such as
  // "ninstall now", is ignored.
  EXPECT_TRUE(QxIsUninstallSwitch(u"-u"));
  EXPECT_TRUE(QxIsUninstallSwitch(u"-Uninstall now"));
  EXPECT_FALSE(QxIsUninstallSwitch(u"/u"));
  EXPECT_FALSE(QxIsUninstallSwitch(u"-x"));
  EXPECT_FALSE(QxIsUninstallSwitch(u""));
  EXPECT_FALSE(QxIsUninstallSwitch(u"-"));
  // A leading space, a '/' or a null pointer fails.
  EXPECT_FALSE(QxIsUninstallSwitch(u" -u"));
  EXPECT_FALSE(QxIsUninstallSwitch(nullptr));
}

namespace {
// A scripted peer: records what the request wrote, plays back a reply,
// and can fail at a given write or read.
class CScriptedStream : public IQxPipeStream {
 public:
  // Every byte accepted by Write, in call order.
  std::vector<uint8_t> written;
  // Bytes that Read hands out from the front.
  std::deque<uint8_t> reply;
  // The zero-based call index at which Write or Read fails; -1 never matches.
  int failWrite = -1, failRead = -1;
  int writes = 0, reads = 0;
  bool Write(const void* d, size_t n) override {
    // The counter also advances on the failing call, so later calls get later indices.
    if (writes++ == failWrite) return false;
    written.insert(written.end(), (const uint8_t*)d, (const uint8_t*)d + n);
    return true;
  }
  bool Read(void* d, size_t n) override {
    // A read asking for more bytes than are queued fails and consumes nothing, which models a
    // reply shorter than its header says.
    if (reads++ == failRead || reply.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      static_cast<uint8_t*>(d)[i] = reply.front();
      reply.pop_front();
    }
    return true;
  }
  // Queues four little-endian 32-bit words (cmd, 0xABBA, len, 0) and then the payload as given, so
  // len can disagree with the payload size.
  void Reply(uint32_t cmd, int32_t len, std::vector<uint8_t> payload) {
    const uint32_t f[4] = {cmd, 0xABBA, uint32_t(len), 0};
    for (int i = 0; i < 4; ++i)
      for (int b = 0; b < 4; ++b) reply.push_back(uint8_t(f[i] >> (8 * b)));
    reply.insert(reply.end(), payload.begin(), payload.end());
  }
};
}  // namespace

TEST(ClientPipe, RequestBytesOnTheWire) {
  CScriptedStream s;
  s.Reply(0x141F, 1, {0});
  CPipeRequest r;
  r.SetCommand(kQxPipeCmdOwnsMedium);
  const uint8_t drive = 'E';
  r.SetPayload(&drive, 1);
  ASSERT_TRUE(r.TransactOver(s));
  // The 16-byte header repeats the same four-word layout, with 0x141F as the command and 1 as the
  // payload length, followed by the single payload byte 'E'.
  const std::vector<uint8_t> want = {0x1F, 0x14, 0, 0, 0xBA, 0xAB, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'E'};
  EXPECT_EQ(s.written, want);
  EXPECT_EQ(r.ReplyLength(), 1);
  ASSERT_NE(r.ReplyData(), nullptr);
  EXPECT_EQ(r.ReplyData()[0], 0);
}

TEST(ClientPipe, RepliesAndFailures) {
  struct Case {
    const char* name;
    int32_t len;
    std::vector<uint8_t> payload;
    int failWrite, failRead;
    bool ok;
    int32_t replyLen;
  } cases[] = {
      {"one byte", 1, {'F'}, -1, -1, true, 1},
      {"empty reply", 0, {}, -1, -1, true, 0},
      {"two bytes", 2, {1, 2}, -1, -1, true, 2},
      {"negative length", -4, {}, -1, -1, true, -4},
      {"reply shorter than its header says", 3, {1}, -1, -1, false, 3},
      {"header write fails", 1, {0}, 0, -1, false, 1},
      {"payload write fails", 1, {0}, 1, -1, false, 1},
      {"header read fails", 1, {0}, -1, 0, false, 1},
      {"absurd length refused", 0x7FFFFFFF, {}, -1, -1, false, 0x7FFFFFFF},
  };
  // Only a complete header and a complete payload succeed. A negative length succeeds with nothing
  // read, and a header claiming 3 bytes while only 1 follows fails but still reports 3. failWrite
  // 0 and 1 hit the header and the payload writes, and failRead 0 hits the header read.
  for (const auto& c : cases) {
    CScriptedStream s;
    s.failWrite = c.failWrite;
    s.failRead = c.failRead;
    s.Reply(0x141E, c.len, c.payload);
    CPipeRequest r;
    r.SetCommand(kQxPipeCmdClientDrive);
    const uint8_t drive = 'E';
    r.SetPayload(&drive, 1);
    EXPECT_EQ(r.TransactOver(s), c.ok) << c.name;
    EXPECT_EQ(r.ReplyLength(), c.replyLen) << c.name;
  }
  // Without a payload nothing but the header goes out.
  CScriptedStream s;
  // A request with no payload sends just the 16-byte header, and a zero-length reply leaves
  // ReplyData null.
  s.Reply(5, 0, {});
  CPipeRequest r;
  r.SetCommand(5);
  ASSERT_TRUE(r.TransactOver(s));
  EXPECT_EQ(s.written.size(), 16u);
  EXPECT_EQ(r.ReplyData(), nullptr);
}

// The reply byte is the client's signed character: 0x80-0xFF are negative
// and name no drive; only a positive one does.
TEST(ClientPipe, ReplyByteIsASignedCharacter) {
  struct Case {
    int32_t len;
    std::vector<uint8_t> payload;
    bool one;
    int value;
  } cases[] = {
      {1, {'F'}, true, 'F'}, {1, {0}, true, 0},      {1, {0x7F}, true, 127},
      {1, {0x80}, true, -128}, {1, {0xFF}, true, -1}, {1, {0xC5}, true, -59},
      {2, {'F', 'G'}, false, 0}, {0, {}, false, 0},
  };
  for (const auto& c : cases) {
    CScriptedStream s;
    s.Reply(0x141E, c.len, c.payload);
    CPipeRequest r;
    r.SetCommand(kQxPipeCmdClientDrive);
    ASSERT_TRUE(r.TransactOver(s));
    // v is preset to 1000 and only checked when ReplyChar returns true.
    int v = 1000;
    // ReplyChar succeeds only for a reply of exactly one byte. That byte is sign-extended, so 0xC5
    // = 197 becomes 197 - 256 = -59.
    EXPECT_EQ(r.ReplyChar(&v), c.one) << c.len;
    if (c.one) {
      EXPECT_EQ(v, c.value) << int(c.payload[0]);
    }
  }
}
