// Small helpers shared by the shell's tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace apptest {

// A fresh folder under the temporary path, removed at scope end.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      m_path = base / ("qvfapp-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(m_path)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::u16string file16(const std::string& name) const { return (m_path / name).u16string(); }

 private:
  std::filesystem::path m_path;
};

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The folder of the source tree (set by ctest), for the language files.
inline std::filesystem::path SourceDir() {
  const char* s = getenv("QVF_SOURCE_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::path(QVF_SOURCE_DIR_FALLBACK);
}

}  // namespace apptest
