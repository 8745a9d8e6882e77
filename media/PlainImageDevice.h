// A sector device over a plain, unencrypted host image file: the formatter,
// the FAT engine's tests and the command-line tool use it.
#pragma once

#include <cstdint>
#include <string>

#include "media/HostFile.h"
#include "media/SectorDevice.h"

class CPlainImageDevice : public ISectorDevice {
 public:
  CPlainImageDevice() = default;
  // Opens an existing image; readOnly drops writes with success like the
  // container does on a read-only medium.
  bool Open(const std::u16string& path, bool readOnly);
  // Creates (or truncates) an image of the given size, filled with zeros.
  bool Create(const std::u16string& path, uint64_t size);
  void Close();

  bool ReadSectors(const uint64_t* offset, uint32_t length, void* out) override;
  bool WriteSectors(const uint64_t* offset, uint32_t length, const void* in) override;
  uint64_t GetDataSize() override { return m_qwSize; }
  bool IsReadOnly() override { return m_bReadOnly; }
  bool Flush() override;

 private:
  bool Check(const uint64_t* offset, uint32_t length) const;

  CQxHostFile m_file;
  uint64_t m_qwSize = 0;
  bool m_bReadOnly = false;
};
