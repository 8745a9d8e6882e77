// The console's answers to the copy and delete engine: the progress bar on
// stderr, Ctrl+C as the stop, the audit record of every file copied or entry
// deleted, and the tool's confirmation rules (an existing destination is
// replaced as cp does, or kept or asked about as -n, -u and -i say;
// read-only, hidden and system entries are deleted like any other, like
// rm -f).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/CopyRules.h"
#include "media/IUICallback.h"

class CVolume;
class CProgress;

class CConsoleCallback : public IUICallback {
 public:
  enum class EJob {
    CopyIn,   // host to medium: copy-in records (host path, medium path)
    CopyOut,  // medium to host: copy-out records (medium path, host path)
    Delete,   // delete records (medium path)
  };
  // volume: where the records go (none when it has no bound log);
  // progress may be null.
  CConsoleCallback(EJob job, CVolume* volume, CProgress* progress);

  void AddProgress(uint64_t amount) override;
  void SetStatus(const std::u16string& text) override;
  bool ItemStarting(const char16_t* source, const char16_t* destination) override;
  void ItemDone(const char16_t* source, const char16_t* destination) override;
  void RegisterExtractedFolder(const char16_t* hostPath) override {}
  bool IsCancelled() override;
  int ConfirmOverwrite(IFilesystem* destFs, const char16_t* destination, IFilesystem* srcFs,
                       const char16_t* source) override;
  int ConfirmSpecialWipe(IFilesystem* fs, const char16_t* path) override { return 2; }
  int ConfirmSpecialDelete(IFilesystem* fs, const char16_t* path) override;
  std::u16string OperationText(int kind) override { return u"%s"; }
  void ItemSkipped(const char16_t* source, const char16_t*, int reason) override {
    m_vSkipped.push_back({source ? std::u16string(source) : std::u16string(), reason});
  }

  // Files copied completely (each recorded), and the one the engine worked on
  // last (source, destination).
  uint64_t FilesDone() const { return m_nFilesDone; }
  const std::u16string& CurrentSource() const { return m_strSource; }
  const std::u16string& CurrentDestination() const { return m_strDestination; }
  // Delete: entries removed (each recorded), and entries the engine started
  // on but left in place, deepest last.
  uint64_t EntriesDeleted() const { return m_nDeleted; }
  const std::vector<std::u16string>& NotDeleted() const { return m_vPending; }
  // Entries the engine left out of a copy, with the reason (EUnsafeHostName
  // or ESkippedEntry).
  const std::vector<std::pair<std::u16string, int>>& Skipped() const { return m_vSkipped; }

  // What happens to an existing destination (-n, -u, -i); how paths of the
  // medium are shown ("MEDIUM:/a/b"); -v prints one line per file copied
  // or kept.
  void SetOverwriteRule(EOverwriteRule rule) { m_eRule = rule; }
  void SetMediumName(const std::string& medium) { m_strMedium = medium; }
  void SetVerbose(bool verbose) { m_bVerbose = verbose; }
  // Existing files left as they were by the rule.
  uint64_t FilesKept() const { return m_nKept; }
  // A path as the user sees it: on the medium "MEDIUM:/a/b", on the host as
  // the host writes it.
  std::string Shown(const std::u16string& path, bool onMedium) const;

 private:
  EJob m_eJob;
  CVolume* m_pVolume;
  CProgress* m_pProgress;
  uint64_t m_nFilesDone = 0;
  uint64_t m_nDeleted = 0;
  std::u16string m_strSource, m_strDestination;
  // Delete: entries asked about and not yet removed. The engine removes a
  // folder only after everything below it is gone, so the entry that a
  // progress step reports is always the last one still waiting.
  std::vector<std::u16string> m_vPending;
  std::vector<std::pair<std::u16string, int>> m_vSkipped;
  EOverwriteRule m_eRule = EOverwriteRule::Always;
  std::string m_strMedium;
  bool m_bVerbose = false;
  uint64_t m_nKept = 0;
};
