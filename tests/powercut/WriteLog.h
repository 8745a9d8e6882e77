// Recording a workload's device writes and replaying them: the volume as it
// stood after any prefix of the writes, and after a sample of the writes
// since the last flush point landing in any order (a stick persists them as
// it likes until it is flushed). Shared by the power-cut tests of the FAT
// engine and of the audit log.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "media/SectorDevice.h"

namespace powercut {

constexpr uint32_t kSector = 512;

struct LogEvent {
  bool flush = false;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// Writes through to 'live' and appends every write and flush to 'log'
// while recording.
class CLoggingDevice : public ISectorDevice {
 public:
  CLoggingDevice(std::vector<uint8_t>* live, std::vector<LogEvent>* log) : m_live(live), m_log(log) {}
  bool ReadSectors(const uint64_t* o, uint32_t l, void* out) override {
    if (!Fits(*o, l)) return false;
    std::memcpy(out, m_live->data() + *o, l);
    return true;
  }
  bool WriteSectors(const uint64_t* o, uint32_t l, const void* in) override {
    if (!Fits(*o, l)) return false;
    std::memcpy(m_live->data() + *o, in, l);
    if (m_log) {
      LogEvent e;
      e.offset = *o;
      e.bytes.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + l);
      m_log->push_back(std::move(e));
    }
    return true;
  }
  bool Flush() override {
    if (m_log) {
      LogEvent e;
      e.flush = true;
      m_log->push_back(std::move(e));
    }
    return true;
  }
  uint64_t GetDataSize() override { return m_live->size(); }

 private:
  bool Fits(uint64_t o, uint32_t l) const { return l && o % kSector == 0 && l % kSector == 0 && o + l <= m_live->size(); }
  std::vector<uint8_t>* m_live;
  std::vector<LogEvent>* m_log;
};

// A state under check: the image, with writes of the check itself (access
// dates) kept aside so the image stays as the cut left it.
class COverlayDevice : public ISectorDevice {
 public:
  explicit COverlayDevice(const std::vector<uint8_t>& base) : m_base(base) {}
  bool ReadSectors(const uint64_t* o, uint32_t l, void* out) override {
    if (!Fits(*o, l)) return false;
    auto* p = static_cast<uint8_t*>(out);
    for (uint64_t s = *o; s < *o + l; s += kSector, p += kSector) {
      auto it = m_over.find(s);
      std::memcpy(p, it != m_over.end() ? it->second.data() : m_base.data() + s, kSector);
    }
    return true;
  }
  bool WriteSectors(const uint64_t* o, uint32_t l, const void* in) override {
    if (!Fits(*o, l)) return false;
    auto* p = static_cast<const uint8_t*>(in);
    for (uint64_t s = *o; s < *o + l; s += kSector, p += kSector) std::memcpy(m_over[s].data(), p, kSector);
    return true;
  }
  uint64_t GetDataSize() override { return m_base.size(); }

 private:
  bool Fits(uint64_t o, uint32_t l) const { return l && o % kSector == 0 && l % kSector == 0 && o + l <= m_base.size(); }
  const std::vector<uint8_t>& m_base;
  std::map<uint64_t, std::array<uint8_t, kSector>> m_over;
};

// Calls check(image, events, what) for the state after every prefix of the
// log (events = how many events it holds), then, for each flush interval of
// two or more writes, for 'samples' random subsets of its writes applied on
// the state at the interval's start (events = that start). Stops when check
// has returned false 'maxFailures' times; returns the number of states.
inline size_t ForEachCutState(const std::vector<uint8_t>& base, const std::vector<LogEvent>& log, uint32_t seed,
                              const std::function<bool(const std::vector<uint8_t>&, size_t, const std::string&)>& check,
                              size_t* reordered = nullptr, int maxFailures = 3) {
  int failures = 0;
  size_t states = 0, sampled = 0;
  std::vector<uint8_t> image = base;
  for (size_t k = 0; k <= log.size() && failures < maxFailures; ++k) {
    if (k > 0 && !log[k - 1].flush)
      std::memcpy(image.data() + log[k - 1].offset, log[k - 1].bytes.data(), log[k - 1].bytes.size());
    ++states;
    if (!check(image, k, "after " + std::to_string(k) + " of " + std::to_string(log.size()) + " events")) ++failures;
  }
  std::mt19937 rng(seed);
  image = base;
  size_t start = 0;
  for (size_t k = 0; k < log.size() && failures < maxFailures; ++k) {
    if (!log[k].flush) continue;
    if (k - start >= 2) {
      const int samples = k - start >= 4 ? 4 : 2;
      for (int s = 0; s < samples && failures < maxFailures; ++s) {
        std::vector<uint8_t> state = image;
        std::string picked;
        for (size_t i = start; i < k; ++i) {
          if (rng() % 2) continue;
          std::memcpy(state.data() + log[i].offset, log[i].bytes.data(), log[i].bytes.size());
          picked += " " + std::to_string(i);
        }
        ++sampled;
        if (!check(state, start, "writes" + picked + " of events " + std::to_string(start) + ".." + std::to_string(k - 1)))
          ++failures;
      }
    }
    for (size_t i = start; i < k; ++i) std::memcpy(image.data() + log[i].offset, log[i].bytes.data(), log[i].bytes.size());
    start = k + 1;
  }
  if (reordered) *reordered = sampled;
  return states + sampled;
}

}  // namespace powercut
