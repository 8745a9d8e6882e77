/*
 * Builds every text and box state of the Properties dialog from plain input, so the dialog only
 * shows them, and turns the boxes back into attributes. The root, an empty path or "\", shows the
 * device name, the size with free space and, for a read-only frame, the read-only bit, with every
 * box disabled. Any other path splits at its last backslash into name and location.
 */
#include "ui/PropertiesText.h"

#include "ui/FolderModel.h"
#include "ui/UiServices.h"

namespace {
std::u16string T(const char16_t* key) { return UiText(key); }
}  // namespace

std::u16string PropertiesKb(uint64_t bytes) {
  // The list's grouping of digits; its unit comes from the language file.
  std::u16string digits = CFolderModel::FormatSize(bytes);
  // Keeps the text before the last blank, so "1,234 KB" becomes "1,234"; a text with no blank is
  // kept whole.
  const size_t blank = digits.rfind(u' ');
  if (blank != std::u16string::npos) digits.resize(blank);
  return digits + u" " + T(u"$IDS_KB");
}

SPropertiesTexts BuildPropertiesTexts(const SPropertiesInput& in) {
  SPropertiesTexts out;
  const bool root = in.path.empty() || in.path == u"\\";
  out.type = in.shellType.empty() ? T(in.folder || root ? u"$IDS_FOLDER" : u"$IDS_FILE") : in.shellType;
  out.attributes = in.attributes;
  if (root) {
    out.name = T(u"$IDS_PROP_ENCRYPTED_DEVICE");
    out.location = T(u"$IDS_PROP_ROOT_FOLDER");
    out.modified = T(u"$IDS_PROP_NA");
    const std::u16string free = in.freeSpace < 0 ? T(u"$IDS_PROP_NA") : PropertiesKb(uint64_t(in.freeSpace));
    out.size = PropertiesKb(in.size) + u" (" + free + u" " + T(u"$IDS_PROP_FREE") + u")";
    if (in.readOnlyFrame) out.attributes |= FILE_ATTRIBUTE_READONLY;
    out.boxesEnabled = false;
    out.systemBox = false;
  } else {
    const size_t at = in.path.rfind(u'\\');
    // "\Docs\a.txt" gives name "a.txt" and location "\Docs"; "\a.txt" gives an empty location,
    // shown as the root folder.
    out.name = at == std::u16string::npos ? in.path : in.path.substr(at + 1);
    const std::u16string location = at == std::u16string::npos ? std::u16string() : in.path.substr(0, at);
    out.location = location.empty() ? T(u"$IDS_PROP_ROOT_FOLDER") : location;
    out.size = PropertiesKb(in.size);
    out.modified = in.modified;
    out.boxesEnabled = !in.readOnlyFrame;
    out.systemBox = !(in.folder || (in.attributes & FILE_ATTRIBUTE_DIRECTORY));
  }
  out.caption = UiFormat(T(u"$ID_PROP_CAPTION"), out.name);
  return out;
}

DWORD ApplyAttributeBoxes(DWORD old, bool readOnly, bool archive, bool hidden, bool system) {
  DWORD a = old & ~DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                         FILE_ATTRIBUTE_SYSTEM);
  if (readOnly) a |= FILE_ATTRIBUTE_READONLY;
  if (archive) a |= FILE_ATTRIBUTE_ARCHIVE;
  if (hidden) a |= FILE_ATTRIBUTE_HIDDEN;
  if (system) a |= FILE_ATTRIBUTE_SYSTEM;
  return a;
}

std::u16string SetAttributesErrorText(const std::u16string& path) {
  std::u16string shown = path;
  // A 40-character path keeps its last 30 characters after "...", 33 in all, and a path of 30 or
  // fewer stays whole.
  if (shown.size() > 30) shown = u"..." + shown.substr(shown.size() - 30);
  return UiFormat(T(u"$IDS_ERR_SETATTRS"), shown);
}
