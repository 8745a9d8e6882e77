/*
 * Works out where the host copy of a medium file lives and fills a COperationContext for the copy
 * out to that place and the copy back in. SplitMediumPath feeds FillWriteBackCopy, and
 * TempCopyFolder feeds MakeTempCopyFolder. The folder from MakeTempCopyFolder is what FillOpenCopy
 * expects as tempFolder. Both Fill functions set a one-file list, a destination folder ending in
 * "\", no overwrite confirmation, the drive for messages and the kind.
 */
#include "ui/ops/OpenInPlace.h"

#include "platform/LastError.h"

void SplitMediumPath(const std::u16string& path, std::u16string* folder, std::u16string* name) {
  // With no "\" at all, the folder is the root and the name is the whole path. "\A\b.txt" gives
  // "\A" and "b.txt", and "\b.txt" (separator at 0) gives "\" and "b.txt".
  const size_t at = path.rfind(u'\\');
  if (at == std::u16string::npos) {
    if (folder) *folder = u"\\";
    if (name) *name = path;
    return;
  }
  if (folder) *folder = at == 0 ? std::u16string(u"\\") : path.substr(0, at);
  if (name) *name = path.substr(at + 1);
}

std::u16string TempCopyFolder(const std::u16string& root, const std::u16string& mediumFolder) {
  std::u16string folder = root;
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  // Runs of "\" are skipped, so leading or doubled separators add no empty component. With root
  // "C:\T\" and medium folder "\A\\B", the result is "C:\T\A\B". The medium root "\" gives the
  // root without its trailing "\".
  size_t i = 0;
  while (i < mediumFolder.size()) {
    while (i < mediumFolder.size() && mediumFolder[i] == u'\\') ++i;
    const size_t j = mediumFolder.find(u'\\', i);
    const std::u16string part = mediumFolder.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i);
    if (!part.empty()) folder += u"\\" + part;
    if (j == std::u16string::npos) break;
    i = j;
  }
  return folder;
}

bool MakeTempCopyFolder(IFilesystem* host, const std::u16string& root, const std::u16string& mediumFolder,
                        std::u16string* folder) {
  std::u16string base = root;
  while (!base.empty() && base.back() == u'\\') base.pop_back();
  const std::u16string target = TempCopyFolder(root, mediumFolder);
  // Every component after the root, in order.
  size_t at = base.size();
  // at starts on the "\" that begins the first added component, and each pass creates the prefix
  // up to the next "\". For base "C:\T" and target "C:\T\A\B", it creates "C:\T\A" and then
  // "C:\T\A\B". For the medium root, target equals base and nothing is created.
  while (at < target.size()) {
    size_t next = target.find(u'\\', at + 1);
    if (next == std::u16string::npos) next = target.size();
    const std::u16string part = target.substr(0, next);
    // An existing level counts as success, so a second open in the same medium folder reuses it.
    if (!host->CreateDirectory(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    at = next;
  }
  if (folder) *folder = target;
  return true;
}

void FillOpenCopy(COperationContext* ctx, IFilesystem* medium, IFilesystem* host, const std::u16string& mediumPath,
                  const std::u16string& tempFolder, char16_t drive) {
  ctx->m_pSrcFs = medium;
  ctx->m_pDstFs = host;
  ctx->m_lstFiles = {mediumPath};
  ctx->m_strDestFolder = tempFolder;
  if (ctx->m_strDestFolder.empty() || ctx->m_strDestFolder.back() != u'\\') ctx->m_strDestFolder += u'\\';
  ctx->m_bConfirmOverwrite = 0;
  ctx->m_chDrive = drive;
  ctx->m_nKind = OP_OPEN;
}

void FillWriteBackCopy(COperationContext* ctx, IFilesystem* host, IFilesystem* medium, const std::u16string& tempPath,
                       const std::u16string& mediumPath, char16_t drive) {
  std::u16string folder, name;
  SplitMediumPath(mediumPath, &folder, &name);
  ctx->m_pSrcFs = host;
  ctx->m_pDstFs = medium;
  ctx->m_lstFiles = {tempPath};
  ctx->m_strDestFolder = folder;
  // back() is valid because SplitMediumPath never yields an empty folder. The root "\" already
  // ends in a separator.
  if (ctx->m_strDestFolder.back() != u'\\') ctx->m_strDestFolder += u'\\';
  ctx->m_strDestName = name;
  ctx->m_bConfirmOverwrite = 0;
  ctx->m_chDrive = drive;
  ctx->m_nKind = OP_WRITE_BACK;
}
