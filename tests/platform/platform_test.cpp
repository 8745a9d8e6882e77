/*
 * Unit checks for the platform layer: UTF-8/UTF-16 conversion with U+FFFD replacement,
 * FILETIME/SYSTEMTIME conversion both ways, per-thread last-error storage with a restoring scope
 * guard, and little-endian loads and stores.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/Utf.h"

TEST(Utf, RoundTripsAndReplacesInvalid) {
  const std::string s = u8"Ab\u00e9\u4e2d\U0001F600";
  std::u16string w = Utf8ToUtf16(s);
  EXPECT_EQ(w, u"Ab\u00e9\u4e2d\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(w), s);
  // Truncated sequence, overlong form, lone surrogate.
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  // An overlong two-byte form yields one replacement per byte, not one for the pair.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Clock, CalendarConversionsMatchKnownValues) {
  struct Case {
    uint64_t ft;
    WORD y, mo, d, h, mi, s, dow;
  } cases[] = {
      {0, 1601, 1, 1, 0, 0, 0, 1},
      {kFileTimeUnixEpoch, 1970, 1, 1, 0, 0, 0, 4},
      {133485408000000000ull, 2024, 1, 1, 0, 0, 0, 1},
      {131011776000000000ull, 2016, 2, 29, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SYSTEMTIME st{};
    // Each case converts forward and then back, so the round trip must reproduce the exact tick
    // count.
    ASSERT_TRUE(QxFileTimeToSystemTime(U64ToFileTime(c.ft), &st));
    EXPECT_EQ(st.wYear, c.y);
    EXPECT_EQ(st.wMonth, c.mo);
    EXPECT_EQ(st.wDay, c.d);
    EXPECT_EQ(st.wDayOfWeek, c.dow) << c.ft;
    FILETIME back;
    ASSERT_TRUE(QxSystemTimeToFileTime(st, &back));
    EXPECT_EQ(FileTimeToU64(back), c.ft);
  }
  // Fields run year, month, day of week, day, so this asks for February 29 in a non-leap year,
  // which must be rejected.
  SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
  FILETIME ft;
  EXPECT_FALSE(QxSystemTimeToFileTime(bad, &ft));
}

TEST(LastError, IsPerThread) {
  DWORD seenByMain = 0;
  std::thread t([&] {
    SetLastError(ERROR_FILE_NOT_FOUND);
    seenByMain = GetLastError();
  });
  SetLastError(ERROR_ACCESS_DENIED);
  // Thread start and join may touch this thread's value; read it first.
  DWORD mine = GetLastError();
  t.join();
  EXPECT_EQ(mine, ERROR_ACCESS_DENIED);
  EXPECT_EQ(seenByMain, ERROR_FILE_NOT_FOUND);
  SetLastError(ERROR_ACCESS_DENIED);
  {
    // Restores the saved error when the scope ends, undoing the 7.
    CQxPreserveLastError keep;
    SetLastError(7);
  }
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Endian, LoadsAndStoresLittleEndian) {
  uint8_t b[8];
  StoreLE64(b, 0x0807060504030201ull);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[7], 8);
  // Bytes 1..4 hold 2, 3, 4, 5; read low byte first, they give 0x05040302.
  EXPECT_EQ(LoadLE32(b + 1), 0x05040302u);
  EXPECT_EQ(LoadLE16(b + 6), 0x0807u);
}
