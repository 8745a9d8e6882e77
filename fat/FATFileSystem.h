// CFATFileSystem: the FAT12/16/32 engine behind IFilesystem.
//
// Mounting. Construct it over a sector device (ownership passes to the file
// system, which deletes it in its destructor), then call Mount(); false means
// the device holds no FAT volume the engine can open (the factory reports
// FS_STATUS_NOT_FAT). Unmount() (also run by the destructor) closes every
// handle, flushes the cache and drops the volume.
//
//   auto* fs = new CFATFileSystem(device);   // device: ISectorDevice*, owned
//   fs->SetKeyHooks(hooks);                  // optional, see below
//   if (!fs->Mount()) { delete fs; ... }
//
// Keys. The engine knows no keys. ChangePassword, GetKeyBlobValue and
// SetKeyBlobValue forward to an IFatKeyHooks that the container side sets
// (SetKeyHooks; owned by the file system from then on); without hooks they
// report FS_STATUS_NOT_SUPPORTED / false. SetDefaultEncryptionMode goes
// straight to the sector device.
//
// Handles. QXHANDLE values are small tokens (table index plus a generation
// count), not addresses; a stale token no longer matches once its slot is
// reused. One mounted engine is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fat/FATVolume.h"
#include "fat/FatHandle.h"
#include "fat/FatTable.h"
#include "media/IFilesystem.h"

class CFatDirIndex;
class ISectorDevice;

constexpr int32_t FS_TYPE_FAT = 3;

class IFatKeyHooks {
 public:
  virtual ~IFatKeyHooks() = default;
  virtual uint32_t ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) = 0;
  virtual bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) = 0;
  virtual bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) = 0;
};

// One entry read from a directory.
struct FatEntryRecord {
  uint8_t entry[32];
  uint32_t pos = 0;       // byte position of the short entry
  uint32_t lfnCount = 0;  // valid long-name entries before it
  uint32_t sector = 0;    // device sector and offset of the short entry
  uint32_t offset = 0;
  std::string longName;   // the long name, or the short name with its case flags
  std::string shortName;  // "BASE.EXT" as stored
};

class CFATFileSystem : public IFilesystem {
 public:
  explicit CFATFileSystem(ISectorDevice* device);
  ~CFATFileSystem() override;

  bool Mount();
  void Unmount();
  void SetKeyHooks(IFatKeyHooks* hooks);
  CFATVolume* Volume() { return m_pVolume.get(); }
  // Clean-shutdown flag. A writable session calls BeginWriteSession after
  // Mount: the medium is marked dirty (boot sector bit, FAT[1] bit) before
  // anything else is written, and Unmount marks it clean again once all is
  // on the medium. A session that never calls it (read-only) writes
  // nothing for the flag. WasDirtyAtMount: the medium was not closed
  // cleanly by its last write session (for `qvf info`/`check` and the
  // window's log).
  bool BeginWriteSession();
  bool WasDirtyAtMount() const { return m_pVolume && m_pVolume->WasDirtyAtMount(); }
  ISectorDevice* Device() { return m_pDevice; }

  // IFilesystem
  bool IsReady() override { return true; }
  uint32_t ChangePassword(PFN_PASSWORD_CALLBACK callback, bool readOnlyPassword) override;
  void SetDefaultEncryptionMode(bool* useDefault) override;
  bool GetKeyBlobValue(const char16_t* name, FsBlobValue* out) override;
  bool SetKeyBlobValue(const char16_t* name, const std::vector<uint8_t>& value) override;
  QXHANDLE CreateFile(const char16_t* path, DWORD access, DWORD share, void* security, DWORD disposition,
                      DWORD flagsAndAttributes) override;
  bool CloseHandle(QXHANDLE h) override;
  bool FlushFileBuffers(QXHANDLE h) override;
  bool SetEndOfFile(QXHANDLE h) override;
  bool ReadFile(QXHANDLE h, void* buffer, DWORD count, DWORD* read) override;
  bool WriteFile(QXHANDLE h, const void* buffer, DWORD count, DWORD* written) override;
  uint64_t GetFileSize(QXHANDLE h) override;
  bool GetFileTime(QXHANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) override;
  bool SetFileTime(QXHANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write) override;
  DWORD GetFileAttributes(const char16_t* path) override;
  bool SetFileAttributes(const char16_t* path, DWORD attributes) override;
  bool DeleteFile(const char16_t* path) override;
  int64_t GetFreeSpace() override;
  uint64_t GetTotalSpace() override;
  QXHANDLE FindFirstFile(const char16_t* pattern, QX_FIND_DATAW* data) override;
  bool FindNextFile(QXHANDLE h, QX_FIND_DATAW* data) override;
  bool FindClose(QXHANDLE h) override;
  bool RemoveDirectory(const char16_t* path) override;
  uint64_t SetFilePointer(QXHANDLE h, LONG low, LONG* high, DWORD method) override;
  bool MoveFile(const char16_t* oldPath, const char16_t* newPath) override;
  bool CreateDirectory(const char16_t* path, void* security) override;
  // Chain swap (fat/ReplaceFile.cpp, order in docs/formats.md): the old
  // entry keeps its name, case and place and takes the replacement's chain,
  // size, times and attributes; the replacement's entry goes; the old chain
  // is freed. A power cut at any point leaves the old or the new file whole
  // and no cluster in two chains.
  bool ReplaceFile(const char16_t* replaced, const char16_t* replacement) override;
  uint64_t MaxFileSize() override { return 0xFFFFFFFFull; }
  uint32_t AllocationUnit() override { return m_pVolume ? m_pVolume->ClusterBytes() : 1; }

