/*
 * Walks the log file item by item and reports how far the chain verified. CLogFileReader buffers
 * reads in 64 KiB pieces and keeps m_filePos at the file offset just past its buffer, so Skip can
 * seek past bytes it never loaded. ScanAuditLogFile keeps its own pos, the offset of the current
 * item, and checks every length against fileSize minus pos before reading. With a sink, each body
 * is decrypted with rec's running chain value. Without one, each body is skipped except its last
 * block, which becomes the chaining value for the trailer.
 */
#include "audit/AuditLogScan.h"

#include <cstring>

#include "platform/Endian.h"

namespace {

// Reads the file front to back in large pieces, so the walk costs a few
// file-system reads rather than three for every record.
class CLogFileReader {
 public:
  CLogFileReader(IFilesystem* fs, QXHANDLE h) : m_pFS(fs), m_h(h), m_buf(kChunk) {}

  // Exactly n bytes at the current position; false on a short read.
  bool Read(uint8_t* out, size_t n) {
    // A request can span chunk boundaries; the buffer is refilled whenever it is drained.
    while (n) {
      if (m_at == m_have && !Fill()) return false;
      size_t take = m_have - m_at < n ? m_have - m_at : n;
      std::memcpy(out, m_buf.data() + m_at, take);
      m_at += take;
      out += take;
      n -= take;
    }
    return true;
  }

  // Moves n bytes on; what is not buffered is passed over with a seek.
  bool Skip(uint64_t n) {
    // Example: with 100 bytes buffered, Skip(4080) drops those 100 and seeks 3980 bytes past
    // m_filePos.
    const size_t buffered = m_have - m_at;
    if (n <= buffered) {
      m_at += size_t(n);
      return true;
    }
    n -= buffered;
    // The buffer is stale after a seek, so it is emptied.
    m_at = m_have = 0;
    m_filePos += n;
    // SetFilePointer takes the position as low and high 32-bit halves; success means it reports
    // back the full 64-bit target.
    LONG high = LONG(uint32_t(m_filePos >> 32));
    return m_pFS->SetFilePointer(m_h, LONG(uint32_t(m_filePos)), &high, FILE_BEGIN) == m_filePos;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  bool Fill() {
    DWORD got = 0;
    // A read of zero bytes is treated as the end of the file, so Read cannot loop forever.
    if (!m_pFS->ReadFile(m_h, m_buf.data(), DWORD(m_buf.size()), &got) || got == 0) return false;
    m_at = 0;
    m_have = got;
    m_filePos += got;
    return true;
  }

  IFilesystem* m_pFS;
  QXHANDLE m_h;
  std::vector<uint8_t> m_buf;
  size_t m_at = 0, m_have = 0;
  uint64_t m_filePos = 0;  // of the end of the buffered bytes
};

}  // namespace

bool ScanAuditLogFile(IFilesystem* fs, QXHANDLE h, CAESLogRecord* rec, const uint8_t* initialIV,
                      const FnAuditRecordSink& onRecord, SAuditScanResult* out) {
  *out = SAuditScanResult();
  out->fileSize = fs->GetFileSize(h);
  LONG high = 0;
  // Rewinding the file and resetting rec's IV let the same rec scan a file again from the start.
  fs->SetFilePointer(h, 0, &high, FILE_BEGIN);
  rec->SetIV(initialIV);
  CLogFileReader reader(fs, h);
  // Without a sink the bodies are not decrypted: the chain only needs the
  // last block of the last record, the trailer's chaining value.
  const bool bodies = bool(onRecord);
  uint8_t chain[kAuditBlockSize];
  std::memcpy(chain, initialIV, sizeof chain);

  uint64_t pos = 0;
  std::vector<uint8_t> cipher, plain;
  for (;;) {
    // Cannot wrap: pos only grows by a header plus a length already checked against left.
    uint64_t left = out->fileSize - pos;
    if (left == 0) {
      out->problem = "the file ends without a trailer";
      return false;
    }
    uint8_t head[kAuditRecordHeaderSize];
    if (left < 4 || !reader.Read(head, 4)) {
      out->problem = "the file ends inside an item marker";
      return false;
    }
    uint32_t marker = LoadLE32(head);
    if (marker == kAuditTrailerMarker) {
      uint8_t block[kAuditBlockSize];
      // The trailer is 20 bytes: the marker and one block.
      if (left < kAuditTrailerSize || !reader.Read(block, sizeof block)) {
        out->problem = "the file ends inside the trailer";
        return false;
      }
      // Without a sink rec's IV was never advanced, so it is set to the last ciphertext block, or
      // to the initial IV when there were no records.
      if (!bodies) rec->SetIV(chain);
      if (!rec->Decrypt(block, sizeof block, &plain)) {
        out->problem = "the trailer cannot be decrypted";
        return false;
      }
      out->trailerFound = true;
      out->trailerOffset = pos;
      // A match needs exactly one 16-byte block equal to the initial IV.
      out->trailerMatches = plain.size() == kAuditBlockSize && std::memcmp(plain.data(), initialIV, kAuditBlockSize) == 0;
      // left counts from the trailer's start; a 100-byte file with the trailer at 60 has left 40,
      // so 20 bytes follow it.
      out->bytesAfterTrailer = left - kAuditTrailerSize;
      if (!out->trailerMatches)
        out->problem = "the trailer does not decrypt to the initial IV";
      else if (out->bytesAfterTrailer)
        out->problem = "bytes follow the trailer";
      // A mismatch is reported ahead of trailing bytes.
      return out->Valid();
    }
    if (marker != kAuditRecordMarker) {
      out->problem = "unknown item marker at offset " + std::to_string(pos);
      return false;
    }
    if (left < kAuditRecordHeaderSize || !reader.Read(head + 4, 4)) {
      out->problem = "the file ends inside a record header";
      return false;
    }
    uint32_t len = LoadLE32(head + 4);
    // Zero is refused as well, so a body always has a last block.
    if (len == 0 || len % kAuditBlockSize != 0) {
      out->problem = "record length " + std::to_string(len) + " at offset " + std::to_string(pos) +
                     " is not a whole number of blocks";
      return false;
    }
    // Compared against left - 8 rather than pos + 8 + len, so a huge len cannot overflow. The
    // check above guarantees left is at least 8.
    if (len > left - kAuditRecordHeaderSize) {
      out->problem = "record length " + std::to_string(len) + " at offset " + std::to_string(pos) +
                     " reaches beyond the end of the file";
      return false;
    }
    if (!bodies) {
      // len is at least 16 here, so the skip count cannot underflow; the block read last is the
      // chaining value.
      if (!reader.Skip(len - kAuditBlockSize) || !reader.Read(chain, sizeof chain)) {
        out->problem = "the file ends inside a record";
        return false;
      }
    } else {
      cipher.resize(len);
      if (!reader.Read(cipher.data(), len)) {
        out->problem = "the file ends inside a record";
        return false;
      }
      if (!rec->Decrypt(cipher.data(), len, &plain)) {
        out->problem = "a record cannot be decrypted";
        return false;
      }
      onRecord(pos, plain);
    }
    ++out->records;
    // pos moves to the next item's marker.
    pos += kAuditRecordHeaderSize + len;
  }
}
