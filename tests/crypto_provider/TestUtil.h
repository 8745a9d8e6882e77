/*
 * Byte helpers for the crypto-provider tests, and LogCapture, which routes the provider's log sink
 * into one process-wide, mutex-guarded list of lines for as long as a capture object lives.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "crypto/provider/CryptoProvider.h"

// Reads two hex digits at a time and skips spaces between pairs; a lone trailing character is
// dropped. Example: "0b 0c" gives {0x0b, 0x0c}.
inline std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    v.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return v;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Captures the provider's diagnostic lines.
struct LogCapture {
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static void Sink(const char* line) {
    std::lock_guard<std::mutex> g(Lock());
    Lines().push_back(line);
  }
  LogCapture() {
    Lines().clear();
    c_SetLogSink(&Sink);
  }
  ~LogCapture() { c_SetLogSink(nullptr); }
  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> g(Lock());
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }
};
