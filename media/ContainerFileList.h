// The container files of a medium as the NTFS mount hands them to the
// virtual-disk driver: their sizes in the order the directory search returns
// them, the total, and whether the container is a single file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IFilesystem;

class CQxContainerFileList {
 public:
  CQxContainerFileList() = default;

  // Searches root + "DVRem*" on the host file system. root is the drive's
  // root ("E:\"; natively any folder ending in a separator). False when
  // nothing matched.
  bool Build(IFilesystem* host, const std::u16string& root);
  // Name of file i: root + "DVRem.qvf" for a single file, else
  // root + "DVRem%03X.qvf" with i.
  std::u16string FileName(size_t i) const;
  // Deletes the files of index 0, 1, ... in turn, stopping at the first
  // failure; the list is emptied only when all were deleted.
  bool DeleteAll(IFilesystem* host);

  char16_t DriveLetter() const { return m_cDrive; }
  const std::vector<uint64_t>& Sizes() const { return m_vSizes; }
  uint64_t TotalSize() const { return m_qwTotal; }
  bool IsSingleFile() const { return m_bSingleFile; }
  // Carried into the crypto data record of the mount; never changed here.
  uint32_t Reserved() const { return m_dwReserved; }
  const std::vector<uint8_t>& Extra() const { return m_vExtra; }

 private:
  std::u16string m_strRoot;
  char16_t m_cDrive = 0;
  std::vector<uint64_t> m_vSizes;
  uint64_t m_qwTotal = 0;
  bool m_bSingleFile = true;
  uint32_t m_dwReserved = 0;
  std::vector<uint8_t> m_vExtra;
};
