// Where a medium's container is: a drive, a folder holding a container, or a
// container file. A numbered series (dvrem000.qvf, DVREM001.QVF, ...) is
// preferred over a single DVRem.qvf in the same place.
#pragma once

#include <string>

enum class EVolumeFailure;

struct SContainerPlace {
  std::u16string name;     // what DVRemIO::Open takes: a drive, a folder ending in a separator, or a file
  bool driveForm = false;  // name is a drive string whose root holds the container
  bool series = false;     // a numbered series was found
};

// False with *why = NoSuchPath or NotFound.
bool QxLocateContainer(const std::u16string& location, bool driveForm, SContainerPlace* out, EVolumeFailure* why);
