// CFATFileSystem: mounting, the handle table and the IFilesystem operations.
#include "fat/FATFileSystem.h"

#include <algorithm>
#include <cstring>

#include "fat/DirEntry.h"
#include "fat/FSInfo.h"
#include "fat/FatDirIndex.h"
#include "fat/FatDirGuard.h"
#include "fat/FatNames.h"
#include "fat/FatResult.h"
#include "media/SectorDevice.h"
#include "platform/Endian.h"
#include "platform/LastError.h"

namespace {
// The constructor creates this many empty handle slots up front; TakeHandle grows the table past
// it only when every slot is open.
constexpr size_t kInitialHandles = 32;
// TakeHandle refuses to grow past this size, so an index plus one fits the low 16 bits of a token
// and never reaches 0xFFFF.
constexpr size_t kMaxHandles = 0xFFFE;
// Set only on listing tokens. MakeToken puts the generation in bits 16 to 29, so a file token
// never carries this bit and FindHandle and SearchIndex can tell the two kinds apart.
constexpr QXHANDLE kSearchBit = 0x40000000u;

// The low 16 bits hold index + 1, so no token is zero; the generation is masked to 14 bits above
// them. Example: index 2 with generation 5 gives 0x00050003.
QXHANDLE MakeToken(size_t index, uint16_t gen) { return (QXHANDLE(gen & 0x3FFF) << 16) | QXHANDLE(index + 1); }
}  // namespace

// Holds one listing's state between FindFirstFile and each FindNextFile: the pattern, the
// directory and where NextEntry stopped.
struct CFATFileSystem::SearchRecord {
  bool inUse = false;
  uint16_t generation = 1;
  // ListSearch skips any entry whose attribute byte has a bit outside this mask.
  uint32_t attrMask = 0x37;
  // Meaningful only when haveShortPattern is set; FindFirstFile fills it with FatMakePattern.
  uint8_t shortPattern[11];
  bool haveShortPattern = false;
  // The position NextEntry reads from and advances, so each call resumes after the last entry
  // returned.
  uint32_t nextPos = 0;
  // The directory's first cluster; ListSearch reopens the directory from it on every call.
  uint32_t dirCluster = 0;
  std::string pattern;
  // Where the listing stands in the directory's chain, so that the next
  // entry does not walk the chain from its start; good while the FAT is as
  // it was (fatChanges).
  bool cursorValid = false;
  // Compared with m_nFatChanges; the saved cursor fields below are handed back to the handle only
  // while the two are equal.
  uint64_t fatChanges = 0;
  uint32_t curIndex = 0, curCluster = 0, prevCluster = 0;
};

// The file system takes ownership of the device, and the destructor deletes it.
CFATFileSystem::CFATFileSystem(ISectorDevice* device) : m_pDevice(device) {
  m_nType = FS_TYPE_FAT;
  // Each slot starts with an open count of zero, so TakeHandle can hand it out.
  for (size_t i = 0; i < kInitialHandles; ++i) m_aHandles.push_back(std::make_unique<CFatHandle>());
}

CFATFileSystem::~CFATFileSystem() {
  // Unmount runs before the device is deleted because it writes back open handles and flushes
  // through the volume, which uses the device.
  Unmount();
  delete m_pDevice;
}

// Ownership passes here: reset deletes any earlier hooks. Without hooks, the key calls below
// report that they are not supported or return false.
void CFATFileSystem::SetKeyHooks(IFatKeyHooks* hooks) { m_pHooks.reset(hooks); }

