#include "audit/AuditLog.h"

#include <cstring>

#include "audit/AuditDiag.h"
#include "audit/AuditLogScan.h"
#include "audit/AuditRecordText.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"

namespace {

// The log file is created hidden; back ends that keep no attributes ignore it.
constexpr DWORD kLogFileAttributes = FILE_ATTRIBUTE_HIDDEN;

bool SeekTo(IFilesystem* fs, QXHANDLE h, uint64_t pos) {
  LONG high = LONG(uint32_t(pos >> 32));
  return fs->SetFilePointer(h, LONG(uint32_t(pos)), &high, FILE_BEGIN) == pos;
}

bool ReadAt(IFilesystem* fs, QXHANDLE h, uint64_t pos, uint8_t* buf, DWORD n) {
  if (!SeekTo(fs, h, pos)) return false;
  DWORD got = 0;
  return fs->ReadFile(h, buf, n, &got) && got == n;
}

}  // namespace

CAuditLog::CAuditLog(IFilesystem* fs)
    : m_pFS(fs), m_strFileName(kAuditLogFileName), m_strAppName(kAuditApplicationName), m_nCacheCount(0) {
  std::memset(m_abInitialIV, 0, sizeof m_abInitialIV);
}

CAuditLog::~CAuditLog() { QxSecureZero(m_abInitialIV, sizeof m_abInitialIV); }

bool CAuditLog::ReadLogData(uint8_t* key, uint8_t* iv) {
  FsBlobValue value;
  bool present = m_pFS->GetKeyBlobValue(kAuditLogDataName, &value) && value.bytes.size() == kAuditLogDataSize;
  if (present) {
    std::memcpy(key, value.bytes.data(), kAuditKeySize);
    std::memcpy(iv, value.bytes.data() + kAuditKeySize, kAuditBlockSize);
  }
  QxSecureZero(value.bytes);
  return present;
}

void CAuditLog::DiscardFile(QXHANDLE h) {
  CQxPreserveLastError keep;
  m_pFS->CloseHandle(h);
  m_pFS->DeleteFile(m_strFileName.c_str());
}

QXHANDLE CAuditLog::Open(bool writeThrough) {
  if (!m_pFS) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::Open] Error, m_pFS is NULL \n");
    return QX_INVALID_HANDLE;
  }
  uint8_t key[kAuditKeySize], iv[kAuditBlockSize];
  if (ReadLogData(key, iv)) {
    bool ok = m_LogRecord.Init(key, iv);
    std::memcpy(m_abInitialIV, iv, sizeof m_abInitialIV);
    QxSecureZero(key, sizeof key);
    QxSecureZero(iv, sizeof iv);
    if (!ok) {
      QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::Open] Error, AES initialization FAILED assume AESLOG_DATA exist \n");
      return QX_INVALID_HANDLE;
    }
    // The FAT engine writes through a handle opened for writing unless it is
    // marked for random access.
    QXHANDLE h = m_pFS->CreateFile(m_strFileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING,
                                   kLogFileAttributes | (writeThrough ? 0 : DWORD(FILE_FLAG_RANDOM_ACCESS)));
    if (h == QX_INVALID_HANDLE) {
      QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::Open] Audit log file does not exist so create a new one \n");
      return CreateNew(true);
    }
    return h;
  }
  if (!m_LogRecord.Init(nullptr, nullptr)) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::Open] Error, AES initialization FAILED \n");
    return QX_INVALID_HANDLE;
  }
  return CreateNew(false);
}

