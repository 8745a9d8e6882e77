// Command-line addresses of the form MEDIUM[:PATH]: MEDIUM is a container file
// or a folder or drive that holds one; PATH is a path inside the volume, with
// "/" or "\" as separator.
#pragma once

#include <string>

struct CMediumPath {
  std::string medium;  // host path of the medium, as given
  std::string path;    // path on the medium, normalised: "\" or "\A\B"
  bool hasPath = false;  // a ":" separated a path from the medium
};

// Splits MEDIUM[:PATH]. The separator is the last ":" of the argument, since a
// FAT name never holds one; on Windows the colon of a leading drive letter
// ("E:", "E:\media") is never the separator. When windowsRules is false only
// the last colon counts. False when the medium part is empty or the path part
// climbs above the root.
bool ParseMediumPath(const std::string& arg, bool windowsRules, CMediumPath* out);

// Normalises a path on the medium: "/" and "\" both separate, empty and "."
// steps vanish, ".." removes the previous step. Result starts with "\" and
// has no trailing separator except for the root. False when ".." climbs above
// the root.
bool NormaliseVolumePath(const std::string& in, std::string* out);

// Parent folder and last step of a normalised path ("\A\B" -> "\A", "B";
// "\A" -> "\", "A"; "\" -> "\", "").
void SplitVolumePath(const std::string& path, std::string* parent, std::string* name);

// Joins a normalised folder and a name.
std::string JoinVolumePath(const std::string& folder, const std::string& name);

// A name or path from a medium as a terminal may see it: control characters
// and DEL are shown as "\xNN", so that no byte of the medium can steer the
// terminal.
std::string QxShownName(const std::u16string& name);
// Why an entry is left out of a copy (a name from a medium no host may take,
// a link or pipe of the host; empty: it is
// not), for the messages of get and check.
std::string QxUnsafeNameText(int reason);

// True when the running build uses Windows path rules.
constexpr bool kWindowsPaths =
#ifdef _WIN32
    true;
#else
    false;
#endif
