// Walks an audit log file from its start: every record is decrypted in turn,
// continuing one CBC chain from the initial IV, up to the trailer. Lengths
// are checked against the bytes left in the file before anything is read,
// so outside bytes never make it allocate more than the file holds.
//
// Without a record sink the walk goes by the record headers alone and
// decrypts only the trailer, from the last block of the record before it.
// The verdict is the same either way: whole blocks always decrypt, and the
// chaining value of the trailer is that block whatever the records hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audit/AESLogRecord.h"
#include "media/IFilesystem.h"

struct SAuditScanResult {
  uint64_t fileSize = 0;
  uint32_t records = 0;         // records walked (and decrypted, with a sink)
  bool trailerFound = false;    // the trailer marker and its block were read
  bool trailerMatches = false;  // the trailer decrypts to the initial IV
  uint64_t trailerOffset = 0;   // where the trailer starts, when found
  uint64_t bytesAfterTrailer = 0;
  std::string problem;          // why reading stopped early; empty when the trailer was reached
  // The chain and the trailer verify and the trailer closes the file.
  bool Valid() const { return trailerFound && trailerMatches && bytesAfterTrailer == 0; }
};

// Called for each record: its offset in the file and its decrypted plaintext.
typedef std::function<void(uint64_t offset, const std::vector<uint8_t>& plaintext)> FnAuditRecordSink;

// Reads the open file h from offset 0. rec must hold the log key; its IV is
// set to initialIV first and is the running chaining value afterwards. A
// null onRecord walks without decrypting the records (see above).
// Returns out->Valid().
bool ScanAuditLogFile(IFilesystem* fs, QXHANDLE h, CAESLogRecord* rec, const uint8_t* initialIV,
                      const FnAuditRecordSink& onRecord, SAuditScanResult* out);
