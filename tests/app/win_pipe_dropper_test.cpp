// The client pipe against a real named-pipe server thread, and the library
// dropper with resources of this test program.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <cstring>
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
  // Pipe name built from this process id and the tick count; each case's server is destroyed,
  // closing its pipe, before the next one is created.
  std::string name;
  HANDLE hPipe = INVALID_HANDLE_VALUE;
  std::thread thread;
  // Everything read from the client: the 16-byte header, then the payload whose length the
  // header's third word gives.
  std::vector<uint8_t> request;

  PipeServer(int32_t replyLength, std::vector<uint8_t> replyBytes, bool hangUp = false) {
    name = "\\\\.\\pipe\\QvfTestClient-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount());
    // One instance, byte mode, blocking; the serving thread starts at once and waits in
    // ConnectNamedPipe for the client.
    hPipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr);
    thread = std::thread([this, replyLength, replyBytes, hangUp] {
      // ERROR_PIPE_CONNECTED means the client connected before ConnectNamedPipe was called, which
      // still counts as a connection.
      if (!ConnectNamedPipe(hPipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      uint8_t header[16];
      if (!ReadAll(header, 16)) return;
      request.assign(header, header + 16);
      // Bytes 8..11 of the header are the little-endian payload length, e.g. 1 for the single
      // drive letter the tests send.
      const uint32_t len = LoadLE32(header + 8);
      std::vector<uint8_t> payload(len);
      if (len && !ReadAll(payload.data(), len)) return;
      request.insert(request.end(), payload.begin(), payload.end());
      // The reply header echoes the request's first word, puts 0xABBA in the second and the
      // announced length in the third; replyBytes may hold fewer bytes than announced.
      if (!hangUp) {
        uint8_t reply[16];
        StoreLE32(reply, LoadLE32(header));
        StoreLE32(reply + 4, 0xABBA);
        StoreLE32(reply + 8, uint32_t(replyLength));
        StoreLE32(reply + 12, 0);
        DWORD done;
        WriteFile(hPipe, reply, 16, &done, nullptr);
        if (!replyBytes.empty()) WriteFile(hPipe, replyBytes.data(), DWORD(replyBytes.size()), &done, nullptr);
        // Flushed before disconnecting so the client can still read the reply; a hang-up
        // disconnects with nothing written.
        FlushFileBuffers(hPipe);
      }
      DisconnectNamedPipe(hPipe);
    });
  }
  // A byte-mode read may return less than asked, so this loops; a read of zero bytes counts as
  // failure, so a vanished client cannot keep it looping.
  bool ReadAll(uint8_t* p, DWORD n) {
    while (n) {
      DWORD got = 0;
      if (!ReadFile(hPipe, p, n, &got, nullptr) || got == 0) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  // Joins first, so the pipe is closed only after the serving thread has stopped using it.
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
    // Transact connects to the server by name; it is expected to fail where the reply is shorter
    // than announced or the server hangs up.
    EXPECT_EQ(req.Transact(server.name.c_str()), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(req.ReplyLength(), c.replyLength) << c.what;
      for (size_t i = 0; i < c.replyBytes.size(); ++i) EXPECT_EQ(req.ReplyData()[i], c.replyBytes[i]) << c.what;
    }
    // Joined here so request is complete before it is compared. A no-op thread takes its place
    // because the destructor joins again, and join on a thread that is not joinable throws.
    server.thread.join();
    server.thread = std::thread([] {});
    // Expected request: command in bytes 0..3, 0xABBA in 4..7, payload length 1 in 8..11, zero in
    // 12..15, then 'E'. It is the same in failing cases too, because the server records it before
    // replying.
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
  // With no server on that name the open fails, and the last error is left as
  // ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(req.Transact("\\\\.\\pipe\\QvfTestNobodyListensHere"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

namespace {
// Reads at most 4096 bytes in one call; a file that cannot be opened yields a readable marker in
// the failure message.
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
  // Looks up the resource of type 10 in this program's own image and returns its bytes, sized by
  // SizeofResource.
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));
  return std::string(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
}

// Real resolver, saved while ResolveWithoutSetDefault is installed in
// TempDllDropper::s_pfnResolve.
FARPROC (*g_realResolve)(const char*) = nullptr;
// Answers null for SetDefaultDllDirectories only, so that function looks absent, and passes every
// other name to the saved resolver.
FARPROC ResolveWithoutSetDefault(const char* name) {
  return strcmp(name, "SetDefaultDllDirectories") == 0 ? nullptr : g_realResolve(name);
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(AsWide(path.c_str())) != INVALID_FILE_ATTRIBUTES; }

std::wstring ProgramFolder() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring s(self, n);
  // Keeps the trailing separator; with no separator, npos + 1 wraps to 0 and the result is empty.
  return s.substr(0, s.find_last_of(L"\\/") + 1);
}
}  // namespace

TEST(TempDllDropper, DropsPinsAndRemovesTheResource) {
  std::u16string path, folder;
  {
    // Scoped so the dropper's destructor runs before the checks that the file and folder are gone.
    TempDllDropper dropper(GetModuleHandleW(nullptr), 501, u"qvf_drop_test.bin");
    path = dropper.Path();
    folder = dropper.Folder();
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
  }
  // Once the dropper is destroyed, both the file and its folder have been removed.
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(folder));
}