QXHANDLE CAuditLog::CreateNew(bool firstRecord) {
  if (!m_pFS) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::CreateNew] Error, m_pFS is NULL \n");
    return QX_INVALID_HANDLE;
  }
  QXHANDLE h = m_pFS->CreateFile(m_strFileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, kLogFileAttributes);
  if (h == QX_INVALID_HANDLE) {
    DWORD err = GetLastError();
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::CreateNew] Error, CreateFile for %s FAILED, err=0x%x \n",
                Utf16ToUtf8(m_strFileName).c_str(), unsigned(err));
    return QX_INVALID_HANDLE;
  }
  // Without a fresh key the record state stays unusable, so nothing is
  // written under a key that AESLOG_DATA does not hold.
  if (!m_LogRecord.Init(nullptr, nullptr)) return h;
  std::memcpy(m_abInitialIV, m_LogRecord.GetIV(), sizeof m_abInitialIV);

  std::vector<uint8_t> data(m_LogRecord.GetKey(), m_LogRecord.GetKey() + kAuditKeySize);
  data.insert(data.end(), m_abInitialIV, m_abInitialIV + kAuditBlockSize);
  bool stored = m_pFS->SetKeyBlobValue(kAuditLogDataName, data);
  QxSecureZero(data);
  if (!stored) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::CreateNew] Error, SetCustomData FAILED \n");
    DiscardFile(h);
    return QX_INVALID_HANDLE;
  }
  if (!firstRecord) return h;
  // The log-started record: empty names, this program, the current time.
  if (!AddRecord(AUDIT_ACTION_LOG_STARTED, u"", u"", h)) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::CreateNew] Error, AddRecord FAILED \n");
    DiscardFile(h);
    return QX_INVALID_HANDLE;
  }
  return h;
}

bool CAuditLog::CacheRecord(int32_t action, const char16_t* firstName, const char16_t* secondName) {
  int64_t now = int64_t(FileTimeToU64(QxNowFileTime()));
  m_lstCache.push_back(FormatAuditRecordText(action, firstName ? firstName : u"", secondName ? secondName : u"",
                                             m_strAppName, now));
  ++m_nCacheCount;
  return true;
}

bool CAuditLog::AddRecordCached(int32_t action, const char16_t* firstName, const char16_t* secondName, QXHANDLE h) {
  CacheRecord(action, firstName, secondName);
  // A full cache goes to the log file; the medium is flushed for it with the
  // next flush of the caller's (FlushCachedRecords, or any flush of the
  // volume), not for every 100 records.
  if (m_nCacheCount >= kAuditCacheFlushCount) return WriteCachedRecords(h, false);
  return true;
}

bool CAuditLog::AddRecord(int32_t action, const char16_t* firstName, const char16_t* secondName, QXHANDLE h) {
  CacheRecord(action, firstName, secondName);
  if (m_nCacheCount >= kAuditCacheFlushCount && !FlushCachedRecords(h)) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::AddRecord] Error, AddRecordCached FAILED \n");
    return false;
  }
  return FlushCachedRecords(h);
}

bool CAuditLog::FlushCachedRecords(QXHANDLE hFile) { return WriteCachedRecords(hFile, true); }

bool CAuditLog::WriteCachedRecords(QXHANDLE hFile, bool flush) {
  if (m_nCacheCount == 0 && !(flush && m_bUnflushed)) return true;
  if (!m_pFS) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::FlushCachedRecords] Error, m_pFS = NULL \n");
    return false;
  }
  bool ownHandle = false;
  if (hFile == QX_INVALID_HANDLE) {
    hFile = Open(flush);
    if (hFile == QX_INVALID_HANDLE) {
      QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::FlushCachedRecords] Error, hFile = INVALID_HANDLE_VALUE \n");
      return false;
    }
    ownHandle = true;
  }
  QxAuditDiag(AUDIT_DIAG_DEBUG, "Running FlushCachedRecords");
  // Records the caller was told are written are on the medium: a close
  // alone waits for no device flush.
  bool ok = m_nCacheCount == 0 || AppendCache(hFile);
  if (ok && m_nCacheCount == 0) m_bUnflushed = true;
  if (ok && flush) {
    ok = m_pFS->FlushFileBuffers(hFile);
    if (ok) m_bUnflushed = false;
  }
  if (ownHandle) m_pFS->CloseHandle(hFile);
  return ok;
}

