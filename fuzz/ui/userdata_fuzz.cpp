// The remembered-choices record and the one-byte flags are read from the
// medium, whose bytes anyone may have written: parse, and a parsed record
// must serialise back to a record that parses to the same choices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/UserDataRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  (void)CUserDataRecord::FlagValue(bytes);
  CUserDataRecord record;
  if (!record.Parse(bytes)) return 0;
  CUserDataRecord again;
  if (!again.Parse(record.Serialize())) abort();
  if (again.m_bWipeRemembered != record.m_bWipeRemembered || again.m_bWipeAnswer != record.m_bWipeAnswer ||
      again.m_bUpdateRemembered != record.m_bUpdateRemembered ||
      again.m_bUpdateAnswer != record.m_bUpdateAnswer)
    abort();
  return 0;
}
