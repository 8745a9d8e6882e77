/*
 * Build records the sizes of the non-directory matches of root + "DVRem*", and FileName rebuilds
 * each file's name from its index, which DeleteAll then deletes in order.
 */
#include "media/ContainerFileList.h"

#include <cstdio>

#include "media/IFilesystem.h"
#include "platform/LastError.h"

bool CQxContainerFileList::Build(IFilesystem* host, const std::u16string& root) {
  m_strRoot = root;
  m_cDrive = root.empty() ? 0 : root[0];
  m_vSizes.clear();
  m_qwTotal = 0;
  // State is reset before the search, so a failed Build leaves an empty list.
  m_bSingleFile = true;
  if (!host) return false;
  QX_FIND_DATAW fd;
  QXHANDLE h = host->FindFirstFile((root + u"DVRem*").c_str(), &fd);
  if (h == QX_INVALID_HANDLE) return false;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    uint64_t size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    m_vSizes.push_back(size);
    m_qwTotal += size;
  } while (host->FindNextFile(h, &fd));
  host->FindClose(h);
  // Zero or one match counts as single; FileName then gives DVRem.qvf for any index.
  m_bSingleFile = m_vSizes.size() <= 1;
  return !m_vSizes.empty();
}

std::u16string CQxContainerFileList::FileName(size_t i) const {
  if (m_bSingleFile) return m_strRoot + u"DVRem.qvf";
  char buf[32];
  // For example, index 10 gives DVRem00A.qvf.
  snprintf(buf, sizeof buf, "DVRem%03X.qvf", unsigned(i));
  std::u16string name = m_strRoot;
  for (const char* p = buf; *p; ++p) name.push_back(char16_t(uint8_t(*p)));
  return name;
}

bool CQxContainerFileList::DeleteAll(IFilesystem* host) {
  if (!host) return false;
  for (size_t i = 0; i < m_vSizes.size(); ++i)
    if (!host->DeleteFile(FileName(i).c_str())) return false;
  m_vSizes.clear();
  m_qwTotal = 0;
  return true;
}