bool CFATFileSystem::Mount() {
  // Mounting again first tears down any earlier mount, along with its handles and listings.
  Unmount();
  m_pVolume = std::make_unique<CFATVolume>(m_pDevice);
  if (!m_pVolume->Mount()) {
    m_pVolume.reset();
    return false;
  }
  m_pFat = std::make_unique<CFATTable>(*m_pVolume);
  // Every FAT entry change goes to the chain marks and the directory indexes, so neither keeps a
  // view of the table that is out of date.
  m_pFat->m_onChange = [this](uint32_t cluster, uint32_t value) {
    ChainMarksNoteChange(cluster, value);
    IndexNoteFatChange(cluster);
  };
  m_mapChainMarks.clear();
  CFATVolume& v = *m_pVolume;
  // Volumes without a fixed root must have a valid FSInfo sector; a read failure or invalid
  // contents fails the mount. Volumes with a fixed root start with both hints unknown.
  if (!v.HasFixedRoot()) {
    int slot = v.GetSector(v.fsinfo_sect());
    if (slot < 0 || !FatFsInfoValid(v.SlotData(slot))) {
      Unmount();
      return false;
    }
    v.m_nFreeClusters = LoadLE32(v.SlotData(slot) + FatFsInfo::kFreeCount);
    v.m_nNextFree = LoadLE32(v.SlotData(slot) + FatFsInfo::kNextFree);
  } else {
    v.m_nFreeClusters = CFATVolume::kUnknown;
    v.m_nNextFree = CFATVolume::kUnknown;
  }
  // The free count cannot exceed the cluster count; an unknown or
  // implausible one is counted from the table.
  if (v.m_nFreeClusters == CFATVolume::kUnknown || v.m_nFreeClusters > v.cluster_count()) {
    uint32_t free;
    // Example: a volume of 1000 clusters whose FSInfo claims 5000 free is counted here. If the
    // count fails, the mount is undone rather than left half-built.
    if (m_pFat->CountFree(&free) < 0) {
      Unmount();
      return false;
    }
    v.m_nFreeClusters = free;
  }
  return true;
}

// Refused when nothing is mounted or the device is read-only. Otherwise the volume is marked dirty
// on the medium, and Unmount marks it clean again.
bool CFATFileSystem::BeginWriteSession() {
  if (!m_pVolume || m_pDevice->IsReadOnly()) return false;
  int rc = m_pVolume->MarkDirtyOnMedium();
  return rc < 0 ? Fail(rc) : true;
}

void CFATFileSystem::Unmount() {
  if (!m_pVolume) return;
  for (size_t i = 0; i < m_aHandles.size(); ++i)
    while (m_aHandles[i]->m_nOpenCount) Release(int(i));
  for (auto& s : m_aSearches) s->inUse = false;
  DropAllDirIndexes();
  // The order matters: entries are written back, buffers flushed and the device flushed before the
  // clean mark goes down, so the mark never precedes the data. The table is reset before the
  // volume it was built on.
  m_pVolume->FlushAll();
  m_pVolume->DeviceFlush();
  m_pVolume->MarkCleanOnMedium();
  m_pFat.reset();
  m_pVolume.reset();
}

// Returns false so that callers can write return Fail(rc).
bool CFATFileSystem::Fail(int rc) {
  SetLastError(FatResultToWin32(rc));
  return false;
}

int CFATFileSystem::TakeHandle() {
  for (size_t i = 0; i < m_aHandles.size(); ++i) {
    CFatHandle* h = m_aHandles[i].get();
    if (h->m_nOpenCount == 0) {
      // Generations cycle from 1 to 0x3FFF and never reach 0: 0x3FFE becomes 0x3FFF, and 0x3FFF
      // becomes 1. A token for the slot's earlier use then no longer matches.
      const uint16_t gen = uint16_t((h->m_nGeneration % 0x3FFF) + 1);
      *h = CFatHandle();
      h->m_nGeneration = gen;
      h->m_nOpenCount = 1;
      return int(i);
    }
  }
  // Returns a negative result instead of an index once the table is full.
  if (m_aHandles.size() >= kMaxHandles) return -FAT_ENFILE;
  m_aHandles.push_back(std::make_unique<CFatHandle>());
  m_aHandles.back()->m_nOpenCount = 1;
  return int(m_aHandles.size() - 1);
}

size_t CFATFileSystem::OpenHandleCount() const {
  size_t n = 0;
  for (const auto& h : m_aHandles)
    if (h->m_nOpenCount) ++n;
  return n;
}

QXHANDLE CFATFileSystem::TokenOf(int index) const { return MakeToken(size_t(index), m_aHandles[index]->m_nGeneration); }

