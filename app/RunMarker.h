// The marker that tells a live run's temporary folder from a leftover one.
//
// Every "QVF" temporary folder the explorer makes holds the file
// "QVFRun.marker", which the run keeps open (Windows: write access shared for
// reading only; POSIX hosts: an exclusive flock) until its close has wiped the
// folder. Whoever can open the marker without sharing write access (or take
// a shared lock on it) knows that no run holds it any more: the process that
// made it has ended, however it ended, because the system closes the
// handles of a dead process. The marker also lists the copies opened in
// place with their last-write times at extraction (or at their last write
// back), so that a leftover copy changed after that is not wiped silently.
// The format is in docs/formats.md ("Run marker of a temporary folder").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr char16_t kRunMarkerName[] = u"QVFRun.marker";
// Markers larger than this are not read (a marker of one run stays small).
constexpr size_t kRunMarkerMaxBytes = 1u << 20;

struct SMarkerCopy {
  std::u16string relPath;  // below the temporary folder, "\"-separated
  uint64_t writeTime = 0;  // FILETIME as a 64-bit value, UTC
};

// The marker's text (UTF-8 lines).
std::string SerialiseRunMarker(const std::vector<SMarkerCopy>& copies);
// Reads a marker's bytes (outside input): false when the first line is not
// the marker's; lines that do not parse, and paths that are absolute or
// climb out with "..", are skipped.
bool ParseRunMarker(const std::string& bytes, std::vector<SMarkerCopy>* copies);

enum class ERunState {
  NoMarker,  // not a folder of this program (or made before markers): never touched
  Alive,     // its run holds the marker
  Ended,     // nobody holds it: a leftover
};

// The run state of a temporary folder; *markerBytes (when given) gets the
// marker's contents of an ended run.
ERunState QueryRunState(const std::u16string& folder, std::string* markerBytes);

// The marker a run holds in its temporary folder.
class CRunMarker {
 public:
  CRunMarker();
  ~CRunMarker();
  CRunMarker(const CRunMarker&) = delete;
  CRunMarker& operator=(const CRunMarker&) = delete;

  // Creates the marker in folder and holds it; the copies recorded so far
  // are written into it. False when it cannot be made or held.
  bool Hold(const std::u16string& folder);
  // Records (or updates) a copy by its full host path below the folder.
  void RecordCopy(const std::u16string& fullPath, uint64_t writeTime);
  // Lets the marker go (the close wipes it with the folder).
  void Release();
  bool Held() const;
  const std::u16string& Folder() const { return m_strFolder; }

 private:
  void Rewrite();
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
  std::u16string m_strFolder;
  std::vector<SMarkerCopy> m_copies;
};
