/*
 * Supports UI-operation tests with small helpers. They load the English string table from the
 * source tree, write and read whole files through an IFilesystem, build repeatable byte patterns,
 * make scratch host folders and mount a freshly formatted FAT medium. CRecordingSink stores each
 * message sent or posted to it as a CSentMessage, turning text and number payloads into fields,
 * and it can raise its stop flag after a set number of stop queries or progress posts.
 * CScriptedPrompter logs each question and answers from a queue, cancelling once the queue is
 * empty.
 */
#include "OpsTestSupport.h"

#include <cstdio>
#include <cstdlib>

#include "FatTestSupport.h"
#include "app/StringTable.h"
#include "platform/LastError.h"
#include "platform/Utf.h"
#include "ui/FrameMessages.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

void InstallEnglishTexts() {
  // The table is parsed at most once per process, and the presence of this key shows it is already
  // loaded.
  if (QxStrings().Contains(u"$IDR_MAINFRAME")) return;
  const char* src = std::getenv("QVF_SOURCE_DIR");
  std::string path = std::string(src ? src : QVF_TEST_SOURCE_DIR) + "/resources/lang/en.txt";
  std::vector<uint8_t> data = ReadHostFile(path);
  QxStrings().Parse(reinterpret_cast<const char*>(data.data()), data.size());
}

bool PutFile(IFilesystem* fs, const std::u16string& path, const std::vector<uint8_t>& data) {
  QXHANDLE h = fs->CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == QX_INVALID_HANDLE) return false;
  DWORD n = 0;
  // An empty buffer skips the write call; otherwise every byte must be written. The handle is
  // closed even when the write failed.
  bool ok = data.empty() || (fs->WriteFile(h, data.data(), DWORD(data.size()), &n) && n == data.size());
  return fs->CloseHandle(h) && ok;
}

bool GetFile(IFilesystem* fs, const std::u16string& path, std::vector<uint8_t>* data) {
  QXHANDLE h = fs->CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
  if (h == QX_INVALID_HANDLE) return false;
  data->clear();
  uint8_t buf[65536];
  DWORD n = 0;
  bool ok;
  while ((ok = fs->ReadFile(h, buf, sizeof buf, &n)) && n) data->insert(data->end(), buf, buf + n);
  fs->CloseHandle(h);
  return ok;
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  // Byte i is seed + 7*i + i/512 cut to 8 bits; for seed 1 and i = 600 that is 1 + 4200 + 1 =
  // 4202, stored as 106.
  for (size_t i = 0; i < size; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 9));
  return v;
}

bool Exists(IFilesystem* fs, const std::u16string& path) {
  return fs->GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::u16string FreshHostFolder(const std::string& name) {
  CWin32FileSystem host;
#ifdef _WIN32
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  std::u16string base = AsU16(tmp);
  // The process id keeps test processes that run at the same time out of each other's folders.
  base += Utf8ToUtf16("qvf_uiops_" + std::to_string(::GetCurrentProcessId()));
#else
  std::u16string base = Utf8ToUtf16("/tmp/qvf_uiops_" + std::to_string(::getpid()));
#endif
  host.CreateDirectory(base.c_str(), nullptr);
  // The per-process base folder goes when the test program ends.
  static struct CRemoveAtExit {
    std::u16string path;
    ~CRemoveAtExit() {
      CWin32FileSystem fs;
      if (!path.empty()) fs.DeleteTree(path.c_str(), nullptr);
    }
  } removeAtExit;
  removeAtExit.path = base;
  std::u16string dir = base + u"\\" + Utf8ToUtf16(name);
  // A leftover folder of the same name is removed, so each caller starts with an empty folder.
  if (Exists(&host, dir)) host.DeleteTree(dir.c_str(), nullptr);
  host.CreateDirectory(dir.c_str(), nullptr);
  // The trailing separator lets callers append file names directly.
  return dir + u"\\";
}

std::unique_ptr<CFATFileSystem> NewMedium(uint64_t bytes) {
  auto fs = std::make_unique<CFATFileSystem>(NewFormatted(bytes, 0, 0));
  // A medium that fails to mount yields null.
  if (!fs->Mount()) return nullptr;
  return fs;
}

static std::u16string TextOf(uintptr_t p) {
  return p ? std::u16string(reinterpret_cast<const char16_t*>(p)) : std::u16string();
}

intptr_t CRecordingSink::Send(unsigned msg, uintptr_t wParam, intptr_t lParam) {
  CSentMessage m{msg, {}, {}, 0};
  switch (msg) {
    case UM_STATUS_TEXT:
    case UM_REGISTER_EXTRACTED_FOLDER:
    case UM_ENTRY_DELETED:
      m.a = TextOf(wParam);
      break;
    case UM_ITEM_STARTED:
    case UM_ITEM_DONE:
      m.a = TextOf(wParam);
      m.b = TextOf(uintptr_t(lParam));
      break;
    case UM_ENTRY_ADDED:
      // Only the file name from the find data is kept, with lParam stored as the value.
      m.a = reinterpret_cast<const QX_FIND_DATAW*>(wParam)->cFileName;
      m.value = lParam;
      break;
    case UM_PROGRESS_BEGIN:
      m.value = lParam;
      break;
    case UM_OPERATION_DONE:
      m.value = intptr_t(wParam);
      break;
    case UM_QUERY_STOP:
      ++m_nQueries;
      // A negative limit turns this off; with a limit of 2 the third query sets the flag, and it
      // stays set.
      if (m_nStopAfterQueries >= 0 && m_nQueries > m_nStopAfterQueries) m_bStop = true;
      return m_bStop;  // not recorded: asked very often
  }
  m_sent.push_back(m);
  return 0;
}

void CRecordingSink::Post(unsigned msg, uintptr_t wParam, intptr_t) {
  m_sent.push_back(CSentMessage{msg, {}, {}, intptr_t(wParam)});
  // Only UM_PROGRESS_POS counts toward the limit, and only while it is non-negative; with a limit
  // of 3 the third position post sets stop.
  if (msg == UM_PROGRESS_POS && m_nStopAfterPosts >= 0 && ++m_nPosts >= m_nStopAfterPosts) m_bStop = true;
}

int CRecordingSink::ShowError(const std::u16string& text, bool, uint32_t error) {
  m_errors.push_back(text);
  m_errorCodes.push_back(error);
  return m_nErrorAnswer;
}

size_t CRecordingSink::Count(unsigned msg) const {
  size_t n = 0;
  for (const auto& m : m_sent) n += m.msg == msg;
  return n;
}

std::vector<std::u16string> CRecordingSink::Texts(unsigned msg) const {
  std::vector<std::u16string> out;
  for (const auto& m : m_sent)
    if (m.msg == msg) out.push_back(m.a);
  return out;
}

int CScriptedPrompter::AskOverwrite(IFilesystem*, const char16_t* destination, IFilesystem*, const char16_t*) {
  m_asked.push_back(u"O:" + std::u16string(destination));
  if (m_answers.empty()) return kConfirmCancel;
  int a = m_answers.front();
  m_answers.pop_front();
  return a;
}

int CScriptedPrompter::AskSpecial(int form, IFilesystem*, const char16_t* path) {
  // Form 2 on a path p is recorded as "S2:p".
  m_asked.push_back(u"S" + std::u16string(1, char16_t(u'0' + form)) + u":" + path);
  if (m_answers.empty()) return kConfirmCancel;
  int a = m_answers.front();
  m_answers.pop_front();
  return a;
}
