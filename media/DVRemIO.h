// The decrypting sector layer over a medium's container files.
//
// One container is either a single file ("DVRem.qvf": volume first, the 64 KB
// header in its last 65536 bytes) or a numbered series ("dvrem000.qvf",
// "DVREM001.QVF", ...: one sector of prefix, the header, then the volume,
// running on across the files). Every 512-byte sector is AES-CBC encrypted
// under an IV derived from its position; see docs/formats.md, "Container".
//
// Calls into one object are serialised by its owner (the FAT engine); only
// header rewrites take the object's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/aes/Aes.h"
#include "crypto/vlt/KeyBlobStore.h"
#include "media/ContainerHeader.h"
#include "media/HostFile.h"
#include "media/SectorDevice.h"

// Results of DVRemIO::Open.
enum : int {
  DVREM_OPEN_OLD_VERSION = 0,
  DVREM_OPEN_OK = 1,
  DVREM_OPEN_FAILED = 3,
};

// Results of DVRemIO::WriteKeyBlob.
enum : int {
  DVREM_BLOB_FAILED = 0,
  DVREM_BLOB_WRITTEN = 1,
  DVREM_BLOB_NO_FILE = 3,
};

// Largest piece that one pass through the staging buffer handles.
constexpr uint32_t kDvremStagingSize = 65536;

class DVRemIO : public ISectorDevice, public IKeyBlobStore {
 public:
  DVRemIO();
  ~DVRemIO() override;
  DVRemIO(const DVRemIO&) = delete;
  DVRemIO& operator=(const DVRemIO&) = delete;

  // driveForm: the name's first character is a drive letter and the
  // container sits at that drive's root (natively: in the folder named, or in
  // the folder of the file named). Otherwise name is a folder path ending in a
  // separator, or a single container file. Returns DVREM_OPEN_*.
  virtual int Open(bool driveForm, const char16_t* name, DWORD access, DWORD share, DWORD disposition);
  virtual void Close();
  bool ReadSectors(const uint64_t* offset, uint32_t length, void* out) override;
  bool WriteSectors(const uint64_t* offset, uint32_t length, const void* in) override;
  // The medium lock on the first container file (see CQxHostFile::
  // LockMedium): exclusive for a writer, shared for readers. Never waits.
  bool LockMedium(bool exclusive);
  bool HoldsMediumLock() const { return !m_files.empty() && m_files[0]->HoldsMediumLock(); }
  bool MediumLockExclusive() const { return !m_files.empty() && m_files[0]->MediumLockExclusive(); }
  // Same addressing as ReadSectors, no decryption.
  virtual bool ReadRaw(const uint64_t* offset, uint32_t length, void* out);

  // Set by the owner before Open: 2048 for a CD-ROM drive, else 512. Only the
  // series' prefix depends on it; sector I/O always works in 512-byte units.
  void SetSectorSize(uint32_t size) { m_dwSectorSize = size; }
  uint32_t GetSectorSize() const { return m_dwSectorSize; }
  // Key bytes of 16, 24 or 32 bytes for both directions.
  bool SetKey(const uint8_t* key, uint32_t length);
  // Copy of the key blob from the cached header; false when it does not lie
  // inside the header.
  bool CopyKeyBlob(std::vector<uint8_t>* out);
  // Rewrites the header with a new key blob (DVREM_BLOB_*). Error 87 when the
  // blob would reach past the header's end. An unchanged blob writes
  // nothing. The new blob is written to unused header space and then the
  // offset switched in the header's first sector, each step flushed, so a
  // cut leaves the old or the new blob (docs/formats.md, "Write order"). Under a shared medium lock the
  // lock is taken exclusive for the write and shared again after it; when
  // another session shares it, the write fails with ERROR_LOCK_VIOLATION.
  int WriteKeyBlob(const uint8_t* blob, uint32_t length) override;
  bool ReadKeyBlob(std::vector<uint8_t>* blob) override { return CopyKeyBlob(blob); }
  // The cached header, and its return to the byte (time stamp included) after
  // blob writes: the image's blob is written where the current blob is not,
  // then the first sector, then what is left, each step flushed, so a cut
  // leaves the current blob or the image's whole. Error 87 when the image's
  // blob would overlap the current one outside the first sector.
  bool SaveStoredForm(std::vector<uint8_t>* image) override;
  int RestoreStoredForm(const std::vector<uint8_t>& image) override;
  // Total size of all container files minus 65536.
  uint64_t GetDataSize() override;
  // Bytes addressable as volume (what follows the header or precedes it).
  uint64_t GetVolumeSize() const;
  bool IsReadOnly() override { return m_bReadOnly != 0 || m_bSectorsReadOnly; }
  // A read-only session over files opened for writing: sector writes are
  // refused (ERROR_WRITE_PROTECT) and IsReadOnly() is true; the header stays
  // writable (the key blob's counters).
  void SetSectorsReadOnly(bool on) { m_bSectorsReadOnly = on; }
  bool Flush() override;
  // useDefault true: one IV sequence across the whole volume; false: the IV
  // offset restarts at each container file.
  void SetDefaultEncryptionMode(bool useDefault) override { m_dwIvRebase = useDefault ? 0 : 1; }
  uint32_t GetIvRebase() const { return m_dwIvRebase; }

