/*
 * Tests the pieces behind the configure command inside the test process: Ask and ReadLine on
 * scripted input, EncodeConfigFile, SaveConfigFile, and ConfigureSettings, which joins them.
 * FromText stands in for standard input and can deliver small pieces or end in an error, while
 * Captured collects what is written. Files go into a TempDir made by each test that needs one, and
 * error texts are compared in full through ErrorOf.
 */
#include "configure.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tarvaneapi/json.hpp"
#include "testing/process.hpp"

namespace tarvane {
namespace {

using tarvane::testing::TempDir;

// Hands out the text in pieces of at most `piece` bytes, then the end of input, or `failure`.
Reader FromText(std::string text, std::size_t piece = 4096,
                std::optional<std::string> failure = std::nullopt) {
  // The reader owns a copy of the text and its position, so it outlives the arguments. The failure
  // comes only after all the text: with "part", a first call with room for it returns 4 bytes and
  // the next returns the error. Without a failure, 0 bytes mean the end of input.
  return [=, at = std::size_t{0}](
             char* data, std::size_t size) mutable -> std::expected<std::size_t, std::string> {
    if (at == text.size() && failure) return std::unexpected(*failure);
    std::size_t n = std::min({size, piece, text.size() - at});
    std::copy_n(text.data() + at, n, data);
    at += n;
    return n;
  };
}

struct Captured {
  std::string text;
  // The writer keeps a pointer to this object, so the object must stay in place for as long as the
  // writer is used.
  tarvaneapi::Writer writer() {
    return [this](std::string_view bytes) -> std::expected<void, std::string> {
      text += bytes;
      return {};
    };
  }
};

// A missing file reads as "", the same as an empty one.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Calling error() on a result that holds a value is undefined, so a success is turned into a text
// that matches none of the expected messages.
template <class T>
std::string ErrorOf(const std::expected<T, std::string>& result) {
  return result ? "<no error>" : result.error();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Configure, AskShowsTheCutValueAndTrimsTheAnswer) {
  struct Case {
    std::string current, input, prompt, want;
  };
  // A value of up to 12 characters is shown whole; the 13 of tvk_123456789 show as 12 and an
  // ellipsis, yet the full value is returned. The bytes around "x" are a no-break space, an
  // ideographic space and an em space, so trimming covers Unicode blanks. An answer of blanks
  // alone keeps the current value.
  const Case cases[] = {
      {"prj-1", "\n", "L [prj-1]: ", "prj-1"},
      {"", "", "L []: ", ""},
      {"tvk_12345678", "", "L [tvk_12345678]: ", "tvk_12345678"},
      {"tvk_123456789", "", "L [tvk_12345678…]: ", "tvk_123456789"},
      {"old", " \t new value \r\n", "L [old]: ", "new value"},
      {"old", "last words", "L [old]: ", "last words"},
      {"old", "\xc2\xa0\xe3\x80\x80x\xe2\x80\x83\n", "L [old]: ", "x"},
      {"old", " \t\n", "L [old]: ", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    LineReader in{.source = FromText(c.input)};
    Captured out;
    EXPECT_EQ(Ask(in, out.writer(), "L", c.current), c.want);
    EXPECT_EQ(out.text, c.prompt);
  }
}

TEST(Configure, ReadLineJoinsPiecesAndKeepsWhatFollows) {
  // Pieces of 7 bytes do not line up with the lines: 714 of them hold 4998 letters, and the next
  // is "aa", the line break and "seco". Those four letters must be kept for the second call.
  LineReader in{.source = FromText(std::string(5000, 'a') + "\nsecond\nthird", 7)};
  EXPECT_EQ(ReadLine(in), std::string(5000, 'a') + "\n");
  EXPECT_EQ(ReadLine(in), "second\n");
  EXPECT_EQ(ReadLine(in), "third");
  EXPECT_EQ(ReadLine(in), "");
  // The text before the failure is not handed out as an answer; the error replaces it.
  LineReader broken{.source = FromText("part", 4096, "read /dev/stdin: input/output error")};
  EXPECT_EQ(ErrorOf(ReadLine(broken)), "read /dev/stdin: input/output error");

  // An answer may hold 64 KiB, its line break aside; one byte more is an error, with or
  // without a line break after it.
  const std::string longest(64 << 10, 'k');
  // Two answers of exactly 65536 bytes, one ended by a line break and one by the end of input,
  // show that the limit applies to each answer and not to the whole input.
  LineReader fits{.source = FromText(longest + "\n" + longest)};
  EXPECT_EQ(ReadLine(fits), longest + "\n");
  EXPECT_EQ(ReadLine(fits), longest);
  for (const std::string& input : {longest + "k\n", longest + "k"}) {
    LineReader tooLong{.source = FromText(input)};
    EXPECT_EQ(ErrorOf(ReadLine(tooLong)), "an answer is longer than 64 KiB");
  }
}

TEST(Configure, EncodesTheRecordInFieldOrder) {
  EXPECT_EQ(
      EncodeConfigFile({"https://a", "tvk_<&>\"\\", ""}),
      "{\n  \"apiUrl\": \"https://a\",\n  \"apiKey\": \"tvk_\\u003c\\u0026\\u003e\\\"\\\\\",\n"
      "  \"project\": \"\"\n}");
}

TEST(Configure, AsksTwiceSavesAndReports) {
  TempDir dir;
  const std::string path = dir.Path() + "/a/b/tarvane/config.json";
  Captured out;
  // The first answer replaces the key after trimming; the second is empty and keeps prj-1. The
  // offered key has 15 characters and is cut to the 12 of "tvk_current_".
  auto done = ConfigureSettings({"https://api", "tvk_current_key", "prj-1"}, path,
                                FromText("  tvk_new\t\n\n"), out.writer());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(
      out.text,
      "API key (tvk_…) [tvk_current_…]: Default project (prj-…) [prj-1]: saved to " + path + "\n");
  EXPECT_EQ(Slurp(path),
            "{\n  \"apiUrl\": \"https://api\",\n  \"apiKey\": \"tvk_new\",\n  \"project\": "
            "\"prj-1\"\n}");
  EXPECT_EQ(ModeOf(path), 0600);
  for (const char* folder : {"/a", "/a/b", "/a/b/tarvane"})
    EXPECT_EQ(ModeOf(dir.Path() + folder), 0700) << folder;
}

TEST(Configure, ReadFailureWritesNothing) {
  TempDir dir;
  const std::string path = dir.Path() + "/tarvane/config.json";
  Captured out;
  // The first answer is complete and the input fails at the second question. Even the folder must
  // be absent afterwards, so both answers are needed before anything is created.
  auto done =
      ConfigureSettings({}, path, FromText("tvk_x\n", 4096, "read /dev/stdin: bad"), out.writer());
  EXPECT_EQ(ErrorOf(done), "read /dev/stdin: bad");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/tarvane"));
}

TEST(Configure, SaveKeepsOnlyTheOwnerReadAndWriteBitsOfAnExistingFile) {
  TempDir dir;
  const std::string path = dir.Path() + "/config.json";
  struct Case {
    mode_t before, after;
  };
  // The result is the old mode cut to 0600, so execute, group, setuid, setgid and sticky bits all
  // go: 06700 & 0600 gives 0600.
  for (const Case c : {Case{0644, 0600}, Case{0600, 0600}, Case{0700, 0600}, Case{0640, 0600},
                       Case{04640, 0600}, Case{06700, 0600}, Case{01600, 0600}}) {
    SCOPED_TRACE(c.before);
    std::ofstream(path) << "old";
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    ASSERT_TRUE(SaveConfigFile(path, "new"));
    EXPECT_EQ(Slurp(path), "new");
    EXPECT_EQ(ModeOf(path), c.after);
  }
}

TEST(Configure, ReadOnlyFileIsRewrittenOnlyWhereItsModeAllows) {
  TempDir dir;
  const std::string path = dir.Path() + "/config.json";
  std::ofstream(path) << "old";
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  auto saved = SaveConfigFile(path, "new");
  // Replacing a file by rename needs write permission on the folder alone, so the refusal shows
  // that the file's own mode is respected. Root is not bound by it and succeeds. In both cases
  // 0400 stays, as the owner's write bit is never added.
  if (::geteuid() == 0) {
    EXPECT_TRUE(saved);
    EXPECT_EQ(Slurp(path), "new");
  } else {
    EXPECT_EQ(ErrorOf(saved), "open " + path + ": permission denied");
    EXPECT_EQ(Slurp(path), "old");
  }
  EXPECT_EQ(ModeOf(path), 0400);
}

TEST(Configure, SaveReplacesTheTargetOfALinkAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string real = dir.Path() + "/dotfiles/tarvane.json";
  const std::string path = dir.Path() + "/tarvane/config.json";
  std::filesystem::create_directories(dir.Path() + "/dotfiles");
  std::filesystem::create_directories(dir.Path() + "/tarvane");
  std::ofstream(real) << "old";
  std::filesystem::create_symlink("../dotfiles/tarvane.json", path);
  ASSERT_TRUE(SaveConfigFile(path, "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(Slurp(real), "new");
  // Looks in the folder of the link's target, where the one entry must be the replaced file
  // itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() + "/dotfiles"), {}), 1);
}

TEST(Configure, SaveFailuresLeaveTheOldStateAndNameThePath) {
  TempDir dir;
  // A file where a folder is due.
  std::ofstream(dir.Path() + "/blocker") << "x";
  // The message names the component that is in the way, not the full path that was asked for.
  EXPECT_EQ(ErrorOf(SaveConfigFile(dir.Path() + "/blocker/tarvane/config.json", "{}")),
            "mkdir " + dir.Path() + "/blocker: not a directory");
  // A folder where the file is due.
  std::filesystem::create_directories(dir.Path() + "/tarvane/config.json");
  EXPECT_EQ(ErrorOf(SaveConfigFile(dir.Path() + "/tarvane/config.json", "{}")),
            "open " + dir.Path() + "/tarvane/config.json: is a directory");
  // The single entry is the folder named config.json; no temporary file was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() + "/tarvane"), {}), 1);
}

// A temporary file that vanishes before its rename (removed by someone else) is named in the
// error, beside the file it was to replace.
TEST(Configure, ARenameFailureNamesBothFiles) {
  TempDir dir;
  const std::string path = dir.Path() + "/config.json";
  const std::string prefix = dir.Path() + "/.config.json.tarvane-unsaved-";
  // Large enough that the removal, made as soon as the file appears, comes before the rename.
  const std::string bytes(16 << 20, ' ');
  std::string error;
  // The remover can lose the race against the rename, in which case the save succeeds and the
  // error stays empty. A new attempt is then made, up to 20 in all.
  for (int attempt = 0; attempt < 20 && error.empty(); ++attempt) {
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is set before the save starts, so the creation of the temporary file cannot be
    // missed. A rename raises other events, so config.json taking its place does not wake the
    // remover.
    ASSERT_GE(::inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE), 0);
    std::thread remover([&] {
      // The buffer is read through an inotify_event pointer below and needs that type's alignment.
      alignas(inotify_event) char events[4096];
      if (::read(watch, events, sizeof events) <= 0) return;
      const auto* event = reinterpret_cast<const inotify_event*>(events);
      ::unlink((dir.Path() + "/" + event->name).c_str());
    });
    auto saved = SaveConfigFile(path, bytes);
    // The thread reads from the watch descriptor, so it must have ended before the descriptor is
    // closed.
    remover.join();
    ::close(watch);
    if (!saved) error = saved.error();
  }
  ASSERT_TRUE(error.starts_with("rename " + prefix)) << error;
  // The 7 is the length of "rename ". What is left starts with the six varying characters of the
  // temporary name, which the next line skips, as in "Ab12Cd to " and the path.
  const std::string rest = error.substr(prefix.size() + 7);
  EXPECT_EQ(rest.substr(6), " to " + path + ": no such file or directory");
}

}  // namespace
}  // namespace tarvane