TEST(TempDllDropper, FolderIsNewUnpredictableAndPrivate) {
  TempDllDropper a(GetModuleHandleW(nullptr), 501, u"qvf_drop_test.bin");
  TempDllDropper b(GetModuleHandleW(nullptr), 501, u"qvf_drop_test.bin");
  // Two droppers with the same resource and name get different folders.
  EXPECT_NE(a.Folder(), b.Folder());
  for (const TempDllDropper* d : {&a, &b}) {
    const std::u16string& f = d->Folder();
    const size_t slash = f.find_last_of(u'\\');
    const std::u16string name = f.substr(slash + 1);
    EXPECT_EQ(name.rfind(TempDllDropper::kFolderPrefix, 0), 0u) << AsWide(name.c_str());
    // The folder name is the prefix followed by exactly 32 more characters.
    EXPECT_EQ(name.size(), std::u16string(TempDllDropper::kFolderPrefix).size() + 32);
  }
  // The folder's DACL.
  DWORD need = 0;
  // The first call, with no buffer, only reports the needed size; the vector gets at least one
  // byte.
  GetFileSecurityW(AsWide(a.Folder().c_str()), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
  std::vector<uint8_t> sd(need ? need : 1);
  ASSERT_TRUE(GetFileSecurityW(AsWide(a.Folder().c_str()), DACL_SECURITY_INFORMATION, sd.data(), need, &need));
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  uint8_t user[256];
  DWORD len = 0;
  // TOKEN_USER and its SID are written into this 256-byte buffer; self points into it, so the
  // buffer must outlive the loop.
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &len));
  CloseHandle(token);
  PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  // Only the user (and the system itself, which Wine always lists) is let
  // in: no Everyone, Users or Administrators entry.
  bool userListed = false;
  for (DWORD i = 0; i < acl->AceCount; i++) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &ace));
    // Only allow entries are checked, since deny and other entries let nobody in.
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // SidStart is the first word of the SID stored inside the entry, so its address is the SID.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    wchar_t* text = nullptr;
    // The call allocates the string, which is freed with LocalFree; if the conversion fails the
    // name is "?", which fails the check.
    ConvertSidToStringSidW(sid, &text);
    const std::wstring name = text ? text : L"?";
    LocalFree(text);
    if (EqualSid(sid, self))
      userListed = true;
    else
      EXPECT_EQ(name, L"S-1-5-18") << "the folder lets in " << std::string(name.begin(), name.end());
  }
  EXPECT_TRUE(userListed);
}

// A library planted beside the program under the dropped library's name is
// never loaded once the search is restricted; the dropped copy is loaded by
// its full path. (The search stays restricted for the rest of this process,
// as it does in the program.)
TEST(TempDllDropper, PlantedLibraryBesideTheProgramIsNotLoaded) {
  // The planted copy goes into the program's folder, which the default search looks in for a
  // library loaded by bare name.
  const std::wstring planted = ProgramFolder() + L"qvfdroptest.dll";
  TempDllDropper dropper(GetModuleHandleW(nullptr), 502, u"qvfdroptest.dll");
  ASSERT_TRUE(CopyFileW(AsWide(dropper.Path().c_str()), planted.c_str(), FALSE)) << GetLastError();
  // The copy took over the dropped file's attributes, hidden among them; they are reset to normal.
  SetFileAttributesW(planted.c_str(), FILE_ATTRIBUTE_NORMAL);
  // Called after planting and before the load by bare name, which it must keep from finding the
  // planted copy.
  TempDllDropper::RestrictLibrarySearch();
  HMODULE byName = LoadLibraryW(L"qvfdroptest.dll");
  EXPECT_EQ(byName, nullptr) << "the planted copy was loaded";
  if (byName) FreeLibrary(byName);
  // Loading by full path still works with the search restricted.
  HMODULE lib = LoadLibraryExW(AsWide(dropper.Path().c_str()), nullptr, 0);
  ASSERT_NE(lib, nullptr) << GetLastError();
  auto fn = reinterpret_cast<int (*)()>(GetProcAddress(lib, "QvfDropTestAnswer"));
  ASSERT_NE(fn, nullptr);
  // The library in resource 502 exports QvfDropTestAnswer, which returns 42.
  EXPECT_EQ(fn(), 42);
  FreeLibrary(lib);
  DeleteFileW(planted.c_str());
}

TEST(TempDllDropper, FailuresThrowTheirExceptions) {
  try {
    // This program has no resource 4999, so construction throws.
    TempDllDropper dropper(GetModuleHandleW(nullptr), 4999, u"missing.bin");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ResourceBytes failed to access resource.");
  }
  // Swaps the resolver so RestrictLibrarySearch sees SetDefaultDllDirectories as missing; the real
  // one is restored before the check so later tests use it.
  g_realResolve = TempDllDropper::s_pfnResolve;
  TempDllDropper::s_pfnResolve = ResolveWithoutSetDefault;
  bool missingKb = false;
  try {
    TempDllDropper::RestrictLibrarySearch();
  } catch (const kb2533623_missing_exception&) {
    missingKb = true;
  }
  TempDllDropper::s_pfnResolve = g_realResolve;
  EXPECT_TRUE(missingKb);
}
