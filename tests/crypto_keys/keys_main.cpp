// Starts the crypto provider and libgcrypt (the oracle) once for all tests.
#include "KeyTestUtil.h"

static ::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new CProviderEnvironment);
