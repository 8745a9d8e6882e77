/*
 * Holds the portable rules behind the exit wipe: whether to ask, how an answer is stored, how many
 * steps to report, and which host folders the add dialog refuses. Paths are compared only after
 * NormaliseHostPath has turned them into one lexical form. RootLength marks the part that ".."
 * cannot climb above, and Within tests containment without regard to case.
 */
#include "ui/ExitWipe.h"

#include "media/IFilesystem.h"
#include "ui/FolderModel.h"
#include "ui/UiServices.h"
#include "ui/UserDataRecord.h"

namespace {

// The numeric values of IDYES and IDCANCEL, so this file needs no Windows header.
constexpr int kIdYes = 6;
constexpr int kIdCancel = 2;

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool SameText(const std::u16string& a, const std::u16string& b) { return CFolderModel::EqualNoCase(a, b); }

// True when inner is outer itself or lies below it.
bool Within(const std::u16string& inner, const std::u16string& outer) {
  if (outer.empty() || inner.size() < outer.size()) return false;
  if (!SameText(inner.substr(0, outer.size()), outer)) return false;
  if (inner.size() == outer.size()) return true;
  // The next unit must be a separator, so "C:\A" holds "C:\A\B" but not "C:\AB"; an outer path
  // that ends in a separator, such as "C:\", holds everything after it.
  return outer.back() == u'\\' || inner[outer.size()] == u'\\';
}

// Length of the part that ".." never climbs above: "C:\" (3), "\\server\share\"
// or "\\?\C:\" forms, or a leading "\" (1).
size_t RootLength(const std::u16string& p) {
  if (p.size() >= 4 && p.compare(0, 4, u"\\\\?\\") == 0) {
    // "\\?\C:\" is seven units long; other "\\?\" forms keep only the four-unit prefix.
    if (p.size() >= 7 && p[5] == u':') return 7;
    return 4;
  }
  if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
    // \\server\share\ : the root ends after the share's name.
    size_t server = p.find(u'\\', 2);
    if (server == std::u16string::npos) return p.size();
    size_t share = p.find(u'\\', server + 1);
    return share == std::u16string::npos ? p.size() : share + 1;
  }
  if (p.size() >= 2 && p[1] == u':') return p.size() >= 3 && p[2] == u'\\' ? 3 : 2;
  if (!p.empty() && p[0] == u'\\') return 1;
  return 0;
}

}  // namespace

bool ExitWipeConcernsUser(bool draggedOut, size_t extractedFiles, size_t extractedFolders) {
  return draggedOut || extractedFiles != 0 || extractedFolders != 0;
}

bool ApplyWipeAnswer(CUserDataRecord* record, int dialogResult, bool rememberTicked) {
  const bool yes = dialogResult == kIdYes;
  // Cancel with the box ticked stores nothing; No with the box ticked stores a remembered No.
  if (record && rememberTicked && dialogResult != kIdCancel) {
    record->m_bWipeRemembered = true;
    record->m_bWipeAnswer = yes;
    record->m_bDirty = true;
  }
  return yes;
}

uint64_t HostWipeTotal(IFilesystem* host, const std::vector<std::u16string>& files,
                       const std::vector<std::u16string>& folders, const std::vector<std::u16string>& tempFolders) {
  // Each listed path counts once; without a host only these are counted.
  uint64_t total = files.size() + folders.size() + tempFolders.size();
  if (!host) return total;
  for (const auto* list : {&folders, &tempFolders}) {
    for (const auto& folder : *list) {
      uint32_t count = 0;
      host->CountTree(folder.c_str(), &count);
      total += count;
    }
  }
  return total;
}

bool AddWipePath(std::vector<std::u16string>* list, const std::u16string& path) {
  for (const auto& p : *list)
    if (SameText(p, path)) return false;
  list->push_back(path);
  return true;
}

std::u16string NormaliseHostPath(const std::u16string& path) {
  std::u16string p = path;
  for (auto& c : p)
    if (c == u'/') c = u'\\';
  const size_t root = RootLength(p);
  std::u16string head = p.substr(0, root);
  // Only the drive letter is raised: "c:/a/./b/../c." becomes "C:\a\c" once the parts below are
  // resolved.
  if (head.size() >= 2 && head[1] == u':') head[0] = Upper(head[0]);
  std::vector<std::u16string> parts;
  size_t at = root;
  while (at <= p.size()) {
    size_t next = p.find(u'\\', at);
    if (next == std::u16string::npos) next = p.size();
    std::u16string part = p.substr(at, next - at);
    // Windows ignores trailing dots and blanks of a name part.
    while (!part.empty() && part != u"." && part != u".." && (part.back() == u'.' || part.back() == u' '))
      part.pop_back();
    if (part == u"..") {
      // A ".." at the top is dropped rather than climbing past the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::u16string out = head;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u'\\';
    out += parts[i];
  }
  return out;
}

const char16_t* WipeRefusal(const std::u16string& path, const SWipeProtectedFolders& protectedFolders) {
  static const char16_t kKey[] = u"$IDS_ERR_WIPE_PROTECTED";
  const std::u16string p = NormaliseHostPath(path);
  // An input that normalises to nothing is refused.
  if (p.empty()) return kKey;
  // A drive root, a share's root, or a path that names no folder below one.
  const size_t root = RootLength(p);
  // Relative paths (root 0) and bare roots such as "C:\" or "\\srv\share\" are refused.
  if (root == 0 || p.size() <= root) return kKey;
  auto refuses = [&](const std::u16string& folder, bool inside) {
    if (folder.empty()) return false;
    const std::u16string f = NormaliseHostPath(folder);
    if (f.empty()) return false;
    // The folder itself, or one that holds it.
    if (Within(f, p)) return true;
    // Within(f, p) means p is or holds the protected folder; Within(p, f) means p lies inside it,
    // and that is tested only when inside is set.
    return inside && Within(p, f);
  };
  if (refuses(protectedFolders.windows, true)) return kKey;
  for (const auto& program : protectedFolders.programs)
    if (refuses(program, true)) return kKey;
  // Inside the profile is where users keep their own files: only the root
  // and what holds it are refused.
  if (refuses(protectedFolders.profile, false)) return kKey;
  return nullptr;
}

std::u16string WipeRefusalText(const std::u16string& path) {
  std::u16string shown = path;
  // A 40-unit path is shown as "..." followed by its last 30 units.
  if (shown.size() > 30) shown = u"..." + shown.substr(shown.size() - 30);
  return UiFormat(UiText(u"$IDS_ERR_WIPE_PROTECTED"), shown);
}