  // Engine operations (UTF-8 paths, backslash separators, relative to the
  // root). Return 0 / a count, or a negative FAT_E* code.
  int OpenPath(const std::string& path, uint32_t flags, uint8_t attributes, uint32_t firstTail, int* handle);
  int Release(int handle);
  int Read(int handle, void* buffer, uint32_t count);
  int Write(int handle, const void* buffer, uint32_t count, uint32_t* written);
  int TruncateAtPosition(int handle);
  int MakeDirectory(const std::string& path);
  int RemoveDir(const std::string& path);
  int Delete(const std::string& path, uint32_t mask);
  int Rename(const std::string& oldPath, const std::string& newPath);
  int Replace(const std::string& replacedPath, const std::string& replacementPath);
  CFatHandle* HandleAt(int index) { return m_aHandles[index].get(); }
  size_t HandleCount() const { return m_aHandles.size(); }
  size_t OpenHandleCount() const;
  // Directory indexes (fat/DirIndexing.cpp) are on by default; tests turn
  // them off to compare with plain scans. Turning them off drops them all.
  void SetDirIndexEnabled(bool enabled);
  size_t IndexedDirCount() const { return m_aDirIndexes.size(); }

 private:
  struct SearchRecord;
  friend class CFatDirGuard;

  // Handles
  int TakeHandle();
  int FindHandle(QXHANDLE h) const;
  QXHANDLE TokenOf(int index) const;
  void InitRootHandle(CFatHandle* h);
  bool IsBusy(uint32_t parentCluster, uint32_t entryPos) const;
  int WriteEntryBack(CFatHandle* h);
  void InvalidateCursors(const CFatHandle* h);
  uint32_t FirstCluster(const CFatHandle* h) const;

  // Data I/O
  int SeekCluster(CFatHandle* h, uint32_t index);
  int ExtendChain(CFatHandle* h);
  int ReadData(CFatHandle* h, uint8_t* out, uint32_t count);
  int WriteData(CFatHandle* h, const uint8_t* in, uint32_t count, uint32_t* written);
  int TransferRead(uint64_t sector, uint32_t offset, uint32_t count, uint8_t* out);
  int TransferWrite(uint64_t sector, uint32_t offset, uint32_t count, const uint8_t* in);
  int Truncate(CFatHandle* h, uint64_t p);
  void StampWrite(CFatHandle* h);

  // Directories
  int OpenDirByPath(const std::vector<std::string>& parts, int* handle);
  int OpenDirByCluster(uint32_t cluster, int* handle);
  int DirEntryAt(CFatHandle* d, uint32_t pos, uint8_t* entry, uint32_t* sector, uint32_t* offset);
  int DirWriteEntry(CFatHandle* d, uint32_t pos, const uint8_t* entry);
  int NextEntry(CFatHandle* d, uint32_t* pos, FatEntryRecord* rec);
  int FindEntry(CFatHandle* d, const std::string& name, uint32_t mask, FatEntryRecord* rec, uint32_t from = 0);
  int FindFreeRun(CFatHandle* d, uint32_t count, uint32_t* pos);
  // An entry whose long-name parts and short entry lie in two sectors
  // reaches the medium in two steps with a device flush between (see "Write
  // order"): on creation the long-name parts first (the short entry is held
  // back until the next write of the directory sectors), on deletion the
  // short entry first; a cut between leaves only unclaimed long-name parts.
  // With 'ordered' false both stay in the cache as they are. With 'owner'
  // the whole new entry is held back until that owner lets go.
  int CreateEntry(CFatHandle* d, const uint8_t* image, const std::string& longName, uint32_t firstTail,
                  FatEntryRecord* rec, bool ordered = true, uint32_t owner = 0);
  int MarkDeleted(CFatHandle* d, uint32_t pos, uint32_t lfnCount, bool ordered = true);
  int ListSearch(SearchRecord* s, QX_FIND_DATAW* data);
  int SearchIndex(QXHANDLE h) const;
  bool DirIsEmpty(CFatHandle* d, int* rc, bool strict);
  void FillFromRecord(CFatHandle* h, CFatHandle* dir, const FatEntryRecord& rec);

