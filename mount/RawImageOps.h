// The decrypted volume as one file of bytes ("volume.img" of `qvf mount
// --raw`): reads and writes at any offset and length, carried out on the
// sector layer in whole sectors (a partial sector is read, changed and
// written back). No FUSE here; FuseMount_posix.cpp forwards to it.
#pragma once

#include <cstdint>
#include <vector>

class ISectorDevice;

class CRawImageOps {
 public:
  // device: not owned. size: the volume's bytes. readOnly: writes are EROFS.
  CRawImageOps(ISectorDevice* device, uint64_t size, bool readOnly);

  uint64_t Size() const { return m_nSize; }
  bool ReadOnly() const { return m_bReadOnly; }
  // Bytes done, or a negative errno. Reads end at the volume's end; a write
  // beyond it is ENOSPC.
  int Read(void* buffer, uint32_t size, uint64_t offset);
  int Write(const void* buffer, uint32_t size, uint64_t offset);
  int Flush();
  // Whether anything was written since the mount.
  bool Written() const { return m_bWritten; }

 private:
  int Transfer(uint8_t* out, const uint8_t* in, uint32_t size, uint64_t offset);

  ISectorDevice* m_pDevice;
  uint64_t m_nSize;
  bool m_bReadOnly;
  bool m_bWritten = false;
  std::vector<uint8_t> m_buffer;
};
