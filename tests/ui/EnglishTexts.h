// The program's English language file, loaded into the process's string
// table, so that the window tests see the texts users see.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/StringTable.h"

inline bool LoadEnglishTexts() {
  if (QxStrings().Contains(u"$IDR_MAINFRAME")) return true;
  const char* src = std::getenv("QVF_SOURCE_DIR");
  const std::string path = std::string(src ? src : QVF_TEST_SOURCE_DIR) + "/resources/lang/en.txt";
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return QxStrings().Parse(text.data(), text.size());
}
