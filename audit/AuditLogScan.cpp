#include "audit/AuditLogScan.h"

#include <cstring>

#include "platform/Endian.h"

namespace {

// Reads exactly n bytes at the current position; false on a short read.
bool ReadExact(IFilesystem* fs, QXHANDLE h, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    DWORD got = 0;
    if (!fs->ReadFile(h, buf + done, DWORD(n - done), &got) || got == 0) return false;
    done += got;
  }
  return true;
}

}  // namespace

bool ScanAuditLogFile(IFilesystem* fs, QXHANDLE h, CAESLogRecord* rec, const uint8_t* initialIV,
                      const FnAuditRecordSink& onRecord, SAuditScanResult* out) {
  *out = SAuditScanResult();
  out->fileSize = fs->GetFileSize(h);
  LONG high = 0;
  fs->SetFilePointer(h, 0, &high, FILE_BEGIN);
  rec->SetIV(initialIV);

  uint64_t pos = 0;
  std::vector<uint8_t> cipher, plain;
  for (;;) {
    uint64_t left = out->fileSize - pos;
    if (left == 0) {
      out->problem = "the file ends without a trailer";
      return false;
    }
    uint8_t head[kAuditRecordHeaderSize];
    if (left < 4 || !ReadExact(fs, h, head, 4)) {
      out->problem = "the file ends inside an item marker";
      return false;
    }
    uint32_t marker = LoadLE32(head);
    if (marker == kAuditTrailerMarker) {
      uint8_t block[kAuditBlockSize];
      if (left < kAuditTrailerSize || !ReadExact(fs, h, block, sizeof block)) {
        out->problem = "the file ends inside the trailer";
        return false;
      }
      if (!rec->Decrypt(block, sizeof block, &plain)) {
        out->problem = "the trailer cannot be decrypted";
        return false;
      }
      out->trailerFound = true;
      out->trailerOffset = pos;
      out->trailerMatches = plain.size() == kAuditBlockSize && std::memcmp(plain.data(), initialIV, kAuditBlockSize) == 0;
      out->bytesAfterTrailer = left - kAuditTrailerSize;
      if (!out->trailerMatches)
        out->problem = "the trailer does not decrypt to the initial IV";
      else if (out->bytesAfterTrailer)
        out->problem = "bytes follow the trailer";
      return out->Valid();
    }
    if (marker != kAuditRecordMarker) {
      out->problem = "unknown item marker at offset " + std::to_string(pos);
      return false;
    }
    if (left < kAuditRecordHeaderSize || !ReadExact(fs, h, head + 4, 4)) {
      out->problem = "the file ends inside a record header";
      return false;
    }
    uint32_t len = LoadLE32(head + 4);
    if (len == 0 || len % kAuditBlockSize != 0) {
      out->problem = "record length " + std::to_string(len) + " at offset " + std::to_string(pos) +
                     " is not a whole number of blocks";
      return false;
    }
    if (len > left - kAuditRecordHeaderSize) {
      out->problem = "record length " + std::to_string(len) + " at offset " + std::to_string(pos) +
                     " reaches beyond the end of the file";
      return false;
    }
    cipher.resize(len);
    if (!ReadExact(fs, h, cipher.data(), len)) {
      out->problem = "the file ends inside a record";
      return false;
    }
    if (!rec->Decrypt(cipher.data(), len, &plain)) {
      out->problem = "a record cannot be decrypted";
      return false;
    }
    if (onRecord) onRecord(pos, plain);
    ++out->records;
    pos += kAuditRecordHeaderSize + len;
  }
}
