// Windows without quasarlib.dll: start-up fails with its log line and the
// provider stays switched off, without crashing.
#include <gtest/gtest.h>

#include "crypto/quasarlib/QuasarLib.h"
#include "tests/crypto_provider/TestUtil.h"

TEST(ProviderWithoutLibrary, StartUpFailsAndEverythingRefuses) {
  LogCapture log;
  EXPECT_EQ(0, c_loader_Init());
  EXPECT_TRUE(log.Has("'c_loader_Init'"));
  EXPECT_TRUE(log.Has("'c_loader_Init' failed with SEH. Is quasrlib.dll unavailable?"));
  EXPECT_EQ(kCryptoStatusNotStarted, c_GetStatus());
  EXPECT_EQ(0, c_loader_Init()) << "retrying does not help while the file is missing";

  uint8_t key[16] = {0}, buf[32] = {0};
  CQxCipherPair* pair = nullptr;
  EXPECT_EQ(0, c_AESInit(key, 16, key, 16, &pair));
  EXPECT_EQ(0, c_PRNGReadBytes(nullptr, buf, 16));
  EXPECT_EQ(1, c_PRNGThreadExit());
  // Direct library calls fail cleanly too.
  uint32_t len = sizeof buf;
  EXPECT_EQ(CRYPT_ERROR_UNAVAILABLE, cryptAesKeyWrap(buf, &len, key, 16, key, 16));
  EXPECT_NE(CRYPT_OK, cryptRdRandReadBytes(buf, 16));
}
