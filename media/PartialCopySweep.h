// Leftovers of copies that were cut off outright (power loss, a killed
// process): files under the copy engine's temporary name (see
// media/PartialCopyName.h). The copy engine itself never leaves one behind
// when it can run to its end.
//
// The sweep walks a file system's tree from 'root' and looks at every file
// whose name is a temporary name:
//   - when the file it belongs to exists in the same folder, the leftover is
//     an unfinished copy (or, after a cut during a replacement, the old data
//     that was already replaced): it is listed in *freed and, with 'remove',
//     deleted (a leftover that cannot be deleted is listed in *kept);
//   - when that file is missing, the leftover may be the only copy of the
//     data: it is listed in *kept and never deleted.
// With remove false nothing changes (a read-only checker lists them).
// Paths are full paths as the file system takes them. The volume layer runs
// it when a writable session opens; the checker lists without removing.
#pragma once

#include <string>
#include <vector>

class IFilesystem;

void QxSweepPartialCopies(IFilesystem* fs, bool remove, std::vector<std::u16string>* freed,
                          std::vector<std::u16string>* kept, const char16_t* root = u"\\");
