#include "media/DVRemIO.h"

#include <algorithm>
#include <cstring>

#include "media/IFilesystem.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/LastError.h"
#include "platform/SecureZero.h"

namespace {

std::u16string HexName(const char* prefix, uint32_t n, const char* suffix) {
  char buf[32];
  snprintf(buf, sizeof buf, "%s%03X%s", prefix, n, suffix);
  std::u16string out;
  for (const char* p = buf; *p; ++p) out.push_back(char16_t(uint8_t(*p)));
  return out;
}

// Folder in which the container files are looked for.
std::u16string ContainerFolder(const std::u16string& name, bool driveForm) {
  if (driveForm) return QxHostDriveRoot(name);
  return name;
}

// A header write under a shared medium lock takes it exclusive; this gives
// it back shared when the write is done.
struct CSharedAgain {
  CQxHostFile* file;
  bool active;
  ~CSharedAgain() {
    if (!active) return;
    CQxPreserveLastError keep;
    file->LockMedium(false);
  }
};

}  // namespace

DVRemIO::DVRemIO()
    : m_pStaging(new uint8_t[kDvremStagingSize]), m_pHeader(new uint8_t[kDvremHeaderSize]()) {
  m_pKey = reinterpret_cast<AesKeySchedule*>((reinterpret_cast<uintptr_t>(m_abKeyArea) + 15) & ~uintptr_t(15));
  AesClearKey(m_pKey);
}

DVRemIO::~DVRemIO() {
  Close();
  AesClearKey(m_pKey);
  QxSecureZero(m_pStaging.get(), kDvremStagingSize);
}

std::u16string DVRemIO::SeriesFileName(const std::u16string& driveOrFolder, bool driveForm, uint32_t n) {
  std::u16string folder = ContainerFolder(driveOrFolder, driveForm);
  if (n == 0) return folder + u"dvrem000.qvf";
  return folder + HexName("DVREM", n, ".QVF");
}

bool DVRemIO::MultiFileExists(const std::u16string& driveOrFolder, bool driveForm) {
  if (driveOrFolder.empty()) return false;
  CQxHostFile probe;
  return probe.Open(SeriesFileName(driveOrFolder, driveForm, 0), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    OPEN_EXISTING);
}

bool DVRemIO::OpenOne(const std::u16string& name, DWORD access, DWORD share, DWORD disposition) {
  // Write access to a file with the read-only attribute: clear it for the
  // open and put it back afterwards.
  DWORD attrs = INVALID_FILE_ATTRIBUTES;
  if (access & GENERIC_WRITE) {
    attrs = QxHostGetAttributes(name);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
      QxHostSetAttributes(name, attrs & ~FILE_ATTRIBUTE_READONLY);
    else
      attrs = INVALID_FILE_ATTRIBUTES;
  }
  auto file = std::make_unique<CQxHostFile>();
  bool ok = file->Open(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition);
  uint64_t size = 0;
  if (ok) ok = file->GetSize(&size);
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    CQxPreserveLastError keep;
    QxHostSetAttributes(name, attrs);
  }
  if (!ok) return false;
  m_files.push_back(std::move(file));
  m_fileSizes.push_back(size);
  return true;
}

int DVRemIO::Open(bool driveForm, const char16_t* name, DWORD access, DWORD share, DWORD disposition) {
  Close();
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DVREM_OPEN_FAILED;
  }
  m_bReadOnly = 0;
  m_bSectorsReadOnly = false;
  m_bMultiFile = 0;
  const std::u16string given(name);
  const std::u16string folder = ContainerFolder(given, driveForm);

  std::u16string first = SeriesFileName(given, driveForm, 0);
  if (MultiFileExists(given, driveForm)) {
    m_bMultiFile = 1;
  } else {
    first = given;
    CQxHostFile probe;
    if (!probe.Open(first, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING))
      first = folder + u"dvrem.qvf";
  }
  if (!(access & GENERIC_WRITE)) m_bReadOnly = 1;
  if (!OpenOne(first, access, share, disposition)) return DVREM_OPEN_FAILED;

  // The header: after the series' prefix sector, or in a single file's last
  // 65536 bytes. A failed read leaves a cleared cache, which fails the tests.
  uint8_t* hdr = m_pHeader.get();
  memset(hdr, 0, kDvremHeaderSize);
  bool read = false;
  if (m_bMultiFile) {
    read = m_files[0]->ReadFullAt(m_dwSectorSize, hdr, kDvremHeaderSize);
  } else if (m_fileSizes[0] >= kDvremHeaderSize) {
    read = m_files[0]->ReadFullAt(m_fileSizes[0] - kDvremHeaderSize, hdr, kDvremHeaderSize);
  }
  if (!read) memset(hdr, 0, kDvremHeaderSize);
  if (LoadLE32(hdr + kDvremOffVersion) < kDvremMinVersion) {
    Close();
    return DVREM_OPEN_OLD_VERSION;
  }
  m_qwIvBase = LoadLE32(hdr + kDvremOffIvBase);
  if (!QxHeaderHasMagic(hdr)) {
    Close();
    SetLastError(ERROR_INVALID_DATA);
    return DVREM_OPEN_FAILED;
  }
  if (!m_bMultiFile) return DVREM_OPEN_OK;

  for (uint32_t n = 1; n < 0xFFFF; ++n) {
    if (!OpenOne(SeriesFileName(given, driveForm, n), access, share, disposition)) break;
  }
  return DVREM_OPEN_OK;
}

