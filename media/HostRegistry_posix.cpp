/*
 * Registry stubs for a host without one: every read fails and every key lists no sub-keys.
 */
#include "media/HostRegistry.h"

bool QxRegReadDword(bool, const std::u16string&, const std::u16string&, uint32_t*) { return false; }
std::vector<std::u16string> QxRegSubKeys(bool, const std::u16string&) { return {}; }
