// A linear, sector-addressed volume: what the FAT engine reads and writes.
// The decrypting container layer implements it; so does a plain image file
// (tests, the formatter, unencrypted images).
#pragma once

#include <cstdint>

class ISectorDevice {
 public:
  virtual ~ISectorDevice() = default;
  // Offset and length in bytes, both multiples of 512, length > 0.
  virtual bool ReadSectors(const uint64_t* offset, uint32_t length, void* out) = 0;
  virtual bool WriteSectors(const uint64_t* offset, uint32_t length, const void* in) = 0;
  // Bytes of volume data the device holds.
  virtual uint64_t GetDataSize() = 0;
  // True when writes are dropped (read-only medium).
  virtual bool IsReadOnly() { return false; }
  virtual bool Flush() { return true; }
  // IV rebasing switch of the container; plain devices ignore it.
  virtual void SetDefaultEncryptionMode(bool useDefault) {}
};
