// The encrypted audit log kept on the medium as "\qxsectormap.hidden" in the
// root of the encrypted volume. Records are cached and appended in batches;
// the log key and initial IV live in the key blob as "AESLOG_DATA".
//
// Handles returned by Open and CreateNew belong to the bound file system and
// are closed by the caller through it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "audit/AESLogRecord.h"
#include "audit/AuditLogLayout.h"
#include "audit/AuditRecordText.h"
#include "media/IFilesystem.h"

class CAuditLog {
 public:
  explicit CAuditLog(IFilesystem* fs = nullptr);
  virtual ~CAuditLog();
  CAuditLog(const CAuditLog&) = delete;
  CAuditLog& operator=(const CAuditLog&) = delete;

  // Binds the log to the medium's file system (not owned); null unbinds.
  void SetFileSystem(IFilesystem* fs) { m_pFS = fs; }
  IFilesystem* GetFileSystem() const { return m_pFS; }

  // Finds or makes the key material and opens the existing log for reading
  // and writing, or creates a new one. Without write-through, what is
  // written through the handle may stay in the medium's cache until its
  // next flush.
  QXHANDLE Open(bool writeThrough = true);
  // Creates a new, empty log under a new key and IV (replacing any old file),
  // with the log-started record when firstRecord is set.
  QXHANDLE CreateNew(bool firstRecord);
  // Caches a record and writes the cache at once.
  bool AddRecord(int32_t action, const char16_t* firstName, const char16_t* secondName, QXHANDLE h);
  // Caches a record; writes the cache when 100 records are waiting.
  bool AddRecordCached(int32_t action, const char16_t* firstName, const char16_t* secondName, QXHANDLE h);
  // Appends the cached records to the log through h, or through a handle of
  // its own from Open when h is invalid, and flushes them (and any written
  // before without a flush) to the medium.
  bool FlushCachedRecords(QXHANDLE h);
  // True when the log verifies, or when the medium has no log key yet.
  bool ValidateLogFile();
  // Makes the log usable without giving up its history, for a writable
  // session: a log that verifies is kept as it is; one that does not (a
  // session cut while it appended) is cut after its last complete record
  // (one that decrypts in the chain and reads as a record text), closed with
  // a new trailer, and given a "log recovered" record. Without a key
  // nothing is done (the first flush makes key and log); a key without a
  // file gets a new log. *recovered tells whether a log was cut back. False
  // when the log could not be opened or written, or when not one record of
  // it reads (a wrong key, or not a log): it is then left as it was, and
  // appends to it fail.
  bool RecoverLogFile(bool* recovered = nullptr);

  size_t GetCachedCount() const { return m_nCacheCount; }
  // Records cached, or written to the log file but not yet flushed to the
  // medium: what FlushCachedRecords has to do.
  bool HasUnflushed() const { return m_nCacheCount || m_bUnflushed; }
  const std::u16string& GetFileName() const { return m_strFileName; }
  const uint8_t* GetInitialIV() const { return m_abInitialIV; }

 private:
  bool ReadLogData(uint8_t* key, uint8_t* iv);
  bool CacheRecord(int32_t action, const char16_t* firstName, const char16_t* secondName);
  bool FindAppendPoint(QXHANDLE h, uint64_t* cut, uint8_t* chain);
  bool AppendCache(QXHANDLE h);
  bool WriteCachedRecords(QXHANDLE h, bool flush);
  void DiscardFile(QXHANDLE h);

  IFilesystem* m_pFS;
  CAESLogRecord m_LogRecord;
  uint8_t m_abInitialIV[kAuditBlockSize];
  std::u16string m_strFileName;
  std::u16string m_strAppName;
  std::deque<std::u16string> m_lstCache;
  size_t m_nCacheCount;
  bool m_bUnflushed = false;
};