// Finds where the new records go and the chaining value they continue from:
// before the trailer, after the last ciphertext block. A file shorter than a
// trailer holds no log and is started afresh from the initial IV.
bool CAuditLog::FindAppendPoint(QXHANDLE h, uint64_t* cut, uint8_t* chain) {
  uint64_t size = m_pFS->GetFileSize(h);
  if (size < kAuditTrailerSize) {
    *cut = 0;
    std::memcpy(chain, m_abInitialIV, kAuditBlockSize);
    return true;
  }
  uint8_t marker[4];
  uint64_t trailer = size - kAuditTrailerSize;
  if (!ReadAt(m_pFS, h, trailer, marker, sizeof marker) || LoadLE32(marker) != kAuditTrailerMarker) return false;
  if (trailer == 0) {
    std::memcpy(chain, m_abInitialIV, kAuditBlockSize);  // a log of no records: the chain starts here
  } else if (trailer < kAuditRecordHeaderSize + kAuditBlockSize ||
             !ReadAt(m_pFS, h, trailer - kAuditBlockSize, chain, kAuditBlockSize)) {
    return false;
  }
  *cut = trailer;
  return true;
}

bool CAuditLog::AppendCache(QXHANDLE h) {
  uint64_t cut = 0;
  uint8_t chain[kAuditBlockSize];
  if (!FindAppendPoint(h, &cut, chain)) return false;
  m_LogRecord.SetIV(chain);

  // Everything is encrypted before the file is touched, so a cipher failure
  // leaves the log as it was and the records in the cache.
  std::vector<uint8_t> batch, cipher;
  uint8_t head[kAuditRecordHeaderSize];
  for (const auto& text : m_lstCache) {
    std::vector<uint8_t> plain = AuditRecordPlaintext(text);
    if (!m_LogRecord.Encrypt(plain.data(), plain.size(), &cipher)) return false;
    StoreLE32(head, kAuditRecordMarker);
    StoreLE32(head + 4, uint32_t(cipher.size()));
    batch.insert(batch.end(), head, head + sizeof head);
    batch.insert(batch.end(), cipher.begin(), cipher.end());
  }
  if (!m_LogRecord.Encrypt(m_abInitialIV, kAuditBlockSize, &cipher)) return false;
  StoreLE32(head, kAuditTrailerMarker);
  batch.insert(batch.end(), head, head + 4);
  batch.insert(batch.end(), cipher.begin(), cipher.end());

  // The batch is longer than the trailer (and than any file too short to hold
  // one), so writing it at the cut replaces the old trailer completely; a
  // write refused for lack of space leaves the log as it was.
  if (!SeekTo(m_pFS, h, cut)) return false;

  // From here the cached records are spent, written or not.
  m_lstCache.clear();
  m_nCacheCount = 0;
  DWORD written = 0;
  return m_pFS->WriteFile(h, batch.data(), DWORD(batch.size()), &written) && written == batch.size();
}

bool CAuditLog::ValidateLogFile() {
  if (m_strFileName.empty()) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::ValidateLogFile] Error, No audit log fuile name \n");
    return false;
  }
  if (!m_pFS) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::ValidateLogFile] Error, m_pFS is NULL \n");
    return false;
  }
  uint8_t key[kAuditKeySize], iv[kAuditBlockSize];
  if (!ReadLogData(key, iv)) return true;
  bool ok = m_LogRecord.Init(key, iv);
  std::memcpy(m_abInitialIV, iv, sizeof m_abInitialIV);
  QxSecureZero(key, sizeof key);
  QxSecureZero(iv, sizeof iv);
  if (!ok) {
    QxAuditDiag(AUDIT_DIAG_LOG,
                "[CAuditLog::ValidateLogFile] Error, AES Initialization FAILED assume data exist in the header \n");
    return false;
  }
  QXHANDLE h = m_pFS->CreateFile(m_strFileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) {
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::ValidateLogFile] Error, Failed to open existing log file \n");
    return false;
  }
  SAuditScanResult result;
  bool valid = ScanAuditLogFile(m_pFS, h, &m_LogRecord, m_abInitialIV, nullptr, &result);
  m_pFS->CloseHandle(h);
  if (!valid)
    QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::ValidateLogFile] Error, log file does not verify: %s \n",
                result.problem.c_str());
  return valid;
}