// Tokens that are zero, invalid or carry the search bit are refused. A low half of zero wraps to a
// huge index and fails the bound check.
int CFATFileSystem::FindHandle(QXHANDLE token) const {
  if (token == 0 || token == QX_INVALID_HANDLE || (token & kSearchBit)) return -1;
  const size_t index = (token & 0xFFFF) - 1;
  if (index >= m_aHandles.size()) return -1;
  const CFatHandle* h = m_aHandles[index].get();
  // A stale token fails here. If slot 2 is reopened with generation 5, the new token is
  // 0x00050003, and the earlier 0x00040003 is rejected.
  if (!h->m_nOpenCount || MakeToken(index, h->m_nGeneration) != token) return -1;
  return int(index);
}

int CFATFileSystem::Release(int index) {
  CFatHandle* h = m_aHandles[index].get();
  if (h->m_nOpenCount == 0) return -FAT_EBADF;
  int rc = 0;
  // Only the last reference writes the entry back and, for a write-through handle, flushes the
  // volume. A flush error is reported only when the write-back succeeded.
  if (h->m_nOpenCount == 1 && m_pVolume) {
    if (h->m_bChanged) rc = WriteEntryBack(h);
    if (h->m_nFlags & FAT_O_SYNC) {
      int rf = m_pVolume->FlushAll();
      if (rc == 0) rc = rf;
    }
  }
  // The count drops even when writing back failed, so the handle is closed either way.
  --h->m_nOpenCount;
  return rc;
}

// ---- keys and the sector device ---------------------------------------

uint32_t CFATFileSystem::ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) {
  return m_pHooks ? m_pHooks->ChangePassword(callback, readOnlyPassword) : FS_STATUS_NOT_SUPPORTED;
}

void CFATFileSystem::SetDefaultEncryptionMode(bool* useDefault) {
  // Does nothing when the pointer or the device is null.
  if (useDefault && m_pDevice) m_pDevice->SetDefaultEncryptionMode(*useDefault);
}

bool CFATFileSystem::GetKeyBlobValue(const char16_t* name, FsBlobValue* out) {
  return m_pHooks ? m_pHooks->GetKeyBlobValue(name, out) : false;
}

bool CFATFileSystem::SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) {
  return m_pHooks ? m_pHooks->SetKeyBlobValue(name, value) : false;
}

// ---- files -------------------------------------------------------------

static int PathToUtf8(const char16_t* path, std::string* out) {
  if (!path) return -FAT_EINVAL;
  // Counts UTF-16 units up to the terminating zero.
  size_t n = 0;
  while (path[n]) ++n;
  return FatUtf16ToUtf8(path, n, out);
}

