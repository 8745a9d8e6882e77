// The texts and check-box states of the Properties dialog (1103) for the
// root, a folder or a file of the medium. Portable, so that every text is
// tested without a window; PropertiesDialog.h shows them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Win32Compat.h"

struct SPropertiesInput {
  std::u16string path;          // medium path; "\" is the root
  bool folder = false;
  std::u16string shellType;     // the shell's type name; may be empty
  uint64_t size = 0;            // file size, a folder's byte total, the volume's size
  int64_t freeSpace = -1;       // root only; negative when unknown
  std::u16string modified;      // the last-write time as shown (not for the root)
  DWORD attributes = 0;         // as the file system reports them
  bool readOnlyFrame = false;   // read-only medium or password
};

struct SPropertiesTexts {
  std::u16string caption;   // "$ID_PROP_CAPTION" with the name
  std::u16string name, type, location, size, modified;
  DWORD attributes = 0;     // what the boxes start from
  bool boxesEnabled = true;
  bool systemBox = true;    // a folder offers no System box
};

SPropertiesTexts BuildPropertiesTexts(const SPropertiesInput& in);

// A byte count in the list's KB form with the localised unit ("1,234 KB").
std::u16string PropertiesKb(uint64_t bytes);

// The four boxes (read-only, archive, hidden, system) put into old, every
// other bit kept.
DWORD ApplyAttributeBoxes(DWORD old, bool readOnly, bool archive, bool hidden, bool system);

// "$IDS_ERR_SETATTRS" with the path cut to "..." and its last 30 characters.
std::u16string SetAttributesErrorText(const std::u16string& path);
