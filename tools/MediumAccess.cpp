#include "tools/MediumAccess.h"

#include <cstdio>

#include "crypto/keyblob/KeyBlob.h"
#include "crypto/policy/PasswordPolicy.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/MediumKeys.h"
#include "media/HostFile.h"
#include "media/IFilesystem.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "tools/PasswordSource.h"

bool CDvremBlobStore::ReadKeyBlob(std::vector<uint8_t>* blob) { return m_pIo && m_pIo->CopyKeyBlob(blob); }

int CDvremBlobStore::WriteKeyBlob(const uint8_t* blob, uint32_t length) {
  if (!m_pIo) return KEYBLOB_NO_FILE_OPEN;
  return m_pIo->WriteKeyBlob(blob, length);
}

SBlobFacts QxReadBlobFacts(DVRemIO* io) {
  SBlobFacts f;
  std::vector<uint8_t> bytes;
  CKeyBlob blob;
  if (!io || !io->CopyKeyBlob(&bytes) || !blob.Load(bytes.data(), bytes.size())) return f;
  f.loaded = true;
  QxSecureBytes v;
  if (blob.GetExtraValue(QX_EXTRA_PWD_FAILURES, &v) && v.size() == 4) f.failures = LoadLE32(v.data());
  if (blob.GetExtraValue(QX_EXTRA_LAST_INVALID_PWD, &v) && v.size() == 8) f.lastInvalid = LoadLE64(v.data());
  if (blob.GetExtraValue(QX_EXTRA_ENABLE_CR, &v) && !v.empty()) f.enableCR = v[0] == 1;
  if (blob.GetExtraValue(QX_EXTRA_PASSWORD_POLICIES, &v)) {
    PasswordPolicy p;
    if (QxParsePasswordPolicy(v.data(), v.size(), &p)) {
      f.hasPolicy = true;
      f.retryAttempts = p.RetryAttempts;
      f.lockAttempts = p.LockAttempts;
      f.tempLockTime = p.TempLockTime;
    }
  }
  for (size_t i = 0; i < blob.RecordCount(); ++i) {
    switch (blob.RecordType(i)) {
      case KEYREC_USER_PASSWORD: f.hasUserRecord = true; break;
      case KEYREC_READONLY_PASSWORD: f.hasReadOnlyRecord = true; break;
      case KEYREC_OPEN: f.hasOpenRecord = true; break;
      case KEYREC_CHALLENGE: f.hasChallengeRecord = true; break;
      default: break;
    }
  }
  return f;
}

