/*
 * Walks a folder tree depth-first through the IFilesystem find calls. In each folder, every file
 * with a temporary name is checked against the other files there to see whether its final file
 * exists. With remove set, an owned leftover is deleted. Paths go into freed or kept, and
 * subfolders are visited after the folder's files, down to kMaxDepth levels.
 */
#include "media/PartialCopySweep.h"

#include "media/IFilesystem.h"
#include "media/PartialCopyName.h"
#include "platform/LastError.h"

namespace {

// Folders nested deeper than this are not walked (a damaged medium may loop).
constexpr int kMaxDepth = 128;

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  std::u16string out = folder;
  // A separator is added only when the folder lacks one, so the default root "\" gives "\*", not
  // "\\*".
  if (out.empty() || (out.back() != u'\\' && out.back() != u'/')) out.push_back(u'\\');
  return out + name;
}

bool IsDots(const std::u16string& n) { return n == u"." || n == u".."; }

void SweepFolder(IFilesystem* fs, const std::u16string& folder, bool remove, std::vector<std::u16string>* freed,
                 std::vector<std::u16string>* kept, int depth) {
  if (depth > kMaxDepth) return;
  // The listing is taken whole first: nothing is deleted while it is read.
  std::vector<std::u16string> files, folders;
  QX_FIND_DATAW fd;
  QXHANDLE h = fs->FindFirstFile(Join(folder, u"*").c_str(), &fd);
  // A folder that cannot be listed is skipped, and nothing in it is reported.
  if (h == QX_INVALID_HANDLE) return;
  do {
    std::u16string name(fd.cFileName);
    if (IsDots(name) || (fd.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(name);
    else files.push_back(name);
  } while (fs->FindNextFile(h, &fd));
  fs->FindClose(h);

  for (const std::u16string& name : files) {
    QxPartialCopyOrigin origin;
    if (!QxIsPartialCopyName(name, &origin)) continue;
    bool owned = false;
    for (const std::u16string& other : files)
      if (QxPartialCopyBelongsTo(origin, other)) {
        owned = true;
        break;
      }
    const std::u16string path = Join(folder, name);
    if (owned && remove) {
      CQxPreserveLastError keep;
      // Attributes are reset before the delete; only the delete's result decides the list.
      fs->SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      // owned now records whether the delete worked, so a leftover that could not be deleted lands
      // in kept.
      owned = fs->DeleteFile(path.c_str());
    }
    std::vector<std::u16string>* list = owned ? freed : kept;
    // Either list may be null; the path is then not recorded.
    if (list) list->push_back(path);
  }
  for (const std::u16string& name : folders) SweepFolder(fs, Join(folder, name), remove, freed, kept, depth + 1);
}

}  // namespace

void QxSweepPartialCopies(IFilesystem* fs, bool remove, std::vector<std::u16string>* freed,
                          std::vector<std::u16string>* kept, const char16_t* root) {
  if (!fs || !root) return;
  SweepFolder(fs, root, remove, freed, kept, 0);
}
