// Rules a copy applies to each entry before the engine writes it: whether an
// existing destination is replaced (always, never, or only by a newer or
// different source), and which names a "*" / "?" pattern takes. The copy
// engine asks its callback before replacing a file; a callback applies these
// rules there, and a planner applies them to tell in advance what a copy
// would do.
#pragma once

#include <cstdint>
#include <string>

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