namespace {

bool EndsWithSeparator(const std::u16string& s) { return !s.empty() && (s.back() == u'/' || s.back() == u'\\'); }

std::u16string LowerAscii(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

int TryOpen(DVRemIO* io, const std::u16string& name, bool readOnly) {
  DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  return io->Open(false, name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

}  // namespace

bool QxOpenContainer(const std::string& medium, bool readOnly, std::unique_ptr<DVRemIO>* out, std::string* reason) {
  if (c_loader_Init() != 1) {
    *reason = "the crypto library cannot be started";
    return false;
  }
  std::u16string path = Utf8ToUtf16(medium);
#ifdef _WIN32
  if (path.size() == 2 && path[1] == u':') path += u"\\";
#endif
  DWORD attrs = QxHostGetAttributes(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    *reason = "no such file or folder";
    return false;
  }
  std::u16string name;
  bool folderForm = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folderForm) {
    name = EndsWithSeparator(path) ? path : path + QxHostSeparator();
  } else {
    size_t slash = path.find_last_of(u"/\\");
    std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (LowerAscii(file) == u"dvrem000.qvf") {
      folderForm = true;
      name = slash == std::u16string::npos ? std::u16string(u".") + QxHostSeparator() : path.substr(0, slash + 1);
    } else {
      name = path;
    }
  }
  if (folderForm && !DVRemIO::MultiFileExists(name, false)) {
    CQxHostFile probe;
    if (!probe.Open(name + u"DVRem.qvf", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)) {
      *reason = "no medium found (neither dvrem000.qvf nor DVRem.qvf)";
      return false;
    }
  }
  // A series made for a CD drive has a 2048-byte prefix before its header.
  bool series = folderForm && DVRemIO::MultiFileExists(name, false);
  int last = DVREM_OPEN_FAILED;
  DWORD err = 0;
  for (uint32_t sectorSize : {512u, 2048u}) {
    auto io = std::make_unique<DVRemIO>();
    io->SetSectorSize(sectorSize);
    last = TryOpen(io.get(), name, readOnly);
    err = GetLastError();
    if (last == DVREM_OPEN_OK) {
      *out = std::move(io);
      return true;
    }
    if (!series) break;
  }
  if (last == DVREM_OPEN_OLD_VERSION) {
    *reason = "container header version is older than 3";
  } else if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_WRITE_PROTECT) {
    *reason = "container file cannot be opened (access denied or in use)";
  } else {
    *reason = "not a medium (container header missing or damaged)";
  }
  return false;
}

std::string QxFormatLocalTime(uint64_t fileTime) {
  FILETIME local;
  SYSTEMTIME st;
  if (!QxFileTimeToLocal(U64ToFileTime(fileTime), &local) || !QxFileTimeToSystemTime(local, &st))
    return "(invalid time)";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

std::string QxDescribeStatus(uint32_t status, DVRemIO* io) {
  SBlobFacts f = QxReadBlobFacts(io);
  auto attemptsLeft = [&]() -> std::string {
    if (!f.loaded) return "";
    if (f.lockAttempts > 0) {
      int left = f.lockAttempts - int(f.failures);
      if (left < 0) left = 0;
      return " (" + std::to_string(left) + " attempt" + (left == 1 ? "" : "s") + " left before the medium locks)";
    }
    if (f.retryAttempts > 0) {
      int left = f.retryAttempts - int(f.failures);
      if (left < 0) left = 0;
      return " (" + std::to_string(left) + " attempt" + (left == 1 ? "" : "s") +
             " left before a temporary lock)";
    }
    return "";
  };
  const bool wrong = CPasswordSource::WrongPasswordSeen();
  switch (status) {
    case FS_STATUS_SUCCESS:
      return "done";
    case FS_STATUS_ACCESS_DENIED:
    case FS_STATUS_ACCESS_DENIED2:
      if (wrong) return "wrong password" + attemptsLeft();
      if (CPasswordSource::TooLong()) return "password longer than 255 characters";
      if (CPasswordSource::Exhausted()) return "no password given";
      return "cancelled, no password entered";
    case FS_STATUS_STANDALONE_FORBIDDEN:
      return "the medium cannot be opened with a password (no usable password record, or the new password breaks "
             "the medium's password policy)";
    case FS_STATUS_HEADER_DAMAGED:
      return "medium damaged (key blob missing or unreadable)";
    case FS_STATUS_DECRYPT_FAILED:
      if (wrong) return "wrong password" + attemptsLeft();
      return "the key could not be decrypted with this password";
    case FS_STATUS_TOO_MANY_ATTEMPTS:
      if (f.loaded && f.lastInvalid && f.tempLockTime)
        return "too many wrong passwords; locked until " +
               QxFormatLocalTime(f.lastInvalid + uint64_t(f.tempLockTime) * 10000000ull);
      return "too many wrong passwords; the medium is locked for a while";
    case FS_STATUS_LOCKED_REMOTE_HELP:
      return "medium locked after too many wrong passwords; recover access with the help desk (qvf recover)";
    case FS_STATUS_LOCKED_AUTO_ONLY:
      return "medium locked; only automatic access inside the corporate network is possible";
    case FS_STATUS_LOCKED_NO_HELP:
      return "medium locked; no recovery is configured";
    case FS_STATUS_CONTAINER_OPEN_FAILED:
      return "container file cannot be opened";
    case FS_STATUS_NOT_FAT:
      return "the volume is not a FAT volume (medium damaged or NTFS)";
    case FS_STATUS_INTERNAL_A:
      return "the new key blob could not be made or written";
    case FS_STATUS_INTERNAL_B:
      return "the response was not accepted";
    case FS_STATUS_NOT_SUPPORTED:
      return "not supported for this medium";
    case FS_STATUS_INTERNAL_D:
      return "the new password is the same as an existing one";
    case FS_STATUS_DEVICE_ACCESS_DENIED:
      return "access to this device is denied";
    default: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "failed with status 0x%X", status);
      return buf;
    }
  }
}

uint32_t QxOpenAndUnlock(const std::string& medium, bool readOnly, std::unique_ptr<DVRemIO>* out,
                         bool* readOnlyPassword, std::string* reason) {
  std::unique_ptr<DVRemIO> io;
  if (!QxOpenContainer(medium, readOnly, &io, reason)) return FS_STATUS_CONTAINER_OPEN_FAILED;
  CPasswordSource::SetPromptLabel("Password for " + medium);
  CDvremBlobStore store(io.get());
  std::vector<uint8_t> dek;
  bool ro = false;
  uint32_t status = QxUnlockMediumKey(&store, readOnly, &CPasswordSource::Callback, &dek, &ro);
  if (status == FS_STATUS_SUCCESS) {
    if (!io->SetKey(dek.data(), uint32_t(dek.size()))) status = FS_STATUS_DECRYPT_FAILED;
  }
  QxSecureZero(dek);
  if (status != FS_STATUS_SUCCESS) {
    *reason = QxDescribeStatus(status, io.get());
    return status;
  }
  if (readOnlyPassword) *readOnlyPassword = ro;
  *out = std::move(io);
  return status;
}
