/*
 * Parses MEDIUM[:PATH] arguments into a medium and a normalised volume path, splits and joins such
 * paths, and turns names from a medium into printable text and skip reasons into messages.
 */
#include "tools/MediumPath.h"

#include <cctype>
#include <vector>

#include "media/IUICallback.h"
#include "platform/Utf.h"

bool NormaliseVolumePath(const std::string& in, std::string* out) {
  std::vector<std::string> steps;
  std::string cur;
  // Handles one step at each separator and at the end: "a/./b/../c" gives "\a\c", while "../x"
  // fails because ".." finds no step to remove.
  auto flush = [&]() -> bool {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      if (steps.empty()) return false;
      steps.pop_back();
    } else {
      steps.push_back(cur);
    }
    cur.clear();
    return true;
  };
  for (char c : in) {
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
    } else {
      cur.push_back(c);
    }
  }
  if (!flush()) return false;
  std::string r;
  for (const auto& s : steps) r += "\\" + s;
  if (r.empty()) r = "\\";
  *out = r;
  return true;
}

bool ParseMediumPath(const std::string& arg, bool windowsRules, CMediumPath* out) {
  *out = CMediumPath();
  size_t minColon = 0;
  // A leading drive colon is ruled out as separator: "E:\media:docs/x" gives medium "E:\media" and
  // path "\docs\x", and "E:" alone stays a medium without path; without Windows rules "E:" gives
  // medium "E" and path "\".
  if (windowsRules && arg.size() >= 2 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':')
    minColon = 2;
  size_t sep = arg.rfind(':');
  std::string medium = arg, path;
  if (sep != std::string::npos && sep >= minColon) {
    medium = arg.substr(0, sep);
    path = arg.substr(sep + 1);
    out->hasPath = true;
  }
  // An argument such as ":x" leaves no medium and fails.
  if (medium.empty()) return false;
  out->medium = medium;
  return NormaliseVolumePath(path, &out->path);
}

void SplitVolumePath(const std::string& path, std::string* parent, std::string* name) {
  size_t p = path.rfind('\\');
  // A path without an inner separator, or the root, has the root as parent.
  if (p == std::string::npos || path == "\\") {
    *parent = "\\";
    *name = (path == "\\") ? "" : path;
    return;
  }
  *parent = p == 0 ? "\\" : path.substr(0, p);
  *name = path.substr(p + 1);
}

std::string JoinVolumePath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == "\\") return "\\" + name;
  return folder + "\\" + name;
}

std::string QxShownName(const std::u16string& name) {
  std::u16string safe;
  for (char16_t c : name) {
    // Each control unit becomes "\x" and two lower-case hex digits, e.g. ESC (0x1B) shows as
    // "\x1b"; every other unit passes unchanged.
    if (c < 0x20 || c == 0x7F) {
      static const char16_t kHex[] = u"0123456789abcdef";
      safe += u"\\x";
      safe.push_back(kHex[(c >> 4) & 15]);
      safe.push_back(kHex[c & 15]);
    } else {
      safe.push_back(c);
    }
  }
  return Utf16ToUtf8(safe);
}

// An unknown reason gives the empty text, meaning the entry is not left out.
std::string QxUnsafeNameText(int reason) {
  switch (reason) {
    case HOST_NAME_SEPARATOR: return "name holds a path separator, ':' or a control character";
    case HOST_NAME_DEVICE: return "name is a Windows device name";
    case HOST_NAME_INVALID: return "name holds a character Windows does not allow";
    case SKIP_LINK_TO_FOLDER: return "symbolic link to a folder, not followed";
    case SKIP_BROKEN_LINK: return "broken symbolic link (its target is missing)";
    case SKIP_NOT_REGULAR: return "not a regular file or folder (a pipe, socket or device)";
    default: return std::string();
  }
}
