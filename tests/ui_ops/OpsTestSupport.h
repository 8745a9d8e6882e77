// Fixtures of the file-operation tests: a host folder and a FAT medium in
// memory, a recording sink and scripted confirmation answers.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fat/FATFileSystem.h"
#include "media/Win32FileSystem.h"
#include "ui/ops/FileOperations.h"

// The program's English language file in the process's string table.
void InstallEnglishTexts();

// Whole-file helpers through a file system.
bool PutFile(IFilesystem* fs, const std::u16string& path, const std::vector<uint8_t>& data);
bool GetFile(IFilesystem* fs, const std::u16string& path, std::vector<uint8_t>* data);
std::vector<uint8_t> Pattern(size_t size, uint8_t seed);
bool Exists(IFilesystem* fs, const std::u16string& path);

// A fresh, empty host folder (ending in "\") for one test.
std::u16string FreshHostFolder(const std::string& name);

// A formatted FAT volume in memory, mounted.
std::unique_ptr<CFATFileSystem> NewMedium(uint64_t bytes = 8u << 20);

// The host back end, counting the sizes of its writes.
class CCountingHostFs : public CWin32FileSystem {
 public:
  bool WriteFile(QXHANDLE h, const void* buffer, DWORD count, DWORD* written) override {
    m_writes.push_back(count);
    return CWin32FileSystem::WriteFile(h, buffer, count, written);
  }
  std::vector<DWORD> m_writes;
};

struct CSentMessage {
  unsigned msg;
  std::u16string a, b;  // texts of the path/status parameters
  intptr_t value;       // lParam of progress begin, wParam of done / position
};

class CRecordingSink : public IOpsSink {
 public:
  intptr_t Send(unsigned msg, uintptr_t wParam, intptr_t lParam) override;
  void Post(unsigned msg, uintptr_t wParam, intptr_t lParam) override;
  int ShowError(const std::u16string& text, bool okCancel, uint32_t error) override;

  std::vector<CSentMessage> m_sent;
  std::vector<std::u16string> m_errors;
  std::vector<uint32_t> m_errorCodes;
  int m_nErrorAnswer = 1;
  // Stop: set at once, or after so many stop queries or progress posts.
  bool m_bStop = false;
  int m_nStopAfterQueries = -1;
  int m_nStopAfterPosts = -1;
  int m_nQueries = 0, m_nPosts = 0;

  size_t Count(unsigned msg) const;
  std::vector<std::u16string> Texts(unsigned msg) const;  // first parameter texts
};

class CScriptedPrompter : public IConfirmPrompter {
 public:
  int AskOverwrite(IFilesystem*, const char16_t* destination, IFilesystem*, const char16_t*) override;
  int AskSpecial(int form, IFilesystem*, const char16_t* path) override;
  std::deque<int> m_answers;  // buttons; Cancel when empty
  std::vector<std::u16string> m_asked;  // "O:" or "S<form>:" + path
};
