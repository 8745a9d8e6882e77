// The start-up sweep of plaintext left behind by runs that died (killed,
// crashed, power cut) before their close could wipe their "QVF" temporary
// folders. A folder is taken only when it carries a run marker that no live
// run holds (app/RunMarker.h); its copies are wiped (overwrite, truncate,
// delete) without asking, except copies opened in place and changed after
// their extraction: they may hold an edit that never got written back, so
// the user is shown them and chooses to wipe them or to keep them for now
// (the folder stays and is offered again at the next start).
#pragma once

#include <functional>
#include <string>
#include <vector>

class IFilesystem;

struct SLeftoverSweep {
  std::vector<std::u16string> wiped;    // leftover folders wiped
  std::vector<std::u16string> kept;     // leftover folders the user kept
  std::vector<std::u16string> failed;   // leftover folders not wiped whole
  std::vector<std::u16string> alive;    // folders of live runs, untouched
};

// Copies of one leftover folder that changed after extraction (full host
// paths); true to wipe them with the folder.
typedef std::function<bool(const std::vector<std::u16string>&)> FnAskWipeChanged;
// One diagnostic line (UTF-8, ended with a line feed).
typedef std::function<void(const std::string&)> FnLogLine;

// Looks at the folders of tempDir whose names begin with "QVF".
SLeftoverSweep SweepTempLeftovers(IFilesystem* host, const std::u16string& tempDir, const FnAskWipeChanged& ask,
                                  const FnLogLine& log);

// The copies recorded in an ended run's marker whose last-write time is no
// longer the recorded one (copies that are gone are not listed).
std::vector<std::u16string> ChangedLeftoverCopies(IFilesystem* host, const std::u16string& folder,
                                                  const std::string& markerBytes);
