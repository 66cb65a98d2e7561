#pragma once
// A fresh folder under the system's temporary folder for one test, removed with
// everything in it at the end of the test.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/temporary_file.h"

namespace kestro {

class ScratchFolder {
 public:
  ScratchFolder() {
    TemporaryFile marker("kestro-test-", "");
    path_ = marker.path();
    marker.remove();
    std::filesystem::create_directory(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> entries() const { return entriesOf(path_); }

  // Names directly in `folder`, sorted.
  static std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kestro
