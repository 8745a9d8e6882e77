// The worker's callback: scaled progress, status texts, per-item messages
// and the confirmations with their "to all" answers. One per operation; used
// only on the worker thread. Answers: 0 cancel, 1 no, 2 yes.
#pragma once

#include <cstdint>
#include <string>

#include "media/IUICallback.h"
#include "ui/ops/OpsSink.h"

class CUICallback : public IUICallback {
 public:
  CUICallback(IOpsSink* sink, IConfirmPrompter* prompter) : m_pSink(sink), m_pPrompter(prompter) {}

  // IUICallback
  void AddProgress(uint64_t amount) override;
  void SetStatus(const std::u16string& text) override;
  bool ItemStarting(const char16_t* source, const char16_t* destination) override;
  void ItemDone(const char16_t* source, const char16_t* destination) override;
  void RegisterExtractedFolder(const char16_t* hostPath) override;
  bool IsCancelled() override;
  int ConfirmOverwrite(IFilesystem* destFs, const char16_t* destination, IFilesystem* srcFs,
                       const char16_t* source) override;
  int ConfirmSpecialWipe(IFilesystem* fs, const char16_t* path) override;
  int ConfirmSpecialDelete(IFilesystem* fs, const char16_t* path) override;
  std::u16string OperationText(int kind) override;
  void ItemSkipped(const char16_t* source, const char16_t* destinationFolder, int reason) override;

  // Progress bar of total units (bytes or entries), scaled so that its range
  // never exceeds 65536; status is shown first when not empty.
  void BeginProgress(uint64_t total, const std::u16string& status = std::u16string());
  void EndProgress();

  uint32_t Divisor() const { return m_dwDivisor; }
  uint64_t Done() const { return m_qwDone; }
  bool Cancelled() const { return m_bCancelled != 0; }

 private:
  struct Answer {
    int value = 0;
    uint8_t toAll = 0;
  };
  // Asks the special-entry dialog unless an answer is stored for all, and
  // resets the entry's attributes on yes.
  int AskSpecial(int form, Answer* stored, IFilesystem* fs, const char16_t* path, DWORD attrs);
  // Turns a button into an answer, storing it for the "to all" buttons.
  int Record(int button, Answer* stored);

  IOpsSink* m_pSink;
  IConfirmPrompter* m_pPrompter;
  uint32_t m_dwDivisor = 1;
  uint64_t m_qwDone = 0;
  Answer m_overwrite, m_overwriteSpecial, m_wipeSpecial, m_deleteSpecial;
  uint8_t m_bCancelled = 0;
  std::u16string m_strStatus;
};

// Clears the read-only, hidden and system bits of an entry; a folder keeps
// the directory attribute only.
bool ResetSpecialAttributes(IFilesystem* fs, const char16_t* path, DWORD attrs);
