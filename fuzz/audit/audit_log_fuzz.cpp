// Fuzz target: an audit log file of outside bytes on a medium whose key blob
// holds a fixed log key. The reader and ValidateLogFile must agree, and a log
// that verifies must take one more record and still verify.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MemoryFilesystem.h"
#include "audit/AuditLog.h"
#include "audit/AuditLogReader.h"
#include "crypto/provider/CryptoProvider.h"

// The key and initial IV the seed logs were written with.
const uint8_t kFuzzLogData[32] = {0x51, 0x56, 0x46, 0x20, 0x61, 0x75, 0x64, 0x69, 0x74, 0x20, 0x66,
                                  0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                  0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = c_loader_Init() == 1;
  if (!ready) std::abort();

  CMemoryFilesystem fs;
  fs.m_mapBlob[kAuditLogDataName].assign(kFuzzLogData, kFuzzLogData + sizeof kFuzzLogData);
  fs.m_mapFiles[u"\\qxsectormap.hidden"].assign(data, data + size);

  SAuditLogReport report;
  bool verified = ReadAuditLog(&fs, &report);
  (void)FormatAuditLogText(report);
  (void)FormatAuditLogJson(report);

  CAuditLog log(&fs);
  bool valid = log.ValidateLogFile();
  if (valid != verified) std::abort();

  bool added = log.AddRecord(AUDIT_ACTION_COPY_OUT, u"\\in", u"C:\\out", QX_INVALID_HANDLE);
  if (fs.m_nOpenHandles != 0) std::abort();
  if (verified) {
    SAuditLogReport after;
    if (!added || !ReadAuditLog(&fs, &after) || after.records.size() != report.records.size() + 1) std::abort();
  } else if (!added && log.GetCachedCount() != 1) {
    std::abort();  // a refused flush keeps the record
  }
  return 0;
}
