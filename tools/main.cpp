// Process entry of qvf: on Windows the arguments arrive as UTF-16 (wmain) and
// are handed on as UTF-8 like everywhere else.
#include <string>
#include <vector>

#include "tools/Commands.h"

#ifdef _WIN32
#include "platform/Utf.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Utf16ToUtf8(AsU16(argv[i])));
  std::vector<char*> ptrs;
  for (auto& a : args) ptrs.push_back(&a[0]);
  ptrs.push_back(nullptr);
  return QvfMain(argc, ptrs.data());
}
#else
int main(int argc, char** argv) { return QvfMain(argc, argv); }
#endif
