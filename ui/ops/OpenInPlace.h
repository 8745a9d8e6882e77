// Open in place, the portable steps: where the temporary copy of a medium
// file lives, making its folder, and the two copies (out to open, back in
// to write back).
#pragma once

#include <string>

#include "ui/ops/OperationContext.h"

// The medium path's folder ("\" for the root) and name.
void SplitMediumPath(const std::u16string& path, std::u16string* folder, std::u16string* name);

// The host folder that holds the copy of a file in mediumFolder: the root,
// then the medium folder path, so that two files of the same name in
// different folders never share a copy ("\A\B" -> root + "\A\B").
std::u16string TempCopyFolder(const std::u16string& root, const std::u16string& mediumFolder);

// Creates that folder one component at a time below the existing root; a
// folder that exists already is accepted. False (with the host's error)
// when a component cannot be made.
bool MakeTempCopyFolder(IFilesystem* host, const std::u16string& root, const std::u16string& mediumFolder,
                        std::u16string* folder);

// The copy out of one medium file into its temporary folder (kind 1), which
// replaces an earlier copy without asking.
void FillOpenCopy(COperationContext* ctx, IFilesystem* medium, IFilesystem* host, const std::u16string& mediumPath,
                  const std::u16string& tempFolder, char16_t drive);
// The write-back of a temporary copy to its medium file (kind 4): it lands
// under the medium file's current name, whatever the copy is called.
void FillWriteBackCopy(COperationContext* ctx, IFilesystem* host, IFilesystem* medium, const std::u16string& tempPath,
                       const std::u16string& mediumPath, char16_t drive);
