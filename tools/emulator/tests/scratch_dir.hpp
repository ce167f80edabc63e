// A fresh folder under the system's temporary folder, removed with everything in it at the end:
// the emulator's unit tests that run under wine too, where the test support library (Linux
// only) is not built. Its path is UTF-8, as the emulator takes paths, with a name that is not
// ASCII so that every path through it tests the system's wide-character calls.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "system/system.hpp"

namespace tarvane::emulator::testing {

inline std::string Utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class ScratchDir {
 public:
  ScratchDir()
      : dir_(std::filesystem::temp_directory_path() /
             system::FilePath("tarvane-état ✓-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(dir_);
    path_ = Utf8(dir_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }
  const std::string& Path() const { return path_; }
  const std::filesystem::path& Native() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace tarvane::emulator::testing
