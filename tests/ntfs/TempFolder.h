// A folder under the host's temporary folder for container files, removed
// with everything in it when the test ends (also when it fails).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/Utf.h"

namespace ntfstest {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("qvf-ntfs-test-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  void File(const std::string& name, uint64_t size) {
    std::ofstream(path_ / name, std::ios::binary).close();
    fs::resize_file(path_ / name, size);
  }
  std::u16string Folder() const {
    std::u16string s = Utf8ToUtf16((path_ / "").string());
    return s;
  }

 private:
  fs::path path_;
};

}  // namespace ntfstest