  bool IsMultiFile() const { return m_bMultiFile != 0; }
  size_t GetFileCount() const { return m_files.size(); }
  uint64_t GetIvBase() const { return m_qwIvBase; }
  // The cached header (65536 bytes).
  const uint8_t* GetHeader() const { return m_pHeader.get(); }

  // True when the first file of a series can be opened for reading at the
  // drive root (driveForm) or in the folder (ending in a separator).
  static bool MultiFileExists(const std::u16string& driveOrFolder, bool driveForm);
  // Name of series file n (0 gives "dvrem000.qvf") in drive or folder form.
  static std::u16string SeriesFileName(const std::u16string& driveOrFolder, bool driveForm, uint32_t n);

 private:
  struct Piece {
    size_t file;          // index into m_files
    uint64_t position;    // byte position inside that file
    uint32_t length;      // bytes of the request inside that file
    uint64_t ivOffset;    // IV offset of the piece's first sector
  };
  bool CheckRequest(const uint64_t* offset, uint32_t length) const;
  // Maps volume offset L to the file that holds it; avail gets the bytes that
  // remain in that file. False past the end of the volume.
  bool Map(uint64_t L, Piece* piece, uint64_t* avail) const;
  bool OpenOne(const std::u16string& name, DWORD access, DWORD share, DWORD disposition);
  uint64_t HeaderPosition() const;
  // Writes header bytes [from, from + length) at their place and flushes.
  bool WriteHeaderSpan(const uint8_t* header, uint32_t from, uint32_t length);
  bool CryptChunk(uint64_t L, uint32_t length, const uint8_t* in, uint8_t* out, bool encrypt);
  bool MoveChunk(uint64_t L, uint32_t length, uint8_t* buf, bool write);
  enum class Mode { Decrypt, Encrypt, Raw };
  bool Transfer(uint64_t L, uint32_t length, uint8_t* out, const uint8_t* in, Mode mode);

  std::vector<std::unique_ptr<CQxHostFile>> m_files;
  std::vector<uint64_t> m_fileSizes;
  uint64_t m_qwIvBase = 0;
  // The schedule needs 16-byte alignment, which heap blocks of the 32-bit
  // Windows build do not guarantee: it lives at an aligned spot in a larger
  // byte area of the object.
  unsigned char m_abKeyArea[sizeof(AesKeySchedule) + 16];
  AesKeySchedule* m_pKey;
  bool m_bKeySet = false;
  std::unique_ptr<uint8_t[]> m_pStaging;
  std::unique_ptr<uint8_t[]> m_pHeader;
  std::mutex m_headerLock;
  uint8_t m_bReadOnly = 0;
  bool m_bSectorsReadOnly = false;
  uint8_t m_bMultiFile = 0;
  uint32_t m_dwIvRebase = 1;
  uint32_t m_dwSectorSize = 512;
};

// Opens a container for the file-system factory without unlocking it: the
// path's drive (natively: its folder) is searched for a series first; a path
// that names an existing file is otherwise opened as that single file. Status
// FS_STATUS_SUCCESS or FS_STATUS_CONTAINER_OPEN_FAILED.
uint32_t DVRemOpenContainer(std::unique_ptr<DVRemIO>* out, const char16_t* path, bool readOnly, uint32_t sectorSize);
