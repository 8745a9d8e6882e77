// Shared fixtures of the FAT engine tests: an in-memory sector device, image
// files, and a model-checked random workload over CFATFileSystem.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fat/FATFileSystem.h"
#include "media/SectorDevice.h"

class CMemDevice : public ISectorDevice {
 public:
  explicit CMemDevice(uint64_t size) : m_data(size, 0) {}
  explicit CMemDevice(std::vector<uint8_t> data) : m_data(std::move(data)) {}
  bool ReadSectors(const uint64_t* offset, uint32_t length, void* out) override {
    if (!Check(*offset, length)) return ++m_nRejected, false;
    ++m_nReads;
    std::memcpy(out, m_data.data() + *offset, length);
    return true;
  }
  bool WriteSectors(const uint64_t* offset, uint32_t length, const void* in) override {
    if (!Check(*offset, length)) return ++m_nRejected, false;
    ++m_nWrites;
    std::memcpy(m_data.data() + *offset, in, length);
    return true;
  }
  uint64_t GetDataSize() override { return m_data.size(); }
  bool Check(uint64_t offset, uint32_t length) const {
    return length && offset % 512 == 0 && length % 512 == 0 && offset + length <= m_data.size();
  }
  std::vector<uint8_t> m_data;
  uint64_t m_nReads = 0, m_nWrites = 0, m_nRejected = 0;
};

// A device that shares the bytes of another (the file system deletes the
// device it was given, the test keeps the bytes).
class CSharedDevice : public ISectorDevice {
 public:
  explicit CSharedDevice(CMemDevice* target) : m_pTarget(target) {}
  bool ReadSectors(const uint64_t* o, uint32_t l, void* out) override { return m_pTarget->ReadSectors(o, l, out); }
  bool WriteSectors(const uint64_t* o, uint32_t l, const void* in) override {
    return m_pTarget->WriteSectors(o, l, in);
  }
  uint64_t GetDataSize() override { return m_pTarget->GetDataSize(); }
  CMemDevice* m_pTarget;
};

std::vector<uint8_t> ReadHostFile(const std::string& path);
bool WriteHostFile(const std::string& path, const std::vector<uint8_t>& data);

// Formats a volume of the given size in memory with our formatter.
CMemDevice* NewFormatted(uint64_t bytes, uint32_t fatType, uint32_t clusterBytes);

// Whole-tree snapshot through the engine: path (backslash, as listed) ->
// contents; directories map to "<dir>".
std::map<std::string, std::string> SnapshotTree(CFATFileSystem& fs, std::string* error);
std::string ReadWhole(CFATFileSystem& fs, const std::u16string& path, bool* ok);
bool WriteWhole(CFATFileSystem& fs, const std::u16string& path, const std::string& data);

// Random create/write/truncate/rename/move/delete/mkdir/rmdir against a
// model; compares every step. The model maps a path in its stored case to
// contents ("<dir>" for directories).
struct FatModel {
  std::map<std::string, std::string> entries;
};
// Every object's chain sound, no cluster in two chains, the free count right;
// empty when so, else what is wrong.
std::string CheckChains(CFATFileSystem& fs);
bool RunRandomOps(CFATFileSystem& fs, uint32_t seed, int steps, FatModel* model, std::string* error);