QXHANDLE CFATFileSystem::CreateFile(const char16_t* path, DWORD access, DWORD share, void* security,
                                    DWORD disposition, DWORD flagsAndAttributes) {
  if (!m_pVolume || !path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return QX_INVALID_HANDLE;
  }
  uint32_t flags;
  // Read and write together, or GENERIC_ALL alone, open for both. No access bit at all opens for
  // reading.
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags = FAT_O_RDWR;
  else if (access & GENERIC_READ) flags = FAT_O_READ;
  else if (access & GENERIC_WRITE) flags = FAT_O_WRITE;
  else if (access & GENERIC_ALL) flags = FAT_O_RDWR;
  else flags = FAT_O_READ;
  // All-or-nothing creation applies only to CREATE_NEW; with any other disposition the flag is
  // ignored.
  const bool whole = (flagsAndAttributes & QX_FILE_FLAG_WHOLE_OR_NOTHING) && disposition == CREATE_NEW;
  // Write handles become write-through unless random access or all-or-nothing is asked for, so
  // that closing or flushing them pushes the volume out.
  if ((access & GENERIC_WRITE) && !(flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) && !whole) flags |= FAT_O_SYNC;
  if (whole) flags |= FAT_O_WHOLE;
  switch (disposition) {
    case CREATE_NEW: flags |= FAT_O_CREAT | FAT_O_EXCL; break;
    case CREATE_ALWAYS: flags |= FAT_O_CREAT | FAT_O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= FAT_O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= FAT_O_TRUNC; break;
    // Any disposition not listed is refused before the path is touched.
    default: SetLastError(ERROR_INVALID_PARAMETER); return QX_INVALID_HANDLE;
  }
  // Overlapped I/O is not offered, so asking for it fails.
  if (flagsAndAttributes & FILE_FLAG_OVERLAPPED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return QX_INVALID_HANDLE;
  }
  if (flagsAndAttributes & FILE_ATTRIBUTE_DIRECTORY) flags |= FAT_O_DIRECTORY;
  std::string p;
  int rc = PathToUtf8(path, &p);
  if (rc < 0) {
    Fail(rc);
    return QX_INVALID_HANDLE;
  }
  // A file this call creates takes the read-only, hidden and system bits
  // asked for and, as on Windows, the archive bit; an existing file keeps
  // its own attributes.
  const uint8_t createAttrs =
      (flags & FAT_O_DIRECTORY)
          ? 0
          : uint8_t((flagsAndAttributes & (FatDir::kAttrReadOnly | FatDir::kAttrHidden | FatDir::kAttrSystem)) |
                    FatDir::kAttrArchive);
  int index;
  rc = OpenPath(p, flags, createAttrs, 0, &index);
  // When the path names a directory and nothing is to be created, it is opened again as a
  // directory.
  if (rc == -FAT_EISDIR && !(flags & FAT_O_CREAT)) rc = OpenPath(p, flags | FAT_O_DIRECTORY, 0, 0, &index);
  if (rc < 0) {
    Fail(rc);
    return QX_INVALID_HANDLE;
  }
  // Clears the last error, so callers can tell a success from a stale error.
  SetLastError(0);
  return TokenOf(index);
}

