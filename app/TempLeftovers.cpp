/*
 * Sweeps the temporary directory for folders whose names begin with "QVF", sorts them by the state
 * of their run marker, and wipes the ones whose run ended. Matching folders are collected first
 * and the search handle is closed before any folder is touched. Copies whose last-write time
 * differs from the one in the marker are logged and put to the ask callback, and its answer
 * decides whether the folder is wiped or kept.
 */
#include "app/TempLeftovers.h"

#include "app/RunMarker.h"
#include "media/HostFile.h"
#include "media/IFilesystem.h"
#include "platform/Utf.h"

namespace {

constexpr DWORD kReparsePoint = 0x400u;

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  const char16_t sep = QxHostSeparator();
  // A trailing slash of either kind is reused, so "C:\Temp\" and "C:\Temp" both join with "QVF1"
  // to "C:\Temp\QVF1".
  if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) return folder + name;
  return folder + sep + name;
}

bool StartsWithQvf(const char16_t* name) {
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  // Each character is tested against the terminator only after it matched, so "QV" fails on its
  // terminator without reading past it.
  return up(name[0]) == u'Q' && name[0] && up(name[1]) == u'V' && name[1] && up(name[2]) == u'F';
}

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

}  // namespace

std::vector<std::u16string> ChangedLeftoverCopies(IFilesystem* host, const std::u16string& folder,
                                                  const std::string& markerBytes) {
  std::vector<std::u16string> changed;
  std::vector<SMarkerCopy> copies;
  // A marker that does not parse yields no changed copies, so the folder is wiped without asking.
  if (!ParseRunMarker(markerBytes, &copies)) return changed;
  for (const auto& c : copies) {
    std::u16string rel = c.relPath;
    for (auto& ch : rel)
      if (ch == u'\\' || ch == u'/') ch = QxHostSeparator();
    const std::u16string full = Join(folder, rel);
    FILETIME creation{}, access{}, write{};
    // A copy whose times cannot be read is left out of the list.
    if (!host->GetFileTimeByName(full.c_str(), &creation, &access, &write)) continue;
    const uint64_t now = (uint64_t(write.dwHighDateTime) << 32) | write.dwLowDateTime;
    if (now != c.writeTime) changed.push_back(full);
  }
  return changed;
}

SLeftoverSweep SweepTempLeftovers(IFilesystem* host, const std::u16string& tempDir, const FnAskWipeChanged& ask,
                                  const FnLogLine& log) {
  SLeftoverSweep out;
  if (!host || tempDir.empty()) return out;
  std::vector<std::u16string> candidates;
  QX_FIND_DATAW fd;
  QXHANDLE h = host->FindFirstFile(Join(tempDir, u"QVF*").c_str(), &fd);
  if (h != QX_INVALID_HANDLE) {
    do {
      // Folders only, never a link to one.
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (fd.dwFileAttributes & kReparsePoint)) continue;
      if (!StartsWithQvf(fd.cFileName)) continue;
      candidates.push_back(Join(tempDir, fd.cFileName));
    } while (host->FindNextFile(h, &fd));
    host->FindClose(h);
  }
  // NoMarker folders are skipped, Alive ones are listed and left alone, and only Ended ones go on.
  for (const auto& folder : candidates) {
    std::string marker;
    switch (QueryRunState(folder, &marker)) {
      case ERunState::NoMarker:
        continue;
      case ERunState::Alive:
        out.alive.push_back(folder);
        continue;
      case ERunState::Ended:
        break;
    }
    const std::vector<std::u16string> changed = ChangedLeftoverCopies(host, folder, marker);
    if (!changed.empty()) {
      for (const auto& c : changed)
        log("[SweepTempLeftovers] Copy changed after extraction '" + Narrow(c) + "' \n");
      // With no ask callback, or a false answer, the changed copies keep the whole folder.
      if (!ask || !ask(changed)) {
        log("[SweepTempLeftovers] Kept leftover temporary folder '" + Narrow(folder) + "' at the user's choice \n");
        out.kept.push_back(folder);
        continue;
      }
    }
    std::u16string failing;
    // On failure, failing holds the path where the wipe stopped, which goes into the error line.
    if (host->WipeFolder(folder.c_str(), nullptr, true, false, false, &failing)) {
      log("[SweepTempLeftovers] Wiped leftover temporary folder '" + Narrow(folder) +
          "' of a run that ended without its close \n");
      out.wiped.push_back(folder);
    } else {
      log("[SweepTempLeftovers] Error, could not wipe leftover temporary folder '" + Narrow(folder) + "', at '" +
          Narrow(failing) + "' \n");
      out.failed.push_back(folder);
    }
  }
  return out;
}
