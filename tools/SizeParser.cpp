/*
 * Converts between byte counts and their command-line text. ParseSize reads a decimal count with
 * an optional binary suffix. FormatSize writes a count in the largest unit up to TiB.
 */
#include "tools/SizeParser.h"

#include <cctype>
#include <cstdio>

bool ParseSize(const std::string& text, uint64_t* out) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    uint64_t d = uint64_t(text[i] - '0');
    // Rejects before multiplying, so a count just past UINT64_MAX fails instead of wrapping.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
    ++i;
  }
  if (i == 0) return false;
  std::string suffix;
  for (; i < text.size(); ++i) suffix.push_back(char(std::toupper(static_cast<unsigned char>(text[i]))));
  unsigned shift = 0;
  if (suffix.empty() || suffix == "B") {
    shift = 0;
  } else {
    static const char kUnits[] = "KMGT";
    size_t u = std::string(kUnits).find(suffix[0]);
    std::string rest = suffix.substr(1);
    if (u == std::string::npos || !(rest.empty() || rest == "B" || rest == "IB")) return false;
    // K, M, G and T give shifts of 10, 20, 30 and 40, so "64M" is 64 << 20 = 67108864. "1.5G"
    // fails because "." is not a unit.
    shift = unsigned(10 * (u + 1));
  }
  if (shift && v > (UINT64_MAX >> shift)) return false;
  *out = v << shift;
  return true;
}

std::string FormatSize(uint64_t bytes) {
  static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = double(bytes);
  int u = 0;
  // 1536 gives "1.5 KiB"; values under 1024 print as exact bytes, e.g. "512 B".
  while (v >= 1024.0 && u < 4) {
    v /= 1024.0;
    ++u;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
  return buf;
}