bool CFATFileSystem::CloseHandle(QXHANDLE token) {
  int index = FindHandle(token);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A close writes what the handle holds in order (a write-through handle
  // all of it) but waits for no device flush: the copy engine and the mount
  // flush at their own points, the engine's ordered steps carry their own.
  int rc = Release(index);
  // Reports a failure even though Release has already dropped the open count.
  if (rc < 0) return Fail(rc);
  SetLastError(0);
  return true;
}

bool CFATFileSystem::FlushFileBuffers(QXHANDLE token) {
  if (token == QX_INVALID_HANDLE && m_pVolume) {
    // No handle: the whole volume, as a volume handle's flush. The entries
    // open handles changed, then everything in order onto the medium.
    int rc = 0;
    // Root handles are skipped, and the first write-back failure stops the rest and the barrier.
    for (auto& h : m_aHandles)
      if (rc == 0 && h->m_nOpenCount && h->m_bChanged && !h->m_bRoot) rc = WriteEntryBack(h.get());
    if (rc == 0) rc = Barrier();
    if (rc < 0) return Fail(rc);
    SetLastError(0);
    return true;
  }
  int index = FindHandle(token);
  if (index < 0) {
    // A bad token still flushes the volume's buffers before it is reported as an invalid
    // parameter.
    if (m_pVolume) m_pVolume->FlushAll();
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  CFatHandle* h = m_aHandles[index].get();
  int rc = 0;
  if (h->m_bChanged) rc = WriteEntryBack(h);
  if (rc == 0 && h->m_nHoldOwner) {
    // A file made whole before its name shows: it is whole now.
    m_pVolume->ReleasePending(h->m_nHoldOwner);
    h->m_nHoldOwner = 0;
  }
  // Only write-through handles wait for the barrier; for others, the entry write is enough.
  if (rc == 0 && (h->m_nFlags & FAT_O_SYNC)) rc = Barrier();
  return rc < 0 ? Fail(rc) : true;
}

bool CFATFileSystem::SetEndOfFile(QXHANDLE token) {
  int index = FindHandle(token);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (m_aHandles[index]->IsDirectory()) return Fail(-FAT_EACCES);
  // Cuts the file at the handle's current position, which SetFilePointer sets.
  int rc = TruncateAtPosition(index);
  return rc < 0 ? Fail(rc) : true;
}

bool CFATFileSystem::ReadFile(QXHANDLE token, void* buffer, DWORD count, DWORD* read) {
  if (read) *read = 0;
  int index = FindHandle(token);
  if (index < 0 || !buffer || count == 0 || !read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Results are ints: large requests are taken in pieces.
  uint8_t* out = static_cast<uint8_t*>(buffer);
  DWORD total = 0;
  while (total < count) {
    // Example: a 3 GiB request is read as three 1 GiB pieces.
    const uint32_t piece = std::min<DWORD>(count - total, 1u << 30);
    int n = Read(index, out + total, piece);
    if (n < 0) {
      *read = total;
      return Fail(n);
    }
    total += DWORD(n);
    // A short piece means the end of the file, so the loop stops with what it has.
    if (uint32_t(n) < piece) break;
  }
  *read = total;
  return true;
}

bool CFATFileSystem::WriteFile(QXHANDLE token, const void* buffer, DWORD count, DWORD* written) {
  if (written) *written = 0;
  int index = FindHandle(token);
  if (index < 0 || !buffer || count == 0 || !written) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Directory contents change only through the directory operations.
  if (m_aHandles[index]->IsDirectory()) return Fail(-FAT_EACCES);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  DWORD total = 0;
  while (total < count) {
    const uint32_t piece = std::min<DWORD>(count - total, 1u << 30);
    uint32_t done = 0;
    int rc = Write(index, in + total, piece, &done);
    // Added before rc is checked, so a failed piece still counts the bytes it wrote.
    total += done;
    if (rc < 0) {
      *written = total;
      return Fail(rc);
    }
  }
  *written = total;
  return true;
}

uint64_t CFATFileSystem::GetFileSize(QXHANDLE token) {
  int index = FindHandle(token);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A bad token also returns 0, so only the last error tells it apart from an empty file.
  return FatEntrySize(m_aHandles[index]->m_aEntry);
}

bool CFATFileSystem::GetFileTime(QXHANDLE token, FILETIME* creation, FILETIME* access, FILETIME* write) {
  int index = FindHandle(token);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint8_t* e = m_aHandles[index]->m_aEntry;
  using namespace FatDir;
  if (creation) *creation = FatDosToFileTime(LoadLE16(e + kCreateDate), LoadLE16(e + kCreateTime));
  // The stored access field has only a date, so its time of day is zero.
  if (access) *access = FatDosToFileTime(LoadLE16(e + kAccessDate), 0);
  if (write) *write = FatDosToFileTime(LoadLE16(e + kWriteDate), LoadLE16(e + kWriteTime));
  return true;
}

bool CFATFileSystem::SetFileTime(QXHANDLE token, const FILETIME* creation, const FILETIME* access,
                                 const FILETIME* write) {
  int index = FindHandle(token);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  CFatHandle* h = m_aHandles[index].get();
  using namespace FatDir;
  uint16_t cd = 0, ct = 0, ad = 0, at = 0, wd = 0, wt = 0;
  // Every time given is converted before any is stored, so one bad value leaves the entry
  // unchanged.
  if ((creation && !FatFileTimeToDos(*creation, &cd, &ct)) || (access && !FatFileTimeToDos(*access, &ad, &at)) ||
      (write && !FatFileTimeToDos(*write, &wd, &wt))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (creation) {
    StoreLE16(h->m_aEntry + kCreateDate, cd);
    StoreLE16(h->m_aEntry + kCreateTime, ct);
  }
  if (access) StoreLE16(h->m_aEntry + kAccessDate, ad);
  if (write) {
    StoreLE16(h->m_aEntry + kWriteDate, wd);
    StoreLE16(h->m_aEntry + kWriteTime, wt);
  }
  // The new times are kept in the handle's copy of the entry and reach the directory when it is
  // written back at the last release or at a flush.
  h->m_bChanged = 1;
  return true;
}

DWORD CFATFileSystem::GetFileAttributes(const char16_t* path) {
  std::string p;
  int rc = m_pVolume ? PathToUtf8(path, &p) : -FAT_EINVAL;
  if (rc < 0) {
    // A null path reports an invalid parameter rather than a translated result.
    SetLastError(path ? FatResultToWin32(rc) : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  int index;
  // Opened just to read the attribute byte from the entry, then released.
  rc = OpenPath(p, FAT_O_READ, 0, 0, &index);
  if (rc == -FAT_EISDIR) rc = OpenPath(p, FAT_O_READ | FAT_O_DIRECTORY, 0, 0, &index);
  if (rc < 0) {
    Fail(rc);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attr = m_aHandles[index]->m_aEntry[FatDir::kAttr];
  Release(index);
  return attr;
}

bool CFATFileSystem::SetFileAttributes(const char16_t* path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES || !path || !m_pVolume) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string p;
  int rc = PathToUtf8(path, &p);
  if (rc < 0) return Fail(rc);
  int index;
  // Opened write-through, so that Release writes the changed entry back and flushes the volume.
  rc = OpenPath(p, FAT_O_READ | FAT_O_SYNC, 0, 0, &index);
  if (rc == -FAT_EISDIR) rc = OpenPath(p, FAT_O_READ | FAT_O_SYNC | FAT_O_DIRECTORY, 0, 0, &index);
  if (rc < 0) return Fail(rc);
  CFatHandle* h = m_aHandles[index].get();
  // Only the user-settable bits are taken; the directory bit stays as stored,
  // and FILE_ATTRIBUTE_NORMAL (0x80) clears the others as on Windows.
  const uint8_t settable = FatDir::kAttrReadOnly | FatDir::kAttrHidden | FatDir::kAttrSystem | FatDir::kAttrArchive;
  h->m_aEntry[FatDir::kAttr] =
      uint8_t((attributes & settable) | (h->m_aEntry[FatDir::kAttr] & FatDir::kAttrDirectory));
  h->m_bChanged = 1;
  rc = Release(index);
  return rc < 0 ? Fail(rc) : true;
}

bool CFATFileSystem::DeleteFile(const char16_t* path) {
  std::string p;
  int rc = m_pVolume ? PathToUtf8(path, &p) : -FAT_EINVAL;
  // Any failure, including a path that cannot be converted, reaches the caller through the last
  // error.
  if (rc == 0) rc = Delete(p, 0xFF);
  if (rc < 0) return path ? Fail(rc) : (SetLastError(ERROR_INVALID_PARAMETER), false);
  return true;
}

// Returns -1 when nothing is mounted.
int64_t CFATFileSystem::GetFreeSpace() { return m_pVolume ? int64_t(m_pVolume->FreeBytes()) : -1; }

uint64_t CFATFileSystem::GetTotalSpace() { return m_pVolume ? m_pVolume->VolumeBytes() : 0; }

bool CFATFileSystem::RemoveDirectory(const char16_t* path) {
  std::string p;
  int rc = m_pVolume ? PathToUtf8(path, &p) : -FAT_EINVAL;
  if (rc == 0) rc = RemoveDir(p);
  if (rc < 0) return path ? Fail(rc) : (SetLastError(ERROR_INVALID_PARAMETER), false);
  return true;
}

uint64_t CFATFileSystem::SetFilePointer(QXHANDLE token, LONG low, LONG* high, DWORD method) {
  int index = FindHandle(token);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  CFatHandle* h = m_aHandles[index].get();
  // With a high word, the two halves form a 64-bit signed distance. Without one, low alone is
  // sign-extended. Example: high 0xFFFFFFFF with low 0xFFFFFFF6 gives -10, as does low -10 with no
  // high word.
  const int64_t distance = high ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(low)) : int64_t(low);
  int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = int64_t(h->m_nPosition); break;
    case FILE_END:
      // A directory has no end to seek from, so FILE_END is refused for it.
      if (h->IsDirectory()) {
        Fail(-FAT_EINVAL);
        return 0;
      }
      base = int64_t(FatEntrySize(h->m_aEntry));
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  const int64_t target = base + distance;
  // Only negative targets are refused; a position past the end of the file is accepted and stored.
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return 0;
  }
  h->m_nPosition = uint64_t(target);
  if (high) *high = LONG(uint64_t(target) >> 32);
  // The last error is cleared because 0 is both a valid position and the failure return.
  SetLastError(0);
  return uint64_t(target);
}

bool CFATFileSystem::MoveFile(const char16_t* oldPath, const char16_t* newPath) {
  std::string a, b;
  int rc = m_pVolume ? PathToUtf8(oldPath, &a) : -FAT_EINVAL;
  if (rc == 0) rc = PathToUtf8(newPath, &b);
  if (rc == 0) rc = Rename(a, b);
  // A null path on either side reports an invalid parameter instead of the translated result.
  if (rc < 0) return (oldPath && newPath) ? Fail(rc) : (SetLastError(ERROR_INVALID_PARAMETER), false);
  return true;
}

bool CFATFileSystem::CreateDirectory(const char16_t* path, void* security) {
  std::string p;
  int rc = m_pVolume ? PathToUtf8(path, &p) : -FAT_EINVAL;
  if (rc == 0) rc = MakeDirectory(p);
  if (rc < 0) return path ? Fail(rc) : (SetLastError(ERROR_INVALID_PARAMETER), false);
  return true;
}

// ---- listings ----------------------------------------------------------

int CFATFileSystem::SearchIndex(QXHANDLE token) const {
  // Accepts only tokens with the search bit whose slot is in use and whose generation still
  // matches, so a token from a closed listing fails.
  if (token == QX_INVALID_HANDLE || !(token & kSearchBit)) return -1;
  const size_t index = (token & 0xFFFF) - 1;
  if (index >= m_aSearches.size() || !m_aSearches[index]->inUse) return -1;
  if ((MakeToken(index, m_aSearches[index]->generation) | kSearchBit) != token) return -1;
  return int(index);
}

int CFATFileSystem::ListSearch(SearchRecord* s, QX_FIND_DATAW* data) {
  CFatDirGuard d(this);
  int rc = OpenDirByCluster(s->dirCluster, d.Out());
  if (rc < 0) return rc;
  CFatHandle* h = d.Get();
  // The saved cursor is reused only when the FAT is unchanged since it was stored and the
  // directory is not a fixed root. Otherwise NextEntry walks the chain from the start.
  if (s->cursorValid && s->fatChanges == m_nFatChanges && !h->m_bFixedRoot) {
    h->m_bCursorValid = true;
    h->m_nCursorFirst = FirstCluster(h);
    h->m_nCurIndex = s->curIndex;
    h->m_nCurCluster = s->curCluster;
    h->m_nPrevCluster = s->prevCluster;
  }
  for (;;) {
    FatEntryRecord rec;
    rc = NextEntry(h, &s->nextPos, &rec);
    // The cursor is saved after every NextEntry, including the one that fails or ends the listing,
    // so the next call resumes where this one stopped.
    s->cursorValid = h->m_bCursorValid;
    s->fatChanges = m_nFatChanges;
    s->curIndex = h->m_nCurIndex;
    s->curCluster = h->m_nCurCluster;
    s->prevCluster = h->m_nPrevCluster;
    if (rc < 0) return rc;
    const uint8_t attr = rec.entry[FatDir::kAttr];
    if (attr & ~s->attrMask) continue;
    int m = FatMatchLongPattern(s->pattern, rec.longName);
    // A negative result is an error, not a mismatch, and ends the listing call.
    if (m < 0) return m;
    // When the long name does not match, the entry may still match through its short name, if a
    // short pattern could be built.
    if (m == 0 && !(s->haveShortPattern && FatMatchShortPattern(s->shortPattern, rec.entry))) continue;
    // The record is zeroed first, so the fields set below are the only ones that carry data.
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = attr;
    using namespace FatDir;
    const FILETIME wt = FatDosToFileTime(LoadLE16(rec.entry + kWriteDate), LoadLE16(rec.entry + kWriteTime));
    // Only the write time is read from the entry here, and it fills all three times.
    data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime = wt;
    data->nFileSizeLow = FatEntrySize(rec.entry);
    // An entry without a long name is reported under its short name.
    const std::string& name = rec.longName.empty() ? rec.shortName : rec.longName;
    std::u16string wide;
    FatUtf8ToUtf16(name, &wide);
    // The names are cut to 259 and 13 units; the memset left the rest of each array zero.
    wide.resize(std::min<size_t>(wide.size(), 259));
    std::copy(wide.begin(), wide.end(), data->cFileName);
    std::u16string alt;
    FatUtf8ToUtf16(rec.shortName, &alt);
    alt.resize(std::min<size_t>(alt.size(), 13));
    std::copy(alt.begin(), alt.end(), data->cAlternateFileName);
    return 0;
  }
}

QXHANDLE CFATFileSystem::FindFirstFile(const char16_t* pattern, QX_FIND_DATAW* data) {
  std::string p;
  int rc = (m_pVolume && data) ? PathToUtf8(pattern, &p) : -FAT_EINVAL;
  if (rc < 0) {
    SetLastError((pattern && data) ? FatResultToWin32(rc) : ERROR_INVALID_PARAMETER);
    return QX_INVALID_HANDLE;
  }
  std::vector<std::string> parts = FatSplitPath(p);
  if (parts.empty()) {
    Fail(-FAT_ENOENT);
    return QX_INVALID_HANDLE;
  }
  auto s = std::make_unique<SearchRecord>();
  s->pattern = parts.back();
  // A pattern that cannot even be tested against an empty name is refused as an illegal sequence.
  if (FatMatchLongPattern(s->pattern, "") < 0) {
    Fail(-FAT_EILSEQ);
    return QX_INVALID_HANDLE;
  }
  bool wild;
  // Not every pattern has a short form; when this fails, matching uses the long pattern alone.
  s->haveShortPattern = FatMakePattern(s->pattern, s->shortPattern, &wild) == 0;
  parts.pop_back();
  {
    CFatDirGuard d(this);
    rc = OpenDirByPath(parts, d.Out());
    if (rc < 0) {
      Fail(rc);
      return QX_INVALID_HANDLE;
    }
    // Only the directory's first cluster is kept; ListSearch reopens the directory from it each
    // time.
    s->dirCluster = FirstCluster(d.Get());
  }
  // The first entry is found before a slot is taken, so a failed or empty search uses no slot.
  rc = ListSearch(s.get(), data);
  if (rc < 0) {
    Fail(rc);
    return QX_INVALID_HANDLE;
  }
  size_t index = 0;
  while (index < m_aSearches.size() && m_aSearches[index]->inUse) ++index;
  if (index >= kMaxHandles) {
    Fail(-FAT_ENFILE);
    return QX_INVALID_HANDLE;
  }
  uint16_t gen = 1;
  // A reused slot bumps the generation from 1 to 0x3FFF and wraps around, as TakeHandle does for
  // file handles, so tokens from the slot's earlier listings stop matching.
  if (index < m_aSearches.size()) gen = uint16_t((m_aSearches[index]->generation % 0x3FFF) + 1);
  s->generation = gen;
  s->inUse = true;
  if (index < m_aSearches.size()) m_aSearches[index] = std::move(s);
  else m_aSearches.push_back(std::move(s));
  SetLastError(0);
  return MakeToken(index, gen) | kSearchBit;
}

bool CFATFileSystem::FindNextFile(QXHANDLE token, QX_FIND_DATAW* data) {
  int index = SearchIndex(token);
  if (index < 0 || !data || !m_pVolume) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int rc = ListSearch(m_aSearches[index].get(), data);
  if (rc == -FAT_ENOENT) {
    // The end of a listing reads as it does on the host's own file system.
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  return rc < 0 ? Fail(rc) : true;
}

bool CFATFileSystem::FindClose(QXHANDLE token) {
  int index = SearchIndex(token);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The record stays in the table so its generation survives for the slot's next use.
  m_aSearches[index]->inUse = false;
  return true;
}
