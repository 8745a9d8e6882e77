// Where a medium's key blob lives. The key managers read the blob through this
// interface and write it back through it; the container I/O object (the blob
// inside the 64 KB container header) and the mounted volume's device implement
// it. CMemoryKeyBlobStore keeps the blob in memory for tools and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Results of WriteKeyBlob, the same values the container's own write reports.
enum : int {
  KEYBLOB_WRITE_FAILED = 0,
  KEYBLOB_WRITTEN = 1,
  KEYBLOB_NO_FILE_OPEN = 3,
};

class IKeyBlobStore {
 public:
  virtual ~IKeyBlobStore() = default;
  // Copies the current blob bytes into *blob (replacing its contents).
  // False when there is no blob to read (no file open, header unreadable).
  virtual bool ReadKeyBlob(std::vector<uint8_t>* blob) = 0;
  // Replaces the stored blob: KEYBLOB_WRITTEN, KEYBLOB_WRITE_FAILED or
  // KEYBLOB_NO_FILE_OPEN.
  virtual int WriteKeyBlob(const uint8_t* blob, uint32_t length) = 0;
  // The blob's whole stored form as it stands now, taken before a write that
  // may have to be undone (the wrong-password count written ahead of a
  // guess). The container gives its 64 KB header; by default the blob.
  virtual bool SaveStoredForm(std::vector<uint8_t>* image) { return ReadKeyBlob(image); }
  // Puts back a stored form that SaveStoredForm gave before the writes since,
  // to the byte (the container's header with its time stamp). KEYBLOB_* as
  // WriteKeyBlob; a store that cannot undo to the byte writes the blob.
  virtual int RestoreStoredForm(const std::vector<uint8_t>& image) {
    return WriteKeyBlob(image.data(), uint32_t(image.size()));
  }
};

// A blob held in memory. Counts writes, and can be told to refuse them, so
// that callers can see whether and what was written.
class CMemoryKeyBlobStore : public IKeyBlobStore {
 public:
  CMemoryKeyBlobStore() = default;
  explicit CMemoryKeyBlobStore(std::vector<uint8_t> blob) : m_vBlob(std::move(blob)), m_bHasBlob(true) {}
  ~CMemoryKeyBlobStore() override;

  bool ReadKeyBlob(std::vector<uint8_t>* blob) override;
  int WriteKeyBlob(const uint8_t* blob, uint32_t length) override;

  const std::vector<uint8_t>& Bytes() const { return m_vBlob; }
  void SetBytes(std::vector<uint8_t> blob);
  void SetFailWrites(bool fail) { m_bFailWrites = fail; }
  void SetNoFileOpen(bool none) { m_bNoFile = none; }
  int WriteCount() const { return m_nWrites; }

 private:
  std::vector<uint8_t> m_vBlob;
  bool m_bHasBlob = false;
  bool m_bFailWrites = false;
  bool m_bNoFile = false;
  int m_nWrites = 0;
};