bool CAuditLog::RecoverLogFile(bool* recovered) {
  if (recovered) *recovered = false;
  if (!m_pFS || m_strFileName.empty()) return false;
  uint8_t key[kAuditKeySize], iv[kAuditBlockSize];
  // No key yet: the first flush makes key and log.
  if (!ReadLogData(key, iv)) return true;
  const bool inited = m_LogRecord.Init(key, iv);
  std::memcpy(m_abInitialIV, iv, sizeof m_abInitialIV);
  QxSecureZero(key, sizeof key);
  QxSecureZero(iv, sizeof iv);
  if (!inited) return false;
  QXHANDLE h = m_pFS->CreateFile(m_strFileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, kLogFileAttributes);
  if (h == QX_INVALID_HANDLE) {
    // Nothing to keep: the file is gone.
    h = CreateNew(true);
    if (h == QX_INVALID_HANDLE) return false;
    m_pFS->CloseHandle(h);
    return true;
  }
  // A log that verifies is kept as it is: the walk over the record headers
  // and the trailer tells so without decrypting a record.
  SAuditScanResult result;
  if (ScanAuditLogFile(m_pFS, h, &m_LogRecord, m_abInitialIV, nullptr, &result)) {
    m_pFS->CloseHandle(h);
    return true;
  }
  // The end of the last record that decrypts and reads as a record, and the
  // last ciphertext block before it (the chaining value to go on from).
  uint64_t end = 0;
  uint8_t chain[kAuditBlockSize];
  std::memcpy(chain, m_abInitialIV, sizeof chain);
  bool stop = false;
  const bool valid = ScanAuditLogFile(
      m_pFS, h, &m_LogRecord, m_abInitialIV,
      [&](uint64_t offset, const std::vector<uint8_t>& plain) {
        if (stop) return;
        SAuditRecordFields fields;
        if (!ParseAuditRecordText(AuditRecordTextFromPlaintext(plain.data(), plain.size()), &fields)) {
          stop = true;
          return;
        }
        end = offset + kAuditRecordHeaderSize + plain.size();
      },
      &result);
  if (valid) {
    m_pFS->CloseHandle(h);
    return true;
  }
  QxAuditDiag(AUDIT_DIAG_LOG, "[CAuditLog::RecoverLogFile] log does not verify (%s); kept up to byte %llu of %llu \n",
              result.problem.c_str(), (unsigned long long)end, (unsigned long long)result.fileSize);
  if (end == 0 && result.fileSize >= kAuditTrailerSize) {
    // Not one record reads (a wrong key, or not a log): nothing is cut.
    m_pFS->CloseHandle(h);
    return false;
  }
  bool ok = end == 0 || ReadAt(m_pFS, h, end - kAuditBlockSize, chain, kAuditBlockSize);
  // A new trailer after the last complete record, then the file ends there.
  std::vector<uint8_t> trailer(4), cipher;
  StoreLE32(trailer.data(), kAuditTrailerMarker);
  m_LogRecord.SetIV(chain);
  ok = ok && m_LogRecord.Encrypt(m_abInitialIV, kAuditBlockSize, &cipher);
  trailer.insert(trailer.end(), cipher.begin(), cipher.end());
  DWORD written = 0;
  ok = ok && SeekTo(m_pFS, h, end) &&
       m_pFS->WriteFile(h, trailer.data(), DWORD(trailer.size()), &written) && written == trailer.size() &&
       m_pFS->SetEndOfFile(h) && m_pFS->FlushFileBuffers(h);
  if (ok) {
    // The recovery is itself recorded.
    std::deque<std::u16string> waiting;
    waiting.swap(m_lstCache);
    const size_t count = m_nCacheCount;
    m_nCacheCount = 0;
    ok = AddRecord(AUDIT_ACTION_LOG_STARTED, kAuditRecoveredName, u"", h);
    for (auto& t : waiting) m_lstCache.push_back(t);
    m_nCacheCount += count;
  }
  m_pFS->CloseHandle(h);
  if (ok && recovered) *recovered = true;
  return ok;
}
