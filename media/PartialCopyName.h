// The name of a copy in progress. The copy engine writes a file's new data
// under this name in the destination folder and gives it the final name (or
// swaps it in for the file it replaces) only once it is complete, so a copy
// that is stopped, fails or is cut off by a power loss leaves at most a file
// under this name, never a half-written file under the user's name.
//
// The rule (also in docs/formats.md):
//   <name>.qvf-partial            first choice
//   <name>.qvf-partial-<n>        n = 2..99 when the names before are taken
// When that would be longer than 254 UTF-16 units (the FAT long-name limit)
// or 255 UTF-8 bytes (the native host's limit), <name> is replaced by its
// longest leading part that fits, followed by "~" and eight upper-case hex
// digits of a hash of the whole name (FNV-1a over the name's UTF-16 units,
// ASCII letters upper-cased), which still tells which file it belongs to.
#pragma once

#include <cstdint>
#include <string>

// Suffix every temporary name carries (before an optional "-<n>").
extern const char16_t kQxPartialSuffix[];  // u".qvf-partial"

// Highest counter tried after the first choice.
constexpr unsigned kQxPartialMaxAttempt = 99;

// Temporary name for the bare file name 'name'; attempt 0 is the first
// choice, attempt n (1..98) gives the counter n + 1.
std::u16string QxPartialCopyName(const std::u16string& name, unsigned attempt);

// What a temporary name says about the file it belongs to.
struct QxPartialCopyOrigin {
  std::u16string temp;  // the temporary name itself
  std::u16string stem;  // the name without the suffix (the final name in the plain form)
  unsigned attempt = 0;
};
// True when 'name' (a bare name) follows the rule; *origin tells whose it is.
bool QxIsPartialCopyName(const std::u16string& name, QxPartialCopyOrigin* origin);
// True when the bare name 'candidate' is a final name whose temporary name
// is origin.temp (compared without regard to ASCII case, as FAT and Windows
// do): the plain form's stem, or a long name that the shortened form stands for.
bool QxPartialCopyBelongsTo(const QxPartialCopyOrigin& origin, const std::u16string& candidate);

// The hash of the shortened form.
uint32_t QxPartialNameHash(const std::u16string& name);
