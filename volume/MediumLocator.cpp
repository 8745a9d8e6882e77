/*
 * Turns a location into an SContainerPlace. A drive string is passed through for the sector layer
 * to search. A path is checked on the host: a folder, or a file named dvrem000.qvf, becomes a
 * folder name ending in a separator, and any other file is taken as the container itself. A folder
 * must hold a series or DVRem.qvf.
 */
#include "volume/MediumLocator.h"

#include "media/DVRemIO.h"
#include "media/HostFile.h"
#include "volume/Volume.h"

namespace {

bool EndsWithSeparator(const std::u16string& s) { return !s.empty() && (s.back() == u'/' || s.back() == u'\\'); }

std::u16string LowerAscii(std::u16string s) {
  // Only A to Z are folded, so the dvrem000.qvf match ignores ASCII case alone.
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}

bool Exists(const std::u16string& file) {
  CQxHostFile probe;
  return probe.Open(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

}  // namespace

bool QxLocateContainer(const std::u16string& location, bool driveForm, SContainerPlace* out, EVolumeFailure* why) {
  *out = SContainerPlace();
  if (location.empty()) {
    *why = EVolumeFailure::NoSuchPath;
    return false;
  }
  if (driveForm) {
    // The window's form: the drive's root (or, for a browsed file, that file
    // unless a series sits at the root) is searched by the sector layer.
    out->name = location;
    out->driveForm = true;
    out->series = DVRemIO::MultiFileExists(location, true);
    return true;
  }
  std::u16string path = location;
#ifdef _WIN32
  // A bare "E:" gets a backslash so the attributes read are those of the drive root, not the
  // current directory on that drive.
  if (path.size() == 2 && path[1] == u':') path += u"\\";
#endif
  DWORD attrs = QxHostGetAttributes(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    *why = EVolumeFailure::NoSuchPath;
    return false;
  }
  bool folderForm = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::u16string name;
  if (folderForm) {
    name = EndsWithSeparator(path) ? path : path + QxHostSeparator();
  } else {
    size_t slash = path.find_last_of(u"/\\");
    std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (LowerAscii(file) == u"dvrem000.qvf") {
      folderForm = true;
      // A bare file name has no folder part, so the current folder "." plus the host separator is
      // used.
      name = slash == std::u16string::npos ? std::u16string(u".") + QxHostSeparator() : path.substr(0, slash + 1);
    } else {
      name = path;
    }
  }
  if (folderForm) {
    // The series is checked first; DVRem.qvf is looked for only when no series is found.
    out->series = DVRemIO::MultiFileExists(name, false);
    if (!out->series && !Exists(name + u"DVRem.qvf")) {
      *why = EVolumeFailure::NotFound;
      return false;
    }
  }
  out->name = name;
  return true;
}
