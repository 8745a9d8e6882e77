#include "tools/ConsoleCallback.h"

#include "audit/AuditRecordText.h"
#include "media/HostFile.h"
#include "media/IFilesystem.h"
#include "platform/Utf.h"
#include "tools/Console.h"
#include "tools/MediumPath.h"
#include "tools/Progress.h"
#include "volume/Volume.h"

namespace {
// The engine joins names with "\"; a host path in the log reads as the host
// writes it.
std::u16string HostForm(std::u16string p) {
  const char16_t sep = QxHostSeparator();
  for (auto& c : p)
    if (c == u'\\' || c == u'/') c = sep;
  return p;
}

std::u16string BaseName(const std::u16string& p) {
  size_t slash = p.find_last_of(u"/\\");
  return slash == std::u16string::npos ? p : p.substr(slash + 1);
}
}  // namespace

CConsoleCallback::CConsoleCallback(EJob job, CVolume* volume, CProgress* progress)
    : m_eJob(job), m_pVolume(volume), m_pProgress(progress) {}

void CConsoleCallback::AddProgress(uint64_t amount) {
  if (m_eJob != EJob::Delete) {
    if (m_pProgress) m_pProgress->Add(amount);
    return;
  }
  // One step per entry removed: the last entry still waiting is the one.
  for (uint64_t i = 0; i < amount && !m_vPending.empty(); ++i) {
    if (m_pVolume) m_pVolume->Record(AUDIT_ACTION_DELETE, m_vPending.back(), u"");
    m_vPending.pop_back();
    ++m_nDeleted;
    if (m_pProgress) m_pProgress->Add(1);
  }
}

void CConsoleCallback::SetStatus(const std::u16string& text) {
  if (m_pProgress) m_pProgress->SetLabel(Utf16ToUtf8(BaseName(text)));
}

bool CConsoleCallback::ItemStarting(const char16_t* source, const char16_t* destination) {
  m_strSource = source ? source : u"";
  m_strDestination = destination ? destination : u"";
  if (m_pProgress) m_pProgress->SetLabel(Utf16ToUtf8(BaseName(m_strSource)));
  return true;
}

void CConsoleCallback::ItemDone(const char16_t* source, const char16_t* destination) {
  ++m_nFilesDone;
  if (m_bVerbose && source && destination)
    QxWriteOut(Shown(source, m_eJob == EJob::CopyOut) + " -> " + Shown(destination, m_eJob == EJob::CopyIn) + "\n");
  if (!m_pVolume || !source || !destination) return;
  // Host paths are absolute already: the tool hands the engine absolute paths.
  if (m_eJob == EJob::CopyIn)
    m_pVolume->Record(AUDIT_ACTION_COPY_IN, HostForm(source), destination);
  else
    m_pVolume->Record(AUDIT_ACTION_COPY_OUT, source, HostForm(destination));
}

bool CConsoleCallback::IsCancelled() { return QxInterrupted(); }

std::string CConsoleCallback::Shown(const std::u16string& path, bool onMedium) const {
  if (!onMedium) return QxShownName(HostForm(path));
  std::u16string p = path;
  for (auto& c : p)
    if (c == u'\\') c = u'/';
  return m_strMedium + ":" + QxShownName(p);
}

int CConsoleCallback::ConfirmOverwrite(IFilesystem* destFs, const char16_t* destination, IFilesystem* srcFs,
                                       const char16_t* source) {
  // The engine keeps the old file until the new one is complete; the rule
  // says whether it is replaced at all.
  const bool toMedium = m_eJob == EJob::CopyIn;
  EOverwriteChoice choice = QxOverwriteChoice(m_eRule, srcFs, source, destFs, destination);
  const std::string shown = Shown(destination, toMedium);
  // FAT names ignore case: "README.TXT" lands on "readme.txt", whose name stays.
  std::u16string stored;
  if (toMedium) {
    QX_FIND_DATAW fd;
    QXHANDLE h = destFs->FindFirstFile(destination, &fd);
    if (h != QX_INVALID_HANDLE) {
      stored = fd.cFileName;
      destFs->FindClose(h);
    }
  }
  const bool caseOnly = !stored.empty() && stored != BaseName(destination);
  if (choice == EOverwriteChoice::Ask) {
    if (m_pProgress) m_pProgress->Finish();
    QxWriteErr("qvf: replace " + shown + (caseOnly ? " (stored as " + QxShownName(stored) + ")" : std::string()) +
               "? [y/N] ");
    std::string answer;
    if (!QxReadStdinLine(&answer)) return 0;
    choice = (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) ? EOverwriteChoice::Replace
                                                                          : EOverwriteChoice::Skip;
  }
  if (choice == EOverwriteChoice::Skip) {
    ++m_nKept;
    if (m_bVerbose) QxWriteOut("kept " + shown + " (exists)\n");
    return 1;
  }
  if (caseOnly)
    QxWriteErr("qvf: note: " + shown + " replaces " + QxShownName(stored) +
               ", a name that differs only in case (FAT names ignore case; the stored name stays)\n");
  return 2;
}

int CConsoleCallback::ConfirmSpecialDelete(IFilesystem* fs, const char16_t* path) {
  // Like rm -f: read-only, hidden and system entries go too; the engine asks
  // before it touches each entry, so this is where a path starts waiting.
  DWORD a = fs->GetFileAttributes(path);
  if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && (a & FILE_ATTRIBUTE_READONLY))
    fs->SetFileAttributes(path, a & ~FILE_ATTRIBUTE_READONLY);
  m_vPending.push_back(path);
  return 2;
}
