// Writes the tool's manual pages into a folder: tarvane-manpages <folder> <date>. Pages of an
// earlier run that the tree no longer has are removed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "commandline/builtins.hpp"
#include "manpage.hpp"
#include "root.hpp"

namespace {

namespace fs = std::filesystem;

int Fail(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: tarvane-manpages <folder> <date>");
  const fs::path folder = argv[1];

  auto tree = tarvane::newRoot();
  tarvane::commandline::AttachBuiltinCommands(*tree.root, std::vector<std::string>{});
  auto pages = tarvane::manpages::ManPages(*tree.root, argv[2]);

  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Fail(folder.string() + ": " + error.message());
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".1") fs::remove(entry.path(), error);
  }
  for (const auto& page : pages) {
    fs::path path = folder / page.fileName;
    std::ofstream out(path, std::ios::binary);
    out << page.text;
    out.close();
    if (!out) return Fail(path.string() + ": cannot write");
  }
  return 0;
}