void DVRemIO::Close() {
  m_files.clear();
  m_fileSizes.clear();
}

uint64_t DVRemIO::GetDataSize() {
  uint64_t total = 0;
  for (uint64_t s : m_fileSizes) total += s;
  return total > kDvremHeaderSize ? total - kDvremHeaderSize : 0;
}

uint64_t DVRemIO::GetVolumeSize() const {
  uint64_t total = 0;
  for (uint64_t s : m_fileSizes) total += s;
  uint64_t overhead = kDvremHeaderSize + (m_bMultiFile ? m_dwSectorSize : 0);
  return total > overhead ? total - overhead : 0;
}

uint64_t DVRemIO::HeaderPosition() const {
  return m_bMultiFile ? m_dwSectorSize : m_fileSizes[0] - kDvremHeaderSize;
}

bool DVRemIO::SetKey(const uint8_t* key, uint32_t length) {
  m_bKeySet = AesSetKey(key, length, kAesDirEncrypt | kAesDirDecrypt, m_pKey) == int(length) && length != 0;
  if (!m_bKeySet) {
    AesClearKey(m_pKey);
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return m_bKeySet;
}

bool DVRemIO::CopyKeyBlob(std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(m_headerLock);
  uint32_t off = 0, len = 0;
  if (m_files.empty() || !QxHeaderBlobBounds(m_pHeader.get(), &off, &len)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  out->assign(m_pHeader.get() + off, m_pHeader.get() + off + len);
  return true;
}

int DVRemIO::WriteKeyBlob(const uint8_t* blob, uint32_t length) {
  std::lock_guard<std::mutex> lock(m_headerLock);
  if (m_files.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return DVREM_BLOB_NO_FILE;
  }
  std::unique_ptr<uint8_t[]> fresh(new uint8_t[kDvremHeaderSize]);
  if (!QxBuildHeaderWithBlob(m_pHeader.get(), blob, length, fresh.get())) return DVREM_BLOB_FAILED;
  const bool shared = m_files[0]->HoldsMediumLock() && !m_files[0]->MediumLockExclusive();
  if (shared && !m_files[0]->LockMedium(true)) return DVREM_BLOB_FAILED;
  CSharedAgain downgrade{m_files[0].get(), shared};

  const uint8_t* cur = m_pHeader.get();
  const uint32_t curOff = LoadLE32(cur + kDvremOffBlobOffset), curLen = LoadLE32(cur + kDvremOffBlobLength);
  const bool curInside = uint64_t(curOff) + curLen <= kDvremHeaderSize;
  // An unchanged blob writes nothing: the header stays as it was, its time
  // stamp included.
  if (curInside && curLen == length && (length == 0 || memcmp(cur + curOff, blob, length) == 0))
    return DVREM_BLOB_WRITTEN;

  // The new blob goes to unused header space first, then one sector switches
  // the offset (see docs/formats.md, "Write order"): a cut leaves the old
  // blob or the new one whole, never a mix.
  const uint32_t place = curInside ? QxFreeBlobPlace(cur, curOff, curLen, length) : 0;
  bool ok;
  if (place != 0) {
    // What the build put at the old place goes back (the old blob stays
    // there until the switch), and the blob goes to its new place.
    memcpy(fresh.get() + curOff, cur + curOff, length);
    StoreLE32(fresh.get() + kDvremOffBlobOffset, place);
    memcpy(fresh.get() + place, blob, length);
    const uint32_t s0 = place / kDvremHeaderSector * kDvremHeaderSector;
    const uint32_t s1 = (place + length + kDvremHeaderSector - 1) / kDvremHeaderSector * kDvremHeaderSector;
    ok = WriteHeaderSpan(fresh.get(), s0, s1 - s0) && WriteHeaderSpan(fresh.get(), 0, kDvremHeaderSector);
    if (ok) {
      // The old place is cleared for the next rewrite; a cut here only
      // leaves unreferenced bytes.
      memset(fresh.get() + curOff, 0, curLen);
      const uint32_t o0 = curOff / kDvremHeaderSector * kDvremHeaderSector;
      const uint32_t o1 = (curOff + curLen + kDvremHeaderSector - 1) / kDvremHeaderSector * kDvremHeaderSector;
      const uint32_t from = o0 == 0 ? kDvremHeaderSector : o0;
      if (o1 > from) WriteHeaderSpan(fresh.get(), from, o1 - from);
    }
  } else {
    ok = WriteHeaderSpan(fresh.get(), 0, kDvremHeaderSize);
  }
  if (!ok) return DVREM_BLOB_FAILED;
  memcpy(m_pHeader.get(), fresh.get(), kDvremHeaderSize);
  return DVREM_BLOB_WRITTEN;
}

bool DVRemIO::SaveStoredForm(std::vector<uint8_t>* image) {
  std::lock_guard<std::mutex> lock(m_headerLock);
  if (m_files.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  image->assign(m_pHeader.get(), m_pHeader.get() + kDvremHeaderSize);
  return true;
}

int DVRemIO::RestoreStoredForm(const std::vector<uint8_t>& image) {
  std::lock_guard<std::mutex> lock(m_headerLock);
  if (m_files.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return DVREM_BLOB_NO_FILE;
  }
  const uint8_t* cur = m_pHeader.get();
  uint32_t curOff = 0, curLen = 0, newOff = 0, newLen = 0;
  if (image.size() != kDvremHeaderSize || !QxHeaderBlobBounds(cur, &curOff, &curLen) ||
      !QxHeaderBlobBounds(image.data(), &newOff, &newLen)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return DVREM_BLOB_FAILED;
  }
  if (memcmp(cur, image.data(), kDvremHeaderSize) == 0) return DVREM_BLOB_WRITTEN;
  // The sectors of the image's blob past the first one are written first:
  // none of their bytes may change the current blob.
  const uint32_t from = std::max(newOff / kDvremHeaderSector * kDvremHeaderSector, kDvremHeaderSector);
  const uint32_t to = (newOff + newLen + kDvremHeaderSector - 1) / kDvremHeaderSector * kDvremHeaderSector;
  for (uint32_t i = std::max(from, curOff); i < std::min(to, curOff + curLen); ++i) {
    if (image[i] != cur[i]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return DVREM_BLOB_FAILED;
    }
  }
  const bool shared = m_files[0]->HoldsMediumLock() && !m_files[0]->MediumLockExclusive();
  if (shared && !m_files[0]->LockMedium(true)) return DVREM_BLOB_FAILED;
  CSharedAgain downgrade{m_files[0].get(), shared};

  bool ok = (from >= to || WriteHeaderSpan(image.data(), from, to - from)) &&
            WriteHeaderSpan(image.data(), 0, kDvremHeaderSector);
  // What is left (the blob written since, cleared) in runs of changed sectors.
  for (uint32_t s = kDvremHeaderSector; ok && s < kDvremHeaderSize;) {
    auto differs = [&](uint32_t at) {
      return (at < from || at >= to) && memcmp(cur + at, image.data() + at, kDvremHeaderSector) != 0;
    };
    if (!differs(s)) {
      s += kDvremHeaderSector;
      continue;
    }
    uint32_t e = s + kDvremHeaderSector;
    while (e < kDvremHeaderSize && differs(e)) e += kDvremHeaderSector;
    ok = WriteHeaderSpan(image.data(), s, e - s);
    s = e;
  }
  if (!ok) {
    // The header on the medium is one of the two whole forms; the cache
    // keeps the current one until a read tells otherwise.
    return DVREM_BLOB_FAILED;
  }
  memcpy(m_pHeader.get(), image.data(), kDvremHeaderSize);
  return DVREM_BLOB_WRITTEN;
}

bool DVRemIO::WriteHeaderSpan(const uint8_t* header, uint32_t from, uint32_t length) {
  uint32_t done = 0;
  bool ok = m_files[0]->WriteAt(HeaderPosition() + from, header + from, length, &done) && done == length;
  CQxPreserveLastError keep;
  return m_files[0]->Flush() && ok;
}

bool DVRemIO::LockMedium(bool exclusive) {
  if (m_files.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return m_files[0]->LockMedium(exclusive);
}

bool DVRemIO::Flush() {
  bool ok = true;
  for (auto& f : m_files) ok = f->Flush() && ok;
  return ok;
}

bool DVRemIO::CheckRequest(const uint64_t* offset, uint32_t length) const {
  if (m_files.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!offset || (*offset % 512) != 0 || length == 0 || (length % 512) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Requests end inside the volume: in a single file the header follows the
  // volume and must never be reached by sector I/O.
  uint64_t vol = GetVolumeSize();
  if (*offset > vol || length > vol - *offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

bool DVRemIO::Map(uint64_t L, Piece* piece, uint64_t* avail) const {
  uint64_t P = m_bMultiFile ? L + m_dwSectorSize + kDvremHeaderSize : L;
  for (size_t i = 0; i < m_fileSizes.size(); ++i) {
    if (P < m_fileSizes[i]) {
      piece->file = i;
      piece->position = P;
      *avail = m_fileSizes[i] - P;
      return true;
    }
    P -= m_fileSizes[i];
  }
  return false;
}

bool DVRemIO::CryptChunk(uint64_t L, uint32_t length, const uint8_t* in, uint8_t* out, bool encrypt) {
  // Sectors are grouped by the file that holds their first byte; each group
  // takes its IV offset from its own file, so a sector's IV never depends on
  // how a request was cut.
  const bool rebase = m_dwIvRebase == 1 && m_files.size() > 1;
  uint32_t s = 0;
  while (s < length) {
    Piece pc;
    uint64_t avail;
    if (!Map(L + s, &pc, &avail)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const uint32_t groupEnd = uint32_t(std::min<uint64_t>(length, s + ((avail + 511) / 512) * 512));
    const uint64_t fileStartL = (L + s) - pc.position;  // volume offset of the file's first byte
    const uint64_t ivOffset = m_qwIvBase + (L + s) - (rebase && pc.file > 0 ? fileStartL : 0);
    const size_t count = (groupEnd - s) / 512;
    bool ok = encrypt ? AesEncryptSectorsAt(m_pKey, in + s, out + s, count, ivOffset)
                      : AesDecryptSectorsAt(m_pKey, in + s, out + s, count, ivOffset);
    if (!ok) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return false;
    }
    s = groupEnd;
  }
  return true;
}

bool DVRemIO::MoveChunk(uint64_t L, uint32_t length, uint8_t* buf, bool write) {
  uint32_t moved = 0;
  while (moved < length) {
    Piece pc;
    uint64_t avail;
    if (!Map(L + moved, &pc, &avail)) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    uint32_t n = uint32_t(std::min<uint64_t>(length - moved, avail));
    bool ok = write ? m_files[pc.file]->WriteFullAt(pc.position, buf + moved, n)
                    : m_files[pc.file]->ReadFullAt(pc.position, buf + moved, n);
    if (!ok) return false;
    moved += n;
  }
  return true;
}

bool DVRemIO::Transfer(uint64_t L, uint32_t length, uint8_t* out, const uint8_t* in, Mode mode) {
  // Pieces of at most the staging buffer's size; nothing is allocated.
  for (uint32_t done = 0; done < length;) {
    const uint32_t chunk = std::min<uint32_t>(length - done, kDvremStagingSize);
    const uint64_t at = L + done;
    if (mode == Mode::Encrypt) {
      if (!CryptChunk(at, chunk, in + done, m_pStaging.get(), true)) return false;
      if (!MoveChunk(at, chunk, m_pStaging.get(), true)) return false;
    } else {
      // Reads land in the caller's buffer and are decrypted in place.
      if (!MoveChunk(at, chunk, out + done, false)) return false;
      if (mode == Mode::Decrypt && !CryptChunk(at, chunk, out + done, out + done, false)) return false;
    }
    done += chunk;
  }
  return true;
}

bool DVRemIO::ReadSectors(const uint64_t* offset, uint32_t length, void* out) {
  if (!CheckRequest(offset, length)) return false;
  return Transfer(*offset, length, static_cast<uint8_t*>(out), nullptr, Mode::Decrypt);
}

bool DVRemIO::WriteSectors(const uint64_t* offset, uint32_t length, const void* in) {
  if (m_bSectorsReadOnly) {
    SetLastError(ERROR_WRITE_PROTECT);
    return false;
  }
  if (m_bReadOnly) return true;
  if (!CheckRequest(offset, length)) return false;
  return Transfer(*offset, length, nullptr, static_cast<const uint8_t*>(in), Mode::Encrypt);
}

bool DVRemIO::ReadRaw(const uint64_t* offset, uint32_t length, void* out) {
  if (!CheckRequest(offset, length)) return false;
  return Transfer(*offset, length, static_cast<uint8_t*>(out), nullptr, Mode::Raw);
}

uint32_t DVRemOpenContainer(std::unique_ptr<DVRemIO>* out, const char16_t* path, bool readOnly, uint32_t sectorSize) {
  if (out) out->reset();
  if (!out || !path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  }
  auto io = std::make_unique<DVRemIO>();
  io->SetSectorSize(sectorSize ? sectorSize : 512);
  DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  if (io->Open(true, path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING) != DVREM_OPEN_OK)
    return FS_STATUS_CONTAINER_OPEN_FAILED;
  *out = std::move(io);
  return FS_STATUS_SUCCESS;
}
