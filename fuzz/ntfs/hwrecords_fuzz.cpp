// The list of hardware records the bus driver returns: any bytes parse
// without reading outside them, into exactly the whole records they hold,
// and a parsed record written back parses to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ntfs/BusHardwareRecord.h"

using namespace Obrisk::AccessToProtectedData;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that any read past it is seen.
  std::vector<uint8_t> bytes(data, data + size);
  std::vector<BusHardwareRecord> records;
  ParseBusHardwareRecords(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &records);
  if (records.size() != size / kHwRecordSize) abort();
  std::vector<uint8_t> again(kHwRecordSize);
  for (const BusHardwareRecord& r : records) {
    if (r.statusText.size() > (kHwStatusTextEnd - kHwOffStatusText) / 2) abort();
    if (r.statusText.find(u'\0') != std::u16string::npos) abort();
    StoreBusHardwareRecord(r, again.data());
    std::vector<BusHardwareRecord> back;
    ParseBusHardwareRecords(again.data(), again.size(), &back);
    if (back.size() != 1) abort();
    const BusHardwareRecord& b = back[0];
    if (b.serial != r.serial || b.secondId != r.secondId || b.driveLetter != r.driveLetter ||
        b.ntStatus != r.ntStatus || b.pnpState != r.pnpState || b.statusText != r.statusText)
      abort();
  }
  return 0;
}
