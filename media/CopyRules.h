// Rules a copy applies to each entry before the engine writes it: whether an
// existing destination is replaced (always, never, or only by a newer or
// different source), and which names a "*" / "?" pattern takes. The copy
// engine asks its callback before replacing a file; a callback applies these
// rules there, and a planner applies them to tell in advance what a copy
// would do.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/IFilesystem.h"

// The reparse-point attribute (Windows' FILE_ATTRIBUTE_REPARSE_POINT), which
// the host back ends set on a symbolic link's find data; with the folder bit
// it is a link to a folder, without it and with no attributes behind the
// name, a broken link.
constexpr DWORD kQxAttributeLink = 0x400u;

enum class EOverwriteRule {
  Always,  // replace an existing file (cp)
  Never,   // keep every existing file (cp -n, mcopy -n answers "skip")
  Update,  // replace only when the source is newer or differs in size (cp -u, rsync -u)
  Ask,     // ask the user for each existing file (cp -i)
};

enum class EOverwriteChoice { Replace, Skip, Ask };

// FAT keeps modification times to 2 seconds, in local time; the host keeps
// them to the nanosecond, in UTC. Two times closer than this are the same.
constexpr uint64_t kQxTimeSlack = 2ull * 10000000ull;

// Modification time of 'path' as UTC. The FAT engine keeps local time (the
// time zone of this computer, as every FAT writer does), the host back ends
// UTC. False when the time cannot be read.
bool QxWriteTimeUtc(IFilesystem* fs, const char16_t* path, FILETIME* out);

// What the rule makes of an existing destination 'dst' for the source 'src'.
// Update: replace when the source's time is more than kQxTimeSlack later
// than the destination's, or the sizes differ; a time that cannot be read
// counts as different.
EOverwriteChoice QxOverwriteChoice(EOverwriteRule rule, IFilesystem* srcFs, const char16_t* src, IFilesystem* dstFs,
                                   const char16_t* dst);

// True when a name holds "*" or "?".
bool QxHasWildcard(const std::u16string& name);
// Matches a name against a pattern of "*" (any run of characters) and "?"
// (one character), ignoring case as FAT does for letters of Latin, Greek and
// Cyrillic (mcopy matches the same way).
bool QxNameMatches(const std::u16string& pattern, const std::u16string& name);

// Name comparison for listings: letters without regard to case, and runs of
// digits by their value ("file2" before "file10"). Negative, zero or positive.
int QxNaturalCompare(const std::u16string& a, const std::u16string& b);

// Sort keys for QxNaturalCompare's order: a name's key is made once and keys
// then compare as plain strings of units, so sorting a folder of n names
// folds each name once instead of at every one of the n log n comparisons.
// Keys that are equal mean names equal without regard to case and to
// leading zeros, which QxNaturalCompare then orders by their units.
std::u16string QxNaturalKey(const std::u16string& name);
// The same key appended to *out.
void QxAppendNaturalKey(const std::u16string& name, std::u16string* out);

// Sorts items into QxNaturalCompare's order of name(item): one key per item,
// all in one buffer as bytes (each unit high byte first, so that a byte
// comparison orders them as units), then a sort of item numbers comparing
// keys (and names where keys are equal).
template <class T, class Name>
void QxNaturalSort(std::vector<T>* items, Name name) {
  const size_t n = items->size();
  std::string bytes;
  std::vector<size_t> start(n + 1);
  std::u16string key;
  for (size_t i = 0; i < n; ++i) {
    start[i] = bytes.size();
    key.clear();
    QxAppendNaturalKey(name((*items)[i]), &key);
    for (char16_t c : key) {
      bytes += char(c >> 8);
      bytes += char(c & 0xFF);
    }
  }
  start[n] = bytes.size();
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
  const std::string_view all(bytes);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = all.substr(start[a], start[a + 1] - start[a]).compare(all.substr(start[b], start[b + 1] - start[b]));
    return c != 0 ? c < 0 : name((*items)[a]) < name((*items)[b]);
  });
  std::vector<T> sorted;
  sorted.reserve(n);
  for (uint32_t i : order) sorted.push_back(std::move((*items)[i]));
  items->swap(sorted);
}
