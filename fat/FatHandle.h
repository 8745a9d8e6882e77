// One open file, directory or directory walk of the FAT engine.
#pragma once

#include <cstdint>
#include <vector>

// Engine open flags.
enum : uint32_t {
  FAT_O_ACCMODE = 0x3,  // 0 read, 1 write, 2 read and write
  FAT_O_READ = 0,
  FAT_O_WRITE = 1,
  FAT_O_RDWR = 2,
  FAT_O_SYNC = 0x4000,         // write-through: flush after every write call and at close
  FAT_O_DIRECTORY = 0x10000,   // the object must be a directory
  FAT_O_CREAT = 0x40000,       // create the last component when missing
  FAT_O_EXCL = 0x80000,        // with create: fail when it exists
  FAT_O_TRUNC = 0x100000,      // truncate an existing file to 0 bytes
  FAT_O_WHOLE = 0x200000,      // with create: the new entry reaches the medium only once flushed through the handle
};

struct CFatHandle {
  uint32_t m_nOpenCount = 0;
  uint32_t m_nFlags = 0;
  uint8_t m_aEntry[32] = {};
  uint32_t m_bChanged = 0;
  uint32_t m_nParentCluster = 0;
  uint32_t m_nEntryPos = 0;
  uint32_t m_nEntrySector = 0;
  uint32_t m_nEntryOffset = 0;
  char m_aTag[4] = {'F', 'T', 'A', 'F'};
  uint64_t m_nPosition = 0;
  // Cursor: the cluster at index m_nCurIndex of the chain (kEnd past its
  // end) and the one before it, valid while m_bCursorValid and the object's
  // first cluster is still m_nCursorFirst.
  bool m_bCursorValid = false;
  uint32_t m_nCursorFirst = 0;
  uint32_t m_nCurIndex = 0;
  uint32_t m_nCurCluster = 0;
  uint32_t m_nPrevCluster = 0;
  // The directory is the FAT12/16 root, which lies outside the clusters.
  bool m_bFixedRoot = false;
  // The volume's root directory (no entry of its own).
  bool m_bRoot = false;
  // The file was created by the open that made this handle: it writes even
  // when created read-only, as a Windows handle does.
  bool m_bCreated = false;
  uint16_t m_nGeneration = 1;
  // The volume's hold on the entry this handle created with FAT_O_WHOLE
  // (0: none); let go by a flush through the handle, kept by a close.
  uint32_t m_nHoldOwner = 0;
  // First clusters of the directories from the root down to this object's
  // parent, used to cut directory trees that loop.
  std::vector<uint32_t> m_aPath;

  bool IsDirectory() const { return (m_aEntry[11] & 0x10) != 0; }
  uint32_t Access() const { return m_nFlags & FAT_O_ACCMODE; }
};
