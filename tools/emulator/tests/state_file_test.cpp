// The state file through the system's own calls (system/system.hpp), on Linux and under wine:
// names that are not ASCII, the snapshot and the journal, leftovers, and on Windows the lock,
// which Windows holds per handle so that a second opening in this process shows it.
#include "state_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scratch_dir.hpp"
#include "system/system.hpp"

namespace {

using tarvane::emulator::StateFile;
using tarvane::emulator::testing::Utf8;
namespace system = tarvane::emulator::system;

class StateFileTest : public ::testing::Test {
 protected:
  // The order of a directory_iterator is unspecified, so the names are sorted before a test
  // compares them with a fixed list.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(Utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads through a handle of its own, separate from the StateFile under test, and in binary mode
  // so that Windows does not translate line ends.
  std::string Bytes() const {
    std::ifstream in(system::FilePath(path_), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The order of these three members matters: dir_ refers to a path inside scratch_, and path_ is
  // built from dir_, so each needs the one before it to be constructed already.
  tarvane::emulator::testing::ScratchDir scratch_;
  const std::filesystem::path& dir_ = scratch_.Native();
  std::string path_ = Utf8(dir_ / system::FilePath("stäte ✓.json"));
};

TEST_F(StateFileTest, SnapshotAndJournalSurviveAndLeftoversGo) {
  // This name is the state file's own plus ".tmp" and digits, so Open must remove it. The next
  // file has the same ending but another stem and must be left alone.
  std::ofstream(system::FilePath(path_ + ".tmp4242")) << "{\"format\":1";
  std::ofstream(dir_ / system::FilePath("other.tmp4242")) << "not ours";
  {
    // The inner scope destroys the StateFile before the path is opened again below; while it
    // lived, its lock would refuse the second opening on Windows.
    auto file = StateFile::Open(path_);
    ASSERT_TRUE(file.has_value()) << file.error();
    // The file did not exist before: Open creates it, and an empty file reads as an empty text,
    // not as an error.
    EXPECT_EQ((*file)->Read().value(), "");
    EXPECT_EQ(Files(), (std::vector<std::string>{"other.tmp4242", "stäte ✓.json"}));
    ASSERT_TRUE((*file)->Rewrite("{\"snapshot\":1}\n").has_value());
    ASSERT_TRUE((*file)->Append("{\"change\":1}\n").has_value());
    ASSERT_TRUE((*file)->Append("{\"change\":2}\n").has_value());
    // Readable by others while it is held.
    EXPECT_EQ(Bytes(), "{\"snapshot\":1}\n{\"change\":1}\n{\"change\":2}\n");
    // A rewrite replaces the snapshot and drops the journal behind it, so changes 1 and 2 must be
    // gone from the final text and only change 3 follows.
    ASSERT_TRUE((*file)->Rewrite("{\"snapshot\":2}\n").has_value());
    ASSERT_TRUE((*file)->Append("{\"change\":3}\n").has_value());
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"other.tmp4242", "stäte ✓.json"}));
  auto again = StateFile::Open(path_);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ((*again)->Read().value(), "{\"snapshot\":2}\n{\"change\":3}\n");
}

TEST_F(StateFileTest, PathsItCannotUseAreRefusedWithTheReason) {
  std::string missing = Utf8(dir_ / system::FilePath("none") / system::FilePath("s.json"));
  auto file = StateFile::Open(missing);
  ASSERT_FALSE(file.has_value());
  // The reason is the same text on both systems, so callers see no difference under Windows.
  EXPECT_EQ(file.error(), missing + ": No such file or directory");
  std::string folder = Utf8(dir_);
  file = StateFile::Open(folder);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), folder + ": Is a directory");
}

#ifdef _WIN32
TEST_F(StateFileTest, TheLockRefusesASecondHolderAndMovesWithARewrite) {
  auto first = StateFile::Open(path_);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = StateFile::Open(path_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), path_ + ": in use by another tarvane-emulator");
  // The replaced file is held as well.
  ASSERT_TRUE((*first)->Rewrite("{}\n").has_value());
  second = StateFile::Open(path_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), path_ + ": in use by another tarvane-emulator");
  // Destroying the holder releases the lock. The refused openings must not have touched the
  // content, which the last one reads back.
  first->reset();
  second = StateFile::Open(path_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ((*second)->Read().value(), "{}\n");
}
#endif

}  // namespace
