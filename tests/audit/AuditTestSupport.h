// Shared helpers of the audit log tests: the crypto provider started once,
// diagnostic lines captured, and the log file taken apart independently of
// the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MemoryFilesystem.h"
#include "audit/AuditDiag.h"
#include "audit/AuditLogLayout.h"

// Captures the audit diagnostic lines of one test.
class CDiagCapture {
 public:
  CDiagCapture();
  ~CDiagCapture();
  std::vector<std::string> m_vLog;    // AUDIT_DIAG_LOG lines
  std::vector<std::string> m_vDebug;  // AUDIT_DIAG_DEBUG lines
  bool HasLine(const std::string& line) const;

 private:
  PFN_AUDIT_DIAG m_pfnPrev;
};

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::vector<uint8_t>& LogFile();
  bool HasLogFile() const;
  CMemoryFilesystem m_fs;
  CDiagCapture m_diag;
};

// One item of a log file as laid out on the medium.
struct SRawItem {
  uint32_t marker;
  std::vector<uint8_t> cipher;
};
// Splits a well-formed log file into items; fails the test on a bad layout.
std::vector<SRawItem> SplitLog(const std::vector<uint8_t>& file);
// Decrypts bytes with AES-128-CBC in one call (no padding removed).
std::vector<uint8_t> CbcDecrypt(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& cipher);
// Records and trailer of a log file decrypted as one chain from the initial IV
// kept in "AESLOG_DATA" of fs: the record texts, then the trailer block.
void DecryptWholeLog(CMemoryFilesystem& fs, std::vector<std::u16string>* texts, std::vector<uint8_t>* trailer);