  // Directory indexes (fat/DirIndexing.cpp, docs/formats.md "Directory
  // index"). An index is keyed by its directory's first cluster (0 for a
  // fixed root); a caller looks it up again after any call that may build
  // another one, as building may evict.
  bool DirIndexKey(const CFatHandle* d, uint32_t* key) const;
  CFatDirIndex* DirIndexFor(CFatHandle* d);
  CFatDirIndex* CachedDirIndex(uint32_t key);
  int BuildDirIndex(CFatHandle* d, uint32_t key, std::unique_ptr<CFatDirIndex>* out);
  void DropDirIndex(uint32_t key);
  void DropAllDirIndexes();
  // The record of an indexed entry, read from the entry itself: 0, or 1 when
  // the entry no longer is what the index holds (the index is dropped).
  int LoadIndexedRecord(CFatHandle* d, CFatDirIndex* ix, uint32_t pos, FatEntryRecord* rec);
  int IndexedFind(CFatHandle* d, const std::string& name, uint32_t mask, FatEntryRecord* rec);
  // What the engine changed, told to the index of the directory concerned.
  void IndexNoteCreated(CFatHandle* d, uint32_t pos, uint32_t lfnCount);
  void IndexNoteDeleted(CFatHandle* d, uint32_t pos, uint32_t lfnCount);
  void IndexNoteEntryWrite(uint32_t key, uint32_t sector, const uint8_t* before, const uint8_t* after);
  void IndexNoteFatChange(uint32_t cluster);
  void IndexNoteDataWrite(uint32_t first, uint32_t count);
  int IndexedFreeRun(CFatHandle* d, uint32_t count, uint32_t* pos);
  // After a directory grew by a zero-filled cluster at byte pos: its
  // sectors enter the cache as written, without a read.
  int CacheGrownCluster(CFatHandle* d, uint32_t pos);
  // A FAT entry about to take a new value: marks stay only when no chain
  // changes below them (a free cluster taken, a chain grown at its end).
  void ChainMarksNoteChange(uint32_t cluster, uint32_t value);

  bool Fail(int rc);
  // Everything cached on the medium and the device flushed: the point
  // between two steps whose order matters.
  int Barrier();

  ISectorDevice* m_pDevice;
  std::unique_ptr<IFatKeyHooks> m_pHooks;
  std::unique_ptr<CFATVolume> m_pVolume;
  std::unique_ptr<CFATTable> m_pFat;
  std::vector<std::unique_ptr<CFatHandle>> m_aHandles;
  std::vector<std::unique_ptr<SearchRecord>> m_aSearches;
  std::vector<uint16_t> m_aSearchGen;

  std::vector<std::unique_ptr<CFatDirIndex>> m_aDirIndexes;
  // Cluster -> key of the indexed directory that holds it.
  std::unordered_map<uint32_t, uint32_t> m_mapIndexedClusters;
  uint64_t m_nIndexClock = 0;
  // FAT changes made through the engine (a listing's saved cursor is good
  // while this stays the same).
  uint64_t m_nFatChanges = 0;
  // The directory growing by a cluster: its own chain change keeps its index.
  uint32_t m_nGrowingDir = 0xFFFFFFFFu;
  // Entry writes the caller reports to the index itself.
  bool m_bManagedDirWrite = false;
  bool m_bDirIndexEnabled = true;
  // Where walks along long chains got to, by first cluster: a new handle's
  // walk to a far cluster (an append to a long file, as the audit log's)
  // starts there instead of at the first cluster. Valid while no chain is
  // cut, freed or relinked (ChainMarksNoteChange).
  struct SChainMark {
    uint32_t index, cluster, prev;
  };
  std::unordered_map<uint32_t, SChainMark> m_mapChainMarks;
};

// Path helpers: split a backslash path into components, dropping empty and
// "." components and resolving ".." (never above the root).
std::vector<std::string> FatSplitPath(const std::string& path);
