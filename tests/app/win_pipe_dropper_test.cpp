// The client pipe against a real named-pipe server thread, and the library
// dropper with resources of this test program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "app/ClientPipe.h"
#include "app/TempDllDropper.h"
#include "platform/Endian.h"
#include "platform/Utf.h"

namespace {

// One connection of a pretend client: records the request and answers
// with the given reply (header length field and bytes), or hangs up.
struct PipeServer {
  std::string name;
  HANDLE hPipe = INVALID_HANDLE_VALUE;
  std::thread thread;
  std::vector<uint8_t> request;

  PipeServer(int32_t replyLength, std::vector<uint8_t> replyBytes, bool hangUp = false) {
    name = "\\\\.\\pipe\\QvfTestClient-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount());
    hPipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr);
    thread = std::thread([this, replyLength, replyBytes, hangUp] {
      if (!ConnectNamedPipe(hPipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      uint8_t header[16];
      if (!ReadAll(header, 16)) return;
      request.assign(header, header + 16);
      const uint32_t len = LoadLE32(header + 8);
      std::vector<uint8_t> payload(len);
      if (len && !ReadAll(payload.data(), len)) return;
      request.insert(request.end(), payload.begin(), payload.end());
      if (!hangUp) {
        uint8_t reply[16];
        StoreLE32(reply, LoadLE32(header));
        StoreLE32(reply + 4, 0xABBA);
        StoreLE32(reply + 8, uint32_t(replyLength));
        StoreLE32(reply + 12, 0);
        DWORD done;
        WriteFile(hPipe, reply, 16, &done, nullptr);
        if (!replyBytes.empty()) WriteFile(hPipe, replyBytes.data(), DWORD(replyBytes.size()), &done, nullptr);
        FlushFileBuffers(hPipe);
      }
      DisconnectNamedPipe(hPipe);
    });
  }
  bool ReadAll(uint8_t* p, DWORD n) {
    while (n) {
      DWORD got = 0;
      if (!ReadFile(hPipe, p, n, &got, nullptr) || got == 0) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  ~PipeServer() {
    thread.join();
    CloseHandle(hPipe);
  }
};

}  // namespace

TEST(ClientPipeWin, ExchangesWithARealPipeServer) {
  struct Case {
    const char* what;
    uint32_t command;
    int32_t replyLength;
    std::vector<uint8_t> replyBytes;
    bool hangUp;
    bool ok;
  } cases[] = {
      {"client owns the medium", 0x141F, 1, {0}, false, true},
      {"client shows the drive", 0x141E, 1, {'F'}, false, true},
      {"empty reply", 0x141F, 0, {}, false, true},
      {"two-byte reply", 0x141F, 2, {1, 2}, false, true},
      {"reply shorter than announced", 0x141E, 4, {1}, false, false},
      {"client hangs up", 0x141F, 0, {}, true, false},
  };
  for (const auto& c : cases) {
    PipeServer server(c.replyLength, c.replyBytes, c.hangUp);
    ASSERT_NE(server.hPipe, INVALID_HANDLE_VALUE);
    CPipeRequest req;
    req.SetCommand(c.command);
    const uint8_t drive = 'E';
    req.SetPayload(&drive, 1);
    EXPECT_EQ(req.Transact(server.name.c_str()), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(req.ReplyLength(), c.replyLength) << c.what;
      for (size_t i = 0; i < c.replyBytes.size(); ++i) EXPECT_EQ(req.ReplyData()[i], c.replyBytes[i]) << c.what;
    }
    server.thread.join();
    server.thread = std::thread([] {});
    const std::vector<uint8_t> want = {uint8_t(c.command), uint8_t(c.command >> 8), 0, 0, 0xBA, 0xAB, 0, 0, 1, 0, 0,
                                       0, 0, 0, 0, 0, 'E'};
    EXPECT_EQ(server.request, want) << c.what;
  }
}

TEST(ClientPipeWin, NoClientInstalled) {
  CPipeRequest req;
  req.SetCommand(0x141F);
  const uint8_t drive = 'E';
  req.SetPayload(&drive, 1);
  EXPECT_FALSE(req.Transact("\\\\.\\pipe\\QvfTestNobodyListensHere"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

namespace {
std::string ReadFileBytes(const std::u16string& path) {
  HANDLE h = CreateFileW(AsWide(path.c_str()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string s(4096, '\0');
  DWORD got = 0;
  ReadFile(h, &s[0], DWORD(s.size()), &got, nullptr);
  CloseHandle(h);
  s.resize(got);
  return s;
}

std::string ResourceBytes(int id) {
  HMODULE m = GetModuleHandleW(nullptr);
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
  return std::string(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
}

FARPROC (*g_realResolve)(const char*) = nullptr;
FARPROC ResolveWithoutAddDllDirectory(const char* name) {
  return strcmp(name, "AddDllDirectory") == 0 ? nullptr : g_realResolve(name);
}
}  // namespace

// Files that an ended run left in the private folder (a killed program
// never reaches its clean-up).
void RemoveLeftovers() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir = std::wstring(temp) + L"Tarnwell{C4FDC4C8-6DAE-4396-A8AB-680E7E0B0FE2}";
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring f = dir + L"\\" + fd.cFileName;
    SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(f.c_str());
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

TEST(TempDllDropper, DropsPinsAndRemovesTheResource) {
  RemoveLeftovers();
  std::u16string path, folder;
  {
    TempDllDropper dropper(GetModuleHandleW(nullptr), 501, u"qvf_drop_test.bin");
    path = dropper.Path();
    folder = dropper.Folder();
    EXPECT_NE(folder.find(u"Tarnwell{C4FDC4C8-6DAE-4396-A8AB-680E7E0B0FE2}"), std::u16string::npos);
    EXPECT_EQ(path, folder + u"\\qvf_drop_test.bin");
    EXPECT_EQ(ReadFileBytes(path), ResourceBytes(501));
    EXPECT_TRUE(GetFileAttributesW(AsWide(path.c_str())) & FILE_ATTRIBUTE_HIDDEN);
    // Nobody can change, replace or remove the file while it is dropped.
    HANDLE w = CreateFileW(AsWide(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                           FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(w, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    EXPECT_FALSE(DeleteFileW(AsWide(path.c_str())));
    EXPECT_FALSE(MoveFileW(AsWide(path.c_str()), AsWide((path + u".moved").c_str())));
    EXPECT_TRUE(dropper.HasDirectoryCookie());
  }
  EXPECT_EQ(GetFileAttributesW(AsWide(path.c_str())), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(AsWide(folder.c_str())), INVALID_FILE_ATTRIBUTES);
}

TEST(TempDllDropper, LibraryIsFoundByNameWhileDropped) {
  TempDllDropper dropper(GetModuleHandleW(nullptr), 502, u"qvfdroptest.dll");
  HMODULE lib = LoadLibraryW(L"qvfdroptest.dll");
  ASSERT_NE(lib, nullptr) << GetLastError();
  auto fn = reinterpret_cast<int (*)()>(GetProcAddress(lib, "QvfDropTestAnswer"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  FreeLibrary(lib);
}

TEST(TempDllDropper, FailuresThrowTheirExceptions) {
  try {
    TempDllDropper dropper(GetModuleHandleW(nullptr), 4999, u"missing.bin");
    ADD_FAILURE() << "no exception";
  } catch (const kb2533623_missing_exception&) {
    ADD_FAILURE() << "wrong exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ResourceBytes failed to access resource.");
  }
  g_realResolve = TempDllDropper::s_pfnResolve;
  TempDllDropper::s_pfnResolve = ResolveWithoutAddDllDirectory;
  std::u16string folder;
  bool missingKb = false;
  try {
    TempDllDropper dropper(GetModuleHandleW(nullptr), 501, u"qvf_drop_test.bin");
  } catch (const kb2533623_missing_exception&) {
    missingKb = true;
  }
  TempDllDropper::s_pfnResolve = g_realResolve;
  EXPECT_TRUE(missingKb);
}
